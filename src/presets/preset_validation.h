#pragma once

// Whether a document is a valid preset of its kind, the simulator fields every preset carries,
// and whether a selected preset is still the file it was.

#include "app/core/sim_id.h"
#include "presets/preset_issue.h"
#include "presets/preset_records.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

namespace vantorel::presets {

// Objects and arrays may nest this deep below a document's top object.
inline constexpr int kMaxPresetJsonDepth = 32;

// Code 0 when the document passes its kind's schema, names simulator 1 or 2, holds only finite
// numbers within the nesting depth, and its compact JSON fits the kind's size limit. path names
// the document in the issue.
PresetIssue validatePresetJson(PresetKind kind, const QJsonObject& document, const QString& path);

// "sim_id" as a simulator id: an integral number or a text of digits that is 1 or 2.
std::optional<SimId> readPresetSimId(const QJsonObject& document);

// Writes "sim_id" (its valid value, else 1) as an integer and "sim_name" beside it.
void stampPresetSimId(QJsonObject& document);

// The value and everything below it: finite numbers, no deeper than kMaxPresetJsonDepth.
bool isFiniteJsonTree(const QJsonValue& value, int depth);

// The same file with the same content: kind, identity, relative path, origin and digest equal
// (the display name is not compared).
bool samePresetIdentity(const PresetEntry& a, const PresetEntry& b);

// Code 10 unless current is samePresetIdentity with selection.
PresetIssue checkUnchanged(const PresetEntry& selection, const LoadedPreset& current);

} // namespace vantorel::presets
