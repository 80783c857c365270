/*
 * Collects diagnostic events on the owner's thread and uploads them in batches from a worker that
 * lives on its own thread. The facade posts its work to the worker in call order, and both sides
 * share the send gate, where a change of consent shows before the posted call arrives. An accepted
 * event becomes an envelope in the queue, moves from flushQueue into the in-flight batch and is
 * posted by sendBatch. handleReply then ends the batch or hands it to retryOrDrop, which puts its
 * events back at the front of the queue. Changes of service, session or credentials discard queued
 * events, and each signal about an event's fate carries the generation it belongs to, which the
 * facade strips.
 */
#include "diagnostics/telemetry_reporter.h"

#include "app/core/after_first_paint.h"
#include "app/core/application_identity.h"
#include "app/core/logger.h"
#include "app/core/queued_call.h"
#include "app/net/tls_preload.h"
#include "app/net/worker_thread_stop.h"
#include "diagnostics/crash/crash_handlers.h"
#include "diagnostics/diagnostic_payload_guard.h"
#include "diagnostics/request_diagnostics_capture.h"
#include "diagnostics/request_timing.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QThread>

#include <algorithm>
#include <limits>

namespace vantorel::telemetry {

namespace {

// Lookup context of the texts below; changing it detaches them from their entries in the
// translation files.
constexpr char kReporterTranslationContext[] = "TelemetryReporter";

QString translated(const char* text)
{
    return QCoreApplication::translate(kReporterTranslationContext, text);
}

QString context()
{
    return QString::fromLatin1(kTelemetryEventsPath);
}

bool hasKey(const QJsonValue& payload, QLatin1String key)
{
    // toObject() gives an empty object for arrays, strings and missing values, so those count as
    // not having the key.
    return payload.toObject().contains(key);
}

} // namespace

// True for an event that must be uploaded alone, which batchLength enforces. A missing payload or
// data level reads as an empty object, so such an event is simply not solo.
bool isSoloEvent(const QueuedEvent& event)
{
    if (event.eventType() == QLatin1String("CRASH_REPORT"))
        return true;
    const QJsonValue data = event.envelope.value(QLatin1String("payload")).toObject().value(QLatin1String("data"));
    return hasKey(data, QLatin1String("profileData"));
}

// Decides whether an upload may be made with these credentials now. The URL comparison is exact,
// so serviceUrl has to be in the same normalized form as the reporter's base URL.
bool credentialsUsable(const UploadCredentials* credentials, const QUrl& baseUrl, const QDateTime& nowUtc)
{
    if (credentials == nullptr || !credentials->valid || credentials->serviceUrl != baseUrl
        || credentials->productSku.isEmpty() || credentials->accessToken.isEmpty()
        || credentials->deviceFingerprint.isEmpty())
        return false;
    // The allowance covers a local clock that runs behind: an issue time slightly in the future
    // still passes. Expiry gets no such allowance, and at expiresAt itself the credentials are
    // already unusable.
    const QDateTime& issued = credentials->issuedAt;
    const QDateTime& expires = credentials->expiresAt;
    return issued.isValid() && issued <= nowUtc.addSecs(kCredentialClockAllowanceSecs) && expires.isValid()
           && issued < expires && nowUtc < expires;
}

// Wait before the next try, doubled for each attempt after the first and capped at maxMs. With
// base 1000 and max 5000, attempts 1 to 4 give 1000, 2000, 4000 and 5000; attempts of 0 counts
// like 1.
int64_t retryBackoffMs(int32_t attempts, int32_t baseMs, int32_t maxMs)
{
    int64_t backoff = baseMs;
    for (int32_t i = 1; i < attempts; ++i) {
        // Compared with half the ceiling before doubling, so the value cannot run past maxMs and a
        // high attempt count ends the loop early.
        if (backoff >= maxMs || backoff > maxMs / 2) {
            backoff = maxMs;
            break;
        }
        backoff *= 2;
    }
    return std::min<int64_t>(backoff, maxMs);
}

// Number of events from the front of the queue that fit one upload; 0 only for an empty queue.
// With A, a crash report and B queued, three calls in turn give 1 each: the crash report stops A's
// batch, and as the front event it stops its own before B.
qsizetype batchLength(const QList<QueuedEvent>& queue, const QString& appVersion, const QString& productSku)
{
    // Counting starts at the size of a batch without events, so the frame around them is part of
    // the limit. The extra byte per event leaves room for the separator.
    int64_t size = estimateJsonSize(uploadBatchObject({}, appVersion, productSku));
    qsizetype count = 0;
    for (const QueuedEvent& next : queue) {
        const int64_t estimate = estimateJsonSize(next.envelope);
        // The first event is taken whatever its size; otherwise one oversized envelope would sit
        // at the front and block the queue for good.
        if (count > 0
            && (count >= kEventsPerBatch || isSoloEvent(next) || isSoloEvent(queue.front())
                || size + estimate + 1 > kMaxBatchBytes))
            break;
        size += estimate + 1;
        ++count;
    }
    return count;
}

// ---- facade ----

TelemetryReporter::TelemetryReporter(const QUrl& baseUrl, QObject* parent, std::shared_ptr<SendGate> gate)
    : TelemetryReporter(baseUrl, UploadTimeouts{}, parent, std::move(gate))
{
}

// A request timeout below 1 is replaced by the default, while the reply-header timeout passes
// through unchanged. Without a gate the reporter makes its own, so gate_ is set before the worker
// receives it.
TelemetryReporter::TelemetryReporter(const QUrl& baseUrl, UploadTimeouts timeouts, QObject* parent,
                                     std::shared_ptr<SendGate> gate)
    : QObject(parent)
    , baseUrl_(normalizeBaseUrl(baseUrl))
    , timeouts_{timeouts.requestMs < 1 ? kUploadRequestTimeoutMs : timeouts.requestMs, timeouts.replyHeadersMs}
    , gate_(gate ? std::move(gate) : std::make_shared<SendGate>())
{
    // The worker's signals reach this object through queued connections, which copy their
    // arguments by meta type, so registration comes before startWorker connects them.
    qRegisterMetaType<QJsonObject>("QJsonObject");
    qRegisterMetaType<QJsonValue>("QJsonValue");
    qRegisterMetaType<DropReason>("vantorel::telemetry::DropReason");
    startWorker();
}

// The thread may not have started if the reporter goes away before the first paint. Deleting the
// worker hangs on the thread's finished signal, which a thread that never ran does not send.
TelemetryReporter::~TelemetryReporter()
{
    launchWorkerThread(); // so that the worker shuts down as it always does
    Worker* worker = worker_.data();
    net::stopWorkerThread(thread_, worker, [worker] {
        if (worker != nullptr)
            worker->shutdown();
    });
}

// Creates thread and worker once; later calls return at once, so callers may use it freely before
// posting work.
void TelemetryReporter::startWorker()
{
    if (thread_ != nullptr)
        return;
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("TelemetryReporter"));
    // Made without a parent, because moveToThread refuses an object that has one. The finished
    // connection below takes care of its deletion.
    auto* worker = new Worker(baseUrl_, userAgent_, {retryBaseMs_, retryMaxMs_}, timeouts_, gate_);
    worker->moveToThread(thread_);
    worker_ = worker;

