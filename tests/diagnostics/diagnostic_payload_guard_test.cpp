// The payload guard: the service's limits, the event table with its required fields, and the
// trimming of optional sections when only a limit is broken.

#include "diagnostics/diagnostic_payload_guard.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Status = DiagnosticPayloadStatus;

// Malformed text or a top-level array yields an empty object instead of an error, so a typo in a
// literal shows up only as a wrong status in the case using it.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// An array of ASCII strings whose estimate, as a member of data, brings the payload to exactly
// target bytes.
QJsonObject withFiller(QJsonObject payload, const QString& member, int64_t target)
{
    QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    QJsonArray filler;
    // Measures a copy with the trial strings in place, so the object, its member name and the
    // commas are all part of the figure. Any earlier value of the member is replaced, as happens
    // to the empty stack trace of a crash report.
    const auto estimateWith = [&](const QJsonArray& strings) {
        QJsonObject trial = data;
        trial.insert(member, strings);
        QJsonObject candidate = payload;
        candidate.insert(QStringLiteral("data"), trial);
        return estimateJsonSize(candidate);
    };
    // Each further string of 1000 characters costs 1003 bytes with its quotes and comma. Whole
    // strings are added while they fit, and one last string makes up the difference; all stay
    // under the 2048-byte string limit.
    for (;;) {
        QJsonArray more = filler;
        more.append(QString(1000, QLatin1Char('x')));
        // The margin of 20 covers the quotes and comma of the last string, at most 3 bytes, so at
        // least 17 characters remain for it and its length cannot turn negative.
        if (estimateWith(more) > target - 20)
            break;
        filler = more;
    }
    // An empty string goes in before measuring so that its quotes and comma are already counted.
    // What is then missing is exactly the number of one-byte characters to put into it.
    filler.append(QString());
    const int64_t rest = target - estimateWith(filler);
    filler.replace(filler.size() - 1, QString(static_cast<qsizetype>(rest), QLatin1Char('y')));
    data.insert(member, filler);
    payload.insert(QStringLiteral("data"), data);
    // Checks the helper itself: the cases at the limit and one byte above it mean nothing if the
    // filler misses its target.
    EXPECT_EQ(estimateJsonSize(payload), target);
    return payload;
}

// The smallest crash report the guard accepts. The cases below break one field at a time by
// changing its type, or leave out the whole data object.
QJsonObject crashReport()
{
    return json(R"({"data":{"reportId":"3f0c","appVersion":"0.2.5","timestamp":"2025-03-01T08:15:30.250Z",
                    "type":"EXCEPTION_ACCESS_VIOLATION","stackTrace":[]}})");
}

// Wraps the number 1 in the given count of objects, so 15 objects put it at level 16. The count
// must be at least 1, as a bare number would turn into an empty object.
QJsonObject nested(int objectLevels)
{
    QJsonValue value = 1;
    for (int level = 0; level < objectLevels; ++level)
        value = QJsonObject{{QStringLiteral("a"), value}};
    return value.toObject();
}

// The key with the NUL comes on top of the count, so 100 becomes 101 members. It equals none of
// the numbered names and therefore replaces none of them.
QJsonObject manyMembers(int count, bool nulKey)
{
    QJsonObject data;
    for (int i = 0; i < count; ++i)
        data.insert(QStringLiteral("m%1").arg(i), i);
    if (nulKey)
        data.insert(QStringLiteral("m") + QChar(u'\0'), 1);
    return QJsonObject{{QStringLiteral("data"), data}};
}

QJsonObject heartbeatWith(const QString& text)
{
    return QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("text"), text}}}};
}

// Splits the size into strings of 2000 characters, since a single long one would be refused as a
// string above 2048 bytes. For 20000 that makes 10 strings, estimated at 10 * 2002 + 9 commas + 2
// brackets = 20031 bytes. Sizes below 2000 give empty arrays.
QJsonObject sectionsOf(std::initializer_list<const char*> names, int64_t bytesEach)
{
    QJsonObject data;
    for (const char* name : names) {
        QJsonArray strings;
        for (int64_t i = 0; i < bytesEach / 2000; ++i)
            strings.append(QString(2000, QLatin1Char('s')));
        data.insert(QLatin1String(name), strings);
    }
    return data;
}

// Sections go in first and the filler last, so the target covers the payload as a whole. The
// filler sits in the stack trace, which belongs to neither optional group, so trimming cannot win
// its bytes back.
QJsonObject crashReportOf(const QJsonObject& sections, int64_t target, const char* omitted = nullptr)
{
    QJsonObject payload = crashReport();
    QJsonObject data = payload.value(QStringLiteral("data")).toObject();
    for (auto it = sections.constBegin(); it != sections.constEnd(); ++it)
        data.insert(it.key(), it.value());
    if (omitted != nullptr)
        data.insert(QStringLiteral("omitted"), QJsonArray{QLatin1String(omitted)});
    payload.insert(QStringLiteral("data"), data);
    return withFiller(payload, QStringLiteral("stackTrace"), target);
}

