/*
 * Fetches a product's version policy over HTTPS and, while the dialog is visible, the release
 * notes that policy names, and keeps the outcome in state_ for listeners of stateChanged. A check
 * passes through checkNow, sendRequest, issueRequest and handleReply; a redirect goes back through
 * issueRequest, and a result or failure empties the request's slot in pending_ through
 * abortRequest. The policy goes first, because its end, good or bad, leads to the notes request.
 * Notes are also cached on disk per service and product, and the installer's progress is copied
 * from updater_ into the same state_.
 */
#include "updates/client_update_controller.h"

#include "app/core/application_identity.h"
#include "app/core/logger.h"
#include "app/net/bounded_reply_body.h"
#include "platform/checked_file_writer.h"
#include "updates/semantic_version.h"
#include "updates/update_service_url.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

namespace vantorel::updates {

namespace {

constexpr int kFirstCheckDelayMs = 5000;
constexpr int kPollPeriodMs = 60000;
constexpr qint64 kCheckIntervalMs = 259200000; // three days
constexpr int kMaxRedirects = 3;
constexpr qint64 kPolicyLimit = 65536;
constexpr qint64 kNotesLimit = 524288;
// Must hold the notes after Base64: a body at the limit of 524288 bytes becomes 699052 characters,
// which leaves room for the JSON fields around it.
constexpr qint64 kCacheFileLimit = 1179648;
// loadCachedNotes ignores a file with another number, so a change to the cache layout needs a new
// one.
constexpr int kCacheSchema = 3;

// The kind arrives as a plain int here and in kindName: 0 is the policy and any other value the
// notes, so the policy enumerator must keep the value 0.
qint64 bodyLimit(int kind)
{
    return kind == 0 ? kPolicyLimit : kNotesLimit;
}

const char* kindName(int kind)
{
    return kind == 0 ? "policy" : "release notes";
}

// The cache file name, the stored "api" field and the comparison on loading all use this one text
// form; if one of them differed, the cache would never match.
QString serviceKeyText(const QUrl& base)
{
    return base.toString(QUrl::FullyEncoded);
}

} // namespace

// checkNow holds back during these phases, since a policy reply would hand the updater a new
// published installer in the middle of its work. A phase not listed, including one added later,
// counts as idle.
bool isInstallerBusy(InstallerPhase status)
{
    switch (status) {
    case InstallerPhase::Downloading:
    case InstallerPhase::Verifying:
    case InstallerPhase::Preparing:
    case InstallerPhase::AwaitingDecision:
    case InstallerPhase::StartingSetup:
    case InstallerPhase::HandedOver:
        return true;
    default:
        return false;
    }
}

// A missing charset is accepted, but each one given must be utf-8 after lowercasing and unquoting:
// text/html; Charset="UTF-8" passes, while charset=iso-8859-1 and charset=utf8 do not.
bool isUtf8HtmlContentType(const QByteArray& header)
{
    const QList<QByteArray> parts = header.toLower().split(';');
    if (parts.isEmpty() || parts.front().trimmed() != "text/html")
        return false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts[i].trimmed();
        if (!part.startsWith("charset="))
            continue;
        QByteArray value = part.mid(8).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        if (value != "utf-8")
            return false;
    }
    return true;
}

