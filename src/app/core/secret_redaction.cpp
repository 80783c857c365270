#include "app/core/secret_redaction.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr int kMaxDepth = 32;
constexpr std::string_view kRedactedBytes = "<redacted>";

const QString& redactedText()
{
    static const QString text = QStringLiteral("<redacted>");
    return text;
}

enum KeyClass : int
{
    PlainKey = 0,
    SensitiveKey = 1,
    CanonicalPayloadKey = 2,
};

// Character classes of the shape tests, one table lookup per byte.
enum CharClass : uint8_t
{
    kLetterOrDigit = 1 << 0,
    kHexDigit = 1 << 1,
    kTokenOnly = 1 << 2,  // "+", "/": token characters that are not key characters
    kKeyAndToken = 1 << 3, // "-", "_"
    kPadding = 1 << 4,     // around a key-value separator
    kUrlTerminator = 1 << 5,
    kAfterRedacted = 1 << 6, // may follow a "<redacted>" value
    kShapeStart = 1 << 7,    // may begin a bearer word, an escape or a URL
};

constexpr std::array<uint8_t, 256> makeCharClasses()
{
    std::array<uint8_t, 256> table{};
    for (int c = '0'; c <= '9'; ++c)
        table[c] |= kLetterOrDigit | kHexDigit;
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] |= kLetterOrDigit | (c <= 'f' ? kHexDigit : 0);
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] |= kLetterOrDigit | (c <= 'F' ? kHexDigit : 0);
    table['+'] |= kTokenOnly;
    table['/'] |= kTokenOnly;
    table['-'] |= kKeyAndToken;
    table['_'] |= kKeyAndToken;
    for (unsigned char c : {'\t', '\n', '\r', ' ', '"', '\'', '\\'})
        table[c] |= kPadding;
    for (unsigned char c : {' ', '\t', '\r', '\n', '"', '\'', '<', '>'})
        table[c] |= kUrlTerminator;
    for (unsigned char c : {'\t', '\n', '\r', ' ', '"', '\'', ',', ';', '\\', ']', '}'})
        table[c] |= kAfterRedacted;
    for (unsigned char c : {'b', 'B', '\\', '%', 'h', 'H'})
        table[c] |= kShapeStart;
    return table;
}

constexpr std::array<uint8_t, 256> kCharClasses = makeCharClasses();

inline bool hasClass(unsigned char c, uint8_t mask)
{
    return (kCharClasses[c] & mask) != 0;
}

inline bool isAsciiLetterOrDigit(unsigned char c)
{
    return hasClass(c, kLetterOrDigit);
}

inline bool isHexDigit(unsigned char c)
{
    return hasClass(c, kHexDigit);
}

constexpr uint8_t kTokenClasses = kLetterOrDigit | kTokenOnly | kKeyAndToken;
constexpr uint8_t kKeyClasses = kLetterOrDigit | kKeyAndToken;

inline bool isTokenChar(unsigned char c)
{
    return hasClass(c, kTokenClasses);
}

inline bool isKeyChar(unsigned char c)
{
    return hasClass(c, kKeyClasses);
}

inline bool isSeparatorPadding(unsigned char c)
{
    return hasClass(c, kPadding);
}

inline bool isUrlTerminator(unsigned char c)
{
    return hasClass(c, kUrlTerminator);
}

inline bool isAllowedAfterRedacted(unsigned char c)
{
    return hasClass(c, kAfterRedacted);
}

// The byte a code unit stands for in the shape tests. Every non-ASCII character has no class,
// so scanning UTF-16 units gives the same answers as scanning the text's UTF-8 bytes.
inline unsigned char unitByte(unsigned char unit)
{
    return unit;
}

inline unsigned char unitByte(char16_t unit)
{
    return unit < 0x80 ? static_cast<unsigned char>(unit) : 0x80;
}

template <typename Unit>
bool startsWithIgnoringCase(const Unit* data, std::size_t size, std::size_t at, std::string_view lower)
{
    if (size - at < lower.size())
        return false;
    for (std::size_t k = 0; k < lower.size(); ++k) {
        unsigned char c = unitByte(data[at + k]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(lower[k]))
            return false;
    }
    return true;
}

