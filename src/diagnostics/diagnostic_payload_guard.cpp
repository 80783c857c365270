/*
 * Tests a diagnostic event against the upload rules and, while a limit is what it fails on, cuts
 * optional parts until it fits or nothing is left to cut. trimDiagnosticPayload() drives this: it
 * runs checkDiagnosticEvent(), removes one group from "data" and checks the whole event again. The
 * check goes from kind to required fields to structure to estimated size and returns the first
 * failure. The event kinds and the removable groups come from two constant tables.
 */
#include "diagnostics/diagnostic_payload_guard.h"

#include <QJsonArray>

#include <array>
#include <initializer_list>

namespace {

enum class FieldType : uint8_t
{
    String = 0,
    Number = 1,
    Array = 2,
};

struct RequiredField
{
    const char16_t* name;
    FieldType type;
};

struct EventType
{
    const char16_t* kind;
    std::initializer_list<RequiredField> required;
};

const std::array<EventType, 2>& eventTypes()
{
    // Static because the initializer_list members merely refer to arrays that live as long as the
    // table; a local table returned by value would leave them dangling.
    static const std::array<EventType, 2> table{{
        {u"CRASH_REPORT",
         {{u"reportId", FieldType::String},
          {u"appVersion", FieldType::String},
          {u"timestamp", FieldType::String},
          {u"type", FieldType::String},
          {u"stackTrace", FieldType::Array}}},
        {u"HEARTBEAT", {}},
    }};
    return table;
}

struct TrimGroup
{
    const char16_t* label;
    std::initializer_list<const char16_t*> members;
};

const std::array<TrimGroup, 2>& trimGroups()
{
    // Order matters: an earlier group is given up first, and a later one goes only if the event
    // still breaks a limit.
    static const std::array<TrimGroup, 2> groups{{
        {u"profile", {u"profileSnapshot", u"profileStored", u"profileData", u"profileHash"}},
        {u"device", {u"ffbSnapshot"}},
    }};
    return groups;
}

bool hasType(const QJsonValue& value, FieldType type)
{
    switch (type) {
    case FieldType::String:
        return value.isString();
    case FieldType::Number:
        return value.isDouble();
    case FieldType::Array:
        return value.isArray();
    }
    return false;
}

QString text(const char16_t* literal)
{
    return QString::fromUtf16(literal);
}

// Calls visit(code point, UTF-16 units) for each code point; a lone surrogate is U+FFFD.
template <typename Visit>
void forEachCodePoint(QStringView text, Visit visit)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        // A pair counts as one code point: D83D DE00 is visited once as U+1F600, four bytes in
        // UTF-8. The bounds test comes before the look at the next unit, since a high surrogate
        // may end the text.
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            visit(QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            visit(char32_t(QChar::ReplacementCharacter));
        } else {
            visit(char32_t(unit));
        }
    }
}

int64_t utf8Bytes(char32_t codePoint)
{
    if (codePoint <= 0x7F)
        return 1;
    if (codePoint <= 0x7FF)
        return 2;
    if (codePoint <= 0xFFFF)
        return 3;
    return 4;
}

int64_t utf8Length(QStringView text)
{
    int64_t bytes = 0;
    forEachCodePoint(text, [&bytes](char32_t codePoint) { bytes += utf8Bytes(codePoint); });
    return bytes;
}

} // namespace

bool isDiagnosticLimitFailure(DiagnosticPayloadStatus status)
{
    switch (status) {
    case DiagnosticPayloadStatus::TooDeep:
    case DiagnosticPayloadStatus::TooManyMembers:
    case DiagnosticPayloadStatus::StringTooLong:
    case DiagnosticPayloadStatus::PayloadTooLarge:
        return true;
    default:
        return false;
    }
}

DiagnosticPayloadStatus checkDiagnosticEvent(QStringView kind, const QJsonObject& payload)
{
    const EventType* type = nullptr;
    for (const EventType& candidate : eventTypes()) {
        if (kind == QStringView(candidate.kind))
            type = &candidate;
    }
    if (type == nullptr)
        return DiagnosticPayloadStatus::UnknownKind;

    // An absent or non-object "data" reads as an empty object: CRASH_REPORT then lacks its fields,
    // while HEARTBEAT, which requires none, goes on.
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    for (const RequiredField& field : type->required) {
        if (!hasType(data.value(text(field.name)), field.type))
            return DiagnosticPayloadStatus::MissingField;
    }

    // Runs before the size estimate, whose recursion has no depth limit of its own and relies on
    // the nesting having been bounded here.
    const DiagnosticPayloadStatus structure = validateDiagnosticPayload(payload, 1);
    if (structure != DiagnosticPayloadStatus::Ok)
        return structure;
    return estimateJsonSize(payload) <= kMaxDiagnosticPayloadBytes ? DiagnosticPayloadStatus::Ok
                                                                    : DiagnosticPayloadStatus::PayloadTooLarge;
}