std::optional<QString> decodeStrictUtf8(const QByteArray& bytes)
{
    if (bytes.size() > kNotesLimit)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end of the bytes an error; a stateful decoder
    // would hold it back for a next call. The conversion runs on assignment to the QString, so
    // hasError has to be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

ClientUpdateController::ClientUpdateController(Config config, QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
{
    // Stored in normalized form because setService compares against it to detect a real change.
    config_.serviceBase = normalizeServiceUrl(config_.serviceBase);
    if (config_.installedVersion.isEmpty())
        config_.installedVersion = applicationVersion();
    if (!config_.clock)
        config_.clock = [] { return QDateTime::currentDateTimeUtc(); };
    state_.installedVersion = config_.installedVersion;
    if (config_.networkAccessManagerFactory)
        network_ = config_.networkAccessManagerFactory(this);
    if (network_ == nullptr)
        network_ = new QNetworkAccessManager(this);
    if (config_.installerUpdaterFactory)
        updater_ = config_.installerUpdaterFactory(this);
    if (updater_) {
        connect(updater_.get(), &InstallerUpdater::statusChanged, this, &ClientUpdateController::syncInstallerState);
        connect(updater_.get(), &InstallerUpdater::shutdownRefused, this,
                &ClientUpdateController::installerShutdownRefused);
        // The signal reports later changes only, so the updater's starting state is copied once
        // here.
        syncInstallerState();
    }
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ClientUpdateController::shutdown);
    connect(&pollTimer_, &QTimer::timeout, this, &ClientUpdateController::pollSchedule);
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
            if (appState == Qt::ApplicationActive)
                pollSchedule();
        });
    }
    loadCachedNotes();
}

ClientUpdateController::~ClientUpdateController()
{
    // Resetting the updater can come back through syncInstallerState, which emits stateChanged;
    // listeners must not be called from an object being destroyed.
    blockSignals(true);
    shutdown();
    abortRequest(Policy);
    abortRequest(Notes);
    updater_.reset();
}

void ClientUpdateController::setService(const QUrl& serviceBase, const QString& productSku)
{
    const QUrl base = normalizeServiceUrl(serviceBase);
    if (base == config_.serviceBase && productSku == config_.productSku)
        return;
    // Both requests end before the service changes, or a reply from the old service would be filed
    // under the new one.
    abortRequest(Policy);
    abortRequest(Notes);
    config_.serviceBase = base;
    config_.productSku = productSku;
    deferredCheck_ = false;
    // Drops the old service's policy and notes. With no policy left, offerInstaller withdraws the
    // old installer as well.
    state_ = State();
    state_.installedVersion = config_.installedVersion;
    offerInstaller();
    // offerInstaller returns early without an updater or before installs are enabled, so the
    // installer fields just wiped are filled again here.
    syncInstallerState();
    loadCachedNotes();
    nextCheckDue_ = config_.clock().addMSecs(kFirstCheckDelayMs);
    if (automaticChecks_)
        pollTimer_.start(kFirstCheckDelayMs);
    emit stateChanged();
}

// Switching on starts a check about five seconds later, even if the last one was recent. Switching
// off lets a running request finish but forgets a deferred check.
void ClientUpdateController::setAutomaticChecks(bool enabled)
{
    if (enabled == automaticChecks_)
        return;
    automaticChecks_ = enabled;
    if (enabled) {
        nextCheckDue_ = config_.clock().addMSecs(kFirstCheckDelayMs);
        pollTimer_.start(kFirstCheckDelayMs);
    } else {
        pollTimer_.stop();
        deferredCheck_ = false;
    }
}

// Runs on each timer tick and whenever the application becomes active. Comparing the clock with a
// due time, instead of running one three-day timer, lets a check missed during sleep start at the
// next tick. An unset due time counts as due.
void ClientUpdateController::pollSchedule()
{
    if (!automaticChecks_)
        return;
    if (!nextCheckDue_.isValid() || config_.clock() >= nextCheckDue_)
        checkNow(false);
}

