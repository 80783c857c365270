// The wire format of diagnostics uploads: the endpoint from a configured base URL, the envelope
// of one event, and what the service's replies mean, read from real replies of a loopback server;
// and the Debug line that describes a failed request without its secrets.

#include "diagnostics/diagnostics_upload_protocol.h"

#include "app/core/default_service_url.h"
#include "app/core/logger.h"
#include "app/net/bounded_reply_body.h"
#include "diagnostics/request_diagnostics_capture.h"
#include "diagnostics/request_timing.h"
#include "support/log_lines.h"
#include "support/loopback_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantorel::telemetry;
using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;
using Kind = UploadReplyOutcome::Kind;

// A trailing Z in the text makes the result UTC. Text that does not parse gives an invalid
// QDateTime, not an error.
QDateTime utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

// Malformed text, or JSON that is not an object, gives an empty object, so a slip in an expected
// literal shows up as a failed comparison.
QJsonObject json(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// A global, because a Qt message handler is a plain function pointer and cannot carry state of its
// own.
std::vector<std::string> gWarnings;

// Keeps warnings only; while it is installed, messages of other types are swallowed.
void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        gWarnings.push_back(text.toStdString());
}

TEST(DiagnosticsUploadEndpoint, BaseUrlsAreMadeSafeAndUsable)
{
    const std::string defaultHost = defaultServiceBaseUrl().host().toStdString();
    const struct
    {
        QUrl base;
        // Null means that the base is unusable and the default service must take its place.
        const char* endpoint;
        const char* warning; // a piece of the one warning expected; null: none
    } cases[] = {
        {QUrl(QStringLiteral("ftp://h/x")), "https://h/x/api/v1/telemetry/events", "unsupported URL scheme \"ftp\""},
        {QUrl(QStringLiteral("//example.com/diag")), "https://example.com/diag/api/v1/telemetry/events", nullptr},
        {QUrl(QStringLiteral("http://example.com")), "https://example.com/api/v1/telemetry/events",
         "unsupported URL scheme \"http\""},
        {QUrl(QStringLiteral("http://localhost:8080")), "https://localhost:8080/api/v1/telemetry/events",
         "switching to https"},
        {QUrl(QStringLiteral("http://127.0.0.1:8080")), "http://127.0.0.1:8080/api/v1/telemetry/events", nullptr},
        {QUrl(QStringLiteral("http://127.4.5.6")), "http://127.4.5.6/api/v1/telemetry/events", nullptr},
        {QUrl(QStringLiteral("http://[::1]")), "http://[::1]/api/v1/telemetry/events", nullptr},
        {QUrl(QStringLiteral("HTTPS://h.example/")), "https://h.example/api/v1/telemetry/events", nullptr},
        {QUrl(QStringLiteral("https://h.example/diag?key=1#part")), "https://h.example/diag/api/v1/telemetry/events",
         nullptr},
        {QUrl(QStringLiteral("https://h.example/diag/")), "https://h.example/diag/api/v1/telemetry/events", nullptr},
        {QUrl(QStringLiteral("https://h.example/a/../diag/./")), "https://h.example/diag/api/v1/telemetry/events",
         nullptr},
        {QUrl(QStringLiteral("https:///diag")), nullptr, "missing host in"},
        {QUrl(QStringLiteral("http://exa mple.com/")), nullptr, "invalid base URL"},
    };
    // The handler is process-wide, so the previous one is kept and put back after the loop.
    const QtMessageHandler previous = qInstallMessageHandler(&recordWarning);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base.toString().toStdString());
        // Cleared for each row, so that the count of one warning below belongs to this URL alone.
        gWarnings.clear();
        const QUrl base = normalizeBaseUrl(c.base);
        const QUrl endpoint = joinApiPath(base, QStringLiteral("/api/v1/telemetry/events"));
        if (c.endpoint != nullptr) {
            EXPECT_EQ(endpoint.toString().toStdString(), c.endpoint);
        } else {
            // For the fallback only scheme and host are compared, which leaves the path of the
            // default service open.
            EXPECT_EQ(endpoint.scheme(), QStringLiteral("https"));
            EXPECT_EQ(endpoint.host().toStdString(), defaultHost);
        }
        if (c.warning == nullptr) {
            // The text after << is evaluated only when the check fails, and then the list has an
            // element, so front() is never called on an empty one.
            EXPECT_TRUE(gWarnings.empty()) << gWarnings.front();
        } else {
            ASSERT_EQ(gWarnings.size(), 1u);
            EXPECT_NE(gWarnings.front().find(c.warning), std::string::npos) << gWarnings.front();
        }
    }
    qInstallMessageHandler(previous);
}

