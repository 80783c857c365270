#pragma once

// Semantic Versioning 2.0.0: parsing and precedence of the version texts that the update service
// publishes and that the program reports. Pure and stateless; any thread.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vantorel::updates {

struct SemanticVersion
{
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    QStringList prerelease; // identifiers after "-"
    QStringList build;      // identifiers after "+"
};

// The order of a against b.
enum class VersionOrder : int { Lower = 0, Equal = 1, Higher = 2 };

// Nothing when the text is not a semantic version, is longer than 64 characters, or has a number
// beyond 64 bits.
std::optional<SemanticVersion> parseSemanticVersion(const QString& text);
bool isValidSemanticVersion(const QString& text);

// Precedence of a against b; build identifiers count only with includeBuild. Nothing when either
// text is not a semantic version.
std::optional<VersionOrder> compareSemanticVersions(const QString& a, const QString& b, bool includeBuild);

// -1, 0 or 1. Numeric identifiers compare as unbounded numbers and sort below the others; with
// lengthBreaksNumericTies, of two equal numbers the one written with fewer digits is lower.
int comparePrereleaseIdentifiers(const QStringList& a, const QStringList& b, bool lengthBreaksNumericTies);

} // namespace vantorel::updates
