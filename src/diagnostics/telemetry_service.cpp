/*
 * Hands diagnostic events and stored crash reports to the reporter and turns the outcomes into
 * state changes and file operations. Events pass consent, credential and sampling tests and go out
 * at once; crash reports are taken from the store in passes, one in flight at a time. A token in
 * the attributes ties an outcome to its entry in submissions_, and reports_ holds what is still
 * owed to a report. The first processCrashReports call opens the store on a separate thread, and
 * until that call changed settings schedule no pass. Outcomes, new credentials and new consent
 * then queue further passes.
 */
#include "diagnostics/telemetry_service.h"

#include "app/core/queued_call.h"
#include "app/core/secret_redaction.h"
#include "diagnostics/crash/crash_context.h"
#include "diagnostics/crash/crash_json_record.h"
#include "diagnostics/crash/profile_context.h"
#include "diagnostics/crash_report_store.h"
#include "diagnostics/diagnostic_payload_guard.h"
#include "diagnostics/diagnostics_upload_protocol.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <cmath>

namespace {

using vantorel::telemetry::DiagnosticChoice;
using vantorel::telemetry::DropReason;

constexpr int32_t kCrashReports = static_cast<int32_t>(DiagnosticChoice::CrashReports);
constexpr int32_t kIncludeDeviceDetails = static_cast<int32_t>(DiagnosticChoice::IncludeDeviceDetails);
constexpr int32_t kIncludeProfileData = static_cast<int32_t>(DiagnosticChoice::IncludeProfileData);
// Floor for positive rates: a configured 0.000000001 samples at 0.000001, while zero or less sends
// nothing at all.
constexpr double kMinSampleRate = 0.000001;
// Counted from the stored submittedAt, so a report first submitted on 1 March carries a notAfter
// of 31 March however often it is sent again.
constexpr qint64 kNotAfterDays = 30;
// ,"uploadRejected":true,"uploadRejectionReason":255
constexpr qsizetype kRejectionMarkBytes = 50;

const QString kCrashReportKind = QStringLiteral("CRASH_REPORT");
const QString kHeartbeatKind = QStringLiteral("HEARTBEAT");
// Attribute that comes back with the outcome. Without it neither handler can find the submission
// it belongs to.
const QString kTokenKey = QStringLiteral("submissionToken");
const QString kReportIdKey = QStringLiteral("reportId");
const QString kSubmittedAtKey = QStringLiteral("submittedAt");

// An unset provider, or a result that does not sanitize to an object, gives an empty object, so
// callers need only test isEmpty().
QJsonObject sanitizedSnapshot(const std::function<QJsonObject()>& provider)
{
    return provider ? sanitizeDiagnosticJson(provider()).toObject() : QJsonObject();
}

QString newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString isoUtc(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A missing or non-string value becomes an empty string and so an invalid time, which later()
// ranks before every valid one.
QDateTime parseIso(const QJsonValue& value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

// An invalid time counts as earlier than every valid one.
bool later(const QDateTime& a, const QDateTime& b)
{
    return a.isValid() && (!b.isValid() || a > b);
}

} // namespace

// Members are initialised in declaration order, so baseUrl_ has to be declared before
// normalizedBaseUrl_, which reads it, and before clientInfo_, which moves from the argument. The
// gate is shared with the reporter, so a change made to it here is seen there without a queued
// call. The reporter has no parent because the destructor deletes it at a chosen point.
TelemetryService::TelemetryService(TelemetryClientInfo clientInfo, SnapshotProviders providers, QObject* parent,
                                   std::shared_ptr<vantorel::telemetry::SendGate> gate)
    : QObject(parent)
    , baseUrl_(clientInfo.endpoint)
    , normalizedBaseUrl_(baseUrl_.isValid() ? vantorel::telemetry::normalizeBaseUrl(baseUrl_) : QUrl())
    , clientInfo_(std::move(clientInfo))
    , providers_(std::move(providers))
    , gate_(gate ? std::move(gate) : std::make_shared<vantorel::telemetry::SendGate>())
{
    qRegisterMetaType<TelemetryService::CrashReportState>();
    reporter_ = new vantorel::telemetry::TelemetryReporter(baseUrl_, nullptr, gate_);
    pushClientInfoToReporter();
    connectReporter();
    refreshProfileSnapshot();
}

TelemetryService::~TelemetryService()
{
    // Set first: from here on scheduleProcessing, scheduleRetryWork and processCrashReports return
    // at once, so nothing called below can start a new pass or announce retry work.
    destroying_ = true;
    // Its result, posted to this object, goes with it.
    if (storeOpener_.joinable())
        storeOpener_.join();
    // Cut before the reporter is deleted, so that drops it reports while shutting down do not
    // reach handlers whose maps have been cleared.
    if (reporter_)
        disconnect(reporter_, nullptr, this, nullptr);
    const QStringList tokens = submissions_.keys();
    for (const QString& token : tokens) {
        const auto found = submissions_.constFind(token);
        if (found == submissions_.constEnd())
            continue;
        handleEventDropped(found->kind, QJsonObject{{kTokenKey, token}}, DropReason::Discarded);
    }
    reports_.clear();
    submissions_.clear();
    publishedStates_.clear();
    store_.reset();
    delete reporter_;
    reporter_ = nullptr;
}

void TelemetryService::connectReporter()
{
    using vantorel::telemetry::TelemetryReporter;
    connect(reporter_, &TelemetryReporter::warning, this, &TelemetryService::warning);
    connect(reporter_, &TelemetryReporter::error, this, &TelemetryService::error);
    connect(reporter_, &TelemetryReporter::eventAccepted, this,
            [this](const QString& kind, const QJsonValue&, const QJsonObject& attributes) {
                handleEventAccepted(kind, attributes);
            });
    connect(reporter_, &TelemetryReporter::eventDropped, this,
            [this](const QString& kind, const QJsonValue&, const QJsonObject& attributes, DropReason reason) {
                handleEventDropped(kind, attributes, reason);
            });
    connect(reporter_, &TelemetryReporter::retryNotBeforeChanged, this,
            &TelemetryService::handleRetryNotBeforeChanged);
}

// Repeats the whole configuration, also after a change to one field. Credentials go with update 0,
// the kind that lets a request on the wire complete, because nothing about the credentials
// themselves has changed here.
void TelemetryService::pushClientInfoToReporter()
{
    if (!reporter_)
        return;
    reporter_->setBaseUrl(baseUrl_);
    reporter_->setOnlineCredentials(credentials_, 0);
    reporter_->setUserAgent(clientInfo_.userAgent);
    reporter_->setEnvironment(clientInfo_.environment);
    reporter_->setReleaseChannel(clientInfo_.releaseChannel);
    reporter_->setPlatform(clientInfo_.platform);
    reporter_->setLocale(clientInfo_.locale);
    reporter_->setRegion(clientInfo_.region);
    reporter_->setAppVersion(clientInfo_.appVersion);
    reporter_->setSessionId(clientInfo_.sessionId);
    reporter_->setConsentFlags(consentFlags_);
}

void TelemetryService::setClientInfo(TelemetryClientInfo clientInfo)
{
    baseUrl_ = clientInfo.endpoint;
    normalizedBaseUrl_ = baseUrl_.isValid() ? vantorel::telemetry::normalizeBaseUrl(baseUrl_) : QUrl();
    clientInfo_ = std::move(clientInfo);
    pushClientInfoToReporter();
    scheduleProcessing();
}

void TelemetryService::setSessionId(const QString& sessionId)
{
    if (sessionId == clientInfo_.sessionId)
        return;
    clientInfo_.sessionId = sessionId;
    if (reporter_)
        reporter_->setSessionId(sessionId);
    scheduleProcessing();
}

void TelemetryService::setSnapshotProviders(SnapshotProviders providers)
{
    providers_ = std::move(providers);
    refreshProfileSnapshot();
}

// The gate is changed on the calling thread before the reporter is told, so a withdrawn choice
// closes it without waiting for the worker's queue. Cleared bits are revoked before new ones are
// granted, so the gate at no point holds a withdrawn choice together with a newly given one. The
// profile context is rebuilt too, because it may hold data the new flags exclude.
void TelemetryService::setConsentFlags(int32_t flags)
{
    if (flags == consentFlags_)
        return;
    consentFlags_ = flags;
    gate_->revoke(~flags & vantorel::telemetry::kAllDiagnosticChoices);
    gate_->grant(flags);
    if (reporter_)
        reporter_->setConsentFlags(flags);
    refreshProfileSnapshot();
    scheduleProcessing();
}

// Handles are compared by identity, not content. Passing the current handle again does nothing,
// except that a repeated null with a nonzero update is still forwarded, since that update can stop
// a request on the wire.
void TelemetryService::setUploadCredentials(vantorel::telemetry::CredentialsHandle credentials, int update)
{
    if (credentials == credentials_) {
        if (!credentials && update != 0 && reporter_)
            reporter_->setOnlineCredentials(credentials, update);
        return;
    }
    credentials_ = std::move(credentials);
    // A refusal is forgotten only when a different, non-null handle arrives. If handle A was
    // refused, then null is set and A comes back, A still counts as refused; setting B clears the
    // mark.
    if (credentials_ && credentials_ != refusedCredentials_)
        refusedCredentials_.reset();
    if (reporter_)
        reporter_->setOnlineCredentials(credentials_, update);
    scheduleProcessing();
}

// The folder and run id are read when the store is opened, so this has to come before the first
// processCrashReports call. The same holds for the file guard below.
void TelemetryService::setCrashFolderForTesting(const QString& folder, const QString& ownRunId)
{
    testCrashFolder_ = folder;
    testRunId_ = ownRunId;
    testCrashFolderSet_ = true;
}

void TelemetryService::setCrashStoreFileGuardForTesting(CrashReportStore::FileGuard guard)
{
    testFileGuard_ = std::move(guard);
}

// The uploader tests its normalised base URL, so both must pass: where they differ (plain http
// to a remote host) a submission would only come straight back as discarded.
bool TelemetryService::credentialsUsable(const QDateTime& now) const
{
    return credentials_ && vantorel::telemetry::credentialsUsable(credentials_.get(), baseUrl_, now)
           && vantorel::telemetry::credentialsUsable(credentials_.get(), normalizedBaseUrl_, now);
}

// True means the event went to the reporter, not that it was delivered; that shows later in the
// accepted or dropped signal. False covers an unknown kind, missing consent, no usable
// credentials, a rate of zero or less, and an event left out by sampling.
bool TelemetryService::submitEvent(const QString& kind, const QJsonObject& payload, const QJsonObject& attributes)
{
    if (!vantorel::telemetry::isDiagnosticKind(kind) || !vantorel::telemetry::consentAllows(consentFlags_, true)
        || !reporter_)
        return false;
    if (!credentialsUsable(QDateTime::currentDateTimeUtc())) {
        qDebug().noquote() << "Diagnostic event" << kind << "dropped: no usable upload credentials.";
        return false;
    }
    // credentialsUsable has just ruled out a null handle, so the dereference depends on that
    // earlier return. A rate that is NaN or infinite counts as 1.0.
    double rate = credentials_->sampleRate;
    if (!std::isfinite(rate))
        rate = 1.0;
    if (rate <= 0.0)
        return false;
    // Heartbeats are not sampled, but this comes after the zero test, so a rate of 0 stops them as
    // well: 0.1 becomes 1.0, 0 stays off.
    if (kind.trimmed() == kHeartbeatKind)
        rate = 1.0;
    rate = std::clamp(rate, kMinSampleRate, 1.0);
    if (rate < 1.0) {
        // The top 53 bits scaled by 2^-53 give an even spread over 0 up to but not including 1. At
        // a rate of 0.25 a draw of 0.1 is sent and one of exactly 0.25 is not.
        const double u = double(QRandomGenerator::global()->generate64() >> 11) * 0x1.0p-53;
        if (u >= rate)
            return false;
    }
    const QJsonObject sanitized = sanitizeDiagnosticJson(payload).toObject();
    QJsonObject stamped = attributes;
    const QString token = newToken();
    stamped.insert(kTokenKey, token);
    stamped.insert(QStringLiteral("sampleRate"), rate);
    // Entered before the reporter gets the event, so that any outcome finds its token. The empty
    // report id marks it as no crash report, which crashReportInFlight relies on.
    submissions_.insert(token, PendingSubmission{QString(), credentials_, kind});
    emit telemetryEventQueued(kind, sanitized);
    reporter_->submitTelemetry(kind, sanitized, stamped);
    return true;
}

void TelemetryService::sendHeartbeat(const QString& status, const QStringList& issues)
{
    if (!vantorel::telemetry::consentAllows(consentFlags_, true))
        return;
    QJsonObject payload{
        {QStringLiteral("timestamp"), isoUtc(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("status"), status},
    };
    if (!issues.isEmpty())
        payload.insert(QStringLiteral("issues"), QJsonArray::fromStringList(issues));
    submitEvent(kHeartbeatKind, payload, QJsonObject());
}

// Gives the first obstacle in a fixed order, or -1 when uploads may go; callers test for 0 or
// more, so the reasons must not be negative. The refused test has to follow credentialsUsable:
// with no credentials and nothing refused both handles are null and would compare equal.
int32_t TelemetryService::crashUploadWaitReason(const QDateTime& now) const
{
    if ((consentFlags_ & kCrashReports) == 0)
        return CrashUploadsDisabled;
    if (!reporter_ || !baseUrl_.isValid())
        return ReporterUnavailable;
    if (!credentialsUsable(now))
        return OnlineCredentialsUnavailable;
    if (credentials_ == refusedCredentials_)
        return OnlineCredentialsRejected;
    return -1;
}

bool TelemetryService::crashReportInFlight() const
{
    for (const PendingSubmission& submission : submissions_) {
        if (!submission.reportId.isEmpty())
            return true;
    }
    return false;
}

// The first call only starts opening the store and returns; its pass runs later from
// finishOpeningCrashReportStore. Once the store is there, a call runs the whole pass before it
// returns.
void TelemetryService::processCrashReports()
{
    if (destroying_)
        return;
    processingStarted_ = true;
    if (!store_) {
        openCrashReportStore();
        return;
    }
    processWithStore(false);
}

void TelemetryService::openCrashReportStore()
{
    if (storeOpener_.joinable())
        return; // the pass under way takes the state it finds when it goes on
    // The first refresh reads every stored report, and may convert, fold and expire them.
    const QString folder = testCrashFolderSet_ ? testCrashFolder_ : crash::crashDirectory();
    const QString runId = testCrashFolderSet_ ? testRunId_ : crash::runId();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The settings are captured by value, so the thread's only write to this object is
    // openedStore_. That is not read until the thread has been joined, and the destructor joins
    // before the members go.
    storeOpener_ = std::thread([this, folder, runId, now, guard = testFileGuard_] {
        auto store = std::make_unique<CrashReportStore>(folder, runId);
        store->setFileGuard(guard);
        store->refresh(now);
        openedStore_ = std::move(store);
        vantorel::postToThreadOf(this, [this] { finishOpeningCrashReportStore(); });
    });
}

void TelemetryService::finishOpeningCrashReportStore()
{
    // The join makes the thread's write to openedStore_ visible here and leaves storeOpener_ no
    // longer joinable. The pass is told the store is fresh because the thread has already
    // refreshed it.
    storeOpener_.join();
    store_ = std::move(openedStore_);
    if (!destroying_)
        processWithStore(true);
}

// One pass: retry the storage work that is due, refresh the store, forget reports whose files are
// gone, then move the listed reports on. At most one report is submitted, and the others wait for
// a later pass.
void TelemetryService::processWithStore(bool fresh)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The keys are copied because a storage operation can erase its entry from reports_. The two
    // recheck operations are left out: they have no file work of their own and are settled by the
    // refresh and the walk over the entries.
    const QStringList ids = reports_.keys();
    for (const QString& id : ids) {
        const auto found = reports_.constFind(id);
        if (found == reports_.constEnd())
            continue;
        const int32_t operation = found->state.storageOperation;
        if (found->state.status == WaitingForStorage && operation != RecheckDamaged && operation != RecheckHeld
            && (!found->nextAttemptAt.isValid() || found->nextAttemptAt <= now))
            performStorageOperation(id, now);
    }

    if (!fresh)
        store_->refresh(now);
    const QStringList messages = store_->takeMessages();
    for (const QString& message : messages)
        emit warning(kCrashReportKind, message);
    // Warned on the change from complete to incomplete only, so a lasting fault does not repeat
    // the message at every pass.
    if (store_->incomplete() && !storageWasIncomplete_)
        emit warning(kCrashReportKind,
                     tr("Crash report storage is unavailable or cleanup is incomplete. Saved reports remain local."));
    storageWasIncomplete_ = store_->incomplete();

    QSet<QString> listed;
    for (const CrashReportStore::Entry& entry : store_->entries())
        listed.insert(entry.id);
    // A report whose file has gone is forgotten, unless its submission is still open or it has
    // ended as Uploaded or Rejected. An open one is needed to match its outcome.
    for (auto it = reports_.begin(); it != reports_.end();) {
        if (!listed.contains(it.key()) && it->submissionToken.isEmpty() && it->state.status != Uploaded
            && it->state.status != Rejected)
            it = reports_.erase(it);
        else
            ++it;
    }

    bool inFlight = crashReportInFlight();
    // Copied: storage operations below may change the store's list.
    const QList<CrashReportStore::Entry> entries = store_->entries();
    for (const CrashReportStore::Entry& entry : entries) {
        const QString& id = entry.id;
        auto report = reports_.find(id);
        if (report == reports_.end())
            report = reports_.insert(id, PendingCrashReport{});
        report->state.reportId = id;
        CrashReportState& state = report->state;

        // Ended reports and those owed a removal or a mark go no further. Without this, a report
        // that was accepted but whose file could not be removed yet would be submitted a second
        // time. Recheck states pass through, so a file that has become readable again can move on.
        if (state.status == Uploaded || state.status == Rejected
            || (state.status == WaitingForStorage && state.storageOperation != RecheckDamaged
                && state.storageOperation != RecheckHeld))
            continue;
        if (entry.record.value(QStringLiteral("uploadRejected")).toBool()) {
            state.status = Rejected;
            state.storageOperation = None;
            publishCrashReportState(state);
            continue;
        }
        // An empty record has no times to judge, so it is left to the blocked test below instead
        // of being removed as expired.
        if (!entry.record.isEmpty() && isCrashReportExpired(entry.record, now)) {
            state.storageOperation = RemoveExpired;
            state.status = WaitingForStorage;
            performStorageOperation(id, now);
            continue;
        }
        if (entry.blocked) {
            state.status = WaitingForStorage;
            state.storageOperation =
                entry.state == CrashReportStore::EntryState::Damaged ? RecheckDamaged : RecheckHeld;
            publishCrashReportState(state);
            continue;
        }
        // Reaching this point means the entry is not blocked, so an earlier recheck is settled. A
        // report with an open token keeps its Submitted state until the outcome arrives.
        state.storageOperation = None;
        if (!report->submissionToken.isEmpty())
            continue;

        const QDateTime capturedAt = parseIso(entry.record.value(QStringLiteral("capturedAt")));
        if (later(capturedAt, lastCrash_))
            lastCrash_ = capturedAt;

        const int32_t reason = crashUploadWaitReason(now);
        if (reason >= 0) {
            state.status = Waiting;
            state.waitReason = reason;
            publishCrashReportState(state);
            continue;
        }
        state.status = ReadyToSubmit;
        // Ready but held back: another report is in flight, this one has its own later attempt
        // time, or the reporter has asked for a pause. Invalid times do not hold anything back.
        if (inFlight || later(report->nextAttemptAt, now) || later(retryNotBefore_, now)) {
            publishCrashReportState(state);
            continue;
        }
        // The first submission time is written to disk before anything is sent, so the notAfter
        // limit keeps counting from it after a restart. If the write fails the report stays in
        // WaitingForStorage and is not sent in this pass.
        if (!entry.record.contains(kSubmittedAtKey)) {
            state.status = WaitingForStorage;
            state.storageOperation = MarkSubmitted;
            if (!performStorageOperation(id, now))
                continue;
        }
        // The entry may have been erased by the storage operation (its file went missing).
        report = reports_.find(id);
        if (report == reports_.end())
            continue;
        // Loaded again because entry.record was copied before the mark was written and may lack
        // submittedAt. The expiry test is repeated on it, as this is the record that will be sent.
        QJsonObject record;
        if (store_->loadReport(id, record) != CrashReportStore::LoadResult::Loaded) {
            report->state.status = WaitingForStorage;
            report->state.storageOperation = RecheckDamaged;
            publishCrashReportState(report->state);
            continue;
        }
        if (isCrashReportExpired(record, now)) {
            report->state.storageOperation = RemoveExpired;
            report->state.status = WaitingForStorage;
            performStorageOperation(id, now);
            continue;
        }

        const QDateTime submittedAt = parseIso(record.value(kSubmittedAtKey)).toUTC();
        const QString token = newToken();
        const QJsonObject attributes{
            {kTokenKey, token},
            {kReportIdKey, id},
            {kSubmittedAtKey, isoUtc(submittedAt)},
            {QStringLiteral("notAfter"), isoUtc(submittedAt.addDays(kNotAfterDays))},
        };
        // The token, the state and the submissions_ entry are all in place before the reporter is
        // called, since the outcome handlers look the report up through them.
        report->submissionToken = token;
        report->state.status = Submitted;
        submissions_.insert(token, PendingSubmission{id, credentials_, kCrashReportKind});
        publishCrashReportState(report->state);
        // Consent is applied now, to a copy. The file keeps its fields, so a later attempt under
        // other flags can send a different selection.
        const QJsonObject payload = buildCrashReportPayload(record, consentFlags_);
        emit telemetryEventQueued(kCrashReportKind, payload);
        reporter_->submitTelemetry(kCrashReportKind, payload, attributes);
        inFlight = true;
    }

    scheduleRetryWork();
    emit supportInfoChanged(lastHeartbeat_, lastCrash_);
}

// Carries out the operation held in the report's state. False means it failed: the operation stays
// in place, the state is WaitingForStorage and the next try is set. True means nothing is owed any
// more, which includes a report that no longer exists, so callers must look it up again before
// using it.
bool TelemetryService::performStorageOperation(const QString& reportId, const QDateTime& now)
{
    auto report = reports_.find(reportId);
    if (report == reports_.end() || !store_)
        return true;
    const int32_t operation = report->state.storageOperation;
    bool success = true;
    if (operation == RemoveUploaded || operation == RemoveExpired) {
        success = store_->removeReport(reportId);
    } else if (operation == MarkSubmitted || operation == MarkRejected) {
        QJsonObject record;
        switch (store_->loadReport(reportId, record)) {
        case CrashReportStore::LoadResult::Missing:
            reports_.erase(report);
            return true;
        case CrashReportStore::LoadResult::Invalid:
        case CrashReportStore::LoadResult::Unreadable:
            success = false;
            break;
        case CrashReportStore::LoadResult::Loaded:
            if (operation == MarkSubmitted) {
                if (!record.contains(kSubmittedAtKey)) {
                    record.insert(kSubmittedAtKey, isoUtc(now));
                    // A record near the size limit could take neither mark and would never go:
                    // it is trimmed as crash capture trims, leaving room for a later refusal's
                    // mark, since a submitted record takes no other change.
                    crash::fitJsonRecord(record, CrashReportStore::kMaxRecordBytes - kRejectionMarkBytes);
                }
            } else {
                // The two marks add 22 and 28 bytes in compact JSON, 50 with a three-digit reason;
                // that is the room kept free when submittedAt was written.
                record.insert(QStringLiteral("uploadRejected"), true);
                record.insert(QStringLiteral("uploadRejectionReason"), int(report->state.lastDropReason));
            }
            success = store_->saveReport(reportId, record);
            break;
        }
    }

    if (!success) {
        report->state.status = WaitingForStorage;
        report->nextAttemptAt = now.addMSecs(kRetryIntervalMs);
        publishCrashReportState(report->state);
        return false;
    }
    report->state.storageOperation = None;
    report->nextAttemptAt = QDateTime();
    // Removal of an expired report is announced by a warning and its entry is erased, so no
    // further state change is published for it.
    if (operation == RemoveExpired) {
        emit warning(kCrashReportKind, tr("Expired crash report removed: %1").arg(reportId));
        reports_.erase(report);
        return true;
    }
    if (operation == RemoveUploaded)
        report->state.status = Uploaded;
    else if (operation == MarkRejected)
        report->state.status = Rejected;
    else if (operation == MarkSubmitted)
        report->state.status = ReadyToSubmit;
    publishCrashReportState(report->state);
    return true;
}

// Passes publish the same state over and over; only a difference from the last one published is
// emitted. A report that stays held through ten passes gives one signal and one warning. The state
// is recorded before the signal, so a slot that leads back here finds it already published.
void TelemetryService::publishCrashReportState(const CrashReportState& state)
{
    const auto published = publishedStates_.constFind(state.reportId);
    if (published != publishedStates_.constEnd() && *published == state)
        return;
    publishedStates_.insert(state.reportId, state);
    emit crashReportStateChanged(state);
    if (state.status == WaitingForStorage)
        emit warning(kCrashReportKind,
                     tr("Could not complete crash report storage for %1. Vantorel will retry automatically.")
                         .arg(state.reportId));
}

// Heartbeats count only if their token is still open. For a crash report the token need not be the
// current one: once any submission of it has been accepted it must not be sent again, so its open
// submissions are all dropped and its file is removed.
void TelemetryService::handleEventAccepted(const QString& kind, const QJsonObject& attributes)
{
    const QString token = attributes.value(kTokenKey).toString();
    if (kind == kHeartbeatKind) {
        if (submissions_.remove(token) > 0) {
            lastHeartbeat_ = QDateTime::currentDateTimeUtc();
            emit supportInfoChanged(lastHeartbeat_, lastCrash_);
        }
        return;
    }
    if (kind != kCrashReportKind) {
        submissions_.remove(token);
        return;
    }
    const QString id = attributes.value(kReportIdKey).toString();
    if (!store_ || token.isEmpty() || !crash::isCrashReportId(id))
        return;
    auto report = reports_.find(id);
    // An upload already settled is ignored, so a second acceptance does not start another removal.
    if (report == reports_.end() || (report->state.status == Uploaded && report->submissionToken.isEmpty()))
        return;
    for (auto it = submissions_.begin(); it != submissions_.end();) {
        if (it->reportId == id)
            it = submissions_.erase(it);
        else
            ++it;
    }
    report->submissionToken.clear();
    report->state.status = WaitingForStorage;
    report->state.storageOperation = RemoveUploaded;
    performStorageOperation(id, QDateTime::currentDateTimeUtc());
    scheduleRetryWork();
    scheduleProcessing();
}

// Sorts drop reasons into three ends. Refused, RejectedInBatch and TooLarge are final, and the
// file stays with a rejection mark; Expired removes the file; anything else keeps the report for
// another attempt. An unknown token is ignored, so an outcome counts once.
void TelemetryService::handleEventDropped(const QString& kind, const QJsonObject& attributes, DropReason reason)
{
    const QString token = attributes.value(kTokenKey).toString();
    const auto found = submissions_.constFind(token);
    if (found == submissions_.constEnd())
        return;
    const PendingSubmission submission = *found;
    submissions_.erase(found);
    if (kind != kCrashReportKind)
        return;
    auto report = reports_.find(submission.reportId);
    if (report == reports_.end()) {
        report = reports_.insert(submission.reportId, PendingCrashReport{});
        report->state.reportId = submission.reportId;
    }
    // A drop under an old token must not disturb a report that has since been submitted again.
    if (report->submissionToken != token)
        return;
    report->submissionToken.clear();
    report->state.lastDropReason = uint8_t(reason);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    switch (reason) {
    case DropReason::Refused:
    case DropReason::RejectedInBatch:
    case DropReason::TooLarge:
        report->state.storageOperation = MarkRejected;
        report->state.status = WaitingForStorage;
        performStorageOperation(submission.reportId, now);
        break;
    case DropReason::Expired:
        report->state.storageOperation = RemoveExpired;
        report->state.status = WaitingForStorage;
        performStorageOperation(submission.reportId, now);
        break;
    default: {
        // The credentials the report was sent with are marked, not the current ones. If they were
        // replaced meanwhile, the new ones are not held back by this refusal.
        if (reason == DropReason::Unauthorized)
            refusedCredentials_ = submission.credentials;
        const int32_t wait = crashUploadWaitReason(now);
        if (wait >= 0) {
            report->state.status = Waiting;
            report->state.waitReason = wait;
        } else {
            report->state.status = ReadyToSubmit;
        }
        // After the reporter has used up its own retries the report rests for the full interval.
        // For other reasons it may go in the next pass, subject to consent, credentials and
        // retryNotBefore_.
        report->nextAttemptAt = reason == DropReason::RetriesExhausted ? now.addMSecs(kRetryIntervalMs) : now;
        publishCrashReportState(report->state);
        break;
    }
    }
    scheduleRetryWork();
    scheduleProcessing();
}

// The limit only moves later; an earlier or invalid time leaves it as it is.
void TelemetryService::handleRetryNotBeforeChanged(const QDateTime& due)
{
    if (later(due, retryNotBefore_))
        retryNotBefore_ = due;
    scheduleRetryWork();
}

// Works out whether anything is pending and the earliest time it needs attention, and announces
// both. No timer is started here, so the receiver of retryWorkChanged has to call for the next
// pass. With nothing pending the time is invalid.
void TelemetryService::scheduleRetryWork()
{
    if (destroying_)
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    bool pending = store_ && store_->incomplete();
    QDateTime due = pending ? now.addMSecs(kRetryIntervalMs) : QDateTime();
    const bool inFlight = crashReportInFlight();
    for (const PendingCrashReport& report : std::as_const(reports_)) {
        if (report.state.status == Uploaded || report.state.status == Rejected)
            continue;
        pending = true;
        QDateTime t = now.addMSecs(kRetryIntervalMs);
        if (report.state.status == ReadyToSubmit) {
            // A time already past is not used while another report is in flight: it would ask for
            // a pass at once, over and over, that could submit nothing. A pause from the reporter
            // then pushes the time back, so 12:01 with a pause until 12:05 becomes 12:05.
            if (report.nextAttemptAt.isValid() && (!inFlight || report.nextAttemptAt > now))
                t = report.nextAttemptAt;
            if (later(retryNotBefore_, t))
                t = retryNotBefore_;
        } else if (report.state.status == WaitingForStorage && report.nextAttemptAt.isValid()) {
            t = report.nextAttemptAt;
        }
        if (!due.isValid() || t < due)
            due = t;
    }
    emit retryWorkChanged(pending, due);
}

// Several requests in one turn of the event loop share a single pass, which runs after the current
// handler has returned. The flag is cleared before the pass, so a request made during it queues
// another.
void TelemetryService::scheduleProcessing()
{
    if (!processingStarted_ || processingScheduled_ || destroying_)
        return;
    processingScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        processingScheduled_ = false;
        processCrashReports();
    });
}

