/*
 * Replaces secrets in text and JSON with a fixed marker, in two passes. The first walks the input
 * and a context value and gathers what sits under sensitive keys, with its encoded forms, into a
 * SecretSet. The second rebuilds the input: it drops canonical payload members, masks sensitive
 * ones and cuts the collected secrets out of the remaining strings. The set must be complete and
 * sorted before the second pass starts. Plain text that still looks sensitive to the byte scanner
 * afterwards is replaced whole.
 */
#include "app/secret_redaction.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Bounds the recursion of both passes. JSON inside a string counts as further levels, and
// redaction uses them up faster than collection: a string's embedded JSON lies one level down when
// collecting, two when redacting.
constexpr int kMaxDepth = 32;
constexpr std::string_view kRedactedBytes = "<redacted>";

const QString& redactedText()
{
    static const QString text = QStringLiteral("<redacted>");
    return text;
}

// Decides what happens to an object member: a sensitive one keeps its key and loses its value, a
// canonical payload is left out together with its key.
enum KeyClass : int
{
    PlainKey = 0,
    SensitiveKey = 1,
    CanonicalPayloadKey = 2,
};

bool isAsciiLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(unsigned char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Covers the standard and the URL form of Base64 but not "=", so trailing padding ends a run and
// does not add to its length.
bool isTokenChar(unsigned char c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '/' || c == '-' || c == '_';
}

bool isKeyChar(unsigned char c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '_';
}

// Quotes and backslashes are included so that a key is still tied to its value in JSON that was
// escaped into a string, as in \"token\": \"x\".
bool isSeparatorPadding(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == '\\';
}

bool isUrlTerminator(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>';
}

// What may directly follow the marker. Anything else means that the value goes on after it.
bool isAllowedAfterRedacted(unsigned char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == ',' || c == ';'
           || c == '\\' || c == ']' || c == '}';
}

// The caller passes lower-case ASCII in lower and keeps at within size, because size - at is
// unsigned and would wrap around.
bool startsWithIgnoringCase(const unsigned char* data, std::size_t size, std::size_t at, std::string_view lower)
{
    if (size - at < lower.size())
        return false;
    for (std::size_t k = 0; k < lower.size(); ++k) {
        unsigned char c = data[at + k];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(lower[k]))
            return false;
    }
    return true;
}

