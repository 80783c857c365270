/*
 * Posts a small installation report to the service and sends another when the UTC day or the
 * entitlement class differs from the last acknowledged one. One single-shot timer drives checkNow,
 * which looks at the request in flight, the retry wait, the scope and the stored record, in that
 * order, before it sends. The record in the settings is marked pending before a post and cleared
 * after the acknowledgement, so an interrupted report is sent again at the next start. Taking
 * another scope raises generation_; code that has called out compares it and stops if it moved.
 */
#include "diagnostics/installation_reporting_controller.h"

#include "app/core/application_identity.h"
#include "app/core/canonical_api_url.h"
#include "app/core/logger.h"
#include "diagnostics/request_timing.h"
#include "platform/clock.h"
#include "settings/store/settings_broker.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace vantorel::installations {
namespace {

constexpr int64_t kNsPerMs = 1000000;

InstallationReportingController::Options clamped(InstallationReportingController::Options options)
{
    options.initialRetryDelayMs = std::max(options.initialRetryDelayMs, 1);
    // Uses the initial delay already raised to 1 or more, so the maximum never falls below it: 0
    // and 0 become 1 and 1.
    options.maxRetryDelayMs = std::max(options.maxRetryDelayMs, options.initialRetryDelayMs);
    options.checkIntervalMs = std::max(options.checkIntervalMs, 1);
    options.requestTimeoutMs = std::max(options.requestTimeoutMs, 1);
    options.replyHeadersTimeoutMs = std::max(options.replyHeadersTimeoutMs, 1);
    return options;
}

bool isLowerAlnum(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Lower-case letters, digits and hyphens, 3 to 64 of them, the first no hyphen.
bool isProductSku(const QString& text)
{
    // The size test must stay first, since front() is not allowed on an empty string.
    return text.size() >= 3 && text.size() <= 64 && isLowerAlnum(text.front())
           && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return isLowerAlnum(c) || c == QLatin1Char('-'); });
}

// 64 lower-case hexadecimal digits.
bool isFingerprintHex(const QString& text)
{
    return text.size() == 64 && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

QString className(int32_t entitlementClass)
{
    // Just 1 maps to the licensed name. loadState turns the names back into 1 and 0, so these are
    // the values that compare equal after a restart.
    return QString::fromLatin1(entitlementClass == 1 ? kLicensedClassName : kCommunityClassName);
}

QString statePath(const QString& stateKey)
{
    return QString::fromLatin1(kInstallationReportingGroup) + QLatin1Char('/') + stateKey;
}

// Restores the flag it found on every exit.
class BusyScope
{
public:
    explicit BusyScope(bool& flag)
        : flag_(flag)
        , previous_(flag)
    {
        flag_ = true;
    }
    ~BusyScope() { flag_ = previous_; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& flag_;
    // Scopes nest when checkNow calls handleReply: the inner one puts back true, so the guard
    // holds until checkNow itself returns.
    bool previous_;
};

// Network and proxy failures, protocol failures (but an invalid operation that carries 400 or
// 418) and unknown failures are retried; otherwise the status decides.
bool isRetryable(int networkError, int status)
{
    if (networkError >= 1 && networkError <= 200)
        return true;
    // Qt's content errors (201 to 299) and server errors (401 to 499) pass both ranges and are
    // judged by status: a 404 arrives as error 203 and is permanent, a 503 as error 403 and is
    // retried.
    if (networkError >= 300 && networkError <= 400
        && !(networkError == QNetworkReply::ProtocolInvalidOperationError && (status == 400 || status == 418)))
        return true;
    if (networkError >= 500)
        return true;
    // A 2xx gets here when it was not the plain 204 that handleReply accepts, and it is tried
    // again. A redirect is not followed, so a 302 ends up here as permanent.
    return status == 0 || (status >= 200 && status <= 299) || status == 408 || status == 429 || status >= 500;
}

} // namespace

bool isValidReportingScope(const ReportingScope& scope)
{
    const QUrl& url = scope.apiBase;
    return url.scheme() == QLatin1String("https") && url.isValid() && !url.isRelative()
           && !url.host(QUrl::FullyDecoded).isEmpty()
           && isProductSku(scope.productSku) && isFingerprintHex(scope.deviceFingerprint)
           && scope.deviceFingerprintVersion == QLatin1String("v1");
}

QString reportingStateKey(const ReportingScope& scope)
{
    // QJsonObject writes its keys in sorted order, so equal scopes give equal bytes and the same
    // 64-digit key. A change to one of the four values leads to another key, and so to a separate
    // stored record.
    const QJsonObject identity{
        {QStringLiteral("apiBase"), QString::fromUtf8(scope.apiBase.toEncoded(QUrl::FullyEncoded))},
        {QStringLiteral("deviceFingerprint"), scope.deviceFingerprint},
        {QStringLiteral("deviceFingerprintVersion"), scope.deviceFingerprintVersion},
        {QStringLiteral("productSku"), scope.productSku},
    };
    return QString::fromLatin1(
        QCryptographicHash::hash(QJsonDocument(identity).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256)
            .toHex());
}

InstallationReportingController::InstallationReportingController(Options options, QObject* parent)
    : QObject(parent)
    , options_(clamped(std::move(options)))
    , checkTimer_(this)
{
    if (options_.clientVersion.isEmpty())
        options_.clientVersion = applicationVersion();
    currentRetryDelayMs_ = options_.initialRetryDelayMs;
    if (options_.networkFactory)
        network_ = options_.networkFactory(this);
    if (network_ == nullptr)
        network_ = new QNetworkAccessManager(this);
    checkTimer_.setSingleShot(true);
    checkTimer_.setTimerType(Qt::PreciseTimer);
    connect(&checkTimer_, &QTimer::timeout, this, &InstallationReportingController::checkNow);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                checkNow();
        });
    }
}

