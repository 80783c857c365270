/*
 * Reads the installation's class list from JSON and falls back to a built-in list, so a caller
 * gets a usable catalogue whichever way the file fails. Loading resolves the path, opens and
 * decodes the file, then hands its top object to the parser, which tidies the rows and repairs the
 * two special ids. A missing file and an unusable one are logged differently but end in the same
 * built-in catalogue.
 */
#include "presets/vehicle_class_catalog.h"

#include "app/core/logger.h"
#include "app/core/path_helpers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <algorithm>

namespace vantorel::presets {

namespace {

const QLatin1String kCustomId("custom");

// A trimmed string member; empty when it is missing or no string.
QString trimmedText(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString().trimmed();
}

bool hasClass(const QList<VehicleClass>& classes, const QString& id)
{
    return std::any_of(classes.cbegin(), classes.cend(), [&](const VehicleClass& row) { return row.id == id; });
}

} // namespace

// On success both special ids name a row of the list: the Custom row is added when absent, and the
// default is replaced when no row has its id.
std::optional<VehicleClassCatalog> parseVehicleClassCatalog(const QJsonObject& top)
{
    VehicleClassCatalog catalog;
    catalog.customClassId = trimmedText(top, "custom_class_id");
    if (catalog.customClassId.isEmpty())
        catalog.customClassId = kCustomId;
    catalog.defaultClassId = trimmedText(top, "default_class_id");
    if (catalog.defaultClassId.isEmpty())
        catalog.defaultClassId = catalog.customClassId;

    const QJsonValue classes = top.value(QLatin1String("classes"));
    if (!classes.isArray())
        return std::nullopt;
    QSet<QString> seen;
    // An element that is no object becomes an empty one, so it has no id and is skipped. Ids are
    // compared after trimming: "lmgt3" followed by " lmgt3 " keeps only the first row.
    for (const QJsonValue& element : classes.toArray()) {
        const QJsonObject row = element.toObject();
        const QString id = trimmedText(row, "id");
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        const QString label = trimmedText(row, "label");
        catalog.classes.append({id, label.isEmpty() ? id : label, trimmedText(row, "profile")});
    }
    // Tested before the Custom row is added, or a file without one usable class would pass as a
    // catalogue holding Custom alone.
    if (catalog.classes.isEmpty())
        return std::nullopt;

    if (!hasClass(catalog.classes, catalog.customClassId))
        catalog.classes.prepend({catalog.customClassId, QStringLiteral("Custom"), QString()});
    // Runs after the Custom row is ensured, so the id it falls back to is in the list.
    if (!hasClass(catalog.classes, catalog.defaultClassId))
        catalog.defaultClassId = catalog.customClassId;
    return catalog;
}

VehicleClassCatalog fallbackVehicleClassCatalog()
{
    const auto profile = [](const char* id) {
        return QStringLiteral("db/vehicle-class-profiles/%1.json").arg(QLatin1String(id));
    };
    return {kCustomId,
            kCustomId,
            {
                {kCustomId, QStringLiteral("Custom"), QString()},
                {QStringLiteral("lmgt3"), QStringLiteral("LMGT3"), profile("lmgt3")},
                {QStringLiteral("lmgte"), QStringLiteral("LMGTE"), profile("lmgte")},
                {QStringLiteral("lmp2"), QStringLiteral("LMP2"), profile("lmp2")},
                {QStringLiteral("lmhypercar"), QStringLiteral("LMHypercar"), profile("lmhypercar")},
            }};
}

VehicleClassCatalog loadVehicleClassCatalog(const QStringList& baseDirs)
{
    const QString relative = QLatin1String(kVehicleClassCatalogPath);
    // A file that links out of its base folder does not resolve: it is missing, not invalid.
    const QString path = resolveAgainstBaseDirs(relative, baseDirs);
    if (path.isEmpty()) {
        logWarning("Missing class definition file '{}'; using fallback defaults", relative);
        return fallbackVehicleClassCatalog();
    }

    // Stays empty when the file cannot be opened, is not valid JSON, has no top object or holds no
    // usable class, so one warning covers all four.
    std::optional<VehicleClassCatalog> catalog;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            catalog = parseVehicleClassCatalog(document.object());
    }
    if (!catalog) {
        logWarning("Invalid class definition file '{}'; using fallback defaults", path);
        return fallbackVehicleClassCatalog();
    }
    logInfo("Loaded vehicle class catalog from '{}'", path);
    return *std::move(catalog);
}

} // namespace vantorel::presets