void ClientUpdateController::checkNow(bool userRequested)
{
    if (pending_[Policy])
        return;
    // An automatic check is remembered and picked up by syncInstallerState once the installer is
    // idle; one the user asked for is dropped.
    if (isInstallerBusy(state_.installerStatus)) {
        if (!userRequested && automaticChecks_)
            deferredCheck_ = true;
        return;
    }
    deferredCheck_ = false;
    // Back to NotLoaded so that the notes are fetched again after the policy. A notes request
    // already running is left alone; handlePolicyReply cancels it if its target changes.
    if (!pending_[Notes]) {
        state_.notesState = ReleaseNotesState::NotLoaded;
        state_.notesStale = state_.notes.has_value();
    }
    // Moved on before the outcome is known, so a failed check also waits three days instead of
    // being repeated at each one-minute poll.
    nextCheckDue_ = config_.clock().addMSecs(kCheckIntervalMs);
    if (automaticChecks_)
        pollTimer_.start(kPollPeriodMs);
    const QUrl url = policyUrl();
    if (url.isEmpty())
        failRequest(Policy, tr("The update service address or product is invalid."));
    else
        sendRequest(Policy, url);
}

QUrl ClientUpdateController::policyUrl() const
{
    const QUrl& base = config_.serviceBase;
    if (!isSafeHttpsUrlWithoutQuery(base) || !isValidProductSku(config_.productSku))
        return {};
    // Decoded here and set again in DecodedMode, so escapes in the base path are not encoded
    // twice. The slash test makes /updates and /updates/ give the same result.
    QString path = base.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += QStringLiteral("api/v1/products/%1/client-version-policy").arg(config_.productSku);
    QUrl url = base;
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

void ClientUpdateController::sendRequest(Kind kind, const QUrl& url)
{
    abortRequest(kind);
    auto request = std::make_unique<PendingRequest>();
    request->sequence = ++requestCounter_;
    // Remembered at sending time, so the notes are stored under the version and address they were
    // requested for, whatever redirects follow.
    if (kind == Notes)
        request->target = releaseNotesTarget();
    request->timeout = std::make_unique<QTimer>();
    request->timeout->setSingleShot(true);
    connect(request->timeout.get(), &QTimer::timeout, this, [this, kind] { handleRequestTimeout(kind); });
    // The timer belongs to the request, not to a single reply, and is not restarted by a redirect:
    // all hops share this one time limit.
    request->timeout->start(std::max(config_.requestTimeoutMs, 1));
    pending_[kind] = std::move(request);
    // Set before issueRequest, which can fail at once; done afterwards, this would overwrite the
    // failure with Checking or Loading.
    if (kind == Policy) {
        state_.policyState = PolicyCheckState::Checking;
        state_.policyError.clear();
    } else {
        state_.notesState = ReleaseNotesState::Loading;
        state_.notesError.clear();
    }
    issueRequest(kind, url);
    emit stateChanged();
}

void ClientUpdateController::issueRequest(Kind kind, const QUrl& url)
{
    PendingRequest* pending = pending_[kind].get();
    if (pending == nullptr)
        return;
    if (!isSafeHttpsUrl(url)) {
        failRequest(kind, tr("The update service returned an unsafe address."));
        return;
    }
    QNetworkRequest request(url);
    // Redirects are handled in handleReply so that every hop's address passes the check above
    // before anything is sent to it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Accept", kind == Policy ? "application/json" : "text/html");
    request.setRawHeader("Cache-Control", "no-cache");
    net::prepareServiceRequest(request);
    QNetworkReply* reply = network_->get(request);
    pending->reply = reply;
    // A fresh body for each hop, so bytes received with a redirect neither count against the limit
    // nor mix with the final document.
    pending->body = net::BoundedReplyBody(bodyLimit(kind));
    pending->body.attach(*reply);
    const quint64 sequence = pending->sequence;
    connect(reply, &QNetworkReply::readyRead, this,
            [this, kind, sequence, reply] { readReplyData(kind, sequence, reply); });
    connect(reply, &QNetworkReply::finished, this,
            [this, kind, sequence, reply] { handleReply(kind, sequence, reply); });
    net::armReplyHeadersCheck(*reply, config_.replyHeadersTimeoutMs, this, [this, kind, sequence, reply] {
        // This callback is tied to one reply and may outlive it after a redirect, hence the check.
        // The overall timer needs none, as it is destroyed with its request.
        if (matches(kind, sequence, reply))
            handleRequestTimeout(kind);
    });
}

// The sequence tells a newer request of the same kind from an older one. Redirects keep the
// sequence, so the reply pointer tells the hops of one request apart.
bool ClientUpdateController::matches(Kind kind, quint64 sequence, QNetworkReply* reply) const
{
    const PendingRequest* pending = pending_[kind].get();
    return pending != nullptr && pending->sequence == sequence && pending->reply == reply && reply != nullptr;
}

void ClientUpdateController::readReplyData(Kind kind, quint64 sequence, QNetworkReply* reply)
{
    if (!matches(kind, sequence, reply))
        return;
    net::BoundedReplyBody& body = pending_[kind]->body;
    if (body.take(*reply))
        return;
    // Both failures below destroy the PendingRequest that body refers to, so body must not be used
    // after failRequest.
    if (body.encoded()) {
        logWarning("Update {} reply from {} came encoded, though asked for as stored; it is refused.", kindName(kind),
                   reply->url().toString(QUrl::FullyEncoded));
        failRequest(kind, unavailableText(kind));
        return;
    }
    failRequest(kind, tr("The update response exceeds the allowed size."));
}

void ClientUpdateController::handleReply(Kind kind, quint64 sequence, QNetworkReply* reply)
{
    // Takes the bytes still waiting when the reply finished. That can fail the request and empty
    // its slot, so matches is asked again before the slot is dereferenced.
    readReplyData(kind, sequence, reply);
    if (!matches(kind, sequence, reply))
        return;
    PendingRequest& pending = *pending_[kind];
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        handleNetworkError(kind, reply);
        return;
    }
    if (status == 200) {
        // Held in a local because the handlers call abortRequest, which destroys pending, while
        // they still work with the bytes.
        const QByteArray body = pending.body.bytes();
        if (kind == Notes)
            handleNotesReply(body, reply->rawHeader("Content-Type"));
        else
            handlePolicyReply(body);
        return;
    }
    if (status >= 300 && status <= 399) {
        const QByteArray location = reply->rawHeader("Location");
        // A relative Location is resolved against the address of this hop, not the first one.
        const QUrl resolved = reply->url().resolved(QUrl(QString::fromUtf8(location), QUrl::StrictMode));
        // The count rises only for an acceptable address: the first three redirects give 1, 2 and
        // 3 and are followed, the fourth gives 4 and fails.
        if (!location.isEmpty() && isSafeHttpsUrl(resolved) && ++pending.redirectCount <= kMaxRedirects) {
            disconnect(reply, nullptr, this, nullptr);
            reply->deleteLater();
            issueRequest(kind, resolved);
        } else {
            failRequest(kind, tr("The update redirect was unsafe or exceeded the redirect limit."));
        }
        return;
    }
    // Reached by a status that is neither 200 nor a redirect although Qt reports no error; a 204,
    // for example, counts as a failure.
    handleNetworkError(kind, reply);
}