template <typename Unit>
KeyClass classifyKey(const Unit* data, std::size_t size)
{
    constexpr std::size_t kMaxKeyChars = 128;
    char normalised[kMaxKeyChars];
    std::size_t length = 0;
    for (std::size_t k = 0; k < size; ++k) {
        unsigned char c = unitByte(data[k]);
        if (!isAsciiLetterOrDigit(c))
            continue;
        // An absurdly long key is more likely a secret than a name.
        if (length == kMaxKeyChars)
            return SensitiveKey;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        normalised[length++] = static_cast<char>(c);
    }
    const std::string_view key(normalised, length);
    if (length >= 16 && key.find("payloadcanonical") != std::string_view::npos)
        return CanonicalPayloadKey;
    if (key == "signaturealgorithm" || key == "tokenhash")
        return PlainKey;
    static constexpr std::string_view kSensitiveWords[] = {
        "secret",   "token",  "signature", "clientkey",  "privatekey", "authorization",
        "password", "passwd", "apikey",    "credential", "cookie",
    };
    for (std::string_view word : kSensitiveWords) {
        if (key.find(word) != std::string_view::npos)
            return SensitiveKey;
    }
    return PlainKey;
}

KeyClass classifyKey(const QString& key)
{
    return classifyKey(reinterpret_cast<const char16_t*>(key.utf16()), static_cast<std::size_t>(key.size()));
}

template <typename Unit>
bool scanForSensitiveShapes(const Unit* data, std::size_t size)
{
    // Next "#" and next URL terminator at or after the current URL start; both only move forward,
    // so URLs cost one pass in total.
    std::size_t nextHash = 0;
    std::size_t nextTerminator = 0;
    bool urlScanStarted = false;

    uint8_t previousClass = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = unitByte(data[i]);
        const uint8_t charClass = kCharClasses[c];
        const bool tokenStart = (charClass & kTokenClasses) != 0 && (previousClass & kTokenClasses) == 0;
        const bool keyStart = (charClass & kKeyClasses) != 0 && (previousClass & kKeyClasses) == 0;
        previousClass = charClass;
        if ((charClass & kShapeStart) == 0 && !tokenStart && !keyStart)
            continue;

        if ((c == 'b' || c == 'B') && startsWithIgnoringCase(data, size, i, "bearer") && i + 6 < size
            && unitByte(data[i + 6]) == ' ')
            return true;

        if (c == '\\' && i + 5 < size && (unitByte(data[i + 1]) == 'u' || unitByte(data[i + 1]) == 'U')
            && isHexDigit(unitByte(data[i + 2])) && isHexDigit(unitByte(data[i + 3])) && isHexDigit(unitByte(data[i + 4]))
            && isHexDigit(unitByte(data[i + 5])))
            return true;

        if (c == '%' && i + 2 < size && isHexDigit(unitByte(data[i + 1])) && isHexDigit(unitByte(data[i + 2])))
            return true;

        if (tokenStart) {
            std::size_t end = i;
            bool allHex = true;
            while (end < size && isTokenChar(unitByte(data[end]))) {
                allHex = allHex && isHexDigit(unitByte(data[end]));
                ++end;
            }
            const std::size_t length = end - i;
            if (length >= 3) {
                const bool jwtLike = length >= 16 && c == 'e' && unitByte(data[i + 1]) == 'y'
                                     && unitByte(data[i + 2]) == 'J';
                if (jwtLike || length == 86 || (length == 128 && allHex))
                    return true;
            }
        }

        if ((c == 'h' || c == 'H')
            && (startsWithIgnoringCase(data, size, i, "http://") || startsWithIgnoringCase(data, size, i, "https://"))) {
            if (!urlScanStarted || nextHash < i) {
                nextHash = i;
                while (nextHash < size && unitByte(data[nextHash]) != '#')
                    ++nextHash;
            }
            if (!urlScanStarted || nextTerminator < i) {
                nextTerminator = i;
                while (nextTerminator < size && !isUrlTerminator(unitByte(data[nextTerminator])))
                    ++nextTerminator;
            }
            urlScanStarted = true;
            if (nextHash < nextTerminator)
                return true;
        }

        if (keyStart) {
            std::size_t end = i;
            while (end < size && isKeyChar(unitByte(data[end])))
                ++end;
            std::size_t at = end;
            while (at < size && isSeparatorPadding(unitByte(data[at])))
                ++at;
            if (at < size && (unitByte(data[at]) == ':' || unitByte(data[at]) == '=')
                && classifyKey(data + i, end - i) != PlainKey) {
                ++at;
                while (at < size && isSeparatorPadding(unitByte(data[at])))
                    ++at;
                if (size - at < kRedactedBytes.size())
                    return true;
                for (std::size_t k = 0; k < kRedactedBytes.size(); ++k) {
                    if (unitByte(data[at + k]) != static_cast<unsigned char>(kRedactedBytes[k]))
                        return true;
                }
                const std::size_t after = at + kRedactedBytes.size();
                if (after < size && !isAllowedAfterRedacted(unitByte(data[after])))
                    return true;
            }
        }
    }
    return false;
}

