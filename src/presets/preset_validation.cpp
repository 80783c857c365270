/*
 * Decides whether a document may be stored as a preset and whether a selected preset is still the
 * one on disk. Writers stamp the sim id first, then validate, and serialise last, as validation
 * needs a readable id and measures the finished document.
 */
#include "presets/preset_validation.h"

#include "presets/eq_preset_state.h"
#include "presets/vehicle_preset_json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace vantorel::presets {

PresetIssue validatePresetJson(PresetKind kind, const QJsonObject& document, const QString& path)
{
    const bool schemaValid = kind == PresetKind::Eq ? parseEqPresetJson(document).has_value()
                                                    : isValidVehiclePresetJson(document);
    if (!schemaValid || !readPresetSimId(document) || !isFiniteJsonTree(document, 0)) {
        return makePresetIssue(PresetIssueCode::InvalidContent, path,
                               presetText("The preset has an unsupported schema or invalid values."));
    }
    // Measures the compact form because serialiseWithinLimit falls back to it; measuring the
    // indented form would refuse documents that can be saved.
    if (QJsonDocument(document).toJson(QJsonDocument::Compact).size() > presetSizeLimit(kind)) {
        return makePresetIssue(PresetIssueCode::LimitExceeded, path, presetText("The preset exceeds its size limit."));
    }
    return PresetIssue{};
}

std::optional<SimId> readPresetSimId(const QJsonObject& document)
{
    return simIdFromVariant(document.value(QLatin1String("sim_id")).toVariant());
}

// Keeps a readable id and otherwise sets kSimIdLmu. sim_name is rewritten from the id each time,
// so the two cannot disagree.
void stampPresetSimId(QJsonObject& document)
{
    const SimId id = readPresetSimId(document).value_or(kSimIdLmu);
    document.insert(QLatin1String("sim_id"), static_cast<int>(id));
    document.insert(QLatin1String("sim_name"), simIdName(id));
}

bool isFiniteJsonTree(const QJsonValue& value, int depth)
{
    // Bounds the recursion. In {"a":[1]} the object has depth 0, the array 1 and the number 2, so
    // plain values count as a level too.
    if (depth > kMaxPresetJsonDepth)
        return false;
    switch (value.type()) {
    case QJsonValue::Double:
        // JSON has no infinity or NaN, and Qt would write null in their place.
        return std::isfinite(value.toDouble());
    case QJsonValue::Array:
        for (const QJsonValue& element : value.toArray()) {
            if (!isFiniteJsonTree(element, depth + 1))
                return false;
        }
        return true;
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!isFiniteJsonTree(it.value(), depth + 1))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

// Leaves out displayName, which only serves for showing; the digest makes any change to the file's
// bytes count as a different preset.
bool samePresetIdentity(const PresetEntry& a, const PresetEntry& b)
{
    return a.kind == b.kind && a.identity == b.identity && a.origin == b.origin && a.relativePath == b.relativePath
           && a.sha256 == b.sha256;
}

// The selection may stem from an old listing, so the writers call this with a freshly resolved
// preset while they hold the library lock.
PresetIssue checkUnchanged(const PresetEntry& selection, const LoadedPreset& current)
{
    if (samePresetIdentity(selection, entryOf(current)))
        return PresetIssue{};
    return makePresetIssue(PresetIssueCode::Changed, selection.identity,
                           presetText("This preset changed since it was selected. Refresh and review it before "
                                      "retrying."));
}

} // namespace vantorel::presets