DiagnosticPayloadStatus validateDiagnosticPayload(const QJsonValue& value, int level)
{
    // Tested for scalars too: "data" is at level 2 and its members at level 3, and an array at
    // level 16 passes empty but fails with one element.
    if (level > kMaxDiagnosticDepth)
        return DiagnosticPayloadStatus::TooDeep;
    switch (value.type()) {
    case QJsonValue::String: {
        const QString string = value.toString();
        if (string.contains(QChar(u'\0')))
            return DiagnosticPayloadStatus::ContainsNul;
        return utf8Length(string) > kMaxDiagnosticStringBytes ? DiagnosticPayloadStatus::StringTooLong
                                                              : DiagnosticPayloadStatus::Ok;
    }
    case QJsonValue::Array:
        for (const QJsonValue& element : value.toArray()) {
            const DiagnosticPayloadStatus status = validateDiagnosticPayload(element, level + 1);
            if (status != DiagnosticPayloadStatus::Ok)
                return status;
        }
        return DiagnosticPayloadStatus::Ok;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.size() > kMaxDiagnosticMembers)
            return DiagnosticPayloadStatus::TooManyMembers;
        for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
            if (member.key().contains(QChar(u'\0')))
                return DiagnosticPayloadStatus::ContainsNul;
            const DiagnosticPayloadStatus status = validateDiagnosticPayload(member.value(), level + 1);
            if (status != DiagnosticPayloadStatus::Ok)
                return status;
        }
        return DiagnosticPayloadStatus::Ok;
    }
    default:
        return DiagnosticPayloadStatus::Ok;
    }
}

DiagnosticPayloadStatus trimDiagnosticPayload(QStringView kind, QJsonObject& payload)
{
    DiagnosticPayloadStatus status = checkDiagnosticEvent(kind, payload);
    for (const TrimGroup& group : trimGroups()) {
        // Stops on Ok and also on a refusal, which may show only after the limit failure that hid
        // it has been trimmed away.
        if (!isDiagnosticLimitFailure(status))
            break;
        const QString dataKey = QStringLiteral("data");
        // A copy, so the edits below reach the payload only through the insert before the new
        // check. For example, a 3000-byte profileHash gives StringTooLong; the profile group goes,
        // "omitted" gains "profile", and if the event now passes, ffbSnapshot stays.
        QJsonObject data = payload.value(dataKey).toObject();
        bool removed = false;
        for (const char16_t* member : group.members) {
            const QString name = text(member);
            if (data.contains(name)) {
                data.remove(name);
                removed = true;
            }
        }
        // Nothing was removed, so the status still holds and a label would be untrue.
        if (!removed)
            continue;
        const QString omittedKey = QStringLiteral("omitted");
        QJsonArray omitted = data.value(omittedKey).toArray();
        const QString label = text(group.label);
        if (!omitted.contains(label))
            omitted.append(label);
        data.insert(omittedKey, omitted);
        payload.insert(dataKey, data);
        status = checkDiagnosticEvent(kind, payload);
    }
    return status;
}

int64_t estimateJsonStringSize(QStringView text)
{
    // Starts with the two quotes. Control characters are charged as a six-character escape even
    // where JSON has a shorter one, which keeps the estimate high: the letter a, a quote and a
    // line feed give 2 + 1 + 2 + 6 = 11 for 7 real bytes.
    int64_t bytes = 2;
    forEachCodePoint(text, [&bytes](char32_t codePoint) {
        if (codePoint == u'"' || codePoint == u'\\')
            bytes += 2;
        else if (codePoint < 0x20)
            bytes += 6;
        else
            bytes += utf8Bytes(codePoint);
    });
    return bytes;
}

int64_t estimateJsonSize(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return estimateJsonStringSize(value.toString());
    case QJsonValue::Double:
        // A flat charge that covers the longest double: -1.7976931348623157e+308 has 24
        // characters.
        return 24;
    case QJsonValue::Bool:
        return value.toBool() ? 4 : 5;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        if (array.isEmpty())
            return 2;
        // Two brackets and one comma fewer than elements make n + 1.
        int64_t bytes = array.size() + 1;
        for (const QJsonValue& element : array)
            bytes += estimateJsonSize(element);
        return bytes;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        if (object.isEmpty())
            return 2;
        // Two braces, n colons and n - 1 commas make 2n + 1; {"a":true} comes to 3 + 3 + 4 = 10,
        // its exact length.
        int64_t bytes = 2 * int64_t(object.size()) + 1;
        for (auto member = object.constBegin(); member != object.constEnd(); ++member)
            bytes += estimateJsonStringSize(member.key()) + estimateJsonSize(member.value());
        return bytes;
    }
    default:
        return 4;
    }
}

QJsonValue sanitizeDiagnosticJson(const QJsonValue& value)
{
    return replaceNulCharactersInJson(value);
}
