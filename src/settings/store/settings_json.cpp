/*
 * Converts flat settings with slash-separated keys to nested JSON and back, inside a versioned
 * envelope with limits on size and depth. On export, values pass through the caller's rules, are
 * nested, validated and serialised, indented if that fits the size limit and compact otherwise. On
 * import, parseSettingsJson checks size, syntax, version and structure, then the content hash if
 * the document carries one, and returns the payload for flattening. The hash covers a canonical
 * text rebuilt from the payload, so the layout of the document does not affect it. Failures show
 * as an empty byte array or nullopt, never as partial output.
 */
#include "settings/store/settings_json.h"

#include "app/core/logger.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_group_values.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>
#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace {

const QString kVersionMember = QStringLiteral("version");
const QString kPayloadMember = QStringLiteral("payload");
const QString kHashAlgMember = QStringLiteral("hashAlg");
const QString kContentHashMember = QStringLiteral("contentHash");

// One level of the nesting: takes keys[index...] while they start with prefix.
bool nestLevel(const QStringList& keys, const QVariantMap& values, qsizetype& index, const QString& prefix, int depth,
               QJsonObject& level)
{
    // The keys must be sorted, so that those sharing a prefix stand together. The index is shared
    // with the recursion: for a/b, a/c, d the child level of a consumes the first two keys, and
    // this loop goes on at d.
    while (index < keys.size() && keys.at(index).startsWith(prefix)) {
        const QString& key = keys.at(index);
        const qsizetype slash = key.indexOf(QLatin1Char('/'), prefix.size());
        const QString segment = slash < 0 ? key.mid(prefix.size()) : key.mid(prefix.size(), slash - prefix.size());
        // A segment already present means that one name is both a value and a group. Keys a and
        // a/b collide here on a, and the whole conversion fails rather than dropping one of them.
        if (level.contains(segment))
            return false;
        if (slash < 0) {
            const QJsonValue converted = QJsonValue::fromVariant(values.value(key));
            if (converted.isNull() || converted.isUndefined())
                return false;
            level.insert(segment, converted);
            ++index;
            continue;
        }
        // Tested before descending, which also bounds the recursion. The root is level 0, so a key
        // of three segments needs level 2.
        if (depth + 1 > kSettingsJsonMaxDepth)
            return false;
        QJsonObject child;
        if (!nestLevel(keys, values, index, prefix + segment + QLatin1Char('/'), depth + 1, child))
            return false;
        level.insert(segment, child);
    }
    return true;
}

// Joins member names into keys, so {"a": {"b": 1}} gives a/b with the value 1. Arrays stay whole
// as one value. Nulls are left out, and an empty object leaves no trace because only values
// produce keys.
void flattenInto(const QJsonObject& object, const QString& prefix, QVariantMap& values)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('/') + it.key();
        if (it->isObject()) {
            flattenInto(it->toObject(), key, values);
            continue;
        }
        QVariant value = it->toVariant();
        if (isUsableStoredValue(value))
            values.insert(key, std::move(value));
    }
}

// 2^53: up to here a double holds every whole number.
constexpr double kLargestExactDouble = 9007199254740992.0;

constexpr char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xF];
}

void appendUnicodeEscape(QByteArray& out, char16_t unit)
{
    out += "\\u";
    out += hexDigit(unit >> 12);
    out += hexDigit(unit >> 8);
    out += hexDigit(unit >> 4);
    out += hexDigit(unit);
}

// A string as the toolkit's compact JSON writes it: the short escapes, \u00xx for the other
// control characters, raw UTF-8 for the rest and \uxxxx for a surrogate without its pair.
void appendCanonicalString(QByteArray& out, QStringView text)
{
    out += '"';
    const char16_t* it = text.utf16();
    const char16_t* const end = it + text.size();
    while (it != end) {
        const char16_t unit = *it++;
        if (unit < 0x80) {
            switch (unit) {
            case u'"': out += "\\\""; break;
            case u'\\': out += "\\\\"; break;
            case u'\b': out += "\\b"; break;
            case u'\f': out += "\\f"; break;
            case u'\n': out += "\\n"; break;
            case u'\r': out += "\\r"; break;
            case u'\t': out += "\\t"; break;
            default:
                if (unit < 0x20)
                    appendUnicodeEscape(out, unit);
                else
                    out += char(unit);
            }
        } else if (QChar::isHighSurrogate(unit) && it != end && QChar::isLowSurrogate(*it)) {
            // Both halves are converted together, since a surrogate encoded on its own would
            // become a replacement character. The pointer has already moved past the first half,
            // hence the start at it - 1 and the extra step afterwards.
            out += QStringView(it - 1, 2).toUtf8();
            ++it;
        } else if (QChar::isSurrogate(unit)) {
            appendUnicodeEscape(out, unit);
        } else {
            out += QStringView(it - 1, 1).toUtf8();
        }
    }
    out += '"';
}