    // thread_ itself lives in the creating thread, so a default connection would install the
    // handlers there. The direct one runs on the new thread, and being connected first it runs
    // before initializeNetwork.
    connect(thread_, &QThread::started, thread_, [] { ::crash::installThreadHandlers(); }, Qt::DirectConnection);
    connect(thread_, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread_, &QThread::started, worker, &Worker::initializeNetwork);
    connect(worker, &Worker::warning, this, &TelemetryReporter::warning);
    connect(worker, &Worker::error, this, &TelemetryReporter::error);
    // Using this as the context object runs the lambda on the reporter's thread. The trailing
    // generation is left out of the public signal, here and in the two connections below.
    connect(worker, &Worker::eventAccepted, this,
            [this](const QString& kind, const QJsonValue& payload, const QJsonObject& attributes, int64_t) {
                emit eventAccepted(kind, payload, attributes);
            });
    connect(worker, &Worker::eventDropped, this,
            [this](const QString& kind, const QJsonValue& payload, const QJsonObject& attributes, DropReason reason,
                   int64_t) { emit eventDropped(kind, payload, attributes, reason); });
    connect(worker, &Worker::batchCompleted, this,
            [this](int accepted, int rejected, const QString& requestId, int64_t) {
                emit batchCompleted(accepted, rejected, requestId);
            });
    connect(worker, &Worker::retryNotBeforeChanged, this, &TelemetryReporter::retryNotBeforeChanged);