UploadSettings settings()
{
    UploadSettings s;
    s.environment = QStringLiteral("production");
    // The NUL inside the platform name must reach the envelope as U+FFFD, while the event itself
    // is still accepted.
    s.platform = QStringLiteral("lin") + QChar(u'\0') + QStringLiteral("ux");
    s.locale = QStringLiteral("de_DE");
    s.appVersion = QStringLiteral("1.4.0");
    s.sessionId = QStringLiteral("s-1_A");
    return s;
}

// One sequence counter is passed by reference through all the builds, so the order of the calls
// decides the numbers checked further down.
TEST(DiagnosticsUploadEnvelope, CarriesTheContextAndTheGuardedPayload)
{
    const QDateTime now = utc("2025-03-01T08:15:30.250Z");
    // Starting at the largest value tests the wrap: the first envelope carries 9223372036854775807
    // and the counter then stands at 0. The number has to stay an integer in the JSON, as a double
    // would round it up by one.
    int64_t sequence = std::numeric_limits<int64_t>::max();
    const EventEnvelope first = buildEventEnvelope(settings(), sequence, QStringLiteral("HEARTBEAT"), QJsonValue(QJsonValue::Undefined),
                                                   QJsonObject{{QStringLiteral("sampleRate"), 0.25}}, now);
    ASSERT_FALSE(first.dropped);
    // The comparison is between parsed objects, so the order of keys in this text does not matter.
    // The %1 takes the replacement character that stands for the NUL.
    const QJsonObject expected = json(QStringLiteral(R"({
        "eventType": "HEARTBEAT", "eventClass": "normal", "sampleRate": 0.25,
        "clientTimestamp": "2025-03-01T08:15:30.250Z", "sessionId": "s-1_A",
        "payload": {"data": {}, "context": {"environment": "production", "platform": "lin%1ux", "locale": "de_DE",
                                            "sequence": 9223372036854775807}}})")
                                         .arg(QChar(0xFFFD))
                                         .toUtf8());
    EXPECT_EQ(first.envelope, expected) << QJsonDocument(first.envelope).toJson().toStdString();
    // Data passed as Undefined is turned into an empty object, in the kept copy as well as in the
    // envelope.
    EXPECT_TRUE(first.data.isObject() && first.data.toObject().isEmpty());
    EXPECT_EQ(sequence, 0) << "wraps to 0";

    // A dropped event still takes its number; the next one follows it.
    const EventEnvelope refused = buildEventEnvelope(
        settings(), sequence, QStringLiteral("HEARTBEAT"),
        QJsonObject{{QStringLiteral("note"), QStringLiteral("a") + QChar(u'\0')}}, {}, now);
    // A NUL in the submitted data drops the event, unlike one in the platform name, which is
    // replaced.
    EXPECT_EQ(refused.dropped, DropReason::Refused);
    EXPECT_EQ(refused.warning, QStringLiteral("Dropped a diagnostic event the server would refuse."));
    const EventEnvelope tooLarge = buildEventEnvelope(
        settings(), sequence, QStringLiteral("HEARTBEAT"),
        QJsonObject{{QStringLiteral("note"), QString(2049, QLatin1Char('x'))}}, {}, now);
    EXPECT_EQ(tooLarge.dropped, DropReason::TooLarge);
    EXPECT_EQ(tooLarge.warning, QStringLiteral("Dropped a diagnostic event that exceeds the server's limits."));
    // The data handed back is not cut or altered, even though the event was dropped for its size.
    EXPECT_EQ(tooLarge.data.toObject().value(QStringLiteral("note")).toString().size(), 2049) << "as submitted";
    // A kind the protocol does not accept is refused even with no data, and it uses up a number
    // too.
    EXPECT_EQ(buildEventEnvelope(settings(), sequence, QStringLiteral("Custom.Kind"), {}, {}, now).dropped,
              DropReason::Refused);

    const QJsonObject crash = json(R"({"reportId":"r","appVersion":"1.4.0","timestamp":"t","type":"x",
                                       "stackTrace":[]})");
    const EventEnvelope next =
        buildEventEnvelope(UploadSettings(), sequence, QStringLiteral("CRASH_REPORT"), crash, {}, now);
    ASSERT_FALSE(next.dropped);
    EXPECT_EQ(next.envelope.value("eventClass").toString(), QStringLiteral("critical"));
    // No sample rate was passed in, so the event counts in full with a rate of 1.
    EXPECT_EQ(next.envelope.value("sampleRate").toDouble(), 1.0);
    // The counter wrapped to 0, then the NUL note took 0, the long note 1 and the unknown kind 2,
    // which leaves 3 for the crash report. The default settings hold no texts, so the number is
    // all that remains in the context.
    EXPECT_EQ(next.envelope.value("payload").toObject().value("context").toObject(),
              json(R"({"sequence": 3})"))
        << "empty texts are left out";
    EXPECT_EQ(next.data, QJsonValue(crash));

    // An empty id, or one with a dot or a space, is left out of the envelope. The id "s-1_A" used
    // above shows that a hyphen and an underscore are allowed.
    for (const char* id : {"", "a.b", "a b"}) {
        UploadSettings s;
        s.sessionId = QString::fromLatin1(id);
        EXPECT_FALSE(buildEventEnvelope(s, sequence, QStringLiteral("HEARTBEAT"), {}, {}, now)
                         .envelope.contains(QStringLiteral("sessionId")))
            << '"' << id << '"';
    }
}

