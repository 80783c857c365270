/*
 * Checks two functions on vehicle preset documents: a validator that answers yes or no, and a
 * migration that renames older keys. The table cases start from the fixture's valid document,
 * change one part of it and compare the result, so a failing case points at that change. setIn()
 * builds the single-key edits for the validator's table. The documents stay QJsonObject values in
 * memory and are not turned into text, so a case can hold a value that JSON text cannot, such as
 * infinity.
 */
#include "presets/vehicle_preset_json.h"

#include "preset_library_fixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using namespace vantorel::presets;

// A section read out of a QJsonObject is a copy, so it is edited and then put back; without the
// second insert the document would stay unchanged.
std::function<void(QJsonObject&)> setIn(const char* section, const char* key, QJsonValue value)
{
    return [section, key, value](QJsonObject& document) {
        QJsonObject object = document.value(section).toObject();
        object.insert(key, value);
        document.insert(section, object);
    };
}

TEST(VehiclePresetJsonTest, DocumentRules)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        std::function<void(QJsonObject&)> change;
        bool valid;
    } cases[] = {
        {"document as written", [](QJsonObject&) {}, true},
        {"sections holding only unknown keys",
         [](QJsonObject& d) {
             // insert replaces the whole section, so none of its known keys remain. That is still
             // valid, while the empty slew of the next case is not: slew needs at least one key,
             // known or not.
             d.insert("slew", QJsonObject{{"future", 1}});
             d.insert("under_oversteer", QJsonObject{{"future", "x"}});
         },
         true},
        {"empty slew section", [](QJsonObject& d) { d.insert("slew", QJsonObject{}); }, false},
        {"missing under_oversteer", [](QJsonObject& d) { d.remove("under_oversteer"); }, false},
        {"slew given as an array", [](QJsonObject& d) { d.insert("slew", QJsonArray{1}); }, false},
        {"class of blanks", [](QJsonObject& d) { d.insert("class", "  "); }, false},
        {"class absent", [](QJsonObject& d) { d.remove("class"); }, true},
        {"schema as a string", [](QJsonObject& d) { d.insert("schema", "1"); }, false},
        {"schema 2", [](QJsonObject& d) { d.insert("schema", 2); }, false},
        {"feel index 2.0", setIn("under_oversteer", "understeer_feel_index", 2.0), true},
        {"feel index 2.5", setIn("under_oversteer", "oversteer_feel_index", 2.5), false},
        {"feel index as a string", setIn("under_oversteer", "understeer_feel_index", "2"), false},
        {"boolean key given as 1", setIn("under_oversteer", "link_under_over", 1), false},
        {"numeric key given as a bool", setIn("under_oversteer", "speed_ref_kmh", true), false},
        {"infinite slew rate", setIn("slew", "jerk_percent_per_ms2", inf), false},
        {"slew key given as null", setIn("slew", "param_smooth", QJsonValue()), false},
    };
    for (const auto& c : cases) {
        QJsonObject document = presettest::validVehicleDocument();
        c.change(document);
        EXPECT_EQ(isValidVehiclePresetJson(document), c.valid) << c.name;
    }
}

TEST(VehiclePresetJsonTest, OlderKeysBecomeTheCurrentOnesOnly)
{
    // In the second case the older key holds false and the current one true: the result keeps true
    // and drops the older key.
    const struct
    {
        const char* name;
        QJsonObject section;
        QJsonObject expected;
    } cases[] = {
        {"older key alone",
         {{"oversteer_countersteer_assist", true}, {"speed_ref_kmh", 100}},
         {{"oversteer_countersteer_cue", true}, {"speed_ref_kmh", 100}}},
        {"both, the current one wins",
         {{"understeer_decrease_assist", false}, {"understeer_lighten_cue", true}},
         {{"understeer_lighten_cue", true}}},
        {"both older keys",
         {{"understeer_decrease_assist", true}, {"oversteer_countersteer_assist", false}},
         {{"understeer_lighten_cue", true}, {"oversteer_countersteer_cue", false}}},
        {"current keys only", {{"understeer_lighten_cue", false}}, {{"understeer_lighten_cue", false}}},
    };
    for (const auto& c : cases) {
        QJsonObject document = presettest::validVehicleDocument();
        document.insert("under_oversteer", c.section);
        const QJsonObject migrated = migrateVehiclePresetKeys(document);
        EXPECT_EQ(migrated.value("under_oversteer").toObject(), c.expected) << c.name;
        EXPECT_EQ(migrated.value("slew"), document.value("slew")) << c.name;
    }

    // With text where the section should be there is nothing to migrate, and the document comes
    // back unchanged.
    QJsonObject noSection{{"schema", 1}, {"under_oversteer", "text"}};
    EXPECT_EQ(migrateVehiclePresetKeys(noSection), noSection);
}

} // namespace
