#pragma once

// The vehicle preset document: the tuning of the slew panel and the understeer/oversteer panel
// for a class of car.
//
//   { "schema": 1, "class": "<display text, optional>",
//     "slew": { "rise_percent_per_ms": .., .. }, "under_oversteer": { "understeer_strength": .., .. } }
//
// Every listed key of the two sections is optional; other keys are carried along and ignored.

#include <QJsonObject>

namespace vantorel::presets {

// Schema 1, a non-blank "class" if any, two non-empty sections, and every listed key of the
// right type: finite numbers, integral feel indexes, booleans.
bool isValidVehiclePresetJson(const QJsonObject& document);

// Older understeer/oversteer keys renamed to their current ones. A current key already present
// wins and the older value is dropped.
QJsonObject migrateVehiclePresetKeys(QJsonObject document);

} // namespace vantorel::presets