InstallationReportingController::~InstallationReportingController()
{
    // Also disconnects the reply, so that its abort cannot call back into an object being
    // destroyed.
    cancelInFlight();
}

QDateTime InstallationReportingController::utcNow() const
{
    return options_.utcNow ? options_.utcNow() : QDateTime::currentDateTimeUtc();
}

int64_t InstallationReportingController::steadyNow() const
{
    return options_.steadyNow ? options_.steadyNow() : platform::steadyClock().nowNs();
}

int32_t InstallationReportingController::entitlementClass() const
{
    return options_.entitlementClass ? options_.entitlementClass() : 0;
}

void InstallationReportingController::attach(SettingsBroker* broker, ScopeProvider provider)
{
    scopeProvider_ = std::move(provider);
    ReportingScope scope = scopeProvider_();
    if (!hasLiveBroker())
        scope_.reset(); // a scope kept without a store has no state loaded: take it afresh
    broker_ = broker;
    setReportingScope(std::move(scope));
    // Needed besides the timer, because setReportingScope returns without starting it when the
    // scope is the same as before.
    checkNow();
}

void InstallationReportingController::setReportingScope(ReportingScope scope)
{
    // scope_ holds the canonical form, so both sides of the comparison below must have it. An
    // equal scope keeps its request, retry wait and stopped state.
    scope.apiBase = canonicalApiUrl(scope.apiBase);
    if (scope_ && *scope_ == scope)
        return;
    // Everything tied to the old scope goes from here on; callers further up the stack see the new
    // number and leave the fresh state alone. fingerprintMissing_ stays, because checkNow still
    // has to announce that the fingerprint is back.
    ++generation_;
    checkTimer_.stop();
    cancelInFlight();
    scope_.reset();
    stateKey_.clear();
    acknowledged_.reset();
    pendingState_ = 0;
    storedRecord_.clear();
    retryWaitEndNs_.reset();
    stopped_ = false;
    currentRetryDelayMs_ = options_.initialRetryDelayMs;

    if (isValidReportingScope(scope)) {
        // loadState finds its record through stateKey_, so the key has to be set first.
        stateKey_ = reportingStateKey(scope);
        scope_ = std::move(scope);
        loadState();
        if (hasLiveBroker())
            checkTimer_.start(0);
    } else if (hasLiveBroker() && scopeProvider_) {
        // Without a valid scope the next check asks the provider again.
        checkTimer_.start(0);
    }
}