    // Loading the TLS back-ends holds the GUI thread for tens of milliseconds; at start that would
    // hold up the window, so the thread starts once the window was painted. Work handed over
    // until then waits in the worker's queue.
    postAfterFirstPaint(this, [this] { launchWorkerThread(); });
}

// Reached both after the first paint and from the destructor; the flag makes the second call do
// nothing.
void TelemetryReporter::launchWorkerThread()
{
    if (thread_ == nullptr || threadLaunched_)
        return;
    threadLaunched_ = true;
    net::preloadTlsBackends();
    thread_->start(QThread::InheritPriority);
}

// Posts a call that owns copies of its arguments, so the caller's objects may go away. Without a
// worker the call is silently dropped. Posted calls run in order, which means a setting applies to
// the events submitted after it.
template <typename Call>
void TelemetryReporter::toWorker(Call call)
{
    if (Worker* worker = worker_.data())
        postToThreadOf(worker, [worker, call = std::move(call)] { call(*worker); });
}

void TelemetryReporter::setBaseUrl(const QUrl& url)
{
    // Compared after normalizing, because the worker empties its queue on a change; another
    // spelling of the same address must not cost any events.
    const QUrl normalized = normalizeBaseUrl(url);
    if (normalized == baseUrl_)
        return;
    baseUrl_ = normalized;
    // The worker takes over the new number only after discarding, so the drops caused by the
    // switch still carry the old generation.
    const int64_t generation = ++generation_;
    toWorker([normalized, generation](Worker& w) { w.setBaseUrl(normalized, generation); });
}

void TelemetryReporter::setConsentFlags(int32_t flags)
{
    if (flags == consentFlags_)
        return;
    consentFlags_ = flags;
    // Set on the gate right here, so the worker's next check sees the withdrawal even while the
    // posted call is waiting. Going from bits 01 to 10 revokes 01 before granting 10, so the two
    // are not open together on this account.
    gate_->revoke(kAllDiagnosticChoices & ~flags);
    gate_->grant(flags);
    const int64_t generation = ++generation_;
    toWorker([generation](Worker& w) { w.reconcileConsent(generation); });
}

// An unchanged id is filtered out here because the worker discards its events and restarts the
// sequence for each call it gets.
void TelemetryReporter::setSessionId(const QString& sessionId)
{
    const QString trimmed = sessionId.trimmed();
    if (trimmed == sessionId_)
        return;
    sessionId_ = trimmed;
    const int64_t generation = ++generation_;
    toWorker([trimmed, generation](Worker& w) { w.setSessionId(trimmed, generation); });
}

void TelemetryReporter::setOnlineCredentials(CredentialsHandle credentials, int update)
{
    // The same non-null handle is ignored whatever the update. A repeated null passes when update
    // is not 0, since an earlier null with update 0 may have left a request running that this one
    // has to end.
    if (credentials == credentials_ && (credentials || update == 0))
        return;
    credentials_ = credentials;
    const int64_t generation = ++generation_;
    toWorker([credentials, generation, update](Worker& w) { w.setOnlineCredentials(credentials, generation, update); });
}

// Carries no generation, like the retry intervals below: events already queued stay valid and
// nothing is discarded.
void TelemetryReporter::setUserAgent(const QString& userAgent)
{
    userAgent_ = userAgent;
    toWorker([userAgent](Worker& w) { w.setUserAgent(userAgent); });
}

void TelemetryReporter::setRetryIntervals(int32_t baseMs, int32_t maxMs)
{
    retryBaseMs_ = baseMs;
    retryMaxMs_ = maxMs;
    toWorker([baseMs, maxMs](Worker& w) { w.setRetryIntervals(baseMs, maxMs); });
}

// The macro argument names both the facade method and the worker method it calls, so the two must
// match. The text is not kept in the facade; the worker trims it and uses it for envelopes built
// from then on.
#define VANTOREL_FORWARD_TEXT(setter)                                                                  \
    void TelemetryReporter::setter(const QString& text)                                              \
    {                                                                                                  \
        startWorker();                                                                                 \
        toWorker([text](Worker& w) { w.setter(text); });                                               \
    }
VANTOREL_FORWARD_TEXT(setEnvironment)
VANTOREL_FORWARD_TEXT(setPlatform)
VANTOREL_FORWARD_TEXT(setReleaseChannel)
VANTOREL_FORWARD_TEXT(setLocale)
VANTOREL_FORWARD_TEXT(setRegion)
VANTOREL_FORWARD_TEXT(setAppVersion)
#undef VANTOREL_FORWARD_TEXT

