/*
 * Turns the manifest's text into rows and a focus chain, and a row's place text into numbers. The
 * reader goes line by line, cuts a row into columns at the bars, and cuts the last two columns
 * into key and value entries at the semicolons; quotes are removed only after both cuts. It stops
 * at the first line it cannot read and reports it in the error, so callers should check that
 * before using the rows. Places are stored as text and not checked there: parsePlace is a separate
 * step for the caller.
 */
#include "form_manifest.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// Splits on the separator outside double quotes; a backslash escapes the next character inside them.
QStringList splitOutsideQuotes(const QString& text, QChar separator)
{
    QStringList parts;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted && c == QLatin1Char('\\') && i + 1 < text.size()) {
            // The backslash and the quotes stay in the part, because a row is split twice, at '|'
            // and then at ';'. Without them the second split would cut inside a quoted text.
            current += c;
            current += text.at(++i);
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    // The last part is added even when empty, so "a|" gives two parts and an empty text gives one.
    parts.append(current.trimmed());
    return parts;
}

QString unquote(const QString& value)
{
    // A lone quote both starts and ends with a quote; the length check returns it as it is.
    if (value.size() < 2 || !value.startsWith(QLatin1Char('"')) || !value.endsWith(QLatin1Char('"')))
        return value;
    QString out;
    const QString inner = value.mid(1, value.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        // Drops the backslash and takes the next character literally: \" gives a quote, and \n
        // gives the letter n, not a line break.
        if (inner.at(i) == QLatin1Char('\\') && i + 1 < inner.size())
            ++i;
        out += inner.at(i);
    }
    return out;
}

std::optional<QList<ManifestEntry>> parseEntries(const QString& text)
{
    QList<ManifestEntry> entries;
    // A dash means no entries, which is a valid empty list; nullopt is kept for malformed text.
    if (text == QLatin1String("-"))
        return entries;
    for (const QString& part : splitOutsideQuotes(text, QLatin1Char(';'))) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        // Refuses a part with no '=' or with nothing before it, and so also the empty part after a
        // trailing ';'. Only the first '=' divides, so a=b=c has the key a and the value b=c.
        if (equals <= 0)
            return std::nullopt;
        entries.append({part.left(equals).trimmed(), unquote(part.mid(equals + 1).trimmed())});
    }
    return entries;
}

} // namespace

// The first entry wins if a key is repeated. An entry with an empty value returns an empty string,
// not nullopt.
std::optional<QString> ManifestRow::property(const QString& key) const
{
    for (const ManifestEntry& entry : properties) {
        if (entry.key == key)
            return entry.value;
    }
    return std::nullopt;
}

// The pointer leads into rows, so it holds only while the manifest lives and its rows are not
// changed.
const ManifestRow* FormManifest::row(const QString& name) const
{
    for (const ManifestRow& candidate : rows) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}

FormManifest readFormManifest(const QString& path)
{
    FormManifest manifest;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        manifest.error = QStringLiteral("cannot open %1").arg(path);
        return manifest;
    }
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    enum class Section { None, Objects, Focus } section = Section::None;
    int lineNumber = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        // Counted before blank lines and comments are skipped, so the number matches the file.
        ++lineNumber;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line == QLatin1String("[objects]")) {
            section = Section::Objects;
            continue;
        }
        if (line == QLatin1String("[focus]")) {
            section = Section::Focus;
            continue;
        }
        if (section == Section::Focus) {
            manifest.focusChain += line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            continue;
        }
        const QStringList columns = splitOutsideQuotes(line, QLatin1Char('|'));
        // The count is checked before columns 5 and 6 are indexed.
        const auto properties = columns.size() == 7 ? parseEntries(columns[5]) : std::nullopt;
        const auto texts = columns.size() == 7 ? parseEntries(columns[6]) : std::nullopt;
        // A well-formed row above the [objects] heading is refused too. Rows read before the bad
        // line stay in the result.
        if (section != Section::Objects || !properties || !texts) {
            manifest.error = QStringLiteral("line %1 is not a row: %2").arg(lineNumber).arg(line);
            return manifest;
        }
        // Filled by position, so the order of the columns must match the order of ManifestRow's
        // members.
        manifest.rows.append({lineNumber, columns[0], columns[1], columns[2], columns[3], columns[4], *properties, *texts});
    }
    return manifest;
}

std::optional<ManifestPlace> parsePlace(const QString& text)
{
    ManifestPlace place;
    // No place is a valid answer with Kind::None; nullopt means the text could not be read.
    if (text == QLatin1String("-"))
        return place;
    static const QRegularExpression box(QStringLiteral("^#(\\d+)$"));
    static const QRegularExpression tab(QStringLiteral("^tab (\\d+)$"));
    // For example "2,0 1x3 AlignLeft" is row 2, column 0, one row high, three columns wide.
    static const QRegularExpression cell(QStringLiteral("^(\\d+),(\\d+)(?: (\\d+)x(\\d+))?(?: (Align\\S+))?$"));
    if (const auto match = box.match(text); match.hasMatch()) {
        place.kind = ManifestPlace::Kind::Box;
        place.index = match.captured(1).toInt();
    } else if (const auto match = tab.match(text); match.hasMatch()) {
        place.kind = ManifestPlace::Kind::Tab;
        place.index = match.captured(1).toInt();
    } else if (const auto match = cell.match(text); match.hasMatch()) {
        place.kind = ManifestPlace::Kind::Cell;
        place.row = match.captured(1).toInt();
        place.column = match.captured(2).toInt();
        // Without a span the groups are empty and would convert to 0, overwriting the default of
        // 1.
        if (match.hasCaptured(3)) {
            place.rowSpan = match.captured(3).toInt();
            place.columnSpan = match.captured(4).toInt();
        }
        place.alignment = match.captured(5);
    } else {
        return std::nullopt;
    }
    return place;
}