TEST(DiagnosticsUploadAcknowledgement, CountsAreStringsThatAddUp)
{
    EXPECT_EQ(parseAckCount(QStringLiteral("0")), 0);
    EXPECT_EQ(parseAckCount(QStringLiteral("9223372036854775807")), std::numeric_limits<int64_t>::max());
    // In turn: one more than the int64_t maximum, a leading zero, a minus, a plus, a leading
    // blank, an empty string, and a JSON number where a string is required.
    for (const QJsonValue& value : {QJsonValue(QStringLiteral("9223372036854775808")), QJsonValue(QStringLiteral("02")),
                                    QJsonValue(QStringLiteral("-1")), QJsonValue(QStringLiteral("+1")),
                                    QJsonValue(QStringLiteral(" 1")), QJsonValue(QString()), QJsonValue(1)})
        EXPECT_FALSE(parseAckCount(value)) << QJsonDocument(QJsonArray{value}).toJson().toStdString();

    // Huge counts that would overflow a sum are refused by the bound on each.
    EXPECT_FALSE(parseAcknowledgement(
        R"({"accepted":"9223372036854775807","rejected":"9223372036854775807","requestId":"r"})", 2));
    // The second argument is the size of the batch: 1 accepted plus 1 rejected makes the 2 that
    // were sent. The extra field "more" is ignored.
    const auto ack = parseAcknowledgement(R"({"accepted":"1","rejected":"1","requestId":"r-1","more":true})", 2);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->accepted, 1);
    EXPECT_EQ(ack->rejected, 1);
    EXPECT_EQ(ack->requestId, QStringLiteral("r-1"));
}

TEST(DiagnosticsUploadRetryAfter, OnlyALaterTimeMovesTheWaitOn)
{
    // Starts out invalid, meaning no wait is set yet, so the first valid time is taken whatever it
    // is.
    QDateTime notBefore;
    const QDateTime now = utc("2026-05-01T12:00:00.000Z");
    EXPECT_TRUE(advanceRetryNotBefore(notBefore, now.addSecs(120)));
    EXPECT_FALSE(advanceRetryNotBefore(notBefore, now.addSecs(60)));
    // An equal time is not a later one, so it returns false just as the earlier time does.
    EXPECT_FALSE(advanceRetryNotBefore(notBefore, now.addSecs(120)));
    EXPECT_EQ(notBefore, now.addSecs(120));
    EXPECT_TRUE(advanceRetryNotBefore(notBefore, now.addSecs(121)));
    // An invalid time changes nothing, even though a wait is already set.
    EXPECT_FALSE(advanceRetryNotBefore(notBefore, QDateTime()));
}