void InstallationReportingController::loadState()
{
    if (!hasLiveBroker())
        return;
    const QByteArray text = broker_->value(statePath(stateKey_), QVariant()).toByteArray();
    const QJsonObject record = QJsonDocument::fromJson(text).object();
    // Returning early leaves the cleared state of setReportingScope: nothing acknowledged, nothing
    // pending, so a report is due. A missing "schema" reads as 0 and is turned down as well.
    if (record.value(QLatin1String("schema")).toInt(0) != 1 || !record.value(QLatin1String("pending")).isBool())
        return;
    const QJsonValue acknowledgment = record.value(QLatin1String("acknowledgment"));
    // An explicit null means that no report was acknowledged yet. A missing key is undefined
    // rather than null, so it goes on to fail the day test and the record is ignored.
    if (!acknowledgment.isNull()) {
        const QJsonObject ack = acknowledgment.toObject();
        const QString dayText = ack.value(QLatin1String("day")).toString();
        const QDate day = QDate::fromString(dayText, Qt::ISODate);
        const QString name = ack.value(QLatin1String("entitlementClass")).toString();
        // The day must turn back into the very text it was read from, which is the form writeState
        // produces.
        if (!day.isValid() || day.toString(Qt::ISODate) != dayText
            || (name != QLatin1String(kLicensedClassName) && name != QLatin1String(kCommunityClassName)))
            return;
        acknowledged_ = ReportKey{day, name == QLatin1String(kLicensedClassName) ? 1 : 0};
    }
    // A stored true becomes 1, and checkNow then sends even if today is already acknowledged.
    // State 2 exists in memory only: acknowledged, but the record not yet cleared.
    pendingState_ = record.value(QLatin1String("pending")).toBool() ? 1 : 0;
    storedRecord_ = text;
}

bool InstallationReportingController::writeState(bool pending)
{
    QJsonValue acknowledgment(QJsonValue::Null);
    if (acknowledged_) {
        acknowledgment = QJsonObject{{QStringLiteral("day"), acknowledged_->day.toString(Qt::ISODate)},
                                     {QStringLiteral("entitlementClass"), className(acknowledged_->entitlementClass)}};
    }
    const QJsonObject record{{QStringLiteral("acknowledgment"), acknowledgment},
                             {QStringLiteral("pending"), pending},
                             {QStringLiteral("schema"), 1}};
    // Before the first acknowledgement the record is
    // {"acknowledgment":null,"pending":true,"schema":1}. The keys come out sorted, which makes the
    // byte comparison below meaningful.
    const QString path = statePath(stateKey_);
    const QByteArray bytes = QJsonDocument(record).toJson(QJsonDocument::Compact);
    // A start that reports again while its report is still pending leaves the settings file as it
    // is, unless the store no longer holds what was read or written (cleared meanwhile).
    const bool unchanged = hasLiveBroker() && !storedRecord_.isEmpty() && storedRecord_ == bytes
                           && broker_->value(path, QVariant()).toByteArray() == bytes;
    const bool written = unchanged
                         || (hasLiveBroker()
                             && broker_->saveValues(QString::fromLatin1(kInstallationReportingGroup),
                                                    {{stateKey_, bytes}}, WidgetWriteIntent::PlainValues));
    // After a failed save the text is forgotten, so the next attempt cannot be taken for unchanged
    // and skipped.
    storedRecord_ = written ? bytes : QByteArray();
    // A receiver may set another scope from this signal, so callers compare generation_ before
    // they touch any state afterwards.
    emit persistenceResult(path, written ? PersistenceResult::Saved : PersistenceResult::Failed);
    return written;
}

void InstallationReportingController::checkNow()
{
    // busy_ stops a signal receiver from entering a second time; the outer call sets the timer
    // itself.
    if (busy_ || !hasLiveBroker() || (!scope_ && !scopeProvider_))
        return;
    BusyScope busy(busy_);

    if (inFlight_) {
        // On a time-out handleReply starts a retry wait and sets the timer to 0; scheduleNextCheck
        // then replaces that with the time left to wait.
        if (steadyNow() >= inFlight_->dueNs())
            handleReply(inFlight_->reply.data(), generation_, Cause::TimedOut);
        scheduleNextCheck();
        return;
    }
    // The service gave a permanent answer. No timer is set, and nothing is sent until
    // setReportingScope takes a scope afresh.
    if (stopped_)
        return;
    if (retryWaitEndNs_) {
        if (steadyNow() < *retryWaitEndNs_) {
            scheduleNextCheck();
            return;
        }
        retryWaitEndNs_.reset();
    }

    if (!scope_) {
        ReportingScope scope = scopeProvider_();
        scope.apiBase = canonicalApiUrl(scope.apiBase);
        if (!isValidReportingScope(scope)) {
            const int64_t generation = generation_;
            if (scope.deviceFingerprint.isEmpty()) {
                fingerprintMissing_ = true;
                emit persistenceResult(QString::fromLatin1(kInstallationIdSettingsPath), PersistenceResult::Failed);
            }
            // If a receiver set a scope meanwhile, that call has started the timer already, and a
            // retry wait set here would hold the new scope back.
            if (generation == generation_) {
                scheduleRetry({});
                scheduleNextCheck();
            }
            return;
        }
        setReportingScope(std::move(scope));
    }

    // Taken only now, since setReportingScope above raises the number itself.
    const int64_t generation = generation_;
    if (fingerprintMissing_) {
        fingerprintMissing_ = false;
        emit persistenceResult(QString::fromLatin1(kInstallationIdSettingsPath), PersistenceResult::Saved);
        if (generation != generation_)
            return;
    }
    // The service has the report and only the record is out of date, so just the write is
    // repeated, with no second post.
    if (pendingState_ == 2) {
        const bool written = writeState(false);
        if (generation != generation_)
            return;
        if (!written) {
            scheduleRetry({});
            scheduleNextCheck();
            return;
        }
        pendingState_ = 0;
        currentRetryDelayMs_ = options_.initialRetryDelayMs;
    }

    const QDate today = utcNow().toUTC().date();
    const int32_t entitlement = entitlementClass();
    // utcNow and entitlementClass may run callbacks from the options, which could have changed the
    // scope.
    if (generation != generation_)
        return;
    // With 9 March and class 0 acknowledged, a check at 23:59 UTC sends nothing, while one at
    // 00:00 on 10 March does; so does a change to class 1 on 9 March. The test is for a different
    // day, not a later one, so a clock set back also leads to a report.
    if (today.isValid()
        && (pendingState_ == 1 || !acknowledged_ || acknowledged_->day != today
            || acknowledged_->entitlementClass != entitlement))
        sendReport({today, entitlement});
    if (generation == generation_)
        scheduleNextCheck();
}