void TelemetryReporter::submitTelemetry(const QString& kind, const QJsonValue& payload, const QJsonObject& attributes)
{
    // Needed first, because toWorker does nothing while there is no worker.
    startWorker();
    toWorker([kind, payload, attributes](Worker& w) { w.submitTelemetry(kind, payload, attributes); });
}

// ---- worker ----

TelemetryReporter::Worker::Worker(const QUrl& baseUrl, const QString& userAgent, RetryIntervals retry,
                                  UploadTimeouts timeouts, std::shared_ptr<SendGate> gate)
    : baseUrl_(baseUrl)
    , timeouts_(timeouts)
    , userAgent_(userAgent)
    , appVersion_(applicationVersion())
    , flushTimer_(this)
    , retryBaseMs_(retry.baseMs)
    , retryMaxMs_(retry.maxMs)
    , gate_(std::move(gate))
{
    // Each flush plans the next wait itself, so the timer fires once. It is a child of the worker
    // and therefore moves to the thread with it. Coarse firing is harmless to the retry time,
    // which flushQueue checks again.
    flushTimer_.setSingleShot(true);
    flushTimer_.setTimerType(Qt::CoarseTimer);
    connect(&flushTimer_, &QTimer::timeout, this, &Worker::flushQueue);
}

void TelemetryReporter::Worker::initializeNetwork()
{
    // Done here and not in the constructor: the constructor runs on the creating thread, and the
    // manager has to belong to the thread that uses it.
    ensureNetworkManager();
    // Loads the TLS configuration and the system's CA list now rather than at the first post.
    (void)QSslConfiguration::defaultConfiguration();
    (void)QSslConfiguration::systemCaCertificates();
}

void TelemetryReporter::Worker::setBaseUrl(const QUrl& baseUrl, int64_t generation)
{
    // Discarded before the address changes, so no event collected for the old service is sent to
    // the new one.
    discardAll();
    baseUrl_ = baseUrl;
    generation_ = generation;
}

void TelemetryReporter::Worker::setRetryIntervals(int32_t baseMs, int32_t maxMs)
{
    retryBaseMs_ = baseMs;
    retryMaxMs_ = maxMs;
}

void TelemetryReporter::Worker::setUserAgent(const QString& userAgent)
{
    userAgent_ = userAgent;
}

void TelemetryReporter::Worker::setEnvironment(const QString& environment)
{
    environment_ = environment.trimmed();
}

void TelemetryReporter::Worker::setPlatform(const QString& platform)
{
    platform_ = platform.trimmed();
}

void TelemetryReporter::Worker::setReleaseChannel(const QString& releaseChannel)
{
    releaseChannel_ = releaseChannel.trimmed();
}

void TelemetryReporter::Worker::setLocale(const QString& locale)
{
    locale_ = locale.trimmed();
}

void TelemetryReporter::Worker::setRegion(const QString& region)
{
    region_ = region.trimmed();
}

void TelemetryReporter::Worker::setAppVersion(const QString& version)
{
    appVersion_ = version.trimmed();
}

void TelemetryReporter::Worker::setSessionId(const QString& sessionId, int64_t generation)
{
    // Queued envelopes were built with the old session id and its numbering, so they go before the
    // id changes and the sequence starts again at 0.
    discardAll();
    sessionId_ = sessionId.trimmed();
    generation_ = generation;
    sequence_ = 0;
}

void TelemetryReporter::Worker::setOnlineCredentials(CredentialsHandle credentials, int64_t generation, int update)
{
    // A posted request may finish when update is 0 and the credentials were either withdrawn or
    // replaced by ones for the same service and product. Queued events are dropped in both cases.
    // If the kept request then asks for a retry, retryOrDrop sees the changed handle and drops its
    // events.
    const bool keepRequest = update == 0 && reply_ && inFlight_ && inFlight_->credentials
                             && (!credentials
                                 || (credentials->serviceUrl == inFlight_->credentials->serviceUrl
                                     && credentials->productSku == inFlight_->credentials->productSku));
    if (keepRequest)
        dropQueued();
    else
        discardAll();
    credentials_ = std::move(credentials);
    generation_ = generation;
}