// Distinct secrets, longest first once collected, so a secret that contains another goes first.
struct SecretSet
{
    QStringList texts;
    QSet<QString> known;
    bool tooDeep = false;

    void add(const QString& text)
    {
        if (text.isEmpty() || known.contains(text))
            return;
        known.insert(text);
        texts.append(text);
    }
};

QString compactJson(const QJsonValue& value)
{
    const QJsonDocument document = value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// A text as JSON. Qt keeps only the last of two members with the same name, so a value that a
// repeated name hides would never be looked at: such a text is redacted by the text rules, its
// secrets are collected from everyMember as well, where each object became an array of one-member
// objects so that no member is lost, and it is hidden whole when everyMember of the result still
// shows what the JSON rules would have hidden.
struct ParsedText
{
    QJsonValue value;       // the object or array when the text is JSON of one; null otherwise
    QJsonValue everyMember; // null unless some object of the text repeats a member name

    bool repeatsMembers() const { return !everyMember.isNull(); }
    const QJsonValue& forCollection() const { return repeatsMembers() ? everyMember : value; }
    // Whether the JSON rules may redact value; otherwise the text rules take the text.
    bool forJsonRules() const { return !value.isNull() && !repeatsMembers(); }
};

QJsonValue parseContainer(const QByteArray& utf8)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue();
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue();
}

// For JSON text that Qt accepted: whether some object names one member twice. Names are compared
// as Qt reads them: the raw text between the quotes, decoded only when it holds an escape.
bool repeatsAMember(const QByteArray& json)
{
    struct Level
    {
        bool object = false;
        bool expectingName = false;
        std::unordered_set<std::string_view> names; // hashed: an object may have many members
    };
    std::vector<Level> levels;
    std::deque<QByteArray> decodedNames; // what escaped names in `names` point into
    qsizetype stringStart = -1;          // inside a string from here
    bool escaped = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (stringStart >= 0) {
            if (c == '\\') {
                escaped = true;
                ++i;
            } else if (c == '"') {
                if (!levels.empty() && levels.back().object && levels.back().expectingName) {
                    Level& level = levels.back();
                    std::string_view name(json.constData() + stringStart, static_cast<std::size_t>(i - stringStart));
                    if (escaped) {
                        const QJsonDocument decoded =
                            QJsonDocument::fromJson("[\"" + QByteArray(name.data(), name.size()) + "\"]");
                        const QByteArray& utf8 = decodedNames.emplace_back(decoded.array().at(0).toString().toUtf8());
                        name = std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
                    }
                    if (!level.names.insert(name).second)
                        return true;
                }
                stringStart = -1;
            }
            continue;
        }
        switch (c) {
        case '"':
            stringStart = i + 1;
            escaped = false;
            break;
        case '{':
            levels.push_back({true, true, {}});
            break;
        case '[':
            levels.push_back({false, false, {}});
            break;
        case '}':
        case ']':
            levels.pop_back();
            break;
        case ':':
            levels.back().expectingName = false;
            break;
        case ',':
            levels.back().expectingName = levels.back().object;
            break;
        default:
            break;
        }
    }
    return false;
}

// For JSON text that Qt accepted: the same text with every object written as an array of
// one-member objects.
QByteArray withObjectsAsMemberLists(const QByteArray& json)
{
    QByteArray out;
    out.reserve(json.size() + json.size() / 2);
    std::vector<bool> inObject; // per open container: an object rather than an array
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < json.size())
                out += json[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            out += c;
            break;
        case '{':
            inObject.push_back(true);
            out += "[{";
            break;
        case '[':
            inObject.push_back(false);
            out += c;
            break;
        case '}':
            inObject.pop_back();
            out += "}]";
            break;
        case ']':
            inObject.pop_back();
            out += c;
            break;
        case ',':
            out += !inObject.empty() && inObject.back() ? QByteArrayView("},{") : QByteArrayView(",");
            break;
        default:
            out += c;
        }
    }
    return out;
}