// Posts a batch of two to a real loopback server and reads the reply as the worker does.
class UploadExchangeTest : public ::testing::Test
{
protected:
    // Both values are distinctive enough that a plain text search through a log line finds a
    // leaked copy.
    static constexpr char kToken[] = "tok-7c1f0e9a42b35d6e81a0";
    static constexpr char kFingerprint[] = "3b9a6f02c4d1e8f75a6b2c9d0e1f4a3b5c6d7e8f9a0b1c2d3e4f5a6b7c8d9e0f";

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // server.
        ASSERT_TRUE(server_.isListening()) << server_.errorString().toStdString();
        // Throws away lines logged by earlier tests, which captureLines() would otherwise return.
        testsupport::takeLogLines();
        // This grant is enough for the standard batch to be logged on failure; the consent test
        // revokes 2 and grants 4 to change that.
        gate_.grant(3);
        credentials_ = makeCredentials(server_.url());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        int64_t sequence = 0;
        for (const QString& kind : {QStringLiteral("HEARTBEAT"), QStringLiteral("HEARTBEAT")}) {
            // The arguments are evaluated before the call advances the counter, so "n" is 0 in the
            // first event and 1 in the second, the same as their sequence numbers.
            const EventEnvelope made = buildEventEnvelope(settings(), sequence, kind,
                                                          QJsonObject{{QStringLiteral("n"), int(sequence)}}, {}, now);
            // An event keeps both its envelope, which is sent, and the original data, from which
            // the needed consent is judged.
            batch_.events.append(QueuedEvent::make(made.envelope, made.data, {}));
        }
    }

    void TearDown() override
    {
        // The logger is a singleton, so a level raised by one test would otherwise carry over into
        // the next.
        Logger::instance().setMinimumLevelForTesting(kLogDebug);
        testsupport::takeLogLines();
    }

    static std::shared_ptr<const UploadCredentials> makeCredentials(const QUrl& base)
    {
        auto credentials = std::make_shared<UploadCredentials>();
        credentials->serviceUrl = base;
        credentials->productSku = QStringLiteral("vantorel1");
        credentials->accessToken = kToken;
        credentials->deviceFingerprint = QString::fromLatin1(kFingerprint);
        credentials->valid = true;
        return credentials;
    }

    // The finished reply to the batch posted at base (normalised first); the server's answer is
    // scripted at the events path.
    std::unique_ptr<QNetworkReply> post(const QUrl& base, int64_t timeoutMs = 30000)
    {
        // Built anew for each post, so events a test has changed are part of the next body.
        batch_.body = uploadBatchBody(batch_.events, QStringLiteral("1.4.0"), credentials_->productSku);
        QNetworkRequest request = uploadRequest(normalizeBaseUrl(base), QStringLiteral("Vantorel/1.4.0"), *credentials_);
        if (request.url().scheme() == QLatin1String("https"))
            request.setSslConfiguration(LoopbackHttpServer::trustingConfiguration());
        std::unique_ptr<QNetworkReply> reply(network_.post(request, batch_.body));
        // Stamped after the post has started; the diagnostic record must later repeat this very
        // time.
        batch_.postedAt = QDateTime::currentDateTimeUtc();
        batch_.credentials = credentials_;
        armRequestTimeout(reply.get(), timeoutMs);
        // The body as the worker reads it: as it arrives, and judged as soon as it passes the cap.
        body_ = vantorel::net::BoundedReplyBody(kReplyExcerptBytes);
        body_.attach(*reply);
        QEventLoop loop;
        // take() returns false once the body passes the cap, which ends the wait before the reply
        // is finished. The loop is the context object, so the connection goes away with it and the
        // lambda cannot run on a dead loop.
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [this, &loop, raw = reply.get()] {
            if (!body_.take(*raw))
                loop.quit();
        });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A last resort against a hang. It is longer than the default 30 s request timeout, so
        // that one fires first.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        // A reply that is already finished emits nothing more, and entering the loop would then
        // wait for the 60 s guard.
        if (!reply->isFinished())
            loop.exec();
        EXPECT_TRUE(reply->isFinished() || body_.exceeded());
        // Collects bytes that are still buffered when the loop ends.
        body_.take(*reply);
        return reply;
    }

    // Reads body_, so it must follow the post() that filled it. Without a valid time it uses the
    // current one. Classifying a failure is also what writes the diagnostic line that
    // captureLines() looks for.
    UploadReplyOutcome classify(QNetworkReply& reply, const QDateTime& now = {})
    {
        return classifyUploadReply(reply, body_.bytes(), context(), now.isValid() ? now : QDateTime::currentDateTimeUtc());
    }

    // One full exchange: scripts the server's answer, posts the batch and classifies the reply. A
    // fixed time makes due times and the record's finish time exact.
    UploadReplyOutcome answer(LoopbackHttpReply scripted, bool tls = false, const QDateTime& now = {})
    {
        server_.setReply(QString::fromLatin1(kTelemetryEventsPath), std::move(scripted));
        const std::unique_ptr<QNetworkReply> reply = post(tls ? server_.url() : server_.plainUrl());
        return classify(*reply, now);
    }

    // Built at each call, so changes a test has just made to consent or batch take effect.
    RequestCaptureContext context() { return {gate_, batch_, credentials_}; }

    static LoopbackHttpReply jsonReply(int status, const QByteArray& body)
    {
        return LoopbackHttpReply(status).header("Content-Type", "application/json").body(body);
    }

    // The request diagnostic lines logged since the last call.
    static std::vector<std::string> captureLines()
    {
        std::vector<std::string> lines;
        // Taking the lines empties the log, so lines without the prefix are lost and a second call
        // sees only newer ones.
        for (const testsupport::LogLine& line : testsupport::takeLogLines()) {
            if (line.message.rfind("Telemetry request diagnostic: ", 0) == 0) {
                EXPECT_EQ(line.level, kLogDebug);
                lines.push_back(line.message);
            }
        }
        return lines;
    }

    // Expects a line from captureLines(), which has checked the prefix that is cut off here.
    static QJsonObject captureRecord(const std::string& line)
    {
        const std::string prefix = "Telemetry request diagnostic: ";
        return json(QByteArray::fromStdString(line.substr(prefix.size())));
    }

    // Members are destroyed in reverse order, so the network manager is gone before the server it
    // talks to.
    LoopbackHttpServer server_;
    QNetworkAccessManager network_;
    SendGate gate_;
    InFlightBatch batch_;
    std::shared_ptr<const UploadCredentials> credentials_;
    vantorel::net::BoundedReplyBody body_;
};

