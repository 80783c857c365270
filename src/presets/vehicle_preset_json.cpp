/*
 * Checks a vehicle preset document and brings its older key names up to date. The validator looks
 * at the schema number, the optional class text and the two sections, then runs the key lists over
 * the sections. Keys outside the lists are not checked, so an older key's value is type-checked
 * only once migration has given it its current name.
 */
#include "presets/vehicle_preset_json.h"

#include <QJsonValue>

#include <cmath>

namespace vantorel::presets {

namespace {

constexpr const char* kSlewKey = "slew";
constexpr const char* kUnderOversteerKey = "under_oversteer";

constexpr const char* kSlewNumbers[] = {
    "rise_percent_per_ms", "fall_percent_per_ms", "jerk_percent_per_ms2", "soft_knee_percent", "param_smooth",
};

constexpr const char* kUnderOversteerNumbers[] = {
    "under_over_threshold_deg",
    "understeer_strength",
    "understeer_response_shape",
    "understeer_effect_weight",
    "oversteer_strength",
    "oversteer_response_shape",
    "oversteer_effect_weight",
    "speed_ref_kmh",
    "understeer_feel_index",
    "oversteer_feel_index",
};

// Feel indexes are list positions: whole numbers.
constexpr const char* kFeelIndexes[] = {"understeer_feel_index", "oversteer_feel_index"};

constexpr const char* kUnderOversteerBooleans[] = {
    "link_under_over",
    "understeer_lighten_cue",
    "understeer_texture_only",
    "understeer_smooth_onset",
    "oversteer_countersteer_cue",
    "oversteer_texture_only",
    "oversteer_smooth_onset",
};

struct RenamedKey
{
    const char* older;
    const char* current;
};

constexpr RenamedKey kRenamedKeys[] = {
    {"understeer_decrease_assist", "understeer_lighten_cue"},
    {"oversteer_countersteer_assist", "oversteer_countersteer_cue"},
};

bool isFiniteJsonNumber(const QJsonValue& value)
{
    return value.isDouble() && std::isfinite(value.toDouble());
}

// An absent key passes, which is what makes the listed keys optional; a key present with JSON null
// is still tested and fails the number and boolean tests.
template <typename Test, std::size_t N>
bool eachPresentPasses(const QJsonObject& section, const char* const (&keys)[N], Test test)
{
    for (const char* key : keys) {
        const auto found = section.constFind(QLatin1String(key));
        if (found != section.constEnd() && !test(*found))
            return false;
    }
    return true;
}

} // namespace

bool isValidVehiclePresetJson(const QJsonObject& document)
{
    const QJsonValue schema = document.value(QLatin1String("schema"));
    // Compared as a number, so 1 and 1.0 pass while 2 and the text "1" are refused.
    if (!schema.isDouble() || schema.toDouble() != 1.0)
        return false;
    // Looked up with constFind to tell a missing member, which is allowed, from a null one, which
    // is no string and is refused.
    const auto label = document.constFind(QLatin1String("class"));
    if (label != document.constEnd() && (!label->isString() || label->toString().trimmed().isEmpty()))
        return false;

    const QJsonValue slewValue = document.value(QLatin1String(kSlewKey));
    const QJsonValue underOverValue = document.value(QLatin1String(kUnderOversteerKey));
    if (!slewValue.isObject() || !underOverValue.isObject())
        return false;
    const QJsonObject slew = slewValue.toObject();
    const QJsonObject underOver = underOverValue.toObject();
    if (slew.isEmpty() || underOver.isEmpty())
        return false;

    const auto integral = [](const QJsonValue& value) {
        return std::trunc(value.toDouble()) == value.toDouble();
    };
    const auto boolean = [](const QJsonValue& value) { return value.isBool(); };
    return eachPresentPasses(slew, kSlewNumbers, isFiniteJsonNumber)
           && eachPresentPasses(underOver, kUnderOversteerNumbers, isFiniteJsonNumber)
           && eachPresentPasses(underOver, kFeelIndexes, integral)
           && eachPresentPasses(underOver, kUnderOversteerBooleans, boolean);
}

QJsonObject migrateVehiclePresetKeys(QJsonObject document)
{
    const QJsonValue sectionValue = document.value(QLatin1String(kUnderOversteerKey));
    if (!sectionValue.isObject())
        return document;
    QJsonObject section = sectionValue.toObject();
    for (const RenamedKey& key : kRenamedKeys) {
        // take() removes the older key whether or not its value is used, so the section does not
        // end up with both names.
        const QJsonValue older = section.take(QLatin1String(key.older));
        if (!older.isUndefined() && !section.contains(QLatin1String(key.current)))
            section.insert(QLatin1String(key.current), older);
    }
    // The section was changed as a copy; it has to be put back to take effect in the document.
    document.insert(QLatin1String(kUnderOversteerKey), section);
    return document;
}

} // namespace vantorel::presets