void TelemetryReporter::Worker::reconcileConsent(int64_t generation)
{
    // Set before filtering, unlike in the other setters, so drops caused by the new consent carry
    // the new generation.
    generation_ = generation;
    filterByConsent(gate_->flags());
    flushQueue();
}

UploadSettings TelemetryReporter::Worker::uploadSettings() const
{
    // Filled by position, and the values are all strings: a swapped pair would compile and
    // mislabel each envelope.
    return {userAgent_, sessionId_, environment_, platform_, releaseChannel_, locale_, region_, appVersion_};
}

// Reads the clock on each call, so credentials that passed a moment ago can fail now; flushQueue
// and sendBatch therefore both ask.
bool TelemetryReporter::Worker::usable() const
{
    return credentialsUsable(credentials_.get(), baseUrl_, QDateTime::currentDateTimeUtc());
}

void TelemetryReporter::Worker::warn(const QString& message)
{
    emit warning(context(), message);
}

// Only reports the loss; taking the event out of the queue or batch is up to the caller.
void TelemetryReporter::Worker::drop(const QueuedEvent& event, DropReason reason)
{
    emit eventDropped(event.eventType(), event.payload, event.attributes, reason, generation_);
}

// Checks consent, type and credentials before building the envelope, and each refusal ends in
// eventDropped. Missing consent or credentials counts as Discarded, an invalid type as Refused
// with a warning.
void TelemetryReporter::Worker::submitTelemetry(const QString& kind, const QJsonValue& payload,
                                                const QJsonObject& attributes)
{
    if (!consentAllows(gate_->flags(), isDiagnosticKind(kind))) {
        emit eventDropped(kind, payload, attributes, DropReason::Discarded, generation_);
        return;
    }
    const QString trimmed = kind.trimmed();
    if (!isValidEventType(trimmed)) {
        warn(translated("Dropped diagnostic event with an invalid type."));
        emit eventDropped(trimmed, payload, attributes, DropReason::Refused, generation_);
        return;
    }
    // An ordinary state while credentials are being renewed, so it goes to the log at debug level
    // and raises no warning signal.
    if (!usable()) {
        Logger& logger = Logger::instance();
        if (logger.minimumLevel() == kLogDebug)
            logger.logFormatted(kLogDebug, QString(),
                                "Diagnostic event {} dropped: usable upload credentials are unavailable. Diagnostics "
                                "resume once the credential provider supplies usable credentials again.",
                                trimmed.toStdString());
        emit eventDropped(trimmed, payload, attributes, DropReason::Discarded, generation_);
        return;
    }
    EventEnvelope built = buildEventEnvelope(uploadSettings(), sequence_, trimmed, payload, attributes,
                                             QDateTime::currentDateTimeUtc());
    // From here on built.data stands for the payload, both in the report of a drop and in the
    // queue.
    if (built.dropped) {
        warn(built.warning);
        emit eventDropped(trimmed, built.data, attributes, *built.dropped, generation_);
        return;
    }
    enqueue(std::move(built.envelope), std::move(built.data), attributes);
}

void TelemetryReporter::Worker::enqueue(QJsonObject envelope, QJsonValue payload, QJsonObject attributes)
{
    // Appended before the capacity check, so the newest event survives: with a full queue, the
    // next submission pushes out the one at the front.
    queue_.append(QueuedEvent::make(std::move(envelope), std::move(payload), std::move(attributes)));
    if (queue_.size() > kTelemetryQueueCapacity) {
        const QueuedEvent oldest = queue_.takeFirst();
        drop(oldest, DropReason::Discarded);
        warn(translated("Telemetry queue full; dropping oldest event."));
    }
    // With a batch under way or the timer running, the flush comes later by itself; flushing now
    // would cut a backoff short.
    if (!busy_ && !flushTimer_.isActive())
        flushQueue();
}

