/*
 * Rebuilds a JSON crash record from the bytes of a fallback file, which may be blank, torn or
 * altered. parseFallbackRecord cuts the bytes down to the written text, splits it into keys and
 * values, and then checks the values from identity to registers, adding them to the JSON as they
 * pass. Patterns settle the shape of a line, while parseNumber and explicit limits settle its
 * numbers. The helpers answer malformed input with nullopt, which makes the whole result Invalid,
 * except for a message in a torn record, which is merely left out.
 */
#include "diagnostics/crash/fallback_record.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "app/core/nul_characters.h"
#include "diagnostics/crash/exception_details.h"

namespace crash {
namespace {

constexpr QByteArrayView kHeader = "VANTOREL-FALLBACK 1\n";
// Both text limits count bytes after unescaping, so \x20 counts as one.
constexpr qsizetype kIdentityTextBytes = 63;
constexpr qsizetype kModuleNameTextBytes = 127;
// parseNumber accepts 64 bits; fields that are narrower in the record are compared with this
// before they go into the JSON as numbers.
constexpr uint64_t kMaxUint32 = 0xFFFFFFFFu;

// A type word missing from this list makes the record Invalid, so a word added on the writer's
// side has to be added here too.
const QStringList& fallbackTypeWords()
{
    static const QStringList words{QStringLiteral("seh"), QStringLiteral("signal"), QStringLiteral("terminate"),
                                   QStringLiteral("invalid-parameter"), QStringLiteral("purecall")};
    return words;
}

// Keys that must stand even in a record torn before its end: a torn line with one of them is
// kept, and then fails its check unless it is whole.
bool isRequiredKey(QByteArrayView key)
{
    // The same six keys as in parseFallbackRecord's presence check; the two lists have to change
    // together.
    return key == "reportId" || key == "appVersion" || key == "capturedAt" || key == "type" || key == "code" ||
           key == "fault";
}

// The line patterns, compiled once per process.
struct LinePatterns
{
    // Demands three millisecond digits and an explicit zone. The writer ends its times in Z, but a
    // numeric offset is accepted as well.
    QRegularExpression time{QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}(Z|[+-]\\d{2}:\\d{2})$")};
    // parseFault reads the groups by number (name, size, time, GUID, age, rva), so a new group in
    // the middle would shift the later ones. The name may be matched up to the first blank because
    // the writer escapes blanks within it.
    QRegularExpression module{QStringLiteral(
        "^([^ ]+) size=([0-9]+) time=([0-9]+) pdb=([0-9A-Fa-f]{32}|-)/([0-9]+) rva=0x([0-9a-fA-F]+)$")};
    QRegularExpression unmapped{QStringLiteral("^unmapped address=0x([0-9a-fA-F]+)$")};
    // The version needs at least one character, while the build ID may be empty.
    QRegularExpression app{QStringLiteral("^([^ ]+) buildId=([^ ]*)$")};
    QRegularExpression code{QStringLiteral(
        "^0x([0-9a-fA-F]+) address=0x([0-9a-fA-F]+) thread=([0-9]+) context=(original|synthesized)$")};
};

// Built on the first call; the language runs the initialisation of a local static once, even when
// several threads arrive together.
const LinePatterns& linePatterns()
{
    static const LinePatterns patterns;
    return patterns;
}

// Takes either letter case and gives -1 for anything that is no digit in this base: 'a' is 10 in
// base 16 but -1 in base 10.
int digitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// Digits only (no sign, blank or prefix) that fit 64 bits.
std::optional<uint64_t> parseNumber(QByteArrayView digits, int base)
{
    if (digits.isEmpty())
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : digits) {
        const int digit = digitValue(c, base);
        // Tests for overflow before multiplying. In base 10, after 1844674407370955161 a digit 5
        // still fits and gives UINT64_MAX, while for a 6 the bound drops to 1844674407370955160
        // and the number is refused.
        if (digit < 0 || value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    return value;
}

std::optional<uint64_t> parseNumber(const QString& digits, int base)
{
    // The temporary byte array lives until the call has returned, as long as the view needs it.
    return parseNumber(QByteArrayView(digits.toLatin1()), base);
}

// Text rather than a JSON number, because a reader that holds numbers as doubles loses digits of
// an address above 2^53.
QString fallbackHexText(uint64_t value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// An escape such as \x00 can bring a zero byte into a value, hence the replacement after decoding.
QString utf8Text(const QByteArray& bytes)
{
    return replaceNulCharacters(QString::fromUtf8(bytes));
}

std::optional<QDateTime> parseCaptureTime(const QByteArray& value)
{
    const QString text = QString::fromLatin1(value);
    if (!linePatterns().time.match(text).hasMatch())
        return std::nullopt;
    // The pattern checks digits, not the calendar: 2024-02-30 matches it and is refused here as
    // invalid.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time.toUTC();
}

std::optional<QJsonObject> parseFault(const QByteArray& value, uint64_t codeAddress)
{
    // Latin-1 maps one byte to one character, so positions in the match are also byte positions in
    // value. The name is cut out of the bytes that way, which a UTF-8 decoding could shift.
    const QString text = QString::fromLatin1(value);
    // Starts with the address from the code line; an unmapped fault replaces it below with the one
    // from its own line.
    QJsonObject fault{{QStringLiteral("address"), fallbackHexText(codeAddress)}};
    const QRegularExpressionMatch module = linePatterns().module.match(text);
    if (module.hasMatch()) {
        const std::optional<QByteArray> name = unescapeFallbackValue(value.first(module.capturedLength(1)),
                                                                     kModuleNameTextBytes);
        const std::optional<uint64_t> size = parseNumber(module.captured(2), 10);
        const std::optional<uint64_t> time = parseNumber(module.captured(3), 10);
        const std::optional<uint64_t> age = parseNumber(module.captured(5), 10);
        const std::optional<uint64_t> rva = parseNumber(module.captured(6), 16);
        // The rva has no 32-bit limit, as it is stored as hexadecimal text.
        if (!name || !size || !time || !age || !rva || *size > kMaxUint32 || *time > kMaxUint32 ||
            *age > kMaxUint32)
            return std::nullopt;
        const QString guid = module.captured(4);
        fault.insert(QStringLiteral("mapped"), true);
        fault.insert(QStringLiteral("module"),
                     QJsonObject{{QStringLiteral("name"), utf8Text(*name)},
                                 {QStringLiteral("imageSize"), static_cast<qint64>(*size)},
                                 {QStringLiteral("timestamp"), static_cast<qint64>(*time)},
                                 {QStringLiteral("pdbGuid"), guid == QLatin1String("-") ? QString() : guid.toUpper()},
                                 {QStringLiteral("pdbAge"), static_cast<qint64>(*age)}});
        fault.insert(QStringLiteral("rva"), fallbackHexText(*rva));
        return fault;
    }
    const QRegularExpressionMatch unmapped = linePatterns().unmapped.match(text);
    if (!unmapped.hasMatch())
        return std::nullopt;
    const std::optional<uint64_t> address = parseNumber(unmapped.captured(1), 16);
    if (!address)
        return std::nullopt;
    fault.insert(QStringLiteral("mapped"), false);
    fault.insert(QStringLiteral("address"), fallbackHexText(*address));
    return fault;
}

std::optional<QJsonObject> parseRegisters(const QByteArray& value)
{
    QJsonObject registers;
    // The caller split the line at its first "=", which took "rip=" away. Putting it back lets rip
    // pass through the same checks as the others: "0x1 rsp=0x2" becomes the pieces "rip=0x1" and
    // "rsp=0x2".
    const QList<QByteArray> pieces = (QByteArrayLiteral("rip=") + value).split(' ');
    for (const QByteArray& piece : pieces) {
        const qsizetype equals = piece.indexOf('=');
        // Two blanks in a row give an empty piece, which fails here too.
        if (equals <= 0)
            return std::nullopt;
        const QByteArray name = piece.first(equals);
        QByteArrayView digits = QByteArrayView(piece).sliced(equals + 1);
        if (digits.startsWith("0x"))
            digits = digits.sliced(2);
        const std::optional<uint64_t> number = parseNumber(digits, 16);
        const bool known = std::find(std::begin(kFallbackRegisterNames), std::end(kFallbackRegisterNames),
                                     std::string_view(name.constData(), name.size())) !=
                           std::end(kFallbackRegisterNames);
        const QString key = QString::fromLatin1(name);
        // A repeated or unknown name refuses the line, but a missing one does not: the result
        // holds just the registers that were named.
        if (!number || !known || registers.contains(key))
            return std::nullopt;
        registers.insert(key, fallbackHexText(*number));
    }
    return registers;
}

} // namespace

std::optional<QByteArray> unescapeFallbackValue(QByteArrayView value, std::size_t maxLength)
{
    QByteArray out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        // The writer escapes such bytes, so a raw one means the value did not come from it
        // unchanged.
        if (byte < 0x20 || byte > 0x7E)
            return std::nullopt;
        if (byte != '\\') {
            out += static_cast<char>(byte);
        } else if (i + 1 < value.size() && value[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 1 < value.size() && value[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else if (i + 3 < value.size() && value[i + 1] == 'x' && digitValue(value[i + 2], 16) >= 0 &&
                   digitValue(value[i + 3], 16) >= 0) {
            // \x41 gives 4 * 16 + 1 = 65, the letter A. The index moves to the last digit and the
            // loop's own step goes past it.
            out += static_cast<char>(digitValue(value[i + 2], 16) * 16 + digitValue(value[i + 3], 16));
            i += 3;
        } else {
            return std::nullopt;
        }
        // Tested after each output byte, so a value of exactly maxLength passes and a longer one
        // stops at the first byte too many.
        if (static_cast<std::size_t>(out.size()) > maxLength)
            return std::nullopt;
    }
    return out;
}

FallbackParseResult parseFallbackRecord(QByteArrayView bytes, const QString& expectedReportId)
{
    const FallbackParseResult invalid;
    if (bytes.size() > static_cast<qsizetype>(kFallbackRecordBytes))
        return invalid;
    // The reservation fills the file with zeros, so a zero in first place means that no record was
    // written. This comes before the report ID check: an unused file is Blank whatever its name
    // says.
    if (bytes.isEmpty() || bytes[0] == '\0')
        return {FallbackParseStatus::Blank, {}};
    if (!isCrashReportId(expectedReportId))
        return invalid;
    // The record overwrites the start of the zero-filled file, so its text ends at the first zero.
    if (const qsizetype zero = bytes.indexOf('\0'); zero >= 0)
        bytes = bytes.first(zero);
    if (!bytes.startsWith(kHeader))
        return invalid;
    QByteArrayView body = bytes.sliced(kHeader.size());

    // A record torn by the crash ends inside a line: an optional line is dropped, a required
    // one stays and must pass its check.
    if (!body.isEmpty() && !body.endsWith('\n')) {
        // Without any newline lastIndexOf gives -1, and the tail is then the whole body.
        const qsizetype tailStart = body.lastIndexOf('\n') + 1;
        const QByteArrayView tail = body.sliced(tailStart);
        const qsizetype equals = tail.indexOf('=');
        const QByteArrayView key = equals < 0 ? tail : tail.first(equals);
        // A torn "messa" is dropped. A torn "faul" is dropped as well, and the presence check then
        // finds no fault line. "end" without its newline still counts as the end marker.
        if (!isRequiredKey(key) && tail != "end")
            body = body.first(tailStart);
    }

    QHash<QByteArray, QByteArray> values;
    bool complete = false;
    while (!body.isEmpty()) {
        const qsizetype newline = body.indexOf('\n');
        const QByteArrayView line = newline < 0 ? body : body.first(newline);
        body = newline < 0 ? QByteArrayView() : body.sliced(newline + 1);
        if (line.isEmpty())
            continue;
        if (complete)
            return invalid; // a second "end" or anything after the first
        if (line == "end") {
            complete = true;
            continue;
        }
        // Split at the first "=" only, so a value may contain more of them, as the register line
        // does.
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            return invalid;
        const QByteArray key = line.first(equals).toByteArray();
        // A repeated key refuses the record instead of letting one value silently replace the
        // other. Keys that nothing below looks up are stored and ignored.
        if (values.contains(key))
            return invalid;
        values.insert(key, line.sliced(equals + 1).toByteArray());
    }

    for (const char* key : {"reportId", "appVersion", "capturedAt", "type", "code", "fault"}) {
        if (!values.contains(key))
            return invalid;
    }
    // Compared in its escaped form, so this relies on report IDs holding no character that the
    // writer escapes.
    if (values.value("reportId") != expectedReportId.toLatin1())
        return invalid;
    const std::optional<QDateTime> capturedAt = parseCaptureTime(values.value("capturedAt"));
    const QByteArray appLine = values.value("appVersion");
    const QRegularExpressionMatch app = linePatterns().app.match(QString::fromLatin1(appLine));
    if (!capturedAt || !app.hasMatch())
        return invalid;
    // Both values are cut from the raw line at the positions of the match, which again needs the
    // Latin-1 decoding.
    const std::optional<QByteArray> appVersion =
        unescapeFallbackValue(QByteArrayView(appLine).first(app.capturedLength(1)), kIdentityTextBytes);
    const std::optional<QByteArray> buildId =
        unescapeFallbackValue(QByteArrayView(appLine).sliced(app.capturedStart(2)), kIdentityTextBytes);
    const QString type = QString::fromLatin1(values.value("type"));
    if (!appVersion || !buildId || !fallbackTypeWords().contains(type))
        return invalid;

    // recordComplete tells a reader of the JSON whether the end marker was found.
    QJsonObject record{
        {QStringLiteral("reportId"), expectedReportId},
        {QStringLiteral("capturedAt"), capturedAt->toString(Qt::ISODateWithMs)},
        {QStringLiteral("appVersion"), utf8Text(*appVersion)},
        {QStringLiteral("buildId"), utf8Text(*buildId)},
        {QStringLiteral("type"), type},
        {QStringLiteral("details"), QStringLiteral("Recovered minimal crash record")},
        {QStringLiteral("crashCount"), 1},
        {QStringLiteral("stackTrace"), QJsonArray()},
        {QStringLiteral("recordComplete"), complete},
    };

    const QRegularExpressionMatch code = linePatterns().code.match(QString::fromLatin1(values.value("code")));
    if (!code.hasMatch())
        return invalid;
    const std::optional<uint64_t> exceptionCode = parseNumber(code.captured(1), 16);
    const std::optional<uint64_t> address = parseNumber(code.captured(2), 16);
    const std::optional<uint64_t> threadId = parseNumber(code.captured(3), 10);
    if (!exceptionCode || !address || !threadId || *exceptionCode > kMaxUint32 || *threadId > kMaxUint32)
        return invalid;
    record.insert(QStringLiteral("exceptionCode"), static_cast<qint64>(*exceptionCode));
    record.insert(QStringLiteral("threadId"), static_cast<qint64>(*threadId));
    record.insert(QStringLiteral("context"), code.captured(4));

    const std::optional<QJsonObject> fault = parseFault(values.value("fault"), *address);
    if (!fault)
        return invalid;
    record.insert(QStringLiteral("faultLocation"), *fault);

    // Both lines are optional: a missing one leaves its key out of the JSON, but a value outside
    // its list refuses the record.
    const struct
    {
        const char* key;
        QStringList accepted;
    } states[] = {
        {"forceStop", {QStringLiteral("notAttached"), QStringLiteral("acknowledged"), QStringLiteral("unconfirmed")}},
        {"nativeLock", {QStringLiteral("unowned"), QStringLiteral("released"), QStringLiteral("unconfirmed")}},
    };
    for (const auto& state : states) {
        if (!values.contains(state.key))
            continue;
        const QString value = QString::fromLatin1(values.value(state.key));
        if (!state.accepted.contains(value))
            return invalid;
        record.insert(QString::fromLatin1(state.key), value);
    }

    // The limit is the constant that also caps the writer, so a type name written in full passes.
    if (values.contains("exceptionType")) {
        const std::optional<QByteArray> typeName = unescapeFallbackValue(values.value("exceptionType"),
                                                                         kTypeNameBytes);
        if (!typeName)
            return invalid;
        record.insert(QStringLiteral("exceptionType"), undecorateTypeName(*typeName));
    }

    if (values.contains("message")) {
        const std::optional<QByteArray> message = unescapeFallbackValue(values.value("message"), kMessageBytes);
        // With the end marker present, a malformed message refuses the record; in a torn one the
        // message alone is given up and the rest is kept.
        if (!message && complete)
            return invalid;
        if (message) {
            // A torn record counts its message as truncated whatever the flag says, which has
            // messageText drop an incomplete UTF-8 character at the end.
            const bool truncated = values.value("messageTruncated") == "1" || !complete;
            record.insert(QStringLiteral("message"), replaceNulCharacters(messageText(*message, truncated)));
            record.insert(QStringLiteral("messageTruncated"), truncated);
        }
    }

    // A record torn before or inside the register line simply has no registers in the JSON.
    if (values.contains("rip")) {
        const std::optional<QJsonObject> registers = parseRegisters(values.value("rip"));
        if (!registers)
            return invalid;
        record.insert(QStringLiteral("registers"), *registers);
    }
    return {FallbackParseStatus::Recovered, record};
}

} // namespace crash