// Compares letters and digits only, in lower case, so "X-Api-Key" becomes "xapikey" and matches
// "apikey". The order of the tests matters: canonical payload first, then the harmless exact
// names, then the sensitive words.
KeyClass classifyKey(const unsigned char* data, std::size_t size)
{
    constexpr std::size_t kMaxKeyChars = 128;
    char normalised[kMaxKeyChars];
    std::size_t length = 0;
    for (std::size_t k = 0; k < size; ++k) {
        unsigned char c = data[k];
        if (!isAsciiLetter(c) && !isAsciiDigit(c))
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
    // These two contain "signature" and "token", so they must be let through before the word
    // search. The match is exact: "token_hash" is plain, "token_hash_2" is sensitive.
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
    const QByteArray utf8 = key.toUtf8();
    return classifyKey(reinterpret_cast<const unsigned char*>(utf8.constData()), static_cast<std::size_t>(utf8.size()));
}

// Distinct secrets, longest first once collected, so a secret that contains another goes first.
struct SecretSet
{
    QStringList texts;
    // Holds the same strings as texts, to skip duplicates and to recognise a string that is a
    // secret as a whole.
    QSet<QString> known;
    // Set when collection stopped early. The list may then be incomplete, so redaction answers
    // with the marker for everything.
    bool tooDeep = false;

    void add(const QString& text)
    {
        // An empty entry would match at every position when the secrets are replaced in a text.
        if (text.isEmpty() || known.contains(text))
            return;
        known.insert(text);
        texts.append(text);
    }
};

// Meant for objects and arrays; a scalar would come out as an empty array.
QString compactJson(const QJsonValue& value)
{
    const QJsonDocument document = value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// An object or array when the text is JSON of one; null otherwise (plain text).
QJsonValue embeddedJson(const QString& text)
{
    const QChar* it = text.constBegin();
    const QChar* end = text.constEnd();
    while (it != end && it->isSpace())
        ++it;
    // Spares plain text the parser. A bare number or quoted string also counts as plain text.
    if (it == end || (*it != QLatin1Char('{') && *it != QLatin1Char('[')))
        return QJsonValue();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue();
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue();
}

// Adds the secret in the forms in which it may turn up elsewhere. For "a/b" that includes "a%2Fb"
// and "YS9i"; forms that come out equal are dropped by add.
void addSecretVariants(SecretSet& set, const QString& secret)
{
    // A value that was masked earlier must not become a secret itself, or the marker would be
    // searched for in later texts.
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
    // The array is written as ["ab"], so two characters go at each end: of 6 bytes, the 2 from
    // offset 2 remain.
    set.add(QString::fromUtf8(quoted.mid(2, quoted.size() - 4)));
}

// mode is the class of the key that value sits under. Sensitive passes down to everything below,
// whatever the inner keys are called. Canonical covers the value as a whole, while its members are
// judged by their own keys. For {"token":["a"]} both the text ["a"] and the string a are
// collected.
void collectSecrets(const QJsonValue& value, SecretSet& set, int depth, KeyClass mode)
{
    if (depth > kMaxDepth) {
        // One branch that goes too deep marks the whole set, since a secret left uncollected there
        // could also stand in other places.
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
        const QJsonValue inner = embeddedJson(value.toString());
        if (!inner.isNull())
            collectSecrets(inner, set, depth + 1, childMode);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectSecrets(it.value(), set, depth + 1, mode == SensitiveKey ? SensitiveKey : classifyKey(it.key()));
    }
}

SecretSet collectAllSecrets(const QJsonValue& first, const QJsonValue& second)
{
    SecretSet set;
    collectSecrets(first, set, 0, PlainKey);
    collectSecrets(second, set, 0, PlainKey);
    // With "abc" and "abcdef" collected, replacing "abc" first would leave "def" in the text.
    std::stable_sort(set.texts.begin(), set.texts.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return set;
}

// Declared early because the two sides call each other: JSON holds strings, and a string may hold
// JSON.
QJsonValue redactJson(const QJsonValue& value, const SecretSet& set, int depth);

// parsed: embeddedJson of text, which the caller may already have.
QString redactParsedText(const QString& text, const QJsonValue& parsed, const SecretSet& set, int depth)
{
    // Checked here as well as in redactText, because redactSecrets calls this function directly.
    if (set.tooDeep || depth > kMaxDepth)
        return redactedText();
    if (set.known.contains(text))
        return redactedText();
    if (parsed.isNull()) {
        QString result = text;
        for (const QString& secret : set.texts)
            result.replace(secret, redactedText());
        // The scan comes after the replacing, so that token=abc with a known secret has become
        // token=<redacted>, which it accepts. A sensitive value that was not collected costs the
        // whole text.
        const QByteArray utf8 = result.toUtf8();
        if (containsSensitiveText(utf8.constData(), static_cast<std::size_t>(utf8.size())))
            return redactedText();
        return result;
    }
    const QJsonValue redacted = redactJson(parsed, set, depth + 1);
    // Unchanged JSON goes back as the original text, which keeps its spacing; only changed JSON is
    // written anew.
    if (redacted == parsed)
        return text;
    const QJsonDocument document =
        redacted.isObject() ? QJsonDocument(redacted.toObject()) : QJsonDocument(redacted.toArray());
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

QString redactText(const QString& text, const SecretSet& set, int depth)
{
    if (set.tooDeep || depth > kMaxDepth)
        return redactedText();
    return redactParsedText(text, embeddedJson(text), set, depth);
}

QJsonValue redactJson(const QJsonValue& value, const SecretSet& set, int depth)
{
    if (set.tooDeep || depth > kMaxDepth)
        return redactedText();
    const int childDepth = depth + 1;
    if (value.isString())
        return redactText(value.toString(), set, childDepth);
    if (value.isArray()) {
        QJsonArray result;
        for (const QJsonValue& element : value.toArray())
            result.append(redactJson(element, set, childDepth));
        return result;
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        QJsonObject result;
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Judged on the original key, before the key's own text is redacted below.
            const KeyClass keyClass = classifyKey(it.key());
            if (keyClass == CanonicalPayloadKey)
                continue;
            // Keys can carry secrets too, so they pass through the text redaction. If two keys
            // become equal, the later member replaces the earlier one.
            result.insert(redactText(it.key(), set, childDepth),
                          keyClass == SensitiveKey ? QJsonValue(redactedText()) : redactJson(it.value(), set, childDepth));
        }
        return result;
    }
    return value;
}

} // namespace

// The text is parsed once for both passes. Plain text parses to null and adds no secrets, so those
// come from the context alone.
QString redactSecrets(const QString& text, const QJsonValue& context)
{
    const QJsonValue parsed = embeddedJson(text);
    const SecretSet set = collectAllSecrets(parsed, context);
    return redactParsedText(text, parsed, set, 0);
}

QJsonValue redactSecrets(const QJsonValue& value, const QJsonValue& context)
{
    const SecretSet set = collectAllSecrets(value, context);
    return redactJson(value, set, 0);
}

// Returns true at the first sign of a secret, false for null data. It looks for bearer
// credentials, escapes that could hide characters from the other tests, token-like runs, web
// addresses with a fragment, and sensitive keys whose value is not the marker.
bool containsSensitiveText(const char* text, std::size_t size)
{
    const auto* data = reinterpret_cast<const unsigned char*>(text);
    if (data == nullptr)
        return false;

    // Next "#" and next URL terminator at or after the current URL start; both only move forward,
    // so URLs cost one pass in total.
    std::size_t nextHash = 0;
    std::size_t nextTerminator = 0;
    bool urlScanStarted = false;

    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];

        if ((c == 'b' || c == 'B') && startsWithIgnoringCase(data, size, i, "bearer") && i + 6 < size
            && data[i + 6] == ' ')
            return true;

        if (c == '\\' && i + 5 < size && (data[i + 1] == 'u' || data[i + 1] == 'U') && isHexDigit(data[i + 2])
            && isHexDigit(data[i + 3]) && isHexDigit(data[i + 4]) && isHexDigit(data[i + 5]))
            return true;

        if (c == '%' && i + 2 < size && isHexDigit(data[i + 1]) && isHexDigit(data[i + 2]))
            return true;

        // Only the first character of a run starts a measurement, so long runs are not measured
        // again from each position.
        if (isTokenChar(c) && (i == 0 || !isTokenChar(data[i - 1]))) {
            std::size_t end = i;
            bool allHex = true;
            while (end < size && isTokenChar(data[end])) {
                allHex = allHex && isHexDigit(data[end]);
                ++end;
            }
            const std::size_t length = end - i;
            if (length >= 3) {
                // A dot ends a run, so a dotted token is judged part by part. Padding is not
                // counted: 86 characters followed by == still have length 86.
                const bool jwtLike = length >= 16 && data[i] == 'e' && data[i + 1] == 'y' && data[i + 2] == 'J';
                if (jwtLike || length == 86 || (length == 128 && allHex))
                    return true;
            }
        }

        if ((c == 'h' || c == 'H')
            && (startsWithIgnoringCase(data, size, i, "http://") || startsWithIgnoringCase(data, size, i, "https://"))) {
            // A position found for an earlier address stays valid until i has passed it.
            if (!urlScanStarted || nextHash < i) {
                nextHash = i;
                while (nextHash < size && data[nextHash] != '#')
                    ++nextHash;
            }
            if (!urlScanStarted || nextTerminator < i) {
                nextTerminator = i;
                while (nextTerminator < size && !isUrlTerminator(data[nextTerminator]))
                    ++nextTerminator;
            }
            urlScanStarted = true;
            if (nextHash < nextTerminator)
                return true;
        }

        if (isKeyChar(c) && (i == 0 || !isKeyChar(data[i - 1]))) {
            std::size_t end = i;
            while (end < size && isKeyChar(data[end]))
                ++end;
            std::size_t at = end;
            while (at < size && isSeparatorPadding(data[at]))
                ++at;
            if (at < size && (data[at] == ':' || data[at] == '=') && classifyKey(data + i, end - i) != PlainKey) {
                ++at;
                while (at < size && isSeparatorPadding(data[at]))
                    ++at;
                // Fewer bytes than the marker has cannot be the marker. An empty value at the end
                // of the text, as in "token=", therefore counts as sensitive.
                if (size - at < kRedactedBytes.size())
                    return true;
                if (std::memcmp(data + at, kRedactedBytes.data(), kRedactedBytes.size()) != 0)
                    return true;
                // Catches token=<redacted>abc, where the marker is merely the start of the value.
                // The end of the text is accepted.
                const std::size_t after = at + kRedactedBytes.size();
                if (after < size && !isAllowedAfterRedacted(data[after]))
                    return true;
            }
        }
    }
    return false;
}