TEST(DiagnosticPayloadGuard, ChecksAndTrimsAsTheServiceExpects)
{
    constexpr int64_t kLimit = kMaxDiagnosticPayloadBytes;
    const QString euro(683, QChar(0x20AC)); // 2049 UTF-8 bytes in 683 characters
    const struct
    {
        const char* name;
        const char* kind;
        std::function<QJsonObject()> payload;
        // Expected from the trimming in each case, and from the plain check as well where nothing
        // is to be left out.
        Status status;
        const char* omitted = nullptr; // the "data"."omitted" left behind, as JSON; null: none
    } cases[] = {
        {"a complete crash report", "CRASH_REPORT", crashReport, Status::Ok},
        {"a stack trace that is an object", "CRASH_REPORT",
         [] {
             QJsonObject payload = crashReport();
             QJsonObject data = payload.value(QStringLiteral("data")).toObject();
             data.insert(QStringLiteral("stackTrace"), QJsonObject());
             // The data object was taken out as a copy, so the change has no effect until it is
             // put back into the payload.
             payload.insert(QStringLiteral("data"), data);
             return payload;
         },
         Status::MissingField},
        {"a timestamp given as a number", "CRASH_REPORT",
         [] {
             QJsonObject payload = crashReport();
             QJsonObject data = payload.value(QStringLiteral("data")).toObject();
             // The field is present but not a string, which has to count as missing.
             data.insert(QStringLiteral("timestamp"), 1740816930);
             payload.insert(QStringLiteral("data"), data);
             return payload;
         },
         Status::MissingField},
        {"a crash report without data", "CRASH_REPORT", [] { return QJsonObject(); }, Status::MissingField},
        {"a heartbeat without data", "HEARTBEAT", [] { return QJsonObject(); }, Status::Ok},
        {"a kind in lower case", "crash_report", crashReport, Status::UnknownKind},
        {"an empty kind", "", [] { return QJsonObject(); }, Status::UnknownKind},
        {"a string of 2048 bytes", "HEARTBEAT", [] { return heartbeatWith(QString(2048, QLatin1Char('a'))); },
         Status::Ok},
        {"a string of 2049 bytes", "HEARTBEAT", [] { return heartbeatWith(QString(2049, QLatin1Char('a'))); },
         Status::StringTooLong},
        {"683 euro signs", "HEARTBEAT", [&] { return heartbeatWith(euro); }, Status::StringTooLong},
        {"a NUL in a string", "HEARTBEAT", [] { return heartbeatWith(QStringLiteral("a") + QChar(u'\0')); },
         Status::ContainsNul},
        {"a number at level 16", "HEARTBEAT", [] { return nested(15); }, Status::Ok},
        {"a number at level 17", "HEARTBEAT", [] { return nested(16); }, Status::TooDeep},
        {"100 members", "HEARTBEAT", [] { return manyMembers(100, false); }, Status::Ok},
        {"101 members, one of them with a NUL in its name", "HEARTBEAT", [] { return manyMembers(100, true); },
         Status::TooManyMembers},
        {"an estimate of exactly the limit", "HEARTBEAT",
         [] { return withFiller(QJsonObject{{QStringLiteral("data"), QJsonObject()}}, QStringLiteral("f"), kLimit); },
         Status::Ok},
        {"an estimate one byte over", "HEARTBEAT",
         [] {
             // A heartbeat has no optional sections to give up, so a single byte too many is final
             // and the payload has to come back as it went in.
             return withFiller(QJsonObject{{QStringLiteral("data"), QJsonObject()}}, QStringLiteral("f"), kLimit + 1);
         },
         Status::PayloadTooLarge},
        {"small optional sections stay", "CRASH_REPORT",
         [] { return crashReportOf(sectionsOf({"profileSnapshot", "ffbSnapshot"}, 4000), 20000); }, Status::Ok},
        {"too large only for the profile", "CRASH_REPORT",
         [] { return crashReportOf(sectionsOf({"profileSnapshot", "profileHash"}, 20000), kLimit + 1000); },
         Status::Ok, R"(["profile"])"},
        {"still too large without the profile", "CRASH_REPORT",
         [] {
             // Two strings make the stored profile about 4000 bytes. Dropping it from a payload
             // 10000 over the limit leaves some 6000 too many, so the device section of about
             // 20000 must go as well, and both names are listed in that order.
             QJsonObject sections = sectionsOf({"profileStored"}, 4000);
             // The helper returns an object holding the section, so the array is taken out of it
             // before being inserted under the same name.
             sections.insert(QStringLiteral("ffbSnapshot"), sectionsOf({"ffbSnapshot"}, 20000).value("ffbSnapshot"));
             return crashReportOf(sections, kLimit + 10000);
         },
         Status::Ok, R"(["profile","device"])"},
        {"too large outside both groups", "CRASH_REPORT", [] { return crashReportOf({}, kLimit + 1); },
         Status::PayloadTooLarge},
        {"a profile already listed", "CRASH_REPORT",
         [] { return crashReportOf(sectionsOf({"profileData"}, 20000), kLimit + 1000, "profile"); }, Status::Ok,
         R"(["profile"])"},
        {"a refusal is never trimmed away", "CRASH_REPORT",
         [] {
             QJsonObject sections = sectionsOf({"profileSnapshot"}, 20000);
             // The NUL sits in a member of the profile group and the payload is too large.
             // Dropping the group would remove both problems, yet the status must remain the
             // refusal, with the profile still in place.
             sections.insert(QStringLiteral("profileHash"), QStringLiteral("h") + QChar(u'\0'));
             return crashReportOf(sections, kLimit + 1000);
         },
         Status::ContainsNul},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject original = c.payload();
        const QString kind = QString::fromLatin1(c.kind);
        // Where sections are expected to go, the untrimmed payload is over the limit and the plain
        // check could not give the status listed, so it is skipped.
        if (c.omitted == nullptr) {
            EXPECT_EQ(checkDiagnosticEvent(kind, original), c.status);
        }

        // Trimming changes its argument in place; the copy keeps the original for the comparisons
        // below.
        QJsonObject payload = original;
        EXPECT_EQ(trimDiagnosticPayload(kind, payload), c.status);
        const QJsonObject data = payload.value(QStringLiteral("data")).toObject();
        if (c.omitted == nullptr) {
            // Holds for accepted and refused payloads alike: if nothing is listed as omitted, not
            // one member may have changed.
            EXPECT_EQ(payload, original);
            continue;
        }
        // Compares the list as a whole, so a profile that was listed beforehand must not appear
        // twice.
        EXPECT_EQ(data.value(QStringLiteral("omitted")).toArray(), QJsonDocument::fromJson(c.omitted).array());
        const bool deviceGone = data.value(QStringLiteral("omitted")).toArray().contains(QStringLiteral("device"));
        // Each case that reaches this point lists the profile, so all four members of that group
        // must be gone, whichever of them the case had.
        for (const char* member : {"profileSnapshot", "profileStored", "profileData", "profileHash"})
            EXPECT_FALSE(data.contains(QLatin1String(member))) << member;
        // The device section survives unless the device group was listed. Where the original had
        // none, the expected answer is false on both sides.
        EXPECT_EQ(data.contains(QStringLiteral("ffbSnapshot")),
                  !deviceGone && original.value("data").toObject().contains(QStringLiteral("ffbSnapshot")));
        // The filler is here, so a trim that shortened the stack trace to fit would be caught.
        EXPECT_EQ(data.value(QStringLiteral("stackTrace")), original.value("data").toObject().value("stackTrace"));
    }
}

