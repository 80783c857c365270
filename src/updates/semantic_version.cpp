/*
 * Parses version texts into SemanticVersion and orders two of them. A text has to pass a length
 * check, a pattern that covers it whole and the conversion of its three core numbers before a
 * result exists. Comparison parses both sides and walks from major to pre-release, and on to build
 * when asked, until a difference decides. Identifiers stay text throughout, so numbers among them
 * compare as digit strings with no limit on their size.
 */
#include "updates/semantic_version.h"

#include <QRegularExpression>

#include <charconv>

namespace vantorel::updates {
namespace {

constexpr qsizetype kMaximumVersionLength = 64;

const QRegularExpression& versionPattern()
{
    // Groups 1 to 3 are the core numbers, 4 the pre-release and 5 the build. Leading zeros are
    // refused except in the build: "1.02.3" and "1.2.3-01" fail, "1.2.3+01" passes. \z, unlike $,
    // also refuses a trailing line break.
    static const QRegularExpression pattern(QStringLiteral(
        "\\A(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)"
        "(?:-((?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)(?:\\.(?:0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*))?"
        "(?:\\+([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?\\z"));
    return pattern;
}

std::optional<uint64_t> toNumber(QStringView digits)
{
    const QByteArray latin = digits.toLatin1();
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(latin.constData(), latin.constData() + latin.size(), value);
    // The pattern does not bound the digits, so 18446744073709551616, one beyond 64 bits, is
    // caught here.
    if (error != std::errc() || end != latin.constData() + latin.size())
        return std::nullopt;
    return value;
}

bool isNumericIdentifier(const QString& identifier)
{
    // The loop below would call an empty text numeric.
    if (identifier.isEmpty())
        return false;
    for (const QChar c : identifier) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

int compareNumericIdentifiers(const QString& a, const QString& b, bool lengthBreaksTies)
{
    const auto digitsOf = [](const QString& text) {
        qsizetype first = 0;
        while (first < text.size() && text[first] == QLatin1Char('0'))
            ++first;
        // The view points into the caller's string, which has to outlive it. A number of zeros
        // alone becomes empty, the shortest and so the lowest.
        return QStringView(text).mid(first);
    };
    const QStringView da = digitsOf(a);
    const QStringView db = digitsOf(b);
    // Without leading zeros, more digits means a larger number: "10" beats "9". At equal length,
    // character order is numeric order.
    if (da.size() != db.size())
        return da.size() < db.size() ? -1 : 1;
    if (const int order = sign(da.compare(db)); order != 0)
        return order;
    // "1" and "01" have the same value; with the flag "1" is lower, without it they are equal.
    if (lengthBreaksTies && a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return 0;
}

template <typename T>
int compareValues(const T& a, const T& b)
{
    // Subtracting the values themselves would wrap for unsigned numbers.
    return (a > b) - (a < b);
}

} // namespace

std::optional<SemanticVersion> parseSemanticVersion(const QString& text)
{
    if (text.size() > kMaximumVersionLength)
        return std::nullopt;
    const QRegularExpressionMatch match = versionPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    SemanticVersion version;
    uint64_t* const numbers[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        const std::optional<uint64_t> number = toNumber(match.capturedView(i + 1));
        if (!number)
            return std::nullopt;
        *numbers[i] = *number;
    }
    // Splitting an empty text would give a list of one empty identifier, and the comparison takes
    // an empty list to mean a release.
    if (const QString prerelease = match.captured(4); !prerelease.isEmpty())
        version.prerelease = prerelease.split(QLatin1Char('.'));
    if (const QString build = match.captured(5); !build.isEmpty())
        version.build = build.split(QLatin1Char('.'));
    return version;
}

bool isValidSemanticVersion(const QString& text)
{
    return parseSemanticVersion(text).has_value();
}

int comparePrereleaseIdentifiers(const QStringList& a, const QStringList& b, bool lengthBreaksNumericTies)
{
    for (qsizetype i = 0;; ++i) {
        const bool aEnded = i >= a.size();
        const bool bEnded = i >= b.size();
        // The list that ends first is lower, so "alpha" comes before "alpha.1".
        if (aEnded || bEnded)
            return aEnded && bEnded ? 0 : (aEnded ? -1 : 1);
        const bool aNumeric = isNumericIdentifier(a[i]);
        const bool bNumeric = isNumericIdentifier(b[i]);
        int order = 0;
        if (aNumeric && bNumeric)
            order = compareNumericIdentifiers(a[i], b[i], lengthBreaksNumericTies);
        else if (aNumeric != bNumeric)
            order = aNumeric ? -1 : 1;
        else
            order = sign(QString::compare(a[i], b[i], Qt::CaseSensitive));
        if (order != 0)
            return order;
    }
}

std::optional<VersionOrder> compareSemanticVersions(const QString& a, const QString& b, bool includeBuild)
{
    const std::optional<SemanticVersion> va = parseSemanticVersion(a);
    const std::optional<SemanticVersion> vb = parseSemanticVersion(b);
    if (!va || !vb)
        return std::nullopt;
    int order = compareValues(va->major, vb->major);
    if (order == 0)
        order = compareValues(va->minor, vb->minor);
    if (order == 0)
        order = compareValues(va->patch, vb->patch);
    // This has to precede the list comparison, which would put the empty list, and so the release,
    // lower.
    if (order == 0 && va->prerelease.isEmpty() != vb->prerelease.isEmpty())
        order = va->prerelease.isEmpty() ? 1 : -1; // a release is above its pre-releases
    if (order == 0)
        order = comparePrereleaseIdentifiers(va->prerelease, vb->prerelease, false);
    if (order == 0 && includeBuild)
        order = comparePrereleaseIdentifiers(va->build, vb->build, true);
    return order < 0 ? VersionOrder::Lower : (order == 0 ? VersionOrder::Equal : VersionOrder::Higher);
}

} // namespace vantorel::updates