void TelemetryReporter::Worker::flushQueue()
{
    // Runs before the busy check so that events without consent leave even while a batch is in
    // flight. It may also abort that batch and clear busy_, letting this flush go on.
    filterByConsent(gate_->flags());
    if (busy_)
        return;
    if (!usable()) {
        discardAll();
        return;
    }
    if (queue_.isEmpty())
        return;
    // A retry time 4 s ahead schedules a flush in 4000 ms and leaves the queue as it is; a time
    // already past holds nothing up.
    if (retryNotBefore_.isValid()) {
        const int64_t wait = QDateTime::currentDateTimeUtc().msecsTo(retryNotBefore_);
        if (wait > 0) {
            scheduleFlush(wait);
            return;
        }
    }
    // usable() has ruled out null credentials and the queue is not empty, so the dereference holds
    // and count is at least 1.
    const qsizetype count = batchLength(queue_, appVersion_, credentials_->productSku);
    InFlightBatch batch;
    batch.events = queue_.mid(0, count);
    queue_.remove(0, count);
    inFlight_ = std::move(batch);
    busy_ = true;
    sendBatch();
}

// Posts the in-flight batch, or ends it if credentials, consent or an event's time window no
// longer allow it.
void TelemetryReporter::Worker::sendBatch()
{
    if (!inFlight_) {
        busy_ = false;
        return;
    }
    ensureNetworkManager();
    if (!usable()) {
        discardAll();
        return;
    }
    // The body is built outside the gate check, and consent may change meanwhile. If the flags
    // differ when the post is due, the round starts again with fresh flags and a fresh body.
    for (;;) {
        const int32_t flags = gate_->flags();
        filterByConsent(flags);
        // Filtering dissolves the batch when one of its events lost consent and returns the others
        // to the queue, so a new batch has to be formed.
        if (!inFlight_) {
            flushQueue();
            return;
        }
        const QByteArray body = uploadBatchBody(inFlight_->events, appVersion_, credentials_->productSku);
        const QNetworkRequest request = uploadRequest(baseUrl_, userAgent_, *credentials_);
        bool windowFailed = false;
        QNetworkReply* posted = nullptr;
        const bool ran = runIfGateUnchanged(*gate_, flags, [&] {
            const QDateTime now = QDateTime::currentDateTimeUtc();
            for (const QueuedEvent& event : inFlight_->events) {
                // The time window applies to non-diagnostic events only. With submittedAt 12:00
                // and notAfter 12:05, a post at 12:04:59 passes and one at 12:05:00 fails; an
                // invalid date leaves its side unchecked.
                if (event.diagnostic)
                    continue;
                if ((event.notAfter.isValid() && now >= event.notAfter)
                    || (event.submittedAt.isValid() && now < event.submittedAt)) {
                    windowFailed = true;
                    return;
                }
            }
            posted = network_->post(request, body);
        });
        if (!ran)
            continue;
        // One event outside its window expires the whole batch, since the body was built from all
        // of them.
        if (windowFailed) {
            dropInFlight(DropReason::Expired);
            finishBatch();
            return;
        }
        // Kept with the batch for the request capture; the credentials also let later steps tell
        // whether the handle changed after posting.
        inFlight_->body = body;
        inFlight_->postedAt = QDateTime::currentDateTimeUtc();
        inFlight_->credentials = credentials_;
        armRequestTimeout(posted, timeouts_.requestMs);
        // Aborting makes the reply finish, so late headers take the same path through handleReply
        // as other failed requests.
        net::armReplyHeadersCheck(*posted, timeouts_.replyHeadersMs, this, [posted] { posted->abort(); });
        reply_ = posted;
        replyBody_.attach(*posted);
        connect(posted, &QNetworkReply::readyRead, this, [this, posted] { readReply(posted); });
        connect(posted, &QNetworkReply::finished, this, [this, posted] { handleReply(posted); });
        return;
    }
}

void TelemetryReporter::Worker::readReply(QNetworkReply* reply)
{
    // A body past the cap, or one that came encoded, is judged at once rather than held: the
    // service's size is not ours.
    if (reply == reply_.data() && !replyBody_.take(*reply))
        handleReply(reply);
}