// The canonical text of a value: members in ascending order of their UTF-16 code units, every
// number a double, compact. Sorted here rather than trusted to the parsed object, whose order
// depends on how a key was spelled in the document (raw UTF-8 or \u escapes).
void appendCanonicalValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end());
        out += '{';
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i > 0)
                out += ',';
            appendCanonicalString(out, keys.at(i));
            out += ':';
            appendCanonicalValue(out, object.value(keys.at(i)));
        }
        out += '}';
        return;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out += '[';
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            appendCanonicalValue(out, array.at(i));
        }
        out += ']';
        return;
    }
    case QJsonValue::String:
        appendCanonicalString(out, value.toString());
        return;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QJsonValue::Double: {
        // As the toolkit's writer prints a double: a whole number up to 2^53 as an integer, any
        // other in the shorter of its fixed and exponent forms.
        const double number = value.toDouble();
        // The range test comes before the cast, so the value always fits a qint64. 3.0 becomes 3,
        // negative zero becomes 0, and 1.5 takes the last branch, as does 1e300, which is whole
        // but beyond the limit. JSON has no infinity or NaN, hence null.
        if (!std::isfinite(number))
            out += "null";
        else if (std::trunc(number) == number && std::fabs(number) <= kLargestExactDouble)
            out += QByteArray::number(static_cast<qint64>(number));
        else
            out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
        return;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        return;
    }
}

} // namespace

// This text is what parseSettingsJson hashes, so any change to its bytes, even in number
// formatting, makes digests computed over the earlier form fail to match.
QByteArray canonicalPayloadText(const QJsonObject& payload)
{
    QByteArray text;
    text.reserve(4096);
    appendCanonicalValue(text, payload);
    return text;
}

QByteArray writeSettingsJson(const QJsonObject& payload, bool compactOnly)
{
    // An empty result means failure. An empty payload counts as one, as does a key that is not a
    // valid segment or nesting beyond the limit.
    if (payload.isEmpty() || !isValidSettingsJsonValue(payload, 0, true))
        return {};
    QJsonObject envelope;
    envelope.insert(kVersionMember, kSettingsJsonVersion);
    envelope.insert(kPayloadMember, payload);
    const QByteArray compact = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    if (compact.size() > kSettingsJsonMaxBytes)
        return {};
    if (compactOnly)
        return compact;

    // The final newline is not counted, hence one byte less; measured before the indented text is
    // made, so a document that cannot fit is not serialised twice.
    int64_t budget = (kSettingsJsonMaxBytes - 1) - compact.size();
    if (!fitsIndentedBudget(envelope, 0, budget))
        return compact;
    QByteArray indented = QJsonDocument(envelope).toJson(QJsonDocument::Indented);
    return indented.size() > kSettingsJsonMaxBytes ? compact : indented;
}

QByteArray settingsJsonFromValues(const QVariantMap& values, const SettingsExportRules& rules, bool compactOnly)
{
    QVariantMap exported = values;
    // Rules edit a copy, so the caller's map stays as it was. A rule for a key that is not present
    // has no effect, and a rule that returns nullopt leaves the stored value in place.
    for (auto rule = rules.constBegin(); rule != rules.constEnd(); ++rule) {
        const auto stored = exported.find(rule.key());
        if (stored == exported.end() || !rule.value())
            continue;
        if (std::optional<QVariant> replacement = rule.value()(*stored))
            *stored = std::move(*replacement);
    }
    const std::optional<QJsonObject> payload = nestSettingsValues(exported);
    if (!payload)
        return {};
    return writeSettingsJson(*payload, compactOnly);
}

// Gives the complete nesting or nullopt, since one colliding or unconvertible key fails it all. An
// empty map succeeds with an empty payload, which writeSettingsJson then refuses.
std::optional<QJsonObject> nestSettingsValues(const QVariantMap& values)
{
    const QStringList keys = values.keys(); // ascending by UTF-16 code units
    QJsonObject payload;
    qsizetype index = 0;
    if (!nestLevel(keys, values, index, QString(), 0, payload))
        return std::nullopt;
    return payload;
}