void ClientUpdateController::handleNetworkError(Kind kind, QNetworkReply* reply)
{
    logWarning("Update {} request to {} failed (HTTP {}, network error {}): {}", kindName(kind),
               reply->url().toString(QUrl::FullyEncoded),
               reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), static_cast<int>(reply->error()),
               reply->errorString());
    failRequest(kind, unavailableText(kind));
}

QString ClientUpdateController::unavailableText(Kind kind)
{
    return kind == Policy ? tr("Could not check for updates. Try again later.")
                          : tr("Could not load release notes. Try again later.");
}

void ClientUpdateController::handleRequestTimeout(Kind kind)
{
    failRequest(kind, tr("The update request timed out. Check again when you are online."));
}

void ClientUpdateController::abortRequest(Kind kind)
{
    // The slot is emptied first, so code that runs during the abort already finds no request of
    // this kind.
    std::unique_ptr<PendingRequest> pending = std::move(pending_[kind]);
    if (!pending)
        return;
    if (QNetworkReply* reply = pending->reply) {
        // QNetworkReply::abort emits finished, so the slots are disconnected before it. The reply
        // is deleted later because this often runs inside one of its own signals.
        disconnect(reply, nullptr, this, nullptr);
        if (!reply->isFinished())
            reply->abort();
        reply->deleteLater();
    }
}

