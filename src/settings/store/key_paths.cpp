#include "settings/store/key_paths.h"

#include <algorithm>

namespace {

constexpr QChar kSeparator = QLatin1Char('/');
constexpr QChar kEscape = QLatin1Char('%');

// The character an escape at position i stands for, or a null QChar when none starts there. An
// escape needs both following characters.
QChar escapedCharacterAt(const QString& text, qsizetype i)
{
    if (text[i] != kEscape || i + 2 >= text.size() || text[i + 1] != QLatin1Char('2'))
        return QChar();
    const QChar last = text[i + 2];
    if (last == QLatin1Char('F') || last == QLatin1Char('f'))
        return kSeparator;
    if (last == QLatin1Char('5'))
        return kEscape;
    return QChar();
}

} // namespace

bool isValidKeySegment(const QString& segment)
{
    if (segment.isEmpty() || segment.trimmed().size() != segment.size())
        return false;
    if (segment == QLatin1String(".") || segment == QLatin1String(".."))
        return false;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const QChar c = segment[i];
        if (c == kSeparator || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
        if (c == kEscape && escapedCharacterAt(segment, i).isNull())
            return false;
    }
    return true;
}

bool isValidKeyPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QStringList segments = path.split(kSeparator, Qt::KeepEmptyParts);
    return std::all_of(segments.cbegin(), segments.cend(), isValidKeySegment);
}

QString escapeKeySegment(const QString& segment)
{
    QString escaped;
    escaped.reserve(segment.size());
    for (const QChar c : segment) {
        if (c == kEscape)
            escaped += QLatin1String("%25");
        else if (c == kSeparator)
            escaped += QLatin1String("%2F");
        else
            escaped += c;
    }
    return escaped;
}

QString unescapeKeySegment(const QString& segment)
{
    QString plain;
    plain.reserve(segment.size());
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const QChar decoded = escapedCharacterAt(segment, i);
        if (decoded.isNull()) {
            plain += segment[i];
        } else {
            plain += decoded;
            i += 2;
        }
    }
    return plain;
}

QString normaliseKeySegment(const QString& segment)
{
    return escapeKeySegment(unescapeKeySegment(segment));
}

QString joinKeyPath(const QStringList& segments)
{
    QStringList escaped;
    escaped.reserve(segments.size());
    for (const QString& segment : segments)
        escaped.append(escapeKeySegment(segment));
    return escaped.join(kSeparator);
}

QString joinKeyPath(std::initializer_list<QString> segments)
{
    return joinKeyPath(QStringList(segments));
}

bool isKeyWithin(const QString& key, const QString& prefix)
{
    if (prefix.isEmpty() || key == prefix)
        return true;
    return key.size() > prefix.size() && key.startsWith(prefix) && key[prefix.size()] == kSeparator;
}

bool keyUnderPrefix(const QString& key, const QString& prefix)
{
    // Called for every stored key against every released prefix: no text is built. Letter case
    // folds one UTF-16 unit at a time, so the separator sits at the prefix's length.
    if (key.size() < prefix.size() || (key.size() > prefix.size() && key.at(prefix.size()) != kSeparator))
        return false;
    // Keys of one window share long beginnings and differ in their last names: read from the end,
    // most are turned away in a few units. A surrogate leaves the answer to the whole comparison.
    for (qsizetype i = prefix.size() - 1; i >= 0; --i) {
        const QChar a = key.at(i);
        const QChar b = prefix.at(i);
        if (a == b)
            continue;
        if (a.isSurrogate() || b.isSurrogate())
            return QStringView(key).left(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
        if (a.toCaseFolded() != b.toCaseFolded())
            return false;
    }
    return true;
}

bool keysNest(const QString& a, const QString& b)
{
    return keyUnderPrefix(a, b) || keyUnderPrefix(b, a);
}

bool isKeyWithinAny(const QStringList& prefixes, const QString& key)
{
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
                       [&key](const QString& prefix) { return isKeyWithin(key, prefix); });
}

QString joinGroupAndKey(const std::pair<QString, QString>& groupAndKey)
{
    return groupAndKey.first + kSeparator + groupAndKey.second;
}