void InstallationReportingController::sendReport(const ReportKey& key)
{
    const int64_t generation = generation_;
    const bool written = writeState(true);
    if (generation != generation_)
        return;
    if (!written) {
        scheduleRetry({}); // a report goes out only once "pending" is on disk
        return;
    }
    pendingState_ = 1;

    QUrl url = scope_->apiBase;
    // Decoded text must be set in decoded mode, which keeps a percent sign literal: a base path
    // "/a%2541" decodes to "/a%41" and is encoded back to "/a%2541", where the tolerant mode would
    // read "%41" as "A".
    url.setPath(url.path(QUrl::FullyDecoded) + QLatin1String(kInstallationReportPath), QUrl::DecodedMode);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The request neither sends nor stores cookies, reuses no cached login, follows no redirect
    // and bypasses the cache, so the status seen is the service's own answer to this post.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    net::prepareServiceRequest(request);

    const QJsonObject body{{QStringLiteral("clientVersion"), options_.clientVersion},
                           {QStringLiteral("deviceFingerprint"), scope_->deviceFingerprint},
                           {QStringLiteral("deviceFingerprintVersion"), scope_->deviceFingerprintVersion},
                           {QStringLiteral("entitlementClass"), className(key.entitlementClass)},
                           {QStringLiteral("productSku"), scope_->productSku}};
    QNetworkReply* reply = network_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    inFlight_ = Request{key, reply, steadyNow() + int64_t{options_.requestTimeoutMs} * kNsPerMs, net::BoundedReplyBody(0)};
    inFlight_->body.attach(*reply);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, generation] {
        // An acknowledgement has no body, so the reply is settled as soon as take refuses the
        // bytes, without waiting for its end.
        if (inFlight_ && inFlight_->reply == reply && !inFlight_->body.take(*reply))
            handleReply(reply, generation, Cause::BodyBytes);
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, generation] { handleReply(reply, generation, Cause::Finished); });
    // Headers that do not end in time are a time-out; the check timer is the one clock.
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        if (inFlight_ && inFlight_->reply == reply) {
            inFlight_->headersDeadlineNs = steadyNow() + int64_t{options_.replyHeadersTimeoutMs} * kNsPerMs;
            // The timer may be set for the later request deadline, so it is worked out again with
            // the new one.
            scheduleNextCheck();
        }
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, generation] {
        if (!inFlight_ || inFlight_->reply != reply)
            return;
        // The clock cannot reach this value, so the headers deadline no longer applies once
        // headers have arrived.
        inFlight_->headersDeadlineNs = std::numeric_limits<int64_t>::max();
        if (!net::replyHeadersWithinBounds(*reply))
            handleReply(reply, generation, Cause::HeadersRefused);
    });
}