// An earlier policy or earlier notes stay in state_ and are marked stale. A failed policy check
// still goes on to the notes, whose target can come from the earlier policy or the cached
// document.
void ClientUpdateController::failRequest(Kind kind, const QString& text)
{
    abortRequest(kind);
    if (kind == Notes) {
        state_.notesState = ReleaseNotesState::LoadFailed;
        state_.notesError = text;
        state_.notesStale = state_.notes.has_value();
        emit stateChanged();
        return;
    }
    state_.policyState = PolicyCheckState::CheckFailed;
    state_.policyError = text;
    state_.policyStale = state_.policy.has_value();
    emit stateChanged();
    requestReleaseNotes(false);
}

void ClientUpdateController::handlePolicyReply(const QByteArray& body)
{
    PolicyReadResult read = parseClientVersionPolicy(body, config_.productSku);
    if (const auto* error = std::get_if<PolicyError>(&read)) {
        failRequest(Policy, error->message);
        return;
    }
    // Clears the policy slot before the end of this method, where requestReleaseNotes would
    // otherwise see a running check and do nothing.
    abortRequest(Policy);
    // Read before the policy is replaced, since the target is derived from it.
    const std::optional<ReleaseNotesTarget> oldTarget = releaseNotesTarget();
    state_.policy = std::get<ClientVersionPolicy>(std::move(read));
    // A running notes request for the old target would deliver the wrong document, so it is
    // cancelled. With an unchanged target it carries on.
    if (releaseNotesTarget() != oldTarget) {
        abortRequest(Notes);
        state_.notesState = ReleaseNotesState::NotLoaded;
        state_.notesStale = state_.notes.has_value();
        state_.notesError.clear();
    }
    state_.evaluation = evaluatePolicy(config_.installedVersion, *state_.policy);
    state_.policyState = PolicyCheckState::CheckSucceeded;
    state_.policyError.clear();
    state_.policyStale = false;
    state_.lastSuccessfulCheck = config_.clock();
    if (updater_ && installerUpdatesEnabled_) {
        updater_->setPublishedInstaller(
            publishedInstallerFor(config_.serviceBase, config_.installedVersion, *state_.policy));
        syncInstallerState();
    }
    emit stateChanged();
    emit policyReceived();
    requestReleaseNotes(false);
}

// Once a policy is present it alone decides: without both a version and a notes address there is
// no target, even if cached notes exist. The cached document's own target serves only until a
// policy arrives.
std::optional<ClientUpdateController::ReleaseNotesTarget> ClientUpdateController::releaseNotesTarget() const
{
    if (state_.policy) {
        if (state_.policy->latestVersion && state_.policy->releaseNotesUrl)
            return ReleaseNotesTarget{*state_.policy->latestVersion, *state_.policy->releaseNotesUrl};
        return std::nullopt;
    }
    if (state_.notes)
        return ReleaseNotesTarget{state_.notes->version, state_.notes->url};
    return std::nullopt;
}

// Without retry just the NotLoaded state leads to a request, so a failure is not repeated each
// time the dialog opens. While a policy check runs this does nothing; the end of that check calls
// it again.
void ClientUpdateController::requestReleaseNotes(bool retry)
{
    if (pending_[Notes])
        return;
    if (retry) {
        state_.notesState = ReleaseNotesState::NotLoaded;
        state_.notesStale = state_.notes.has_value();
    }
    if (!dialogVisible_ || pending_[Policy] || state_.notesState != ReleaseNotesState::NotLoaded)
        return;
    if (const std::optional<ReleaseNotesTarget> target = releaseNotesTarget()) {
        sendRequest(Notes, target->url);
        return;
    }
    state_.notesState = ReleaseNotesState::NotPublished;
    state_.notesError = tr("Release notes have not been published for this version.");
    emit stateChanged();
}