// Works on its own copy of the record. Profile data nested in ffbSnapshot is first lifted to the
// top level, where values already present win, so that each part follows its own consent. With
// profile consent alone, {profile: P, profileStored: true, x: 1} yields profileSnapshot P and
// profileStored true, and x is not sent.
QJsonObject TelemetryService::buildCrashReportPayload(QJsonObject record, int32_t consentFlags)
{
    const QString ffbKey = QStringLiteral("ffbSnapshot");
    const QString profileKey = QStringLiteral("profile");
    const QString profileSnapshotKey = QStringLiteral("profileSnapshot");
    const QString profileStoredKey = QStringLiteral("profileStored");

    QJsonObject ffb = record.value(ffbKey).toObject();
    if (!record.contains(profileSnapshotKey) && ffb.contains(profileKey))
        record.insert(profileSnapshotKey, ffb.value(profileKey));
    if (!record.contains(profileStoredKey) && ffb.contains(profileStoredKey))
        record.insert(profileStoredKey, ffb.value(profileStoredKey));
    ffb.remove(profileKey);
    ffb.remove(profileStoredKey);
    if ((consentFlags & kIncludeDeviceDetails) != 0 && !ffb.isEmpty())
        record.insert(ffbKey, ffb);
    else
        record.remove(ffbKey);
    if ((consentFlags & kIncludeProfileData) == 0) {
        record.remove(profileSnapshotKey);
        record.remove(profileStoredKey);
    }

    // Sent as timestamp in UTC; a capturedAt that does not parse gives an empty string. The keys
    // removed next are the store's own bookkeeping, and submittedAt travels in the attributes
    // instead.
    const QDateTime capturedAt = parseIso(record.take(QStringLiteral("capturedAt")));
    record.insert(QStringLiteral("timestamp"), isoUtc(capturedAt));
    for (const char* key : {"submittedAt", "uploadRejected", "uploadRejectionReason", "pendingFold",
                            "retentionStartedAt"})
        record.remove(QLatin1String(key));
    for (const char* key : {"details", "message", "exceptionMessage"}) {
        const QJsonValue value = record.value(QLatin1String(key));
        if (value.isString())
            record.insert(QLatin1String(key), redactHomePath(value.toString()));
    }

    const QString stackKey = QStringLiteral("stackTrace");
    // Every frame ends up a string: text stays as it is, an object becomes compact JSON and any
    // other value becomes {}. A stackTrace that is not an array turns into an empty one.
    if (record.contains(stackKey)) {
        QJsonArray frames;
        for (const QJsonValue& frame : record.value(stackKey).toArray()) {
            if (frame.isString())
                frames.append(frame);
            else
                frames.append(QString::fromUtf8(QJsonDocument(frame.toObject()).toJson(QJsonDocument::Compact)));
        }
        record.insert(stackKey, frames);
    }

    // Last, so that text assembled above, such as frames turned into JSON, is covered too.
    return sanitizeDiagnosticJson(redactSecrets(QJsonValue(record), QJsonValue())).toObject();
}