// Called on finish, or earlier by readReply when the body cannot be taken. A reply that is no
// longer the current one is only deleted.
void TelemetryReporter::Worker::handleReply(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply != reply_.data())
        return;
    // Cleared and disconnected before the abort further down, whose finished signal would
    // otherwise enter this method again.
    reply_.clear();
    disconnect(reply, nullptr, this, nullptr);
    replyBody_.take(*reply);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<UploadReplyOutcome> judged;
    if (inFlight_)
        judged = classifyUploadReply(*reply, replyBody_.bytes(), RequestCaptureContext{*gate_, *inFlight_, credentials_}, now);
    replyBody_.clear();
    // A reply judged early is still running. It is stopped only after being classified, so the
    // verdict rests on the reply itself and not on the abort.
    if (reply->isRunning())
        reply->abort();
    if (!judged)
        return;
    const UploadReplyOutcome& outcome = *judged;
    // Stored before the outcome is handled, because the flush or retry that follows reads this
    // time.
    if (outcome.retryDue && advanceRetryNotBefore(retryNotBefore_, *outcome.retryDue))
        emit retryNotBeforeChanged(retryNotBefore_);

    switch (outcome.kind) {
    case UploadReplyOutcome::Kind::Acknowledged: {
        const UploadAcknowledgement& ack = outcome.acknowledgement;
        emit batchCompleted(static_cast<int>(ack.accepted), static_cast<int>(ack.rejected), ack.requestId,
                            generation_);
        if (ack.rejected > 0)
            warn(translated("Diagnostic batch completed: %1 accepted, %2 rejected. Individual delivery is unconfirmed.")
                     .arg(ack.accepted)
                     .arg(ack.rejected));
        // The acknowledgement holds counts, not which events failed. With 4 of 5 accepted, all
        // five are reported as RejectedInBatch; a lone rejected event is known for certain and
        // counts as Refused.
        const bool several = inFlight_->events.size() > 1;
        for (const QueuedEvent& event : inFlight_->events) {
            if (ack.rejected > 0)
                drop(event, several ? DropReason::RejectedInBatch : DropReason::Refused);
            else
                emit eventAccepted(event.eventType(), event.payload, event.attributes, generation_);
        }
        finishBatch();
        return;
    }
    case UploadReplyOutcome::Kind::Retryable:
        retryOrDrop(outcome.message);
        return;
    case UploadReplyOutcome::Kind::Permanent:
        emit error(context(), outcome.message);
        dropInFlight(outcome.reason);
        finishBatch();
        return;
    }
}

void TelemetryReporter::Worker::finishBatch()
{
    inFlight_.reset();
    busy_ = false;
    // The flush happens right away, so a planned one is obsolete; flushQueue starts the timer
    // again if a retry time is still ahead.
    flushTimer_.stop();
    flushQueue();
}

void TelemetryReporter::Worker::retryOrDrop(const QString& message)
{
    if (!message.isEmpty())
        warn(message);
    if (!inFlight_) {
        busy_ = false;
        if (!queue_.isEmpty() && !flushTimer_.isActive())
            scheduleFlush(retryBaseMs_);
        return;
    }
    // The credentials were exchanged or withdrawn while the request ran, so its events are dropped
    // and not sent again under others.
    if (inFlight_->credentials != credentials_) {
        for (const QueuedEvent& event : inFlight_->events)
            drop(event, DropReason::Discarded);
        inFlight_.reset();
        busy_ = false;
        flushTimer_.stop();
        flushQueue();
        return;
    }
    QList<QueuedEvent> events = std::move(inFlight_->events);
    inFlight_.reset();
    busy_ = false;
    QList<QueuedEvent> staying;
    int32_t largest = 0;
    for (QueuedEvent& event : events) {
        // With maxRetries_ at 3, an event is posted up to four times: three failures raise
        // attempts to 3, and the fourth drops it.
        if (event.attempts < maxRetries_) {
            ++event.attempts;
            largest = std::max(largest, event.attempts);
            staying.append(std::move(event));
        } else {
            warn(translated("Dropping telemetry event after %1 retries").arg(maxRetries_));
            drop(event, DropReason::RetriesExhausted);
        }
    }
    if (staying.isEmpty()) {
        flushQueue();
        return;
    }
    // Put back in front, so retried events keep their place before those submitted meanwhile.
    queue_ = staying + queue_;
    // The event with the most attempts sets the backoff for all. The longer wait wins: a backoff
    // of 2000 ms with a retry time 5000 ms ahead gives 5000.
    const int64_t backoff = retryBackoffMs(largest, retryBaseMs_, retryMaxMs_);
    int64_t wait = 0;
    if (retryNotBefore_.isValid())
        wait = std::max<int64_t>(0, QDateTime::currentDateTimeUtc().msecsTo(retryNotBefore_));
    scheduleFlush(std::max(backoff, wait));
}

