/*
 * Holds the fixed folder and size limit of each preset kind, and reduces a loaded preset to its
 * list entry.
 */
#include "presets/preset_records.h"

namespace vantorel::presets {

// Leaves out the issue, so callers check loaded.issue before they use the entry.
PresetEntry entryOf(const LoadedPreset& loaded)
{
    return PresetEntry{loaded.kind,         loaded.origin,      loaded.identity,
                       loaded.relativePath, loaded.displayName, loaded.sha256};
}

QString presetKindFolder(PresetKind kind)
{
    return kind == PresetKind::Vehicle ? QStringLiteral("vehicle-class-profiles") : QStringLiteral("profiles/eq");
}

QString presetCustomFolder(PresetKind kind)
{
    return presetKindFolder(kind) + QLatin1String("/custom");
}

qint64 presetSizeLimit(PresetKind kind)
{
    return kind == PresetKind::Vehicle ? 16384 : 10240;
}

} // namespace vantorel::presets