// Replaces the home folder with ~, written with either kind of separator and in any letter case.
// The look-ahead wants a separator or the end of the text, so with a home of /home/dev,
// /home/dev/a.txt becomes ~/a.txt while /home/developer stays untouched.
QString TelemetryService::redactHomePath(const QString& text)
{
    const QString home = QDir::homePath();
    if (home.isEmpty())
        return text;
    const QRegularExpression pattern(QStringLiteral("(%1|%2)(?=$|[/\\\\])")
                                         .arg(QRegularExpression::escape(home),
                                              QRegularExpression::escape(QDir::toNativeSeparators(home))),
                                     QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    return result.replace(pattern, QStringLiteral("~"));
}

// Gives the crash code a context already cut to the current consent. It has to run again whenever
// flags or providers change, and without either consent it replaces the earlier context with an
// empty one. The profile is nested beside the device data, the layout buildCrashReportPayload
// later takes apart.
void TelemetryService::refreshProfileSnapshot()
{
    QJsonObject context;
    const bool deviceDetails = (consentFlags_ & kIncludeDeviceDetails) != 0;
    if (deviceDetails)
        context = sanitizedSnapshot(providers_.ffbSnapshot);
    if ((consentFlags_ & kIncludeProfileData) != 0) {
        QJsonObject profile = sanitizedSnapshot(providers_.profileSnapshot);
        if (!profile.isEmpty()) {
            const QString storedKey = QStringLiteral("profileStored");
            if (profile.contains(storedKey))
                context.insert(storedKey, profile.take(storedKey));
            context.insert(QStringLiteral("profile"), profile);
        }
    }
    crash::setProfileContext(deviceDetails ? 1 : 0, context);
}