TEST_F(UploadExchangeTest, TheServiceSeesTheBatchWithItsCredentials)
{
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        // Without this, the second pass would also count the request of the first.
        server_.clearRequests();
        const UploadReplyOutcome outcome =
            answer(jsonReply(200, R"({"accepted":"2","rejected":"0","requestId":"r-1"})"), tls);
        EXPECT_EQ(outcome.kind, Kind::Acknowledged);
        EXPECT_EQ(outcome.acknowledgement.accepted, 2);
        EXPECT_EQ(outcome.acknowledgement.rejected, 0);
        EXPECT_EQ(outcome.acknowledgement.requestId, QStringLiteral("r-1"));
        EXPECT_FALSE(outcome.retryDue);

        ASSERT_EQ(server_.requestCount(), 1);
        const testsupport::LoopbackHttpRequest request = server_.requests().front();
        EXPECT_EQ(request.tls, tls);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, kTelemetryEventsPath);
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ") + kToken);
        EXPECT_EQ(request.header("X-Kavro-Device-Fingerprint"), kFingerprint);
        EXPECT_EQ(request.header("User-Agent"), "Vantorel/1.4.0");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        const QJsonObject body = json(request.body);
        EXPECT_EQ(body.value("clientVersion").toString(), QStringLiteral("1.4.0"));
        EXPECT_EQ(body.value("productSku").toString(), QStringLiteral("vantorel1"));
        ASSERT_EQ(body.value("events").toArray().size(), 2);
        // The second event arrives exactly as its envelope was built.
        EXPECT_EQ(body.value("events").toArray().at(1).toObject(), batch_.events.at(1).envelope);
    }
    EXPECT_TRUE(captureLines().empty()) << "an acknowledged request writes nothing";
}

TEST_F(UploadExchangeTest, AnAcknowledgementThatDoesNotAddUpIsRetried)
{
    // Each body breaks one rule for a batch of two: counts must be strings in canonical decimal
    // form, they must add up to 2, so "1" and "3" with "0" rejected both fail, and a request id
    // must be present, not empty and free of blanks. The last two are not JSON objects at all.
    const char* bodies[] = {
        R"({"accepted":2,"rejected":0,"requestId":"r-1"})",
        R"({"accepted":"02","rejected":"0","requestId":"r-1"})",
        R"({"accepted":"-1","rejected":"0","requestId":"r-1"})",
        R"({"accepted":"1","rejected":"0","requestId":"r-1"})",
        R"({"accepted":"3","rejected":"0","requestId":"r-1"})",
        R"({"accepted":"2","requestId":"r-1"})",
        R"({"accepted":"2","rejected":"0","requestId":""})",
        R"({"accepted":"2","rejected":"0","requestId":"r 1"})",
        R"({"accepted":"2","rejected":"0"})",
        R"(["2","0","r-1"])",
        "not json",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        const UploadReplyOutcome outcome = answer(jsonReply(200, body));
        // Although the status is 200, the events are kept for another attempt, because nothing
        // proves that they arrived.
        EXPECT_EQ(outcome.kind, Kind::Retryable);
        EXPECT_EQ(outcome.message, QStringLiteral("Invalid diagnostic acknowledgment; delivery is unconfirmed."));
    }
    // The limit for a request id is 128 bytes: 129 voids the whole acknowledgement, 128 is
    // accepted.
    const QByteArray longId = QByteArray(129, 'i');
    EXPECT_EQ(answer(jsonReply(200, R"({"accepted":"2","rejected":"0","requestId":")" + longId + "\"}")).kind,
              Kind::Retryable);
    EXPECT_EQ(answer(jsonReply(200, R"({"accepted":"2","rejected":"0","requestId":")" + longId.left(128) + "\"}")).kind,
              Kind::Acknowledged);
}

