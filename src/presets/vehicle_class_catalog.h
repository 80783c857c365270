#pragma once

// The vehicle class catalogue: the classes the slew and understeer/oversteer panels offer, which
// of them is the Custom class (no preset: the panel keeps the user's own values), which one a
// panel falls back to, and the class profile file of every other class. It is the installation's
// "db/vehicle-class-profiles/class_definition.json"; a built-in catalogue stands in when that
// file is missing or unusable, so a panel always has its classes.
//
//   { "custom_class_id": "custom", "default_class_id": "lmgt3",
//     "classes": [ { "id": "lmgt3", "label": "LMGT3", "profile": "db/vehicle-class-profiles/lmgt3.json" }, .. ] }

#include "presets/preset_records.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantorel::presets {

struct VehicleClassCatalog
{
    QString customClassId;
    QString defaultClassId;
    QList<VehicleClass> classes; // in the order of the panels' combo entries
};

// The catalogue's path below an installation base folder.
inline constexpr const char* kVehicleClassCatalogPath = "db/vehicle-class-profiles/class_definition.json";

// The installation's catalogue, found through resolveAgainstBaseDirs (an empty list means the
// application's base folders), or the built-in one when the file is missing, linked out of its
// base folder, unreadable or invalid; each case logs its line. Always has a class list.
VehicleClassCatalog loadVehicleClassCatalog(const QStringList& baseDirs);

// The catalogue of a file's top object; nothing when no usable class is in it. Ids, labels and
// profiles are trimmed; elements without an id and repeated ids are dropped (the first stands);
// a Custom class is put first when the list lacks one; an unknown default falls back to Custom.
std::optional<VehicleClassCatalog> parseVehicleClassCatalog(const QJsonObject& top);

// Custom first (the default), then LMGT3, LMGTE, LMP2 and LMHypercar with their profiles.
VehicleClassCatalog fallbackVehicleClassCatalog();

} // namespace vantorel::presets