ParsedText parseText(const QString& text)
{
    const QChar* it = text.constBegin();
    const QChar* end = text.constEnd();
    while (it != end && it->isSpace())
        ++it;
    if (it == end || (*it != QLatin1Char('{') && *it != QLatin1Char('[')))
        return {};
    const QByteArray utf8 = text.toUtf8();
    ParsedText parsed;
    parsed.value = parseContainer(utf8);
    if (parsed.value.isNull())
        return parsed;
    if (repeatsAMember(utf8))
        parsed.everyMember = parseContainer(withObjectsAsMemberLists(utf8));
    return parsed;
}

void addSecretVariants(SecretSet& set, const QString& secret)
{
    if (secret.isEmpty() || secret == redactedText())
        return;
    set.add(secret);
    set.add(secret.toHtmlEscaped());
    const QByteArray utf8 = secret.toUtf8();
    set.add(QString::fromLatin1(QUrl::toPercentEncoding(secret)));
    using Option = QByteArray::Base64Option;
    set.add(QString::fromLatin1(utf8.toBase64(Option::Base64Encoding)));
    set.add(QString::fromLatin1(utf8.toBase64(Option::Base64Encoding | Option::OmitTrailingEquals)));
    set.add(QString::fromLatin1(utf8.toBase64(Option::Base64UrlEncoding)));
    set.add(QString::fromLatin1(utf8.toBase64(Option::Base64UrlEncoding | Option::OmitTrailingEquals)));
    // The text between the quotes of the secret written as a JSON string.
    const QByteArray quoted = QJsonDocument(QJsonArray{secret}).toJson(QJsonDocument::Compact);
    set.add(QString::fromUtf8(quoted.mid(2, quoted.size() - 4)));
}

void collectSecrets(const QJsonValue& value, SecretSet& set, int depth, KeyClass mode);

// Qt's reading gives a secret object the compact form in which the program writes it elsewhere;
// everyMember adds the members that reading dropped.
void collectParsedSecrets(const ParsedText& parsed, SecretSet& set, int depth, KeyClass mode)
{
    if (!parsed.value.isNull())
        collectSecrets(parsed.value, set, depth, mode);
    if (parsed.repeatsMembers())
        collectSecrets(parsed.everyMember, set, depth, mode);
}

void collectSecrets(const QJsonValue& value, SecretSet& set, int depth, KeyClass mode)
{
    if (depth > kMaxDepth) {
        set.tooDeep = true;
        return;
    }
    if (mode != PlainKey) {
        if (value.isString())
            addSecretVariants(set, value.toString());
        else if (value.isObject() || value.isArray())
            addSecretVariants(set, compactJson(value));
    }
    const KeyClass childMode = mode == SensitiveKey ? SensitiveKey : PlainKey;
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            collectSecrets(element, set, depth + 1, childMode);
    } else if (value.isString()) {
        collectParsedSecrets(parseText(value.toString()), set, depth + 1, childMode);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectSecrets(it.value(), set, depth + 1, mode == SensitiveKey ? SensitiveKey : classifyKey(it.key()));
    }
}