QVariantMap flattenSettingsJson(const QJsonObject& payload)
{
    QVariantMap values;
    flattenInto(payload, QString(), values);
    return values;
}

bool isValidSettingsJsonValue(const QJsonValue& value, int depth, bool checkKeys)
{
    // Depth counts the containers around a value: with the payload at 0, the value under a/b is at
    // 2. Arrays add a level just as objects do.
    if (depth > kSettingsJsonMaxDepth)
        return false;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (checkKeys && !isValidKeySegment(it.key()))
                return false;
            if (!isValidSettingsJsonValue(it.value(), depth + 1, checkKeys))
                return false;
        }
        return true;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue& element : array) {
            // Member names inside an array are not checked, because flattenInto keeps an array as
            // one value and such names never become parts of a settings key.
            if (!isValidSettingsJsonValue(element, depth + 1, false))
                return false;
        }
    }
    return true;
}

QVariant jsonValueToVariant(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QVariantMap map;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            map.insert(it.key(), jsonValueToVariant(it.value()));
        return map;
    }
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        QVariantList list;
        list.reserve(array.size());
        for (const QJsonValue& element : array)
            list.append(jsonValueToVariant(element));
        return list;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool();
    // Whole numbers come out as double too. A null, by contrast, becomes an invalid QVariant, and
    // inside an object or array it still keeps its entry.
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QVariant();
}

bool fitsIndentedBudget(const QJsonValue& value, int indentation, int64_t& budget)
{
    // Each member adds its indentation, the space after the colon and a line break; each element
    // its indentation and a line break; each container the line break after its opening bracket
    // and the indentation of its closing one.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // For {"a":1} at indentation 0 this takes 1 + 1 * 6 = 7 bytes: two line breaks, four
        // spaces of indentation and the space after the colon. The budget is shared by the whole
        // recursion, so it stops as soon as the total goes below zero.
        budget -= (indentation + 1) + int64_t(object.size()) * (indentation + 6);
        if (budget < 0)
            return false;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!fitsIndentedBudget(it.value(), indentation + 4, budget))
                return false;
        }
        return true;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        // For [1,2] at indentation 0 this takes 1 + 2 * 5 = 11 bytes; elements have no colon,
        // hence 5 instead of 6.
        budget -= (indentation + 1) + int64_t(array.size()) * (indentation + 5);
        if (budget < 0)
            return false;
        for (const QJsonValue& element : array) {
            if (!fitsIndentedBudget(element, indentation + 4, budget))
                return false;
        }
    }
    return true;
}

std::optional<QJsonObject> SettingsBroker::parseSettingsJson(const QByteArray& document)
{
    if (document.size() > kSettingsJsonMaxBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return std::nullopt;
    const QJsonObject envelope = parsed.object();
    // The default of -1 makes a version that is missing, a string or a fraction fail the
    // comparison in the same way as a different number.
    if (envelope.value(kVersionMember).toInt(-1) != kSettingsJsonVersion)
        return std::nullopt;
    const QJsonValue payload = envelope.value(kPayloadMember);
    if (!payload.isObject() || !isValidSettingsJsonValue(payload, 0, true))
        return std::nullopt;

    const QString algorithm = envelope.value(kHashAlgMember).toString().trimmed();
    const QString digest = envelope.value(kContentHashMember).toString().trimmed();
    // The hash is optional: unless both members hold non-blank strings, the payload is accepted on
    // its structure alone. An algorithm other than sha256 is logged and its digest is not
    // compared.
    if (algorithm.isEmpty() || digest.isEmpty())
        return payload.toObject();
    if (algorithm.compare(QLatin1String("sha256"), Qt::CaseInsensitive) != 0) {
        logWarning("Importing settings JSON without supported hash verification: '{}'", algorithm);
        return payload.toObject();
    }
    // Hashing the rebuilt text instead of the received bytes lets the same payload match whether
    // it arrives indented, compact or with its members in another order. The hex digits are
    // compared without regard to case.
    const QByteArray computed =
        QCryptographicHash::hash(canonicalPayloadText(payload.toObject()), QCryptographicHash::Sha256).toHex();
    if (digest.compare(QString::fromLatin1(computed), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return payload.toObject();
}