TEST_F(UploadExchangeTest, FailuresAreRetriedOrDroppedByStatus)
{
    const struct
    {
        const char* name;
        LoopbackHttpReply reply;
        Kind kind;
        // These defaults serve the row without an HTTP answer, whose message then reads "HTTP 0".
        DropReason reason = DropReason::Refused;
        int status = 0;
    } cases[] = {
        {"400", LoopbackHttpReply(400), Kind::Permanent, DropReason::Refused, 400},
        {"404", LoopbackHttpReply(404), Kind::Permanent, DropReason::Refused, 404},
        {"418", LoopbackHttpReply(418), Kind::Permanent, DropReason::Refused, 418},
        {"302", LoopbackHttpReply(302).header("Location", "/elsewhere"), Kind::Permanent, DropReason::Refused, 302},
        {"a bare 204", LoopbackHttpReply(204), Kind::Permanent, DropReason::Refused, 204}, // no field, no count
        {"401", LoopbackHttpReply(401), Kind::Permanent, DropReason::Unauthorized, 401},
        {"403", LoopbackHttpReply(403), Kind::Permanent, DropReason::Unauthorized, 403},
        {"413", LoopbackHttpReply(413), Kind::Permanent, DropReason::TooLarge, 413},
        {"408", LoopbackHttpReply(408), Kind::Retryable, DropReason::Refused, 408},
        {"429", LoopbackHttpReply(429), Kind::Retryable, DropReason::Refused, 429},
        {"500", LoopbackHttpReply(500), Kind::Retryable, DropReason::Refused, 500},
        {"503", LoopbackHttpReply(503), Kind::Retryable, DropReason::Refused, 503},
        {"closed without an answer", LoopbackHttpReply::closeWithoutAnswer(), Kind::Retryable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps the request count of the 302 row to its own requests.
        server_.clearRequests();
        const UploadReplyOutcome outcome = answer(c.reply);
        EXPECT_EQ(outcome.kind, c.kind);
        // A reason means something only for a dropped batch; in the retryable rows it just fills
        // the position.
        if (c.kind == Kind::Permanent) {
            EXPECT_EQ(outcome.reason, c.reason);
        }
        EXPECT_EQ(outcome.message, QStringLiteral("Diagnostic upload failed (HTTP %1).").arg(c.status));
        if (c.status == 302) {
            EXPECT_EQ(server_.requestCount(), 1) << "a redirect is not followed";
        }
    }

    // Nobody listening, and a server that never answers within the request's time limit.
    const std::unique_ptr<QNetworkReply> refused = post(LoopbackHttpServer::closedUrl());
    EXPECT_EQ(classify(*refused).kind, Kind::Retryable);
    server_.setReply(QString::fromLatin1(kTelemetryEventsPath), LoopbackHttpReply::silence());
    const std::unique_ptr<QNetworkReply> stalled = post(server_.plainUrl(), 200);
    // Qt reports an aborted request as cancelled; the 200 ms limit has run out while the server
    // stays silent.
    EXPECT_EQ(stalled->error(), QNetworkReply::OperationCanceledError);
    // A cancellation caused by the time limit still counts as a transient failure.
    EXPECT_EQ(classify(*stalled).kind, Kind::Retryable);
}

TEST_F(UploadExchangeTest, RetryAfterSetsTheEarliestNextAttempt)
{
    const QDateTime now = utc("2026-05-01T12:00:00.000Z");
    // The header is honoured for 429 and 503 only. 90000 seconds are cut to 86400, one day, while
    // a missing or unreadable value makes the batch due at once. For 500 and 408 no due time is
    // given, even with the header present.
    const struct
    {
        int status;
        const char* header; // null: none
        std::optional<QDateTime> due;
    } cases[] = {
        {429, "120", now.addSecs(120)},
        {429, "90000", now.addSecs(86400)},
        {503, "120", now.addSecs(120)},
        {503, nullptr, now},
        {429, "soon", now},
        {500, "120", std::nullopt},
        {408, "120", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << ' ' << (c.header ? c.header : "none"));
        LoopbackHttpReply reply(c.status);
        if (c.header != nullptr)
            reply.header("Retry-After", c.header);
        const UploadReplyOutcome outcome = answer(reply, false, now);
        EXPECT_EQ(outcome.kind, Kind::Retryable);
        // Compares optionals, so a row with nullopt passes only if no due time was set at all.
        EXPECT_EQ(outcome.retryDue, c.due);
    }
}

TEST_F(UploadExchangeTest, ServerDetailsKeepOnlyTheCodeAndTheRequestId)
{
    // The free text and the user name in this body must not show up in the message.
    UploadReplyOutcome outcome = answer(jsonReply(
        400, R"({"code":"INVALID_EVENT","requestId":"req-9","message":"Token tok-1 looked wrong","user":"alice"})"));
    EXPECT_EQ(outcome.kind, Kind::Permanent);
    EXPECT_EQ(outcome.message, QStringLiteral(R"(Diagnostic upload failed (HTTP 400). Server details: )"
                                              R"({"code":"INVALID_EVENT","requestId":"req-9"})"));

    // A cut body says nothing; the header still names the request.
    const QByteArray large = R"({"code":"INVALID_EVENT","pad":")" + QByteArray(16385 - 33, 'p') + "\"}";
    // The fixed text takes 33 bytes, 31 before the padding and 2 after it, so 16352 letters make
    // 16385. The check guards that sum if the text is edited.
    ASSERT_EQ(large.size(), 16385);
    outcome = answer(jsonReply(400, large).header("X-Request-Id", "hdr-77"));
    EXPECT_EQ(outcome.message,
              QStringLiteral(R"(Diagnostic upload failed (HTTP 400). Server details: {"requestId":"hdr-77"})"));

    // An id with a space, or longer than 128 bytes, is no id.
    for (const QByteArray& id : {QByteArray("a b"), QByteArray(129, 'h')}) {
        outcome = answer(LoopbackHttpReply(404).header("X-Request-Id", id));
        // With nothing usable left, the "Server details" part is dropped altogether.
        EXPECT_EQ(outcome.message, QStringLiteral("Diagnostic upload failed (HTTP 404)."));
    }
}

