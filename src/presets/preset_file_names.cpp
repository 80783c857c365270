/*
 * Decides on names by text alone, without a look at the disk, so a name gets the same answer on
 * every system.
 */
#include "presets/preset_file_names.h"

namespace vantorel::presets {

namespace {

const QLatin1String kJsonSuffix(".json");

bool isForbiddenCharacter(QChar c)
{
    static const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
    // Code units 0 to 31 are the control characters.
    return c.unicode() <= 31 || kForbidden.contains(c);
}

} // namespace

bool isReservedDeviceName(const QString& stem)
{
    const QString upper = stem.toUpper();
    if (upper == QLatin1String("CON") || upper == QLatin1String("PRN") || upper == QLatin1String("AUX")
        || upper == QLatin1String("NUL"))
        return true;
    // The length test also makes at(3) below valid; "COM10" has five characters and is not
    // reserved.
    if (upper.size() != 4 || !(upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))))
        return false;
    const char16_t digit = upper.at(3).unicode();
    return (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

bool isValidPresetFileName(const QString& name)
{
    if (name.isEmpty() || name.size() > kMaxPresetFileNameLength)
        return false;
    if (name != name.trimmed())
        return false;
    if (name.endsWith(QLatin1Char('.')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        if (isForbiddenCharacter(c))
            return false;
    }
    // Only the part before the first dot counts: "con.eq.json" is refused for its stem "con",
    // while "console.json" passes.
    return !isReservedDeviceName(name.section(QLatin1Char('.'), 0, 0));
}

bool hasJsonSuffix(const QString& name)
{
    return name.endsWith(kJsonSuffix, Qt::CaseInsensitive);
}

// Cuts exactly one suffix, so "a.json.json" becomes "a.json".
QString presetNameWithoutSuffix(const QString& name)
{
    return hasJsonSuffix(name) ? name.chopped(kJsonSuffix.size()) : name;
}

} // namespace vantorel::presets