void ClientUpdateController::handleNotesReply(const QByteArray& body, const QByteArray& contentType)
{
    std::optional<QString> text;
    if (isUtf8HtmlContentType(contentType))
        text = decodeStrictUtf8(body);
    // Copied out before abortRequest destroys the request that holds it.
    const std::optional<ReleaseNotesTarget> target = pending_[Notes] ? pending_[Notes]->target : std::nullopt;
    abortRequest(Notes);
    if (!text || !target) {
        state_.notesState = ReleaseNotesState::LoadFailed;
        state_.notesError = tr("Release notes must be a UTF-8 HTML document.");
        state_.notesStale = state_.notes.has_value();
        emit stateChanged();
        return;
    }
    state_.notes = ReleaseNotes{target->version, target->url, *text};
    state_.notesState = ReleaseNotesState::Loaded;
    state_.notesError.clear();
    state_.notesStale = false;
    saveCachedNotes();
    emit stateChanged();
}

QString ClientUpdateController::notesCachePath() const
{
    if (config_.cacheFolder.isEmpty())
        return {};
    // The newline keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would
    // share a file. Hashing yields hexadecimal digits, which suit a file name whatever the address
    // contains.
    QByteArray key = serviceKeyText(config_.serviceBase).toUtf8();
    key += '\n';
    key += config_.productSku.toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
    return QDir(config_.cacheFolder).filePath(QStringLiteral("client-updates-%1.json").arg(QString::fromLatin1(hash)));
}