TEST_F(UploadExchangeTest, AFailedRequestIsDescribedWithoutItsSecrets)
{
    // The server echoes the token and the fingerprint in the body, and the token once more as
    // request id here and in the header, so every way into the log line is tried.
    const QByteArray echo = QByteArray(R"({"error":"bad credentials","sent":")") + kToken + R"(","device":")"
                            + kFingerprint + R"(","requestId":")" + kToken + "\"}";
    const UploadReplyOutcome outcome =
        answer(jsonReply(401, echo).header("X-Request-Id", QByteArray(kToken)), false, utc("2026-05-01T12:00:00.250Z"));
    EXPECT_EQ(outcome.reason, DropReason::Unauthorized);

    const std::vector<std::string> lines = captureLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines.front();
    std::cout << line << '\n';
    EXPECT_EQ(line.find(kToken), std::string::npos);
    EXPECT_EQ(line.find(kFingerprint), std::string::npos);
    // The marker shows that the secrets were replaced in the text, not that the reply was left
    // out.
    EXPECT_NE(line.find("<redacted>"), std::string::npos);

    const QJsonObject record = captureRecord(line);
    // QJsonObject keeps its keys sorted, so writing the parsed record out again gives the same
    // text only if the line was compact and sorted already.
    EXPECT_EQ(QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString(),
              line.substr(std::string("Telemetry request diagnostic: ").size()))
        << "keys in ascending order";
    const QByteArray posted = QByteArray::fromBase64(record.value("requestBodyBase64").toString().toLatin1());
    EXPECT_EQ(posted, batch_.body);
    // The credentials travel in the headers, which is why the whole body can be recorded.
    EXPECT_FALSE(posted.contains(kToken));
    EXPECT_FALSE(posted.contains(kFingerprint));
    EXPECT_EQ(record.value("outcome").toString(), QStringLiteral("failed"));
    EXPECT_EQ(record.value("apiHost").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(record.value("postedAtUtc").toString(), batch_.postedAt.toString(Qt::ISODateWithMs));
    // This is the time passed to classify(), not the real clock.
    EXPECT_EQ(record.value("finishedAtUtc").toString(), QStringLiteral("2026-05-01T12:00:00.250Z"));
    EXPECT_EQ(record.value("requestBytes").toInteger(), batch_.body.size());
    EXPECT_EQ(record.value("eventTypes").toArray(), (QJsonArray{QStringLiteral("HEARTBEAT"), QStringLiteral("HEARTBEAT")}));
    EXPECT_EQ(record.value("httpStatus").toInt(), 401);
    EXPECT_EQ(record.value("networkError").toInt(), int(QNetworkReply::AuthenticationRequiredError));
    EXPECT_EQ(record.value("responseBytes").toInteger(), echo.size());
    EXPECT_FALSE(record.value("responseTruncated").toBool());
    EXPECT_TRUE(record.contains(QStringLiteral("responseBody")));
}

TEST_F(UploadExchangeTest, ACutReplyAndAFailedConnectionAreStillDescribed)
{
    // The answer is longer than the cap, so post() stops waiting as soon as the limit is passed.
    answer(jsonReply(500, QByteArray(20000, 'x')));
    std::vector<std::string> lines = captureLines();
    ASSERT_EQ(lines.size(), 1u);
    QJsonObject record = captureRecord(lines.front());
    EXPECT_TRUE(record.value("responseTruncated").toBool());
    // A cut body is withheld as a whole, since a secret could be split at the cut and escape the
    // search.
    EXPECT_EQ(record.value("responseBody").toString(), QString());
    // One byte past the cap is enough to know that the reply was too long.
    EXPECT_EQ(record.value("responseBytes").toInteger(), kReplyExcerptBytes + 1) << "read no further than the cap";
    EXPECT_EQ(record.value("httpStatus").toInt(), 500);
    EXPECT_FALSE(record.contains(QStringLiteral("requestId")));

    const std::unique_ptr<QNetworkReply> refused = post(LoopbackHttpServer::closedUrl());
    // Called only for the line it logs; the outcome is covered by another test.
    classify(*refused);
    lines = captureLines();
    ASSERT_EQ(lines.size(), 1u);
    record = captureRecord(lines.front());
    // The connection failed before any HTTP answer, so the status is 0 and the network error
    // carries the cause.
    EXPECT_EQ(record.value("httpStatus").toInt(), 0);
    EXPECT_EQ(record.value("networkError").toInt(), int(QNetworkReply::ConnectionRefusedError));
    EXPECT_EQ(record.value("responseBytes").toInteger(), 0);
}

TEST_F(UploadExchangeTest, NoLineWithoutDebugOrWithoutConsentForEveryEvent)
{
    Logger::instance().setMinimumLevelForTesting(kLogWarning);
    answer(LoopbackHttpReply(400));
    EXPECT_TRUE(captureLines().empty()) << "Debug is not admitted";
    // Put back before the next steps, or their empty results would prove nothing about consent.
    Logger::instance().setMinimumLevelForTesting(kLogDebug);

    gate_.revoke(2);
    answer(LoopbackHttpReply(400));
    EXPECT_TRUE(captureLines().empty()) << "routine diagnostics withdrawn";

    // Granted again so that the next step lacks only the consent for device details.
    gate_.grant(2);
    // Only the data changes and the envelope stays the same, so the snapshot decides about logging
    // without being sent.
    batch_.events[1] = QueuedEvent::make(batch_.events[1].envelope, QJsonObject{{QStringLiteral("ffbSnapshot"), 1}}, {});
    answer(LoopbackHttpReply(400));
    EXPECT_TRUE(captureLines().empty()) << "one event needs device details";
    gate_.grant(4);
    answer(LoopbackHttpReply(400));
    // The same batch is logged once the missing consent is there, which shows that the silence
    // before came from consent alone.
    EXPECT_EQ(captureLines().size(), 1u);

    // A request that was never posted has nothing to describe.
    server_.setReply(QString::fromLatin1(kTelemetryEventsPath), LoopbackHttpReply(400));
    const std::unique_ptr<QNetworkReply> reply = post(server_.plainUrl());
    // An empty body marks a request that was never posted. It has to be cleared after post(),
    // which fills it again.
    batch_.body.clear();
    captureRequest(context(), *reply, CaptureOutcome::Cancelled, {}, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(captureLines().empty());
}

TEST(DiagnosticsResponseText, ACutReplyGivesNothingAndSecretsNeverSurvive)
{
    const QJsonArray secrets{QJsonObject{{QStringLiteral("accessToken"), QStringLiteral("tok-abcdef123456")},
                                         {QStringLiteral("deviceFingerprintSecret"), QStringLiteral("fp-998877")}}};
    // Seven bytes are held out of a stated total of 8, so the reply counts as cut and yields
    // nothing.
    EXPECT_EQ(responseTextForDiagnostics("{\"a\":1}", 8, secrets), QString());
    EXPECT_EQ(responseTextForDiagnostics("plain words", 11, secrets), QStringLiteral("plain words"));
    // The length is given explicitly, because a plain string literal would end at the NUL.
    EXPECT_EQ(responseTextForDiagnostics(QByteArray("a\0b", 3), 3, secrets),
              QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b"));
    const QString echoed = responseTextForDiagnostics("device fp-998877 token tok-abcdef123456", 38, secrets);
    EXPECT_FALSE(echoed.contains(QStringLiteral("fp-998877")));
    EXPECT_FALSE(echoed.contains(QStringLiteral("tok-abcdef123456")));
}

} // namespace