void InstallationReportingController::handleReply(QNetworkReply* reply, int64_t generation, Cause cause)
{
    // Drops late signals of a reply that was settled, cancelled or belongs to an earlier scope, so
    // each request is judged once.
    if (generation != generation_ || !inFlight_ || reply != inFlight_->reply.data())
        return;
    BusyScope busy(busy_);

    int status = 0;
    int networkError = 0;
    QByteArray retryAfter;
    bool hasBody = false;
    // Refused headers are not read at all: the status stays 0 and Retry-After empty, which gives
    // the ordinary retry delay.
    if (reply != nullptr && cause != Cause::HeadersRefused) {
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        networkError = static_cast<int>(reply->error());
        retryAfter = reply->rawHeader("Retry-After");
        const QByteArray contentLength = reply->rawHeader("Content-Length").trimmed();
        const bool lengthZero =
            !contentLength.isEmpty() && std::all_of(contentLength.cbegin(), contentLength.cend(), [](char c) {
                return c == '0';
            });
        // Takes what is still unread. A declared length of "0" or "000" counts as no body, "5" as
        // one even if no bytes came.
        hasBody = !inFlight_->body.take(*reply) || (!contentLength.isEmpty() && !lengthZero);
    }
    // Copied before cancelInFlight, which destroys the request and its key.
    const ReportKey sent = inFlight_->key;
    cancelInFlight();

    if (cause == Cause::Finished && networkError == 0 && status == 204 && !hasBody) {
        acknowledged_ = sent;
        // Set before the write, so that a failure leaves 2 behind and checkNow repeats the write
        // alone.
        pendingState_ = 2;
        const bool written = writeState(false);
        if (generation != generation_)
            return;
        if (written) {
            pendingState_ = 0;
            currentRetryDelayMs_ = options_.initialRetryDelayMs;
        } else {
            scheduleRetry({});
        }
        // busy_ is still set, so a direct checkNow would return at once; the timer runs it from
        // the event loop.
        checkTimer_.start(0);
        return;
    }

    // A time-out is retried whatever status has arrived, because the reply never finished.
    const bool retryable = cause == Cause::TimedOut || cause == Cause::HeadersRefused || isRetryable(networkError, status);
    logWarning("Installation report was not acknowledged (HTTP {}, retryable {}).", status, retryable);
    if (retryable)
        scheduleRetry(retryAfter);
    else
        stopped_ = true;
    checkTimer_.start(0);
}

void InstallationReportingController::cancelInFlight()
{
    if (!inFlight_)
        return;
    QPointer<QNetworkReply> reply = inFlight_->reply;
    // Cleared before the abort, which emits finished at once; with the signals disconnected as
    // well, handleReply cannot run for this reply again.
    inFlight_.reset();
    if (reply.isNull())
        return;
    disconnect(reply.data(), nullptr, this, nullptr);
    if (!reply->isFinished())
        reply->abort();
    // Deleted later, not here, because this can run inside one of the reply's own signals.
    reply->deleteLater();
}

void InstallationReportingController::scheduleRetry(const QByteArray& retryAfter)
{
    const int64_t delayMs = retryAfterDelay(retryAfter, utcNow(), currentRetryDelayMs_, options_.maxRetryDelayMs);
    // Kept on the steady clock, so changing the system time neither shortens nor stretches the
    // wait.
    retryWaitEndNs_ = steadyNow() + delayMs * kNsPerMs;
    // With 1000 initially and a maximum of 5000 the delays run 1000, 2000, 4000, 5000, 5000.
    // Doubling in 64 bits keeps a delay above 1073741823 from overflowing before the limit
    // applies.
    currentRetryDelayMs_ =
        static_cast<int32_t>(std::min<int64_t>(int64_t{currentRetryDelayMs_} * 2, options_.maxRetryDelayMs));
}

void InstallationReportingController::scheduleNextCheck()
{
    if ((!scope_ && !scopeProvider_) || !hasLiveBroker() || stopped_)
        return;
    const QDateTime now = utcNow().toUTC();
    int64_t base = options_.checkIntervalMs;
    if (now.isValid()) {
        // The next check falls no later than the coming UTC midnight, when a new report is due: at
        // 23:59:59.400 an hour's interval shrinks to 600 ms.
        const QDateTime midnight(now.date().addDays(1), QTime(0, 0), Qt::UTC);
        base = std::min<int64_t>(base, std::max<int64_t>(1, now.msecsTo(midnight)));
    }
    int64_t interval = base;
    // Rounds down, so the timer can fire just before the deadline; checkNow then finds it not yet
    // due and sets at least 1 ms more.
    const auto msUntil = [this](int64_t ns) { return std::max<int64_t>(1, (ns - steadyNow()) / kNsPerMs); };
    if (inFlight_)
        interval = std::min(msUntil(inFlight_->dueNs()), base);
    else if (retryWaitEndNs_)
        interval = std::min(msUntil(*retryWaitEndNs_), base);
    // The cast cannot overflow, as the interval is never above checkIntervalMs.
    checkTimer_.start(static_cast<int>(interval));
}

} // namespace vantorel::installations