void ClientUpdateController::loadCachedNotes()
{
    const QString path = notesCachePath();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kCacheFileLimit)
        return;
    // Asking for one byte beyond the limit reveals a file that grew after the size check.
    const QByteArray bytes = file.read(kCacheFileLimit + 1);
    if (bytes.size() > kCacheFileLimit)
        return;
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    // Damaged JSON parses to an empty object, so its schema reads as -1 and it is rejected here.
    // Service and product are compared as well, instead of relying on the hashed name.
    if (root.value(QLatin1String("schema")).toInteger(-1) != kCacheSchema
        || root.value(QLatin1String("api")).toString() != serviceKeyText(config_.serviceBase)
        || root.value(QLatin1String("product")).toString() != config_.productSku)
        return;
    const QJsonObject notes = root.value(QLatin1String("notes")).toObject();
    const QString version = notes.value(QLatin1String("version")).toString();
    const QUrl url(notes.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    const QJsonValue html = notes.value(QLatin1String("html"));
    if (!isValidSemanticVersion(version) || !isSafeHttpsUrl(url) || !html.isString())
        return;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(html.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return;
    const std::optional<QString> text = decodeStrictUtf8(*decoded);
    if (!text)
        return;
    state_.notes = ReleaseNotes{version, url, *text};
    // Cached text can be shown at once but counts as stale until a fetch succeeds. Nothing is
    // emitted here; setService does that after the call.
    state_.notesStale = true;
}

void ClientUpdateController::saveCachedNotes()
{
    const QString path = notesCachePath();
    if (path.isEmpty() || !state_.notes)
        return;
    QJsonObject notes;
    notes.insert(QLatin1String("version"), state_.notes->version);
    notes.insert(QLatin1String("url"), state_.notes->url.toString(QUrl::FullyEncoded));
    notes.insert(QLatin1String("html"), QString::fromLatin1(state_.notes->html.toUtf8().toBase64()));
    QJsonObject root;
    root.insert(QLatin1String("schema"), kCacheSchema);
    root.insert(QLatin1String("api"), serviceKeyText(config_.serviceBase));
    root.insert(QLatin1String("product"), config_.productSku);
    root.insert(QLatin1String("notes"), notes);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // A failed write is only logged: the notes are already in state_, and just the next start goes
    // without them.
    if (!QDir().mkpath(config_.cacheFolder) || platform::writeWholeFile(path, bytes).has_value())
        logWarning("Could not save release notes; the current document remains available.");
}

void ClientUpdateController::setDialogVisible(bool visible)
{
    dialogVisible_ = visible;
    if (!visible)
        return;
    // The first opening checks even when automatic checks are off. The notes follow from the end
    // of that check, so they are not requested here.
    if (state_.policyState == PolicyCheckState::NotChecked) {
        checkNow(false);
        return;
    }
    // Comes before the notes request: if a check is due, its pending slot makes
    // requestReleaseNotes wait for the new policy.
    pollSchedule();
    requestReleaseNotes(false);
}

// Until this call handlePolicyReply keeps installers from the updater, so offerInstaller passes on
// the one from a policy that has already arrived.
void ClientUpdateController::setInstallerShutdownHooks(InstallerShutdownHooks hooks)
{
    hooks_ = std::move(hooks);
    installerUpdatesEnabled_ = true;
    if (updater_) {
        updater_->enable(hooks_);
        offerInstaller();
        syncInstallerState();
    }
}

void ClientUpdateController::offerInstaller()
{
    if (!updater_ || !installerUpdatesEnabled_)
        return;
    updater_->setPublishedInstaller(
        state_.policy ? publishedInstallerFor(config_.serviceBase, config_.installedVersion, *state_.policy)
                      : std::nullopt);
    syncInstallerState();
}

void ClientUpdateController::syncInstallerState()
{
    if (updater_) {
        const InstallerUpdateState& updater = updater_->state();
        state_.installerKeyState = updater.keyState;
        state_.installerStatus = updater.status;
        state_.installer = updater.installer;
        state_.installerReceivedBytes = updater.receivedBytes;
        state_.installerMessage = updater.message;
    }
    // The check starts from the event loop, not from within the updater's signal. Several calls
    // may queue up; the first check clears deferredCheck_, and the others then do nothing.
    if (deferredCheck_ && !isInstallerBusy(state_.installerStatus)) {
        // The due time was not advanced, so the waiting check runs at once.
        QTimer::singleShot(0, this, [this] {
            if (deferredCheck_)
                pollSchedule();
        });
    }
    emit stateChanged();
}

// A call in any other phase is ignored without a message; a failed download can be started again
// from here.
void ClientUpdateController::downloadInstaller()
{
    if (updater_ && installerUpdatesEnabled_ && state_.installer && state_.installerKeyState == 2
        && (state_.installerStatus == InstallerPhase::Available
            || state_.installerStatus == InstallerPhase::DownloadFailed))
        updater_->startDownload();
}

void ClientUpdateController::installUpdate()
{
    if (updater_ && installerUpdatesEnabled_ && state_.installer && state_.installerKeyState == 2
        && state_.installerStatus == InstallerPhase::ReadyToInstall)
        updater_->install();
}

// Cancelling is possible in every phase up to the handover, without the key or installer
// conditions of the two methods above.
void ClientUpdateController::cancelInstallerUpdate()
{
    if (updater_ && installerUpdatesEnabled_ && state_.installerStatus != InstallerPhase::HandedOver)
        updater_->cancel();
}

void ClientUpdateController::onSetupCloseRequested()
{
    if (updater_ && installerUpdatesEnabled_)
        updater_->handleSetupClose();
}

// Runs on aboutToQuit and again from the destructor, so it has to bear repetition. The deferred
// check is cleared before the reset, so a status change from the updater cannot schedule a new
// one. Running requests are left to the destructor.
void ClientUpdateController::shutdown()
{
    pollTimer_.stop();
    installerUpdatesEnabled_ = false;
    deferredCheck_ = false;
    if (updater_)
        updater_->reset();
}

} // namespace vantorel::updates