TEST(DiagnosticPayloadGuard, EstimatesTheCompactText)
{
    // Half of a surrogate pair is not valid text on its own; it is counted as 3 bytes, as many as
    // U+FFFD takes in UTF-8.
    const QString lone(QChar(0xD800));
    const struct
    {
        QJsonValue value;
        // Written as sums that show the parts. The array of three is 4 for brackets and commas, 5
        // for false, 4 for null and 24 for the number; as 1.5 needs just 3 characters, the
        // estimate may exceed the real text. In the escaped string, the quotes count 2, an escaped
        // quote or backslash 2 each and the line feed 6.
        int64_t bytes;
    } cases[] = {
        {QJsonObject(), 2},
        {QJsonArray(), 2},
        {QJsonArray{QStringLiteral("a")}, 5},
        {QJsonObject{{QStringLiteral("a"), true}}, 10},
        {QJsonArray{false, QJsonValue(), 1.5}, 4 + 5 + 4 + 24},
        {QStringLiteral("q\"b\\\n"), 2 + 1 + 2 + 1 + 2 + 6},
        {QString(QChar(0xE9)) + QChar(0x20AC) + QString::fromUtf8("\xF0\x9F\x8F\x81") + lone, 2 + 2 + 3 + 4 + 3},
    };
    for (const auto& c : cases) {
        // A JSON document holds an array or an object but no bare string, so the value is wrapped
        // in an array for the trace.
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(estimateJsonSize(c.value), c.bytes);
    }
}

TEST(DiagnosticPayloadGuard, NulCharactersInKeysAndStringsBecomeReplacementCharacters)
{
    const QString nul = QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b");
    const QString replaced = QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b");
    // The NUL appears in an outer key, an array element, a nested key and a nested value, so a
    // replacement that stops at the top level or skips keys fails. The numbers and the plain key
    // must come through unchanged.
    const QJsonObject in{{nul, QJsonArray{nul, 3, QJsonObject{{nul, nul}}}}, {QStringLiteral("n"), 1.5}};
    const QJsonObject out = sanitizeDiagnosticJson(in).toObject();
    const QJsonObject expected{{replaced, QJsonArray{replaced, 3, QJsonObject{{replaced, replaced}}}},
                               {QStringLiteral("n"), 1.5}};
    EXPECT_EQ(out, expected);
}

} // namespace