void TelemetryReporter::Worker::scheduleFlush(int64_t ms)
{
    if (ms <= 0) {
        // Queued and not called directly, so the current method finishes before the flush changes
        // the queue and batch.
        QMetaObject::invokeMethod(this, &Worker::flushQueue, Qt::QueuedConnection);
        return;
    }
    // A running timer is only ever moved later: with 8000 ms left, a request for 2000 changes
    // nothing and one for 12000 replaces it.
    if (flushTimer_.isActive() && flushTimer_.remainingTime() >= ms)
        return;
    flushTimer_.stop();
    // QTimer takes an int, so longer waits are cut to its maximum; flushQueue then finds the retry
    // time still ahead and schedules the rest.
    flushTimer_.start(static_cast<int>(std::min<int64_t>(ms, std::numeric_limits<int>::max())));
}

// Drops what the flags no longer allow, first from the queue and then from the batch. A batch with
// one such event is taken apart whole, because its body already contains that event.
void TelemetryReporter::Worker::filterByConsent(int32_t flags)
{
    QList<QueuedEvent> kept;
    kept.reserve(queue_.size());
    for (QueuedEvent& event : queue_) {
        if (eventAllowed(flags, event))
            kept.append(std::move(event));
        else
            drop(event, DropReason::Discarded);
    }
    queue_ = std::move(kept);

    if (!inFlight_)
        return;
    const bool allAllowed = std::all_of(inFlight_->events.cbegin(), inFlight_->events.cend(),
                                        [flags](const QueuedEvent& event) { return eventAllowed(flags, event); });
    if (allAllowed)
        return;
    // Comes before the events are moved out, since the capture of the cancelled request reads them
    // from inFlight_. A batch not yet posted has no reply, and the call just returns.
    abortInFlight();
    const QList<QueuedEvent> events = std::move(inFlight_->events);
    inFlight_.reset();
    busy_ = false;
    // Walked backwards because each event is prepended: for A, B, C with B no longer allowed, C
    // goes in front and then A, leaving A, C and the rest of the queue. Their attempts stay
    // unchanged.
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        if (eventAllowed(flags, *it))
            queue_.prepend(*it);
        else
            drop(*it, DropReason::Discarded);
    }
}

// Stops the current request without a verdict; inFlight_ is left for the caller to empty.
void TelemetryReporter::Worker::abortInFlight()
{
    QNetworkReply* reply = reply_.data();
    reply_.clear();
    if (reply == nullptr)
        return;
    disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning()) {
        // What has arrived is read before the abort, after which the reply no longer offers it.
        replyBody_.take(*reply);
        const ReplyExcerpt excerpt = replyExcerpt(replyBody_.bytes());
        reply->abort();
        if (inFlight_)
            captureRequest(RequestCaptureContext{*gate_, *inFlight_, credentials_}, *reply, CaptureOutcome::Cancelled,
                           excerpt, QDateTime::currentDateTimeUtc());
    }
    replyBody_.clear();
    reply->deleteLater();
}

// Reports the batch's events as dropped but keeps the batch, so callers follow up with finishBatch
// or a reset.
void TelemetryReporter::Worker::dropInFlight(DropReason reason)
{
    if (!inFlight_)
        return;
    for (const QueuedEvent& event : inFlight_->events)
        drop(event, reason);
}

void TelemetryReporter::Worker::dropQueued()
{
    // Moved to a local list first, so the queue is already empty while the drops are reported.
    const QList<QueuedEvent> events = std::move(queue_);
    queue_.clear();
    for (const QueuedEvent& event : events)
        drop(event, DropReason::Discarded);
    flushTimer_.stop();
}

// Aborts first, while the batch is still there for the capture, then reports queued events and
// those in flight. It starts no flush and does nothing harmful when everything is empty.
void TelemetryReporter::Worker::discardAll()
{
    abortInFlight();
    dropQueued();
    dropInFlight(DropReason::Discarded);
    inFlight_.reset();
    busy_ = false;
}

void TelemetryReporter::Worker::shutdown()
{
    discardAll();
    if (network_ == nullptr)
        return;
    // Replies already given up may still await their deferred deletion as children of the manager,
    // so it is not enough to look at reply_.
    for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) {
        disconnect(reply, nullptr, this, nullptr);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    // Deleted here and set to null, so a second shutdown returns early; a later
    // ensureNetworkManager would make a new one.
    delete network_;
    network_ = nullptr;
}

void TelemetryReporter::Worker::ensureNetworkManager()
{
    if (network_ == nullptr)
        network_ = new QNetworkAccessManager(this);
}

} // namespace vantorel::telemetry