SecretSet collectAllSecrets(const ParsedText& first, const QJsonValue& second)
{
    SecretSet set;
    collectParsedSecrets(first, set, 0, PlainKey);
    collectSecrets(second, set, 0, PlainKey);
    std::stable_sort(set.texts.begin(), set.texts.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return set;
}

// changed: set when the result differs from the value, so an untouched document is neither
// rebuilt nor compared.
QJsonValue redactJson(const QJsonValue& value, const SecretSet& set, int depth, bool& changed);

// What the text rules cannot see in a text that repeats a member name, once they have run: a
// canonical payload member, a sensitive member whose value is not "<redacted>", or a secret in a
// key or string that the text writes with other escapes than the secret's forms (such as "\/"),
// JSON in strings included. value: the result read with every member kept.
bool showsWhatJsonRulesHide(const QJsonValue& value, const SecretSet& set, int depth)
{
    if (depth > kMaxDepth)
        return true;
    const auto holdsASecret = [&set](QString text) {
        text.remove(redactedText());
        return std::any_of(set.texts.begin(), set.texts.end(),
                           [&text](const QString& secret) { return text.contains(secret); });
    };
    if (value.isString()) {
        if (holdsASecret(value.toString()))
            return true;
        const ParsedText inner = parseText(value.toString());
        return !inner.value.isNull() && showsWhatJsonRulesHide(inner.forCollection(), set, depth + 1);
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(),
                           [&](const QJsonValue& element) { return showsWhatJsonRulesHide(element, set, depth + 1); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const KeyClass keyClass = classifyKey(it.key());
            if (keyClass == CanonicalPayloadKey || (keyClass == SensitiveKey && it.value() != QJsonValue(redactedText()))
                || holdsASecret(it.key()) || showsWhatJsonRulesHide(it.value(), set, depth + 1))
                return true;
        }
    }
    return false;
}

// parsed: parseText of text, which the caller may already have.
QString redactParsedText(const QString& text, const ParsedText& parsed, const SecretSet& set, int depth)
{
    if (set.tooDeep || depth > kMaxDepth)
        return redactedText();
    if (set.known.contains(text))
        return redactedText();
    if (!parsed.forJsonRules()) {
        QString result = text;
        for (const QString& secret : set.texts) {
            // Searching first spares building a matcher for every secret of every text.
            if (result.contains(secret))
                result.replace(secret, redactedText());
        }
        if (scanForSensitiveShapes(reinterpret_cast<const char16_t*>(result.utf16()),
                                   static_cast<std::size_t>(result.size())))
            return redactedText();
        if (parsed.repeatsMembers()) {
            const ParsedText after = parseText(result);
            if (after.value.isNull() || showsWhatJsonRulesHide(after.forCollection(), set, 0))
                return redactedText();
        }
        return result;
    }
    bool changed = false;
    const QJsonValue redacted = redactJson(parsed.value, set, depth + 1, changed);
    if (!changed)
        return text;
    const QJsonDocument document =
        redacted.isObject() ? QJsonDocument(redacted.toObject()) : QJsonDocument(redacted.toArray());
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

QString redactText(const QString& text, const SecretSet& set, int depth)
{
    if (set.tooDeep || depth > kMaxDepth)
        return redactedText();
    return redactParsedText(text, parseText(text), set, depth);
}

QJsonValue redactJson(const QJsonValue& value, const SecretSet& set, int depth, bool& changed)
{
    if (set.tooDeep || depth > kMaxDepth) {
        const QJsonValue hidden(redactedText());
        changed = changed || value != hidden;
        return hidden;
    }
    const int childDepth = depth + 1;
    if (value.isString()) {
        const QString original = value.toString();
        QString redacted = redactText(original, set, childDepth);
        if (redacted == original)
            return value;
        changed = true;
        return redacted;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        QList<QJsonValue> elements;
        elements.reserve(array.size());
        bool anyChanged = false;
        for (const QJsonValue& element : array)
            elements.append(redactJson(element, set, childDepth, anyChanged));
        if (!anyChanged)
            return value;
        changed = true;
        QJsonArray result;
        for (const QJsonValue& element : elements)
            result.append(element);
        return result;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QList<std::pair<QString, QJsonValue>> members;
        members.reserve(object.size());
        bool anyChanged = false;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = it.key();
            const KeyClass keyClass = classifyKey(key);
            if (keyClass == CanonicalPayloadKey) {
                anyChanged = true;
                continue;
            }
            QString newKey = redactText(key, set, childDepth);
            anyChanged = anyChanged || newKey != key;
            if (keyClass == SensitiveKey) {
                const QJsonValue hidden(redactedText());
                anyChanged = anyChanged || it.value() != hidden;
                members.append({std::move(newKey), hidden});
            } else {
                members.append({std::move(newKey), redactJson(it.value(), set, childDepth, anyChanged)});
            }
        }
        if (!anyChanged)
            return value;
        changed = true;
        // Two keys that redact to the same text end as one member, the later one winning.
        QJsonObject result;
        for (const auto& [key, member] : members)
            result.insert(key, member);
        return result;
    }
    return value;
}

} // namespace

QString redactSecrets(const QString& text, const QJsonValue& context)
{
    const ParsedText parsed = parseText(text);
    const SecretSet set = collectAllSecrets(parsed, context);
    return redactParsedText(text, parsed, set, 0);
}

QJsonValue redactSecrets(const QJsonValue& value, const QJsonValue& context)
{
    const SecretSet set = collectAllSecrets(ParsedText{value, QJsonValue()}, context);
    bool changed = false;
    return redactJson(value, set, 0, changed);
}

bool containsSensitiveText(const char* text, std::size_t size)
{
    if (text == nullptr)
        return false;
    return scanForSensitiveShapes(reinterpret_cast<const unsigned char*>(text), size);
}
