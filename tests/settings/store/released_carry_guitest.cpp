/*
 * Checks how SettingsBroker moves a profile's values from the keys of released layouts to today's
 * keys, drops the keys of retired controls and exports a profile in its released form. Each store
 * test seeds a sandbox, then opens a QSettings on it, puts a broker over that and compares the
 * store's contents with what is expected. The panel supplies the controls that decide whether a
 * value fits, and the options that pair old keys with new ones. The last two tests check the
 * prefix helpers without a store.
 */
#include "settings/store/released_carry.h"
#include "settings/store/settings_broker.h"

#include "support/log_lines.h"
#include "released_controls_fixture.h"
#include "settings_store_fixture.h"
#include "settings_write_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::ReleasedControlsPanel;
using settingstest::SettingsStoreSandbox;
using settingstest::StoreMap;
using settingstest::StoreOpening;
using testsupport::takeLogLines;
using Carry = SettingsBroker::ReleasedCarryResult;

const QString kBase = QStringLiteral("Vantorel");
const QString kCarryProfileA = QStringLiteral("Vantorel/Profiles/A");
// Released and current keys of the same two controls, relative to a profile; inProfileA turns them
// into full store keys.
const QString kUndersteerReleasedValue = settingstest::kUndersteerGainReleased + QStringLiteral("/props/value");
const QString kUndersteerValue = settingstest::kUndersteerGainKey + QStringLiteral("/props/value");
const QString kOversteerReleasedValue = settingstest::kOversteerGainReleased + QStringLiteral("/props/value");
const QString kOversteerValue = settingstest::kOversteerGainKey + QStringLiteral("/props/value");
const QString kPortValue = settingstest::kGlobalPort + QStringLiteral("/props/value");

QString inProfileA(const QString& key)
{
    return kCarryProfileA + QLatin1Char('/') + key;
}

// The profile's keys under A, beside a released value of another profile and a key outside the
// profiles, which no carry of A may touch.
QMap<QString, QVariant> seedWithProfileA(const QMap<QString, QVariant>& profile)
{
    QMap<QString, QVariant> seed{
        {QStringLiteral("Runtime/LastProfile"), QStringLiteral("A")},
        {QStringLiteral("Vantorel/Profiles/B/") + kUndersteerReleasedValue, 0.3},
    };
    for (auto it = profile.cbegin(); it != profile.cend(); ++it)
        seed.insert(inProfileA(it.key()), it.value());
    return seed;
}

// The key is relative to the profile and spelled as it was seeded.
std::string warningAbout(const QString& storedKey)
{
    return "Ignoring invalid released setting in profile A at " + storedKey.toStdString();
}

// One profile together with everything a single carry may do to it. Whatever is not listed in
// changes must stay as it was, the released keys included.
struct CarryCase
{
    const char* name;
    QMap<QString, QVariant> profile; // keys relative to A
    // Speaks of released values only: a carry that just removes retired keys still returns
    // NothingCarried.
    Carry result;
    StoreMap changes; // keys relative to A; an empty text: removed
    // Each of these must be named in exactly one warning, and nothing else may be logged.
    QStringList invalidReleasedKeys = {};
    // Whether the carry reaches a sync. A released or retired key in the profile is enough for
    // that, even if no value changes: the row with a valid current value expects one sync and no
    // changes.
    bool commits = true;
};

const std::vector<CarryCase> kCarryCases{
    {"a released value without a current one is carried",
     {{kUndersteerReleasedValue, 0.7}, {QStringLiteral("note/x"), QStringLiteral("kept")}},
     Carry::Carried,
     {{kUndersteerValue, QStringLiteral("0.7")}}},
    {"a released bool is carried in its text form too",
     {{settingstest::kLightenCueReleased + QStringLiteral("/props/checked"), true}},
     Carry::Carried,
     {{settingstest::kLightenCueKey + QStringLiteral("/props/checked"), QStringLiteral("true")}}},
    {"a valid current value is kept", {{kUndersteerReleasedValue, 0.7}, {kUndersteerValue, 1.2}}, Carry::NothingCarried, {}},
    {"a current value that does not fit gives way",
     {{kUndersteerReleasedValue, 0.7}, {kUndersteerValue, QStringLiteral("strong")}},
     Carry::Carried,
     {{kUndersteerValue, QStringLiteral("0.7")}}},
    {"released keys in other letter case are recognised",
     {{QStringLiteral("Under_Oversteer/Understeer_Strength/PROPS/Value"), 0.7}},
     Carry::Carried,
     {{kUndersteerValue, QStringLiteral("0.7")}}},
    {"a current key in other letter case that holds nothing valid is replaced, not left beside",
     {{kUndersteerReleasedValue, 0.7},
      {QStringLiteral("ffb settings/understeerGainDoubleSpinBox/props/value"), QStringLiteral("strong")}},
     Carry::Carried,
     {{kUndersteerValue, QStringLiteral("0.7")},
      {QStringLiteral("ffb settings/understeerGainDoubleSpinBox/props/value"), QString()}}},
    {"a released value that does not fit is named and skipped, the rest carried",
     {{kUndersteerReleasedValue, QStringLiteral("strong")}, {kOversteerReleasedValue, 0.4}},
     Carry::Carried,
     {{kOversteerValue, QStringLiteral("0.4")}},
     {kUndersteerReleasedValue}},
    {"a profile of retired controls only becomes an LMU profile",
     {{kPortValue, 3}, {QStringLiteral("global/PORT/props/text"), QStringLiteral("COM3")}},
     Carry::NothingCarried,
     {{kPortValue, QString()},
      {QStringLiteral("global/PORT/props/text"), QString()},
      {QStringLiteral("ProfileInfo/simId"), QStringLiteral("1")},
      {QStringLiteral("ProfileInfo/simName"), QStringLiteral("LMU")}}},
    {"retired controls beside released values are removed",
     {{kUndersteerReleasedValue, 0.7}, {kPortValue, 3}},
     Carry::Carried,
     {{kUndersteerValue, QStringLiteral("0.7")}, {kPortValue, QString()}}},
    {"retired controls beside other values are removed",
     {{kPortValue, 3}, {QStringLiteral("note/x"), QStringLiteral("kept")}},
     Carry::NothingCarried,
     {{kPortValue, QString()}}},
    {"neither released nor retired keys: no transaction",
     {{kUndersteerValue, 1.2}, {QStringLiteral("note/x"), QStringLiteral("kept")}},
     Carry::NothingCarried,
     {},
     {},
     false},
};

// Runs each test once per way of opening the store. The panel's controls and options serve as the
// current layout in all of them.
class ReleasedCarryTest : public ::testing::TestWithParam<StoreOpening>
{
protected:
    // Takes whatever the test left in the log, so that it is not counted in the next one.
    void TearDown() override { takeLogLines(); }

    ReleasedControlsPanel panel_;
};

TEST_P(ReleasedCarryTest, CarriesReleasedValuesOnceAndRemovesRetiredControls)
{
    for (const CarryCase& test : kCarryCases) {
        SCOPED_TRACE(test.name);
        // A new sandbox for each row keeps the keys of one row out of the next. It is declared
        // before the store and the broker and so outlives both, as locals are destroyed in reverse
        // order.
        SettingsStoreSandbox sandbox;
        takeLogLines();
        SettingsStoreSandbox::seed(seedWithProfileA(test.profile));
        const std::unique_ptr<QSettings> store = sandbox.open(GetParam());
        SettingsBroker broker(store.get(), kBase, nullptr);
        int syncs = 0;
        // Returning false lets the sync go ahead, so this injector only counts the syncs.
        broker.setSyncFailureInjectorForTesting([&syncs](const QString&) {
            ++syncs;
            return false;
        });
        // Taken after seeding and before the carry, then edited by the row's changes. As the whole
        // map is compared, a carry that touched profile B or the key outside the profiles would
        // show up as well.
        StoreMap expected = settingstest::cachedStoreMap();

        EXPECT_EQ(broker.carryReleasedControlGroups(QStringLiteral("A"), panel_.widgets(), panel_.options()),
                  test.result);
        // One sync at most: carried values, removals and the ProfileInfo keys go out together, not
        // one write per control.
        EXPECT_EQ(syncs, test.commits ? 1 : 0);
        for (auto it = test.changes.cbegin(); it != test.changes.cend(); ++it) {
            // An empty text marks a removal, so a row cannot expect a key that holds an empty
            // value.
            if (it.value().isEmpty())
                expected.remove(inProfileA(it.key()));
            else
                expected.insert(inProfileA(it.key()), it.value());
        }
        settingstest::expectBothViews(sandbox, expected);
        const std::vector<testsupport::LogLine> lines = takeLogLines();
        // Counts all lines, so a stray message fails the row even when each expected warning is
        // there.
        EXPECT_EQ(lines.size(), static_cast<size_t>(test.invalidReleasedKeys.size()));
        for (const QString& key : test.invalidReleasedKeys)
            EXPECT_EQ(testsupport::countLines(lines, kLogWarning, warningAbout(key)), 1);

        // The released keys stay, and the controls now hold valid values: nothing more to write.
        EXPECT_EQ(broker.carryReleasedControlGroups(QStringLiteral("A"), panel_.widgets(), panel_.options()),
                  Carry::NothingCarried);
        // The repeat is held to the same map as the first call. Warnings it logs again, as for a
        // released value that still does not fit, are taken at the start of the next row or in
        // TearDown.
        settingstest::expectBothViews(sandbox, expected);
    }
}

TEST_P(ReleasedCarryTest, FailuresWriteNothing)
{
    SettingsStoreSandbox sandbox;
    SettingsStoreSandbox::seed(seedWithProfileA({{kUndersteerReleasedValue, 0.7}, {kOversteerReleasedValue, 0.4}}));
    // Adds a second profile beside A. Its two keys differ only in letter case and hold 0.7 and
    // 0.8, so both claim the same current key and nothing tells which value should win.
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/Twice/") + kUndersteerReleasedValue, 0.7},
                                {QStringLiteral("Vantorel/Profiles/Twice/UNDER_OVERSTEER/understeer_strength/props/value"),
                                 0.8}});
    auto store = sandbox.open(GetParam());
    SettingsBroker broker(store.get(), kBase, nullptr);
    // Taken before the first call, so the comparison further down covers every failure in between.
    const settingstest::StoreViews before = settingstest::storeViews(sandbox);
    const std::vector<QWidget*> widgets = panel_.widgets();
    const SettingsOptions options = panel_.options();
    takeLogLines();

    // The profile name must be a single, non-empty segment: an empty one or one with a slash would
    // point at a different group than a profile's.
    EXPECT_EQ(broker.carryReleasedControlGroups(QString(), widgets, options), Carry::Failed);
    EXPECT_EQ(broker.carryReleasedControlGroups(QStringLiteral("A/under_oversteer"), widgets, options), Carry::Failed);
    // The oversteer control is not among the widgets.
    EXPECT_EQ(broker.carryReleasedControlGroups(QStringLiteral("A"), {panel_.understeerGain, panel_.lightenCue}, options),
              Carry::Failed);
    // Two released spellings land on one current key.
    EXPECT_EQ(broker.carryReleasedControlGroups(QStringLiteral("Twice"), widgets, options), Carry::Failed);
    // The four refusals above return Failed without a log line, unlike the failed sync below.
    EXPECT_TRUE(takeLogLines().empty());

    // Returning true makes the sync fail after the carry has worked out its changes, so this call
    // also shows that nothing of them stays behind in the store.
    broker.setSyncFailureInjectorForTesting([](const QString&) { return true; });
    EXPECT_EQ(broker.carryReleasedControlGroups(QStringLiteral("A"), widgets, options), Carry::Failed);
    const std::vector<testsupport::LogLine> lines = takeLogLines();
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(testsupport::countLines(lines, kLogWarning, "Failed to write settings for group Vantorel/Profiles/A"), 1);
    settingstest::expectSameViews(settingstest::storeViews(sandbox), before);

    // The broker does not own the store. Here the QSettings is destroyed while the broker lives
    // on, and the next carry must notice that and fail instead of using it.
    store.reset();
    EXPECT_EQ(broker.carryReleasedControlGroups(QStringLiteral("A"), widgets, options), Carry::Failed);
}

// A profile carried once from 0.1.0 keeps its 0.1.0 keys; after the controls moved to new keys
// again it holds the control under two older layouts, and the newer one is what the user set last.
TEST_P(ReleasedCarryTest, AControlUnderTwoOlderLayoutsTakesTheNewerOnesValues)
{
    const QString newerLayout = QStringLiteral("FFB Settings/understeerStrength");
    SettingsOptions options = panel_.options();
    // Two entries now lead to the same current key, and the order of the list ranks them: the
    // newer layout goes in front, so its 0.9 wins over the 0.7 under the older key. This differs
    // from the two spellings of one released prefix in the Twice profile, which make a carry fail.
    options.releasedGroups.prepend({newerLayout, settingstest::kUndersteerGainKey});
    SettingsStoreSandbox sandbox;
    SettingsStoreSandbox::seed(seedWithProfileA({{kUndersteerReleasedValue, 0.7},
                                                 {newerLayout + QStringLiteral("/props/value"), 0.9},
                                                 {kOversteerReleasedValue, 0.4}}));
    const std::unique_ptr<QSettings> store = sandbox.open(GetParam());
    SettingsBroker broker(store.get(), kBase, nullptr);
    StoreMap expected = settingstest::cachedStoreMap();

    EXPECT_EQ(broker.carryReleasedControlGroups(QStringLiteral("A"), panel_.widgets(), options), Carry::Carried);
    expected.insert(inProfileA(kUndersteerValue), QStringLiteral("0.9"));
    // The oversteer control has a value under one layout only and is carried as usual; the ranking
    // applies to each control separately.
    expected.insert(inProfileA(kOversteerValue), QStringLiteral("0.4"));
    settingstest::expectBothViews(sandbox, expected);
    // Both older keys are still in the profile, but the current key now holds a valid 0.9, so a
    // second carry finds nothing to do.
    EXPECT_EQ(broker.carryReleasedControlGroups(QStringLiteral("A"), panel_.widgets(), options), Carry::NothingCarried);
    EXPECT_TRUE(takeLogLines().empty());
}

TEST_P(ReleasedCarryTest, TheBackupExportHoldsTheProfileInItsReleasedForm)
{
    SettingsStoreSandbox sandbox;
    // Mixes each kind of key an export meets: released values that fit, one in other letter case
    // and stored as text, one that does not fit, a current value, a retired control, and plain
    // keys of the profile.
    SettingsStoreSandbox::seed(seedWithProfileA({
        {kUndersteerReleasedValue, 0.7},
        {QStringLiteral("UNDER_OVERSTEER/understeer_lighten_cue/PROPS/checked"), QStringLiteral("true")},
        {kOversteerReleasedValue, QStringLiteral("strong")},
        {kUndersteerValue, 1.2},
        {QStringLiteral("ProfileInfo/simId"), QStringLiteral("1")},
        {kPortValue, 3},
        {QStringLiteral("note/x"), QStringLiteral("kept")},
    }));
    // This profile has current keys only, so there is no released form to export.
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/Now/") + kUndersteerValue, 1.2},
                                {QStringLiteral("Vantorel/Profiles/Now/") + settingstest::kLightenCueKey
                                     + QStringLiteral("/props/checked"),
                                 false}});
    const std::unique_ptr<QSettings> store = sandbox.open(GetParam());
    const SettingsBroker broker(store.get(), kBase, nullptr);
    const settingstest::StoreViews before = settingstest::storeViews(sandbox);
    // A rule converts the value of one key that belongs to no control: simId is stored as the text
    // "1" and comes out as the JSON number 1.
    const SettingsExportRules rules{{QStringLiteral("ProfileInfo/simId"), [](const QVariant& value) {
                                         return std::optional<QVariant>(value.toInt());
                                     }}};
    takeLogLines();

    // Released keys respelled and typed for today's controls; neither current values, nor the
    // retired control, nor the released value that fits nothing.
    const std::optional<QByteArray> backup =
        broker.exportProfileJson(QStringLiteral("A"), panel_.widgets(), panel_.options(), rules);
    ASSERT_TRUE(backup.has_value());
    // The bytes are compared exactly, so key order and spelling count. The keys are sorted with
    // upper case first, which puts ProfileInfo before note. The lighten cue was seeded under
    // "UNDER_OVERSTEER" and "PROPS" and comes out in the options' spelling, and its text "true"
    // has become a JSON bool, as its control holds one.
    EXPECT_EQ(*backup, QByteArray(R"({"payload":{"ProfileInfo":{"simId":1},"note":{"x":"kept"},)"
                                  R"("under_oversteer":{"understeer_lighten_cue":{"props":{"checked":true}},)"
                                  R"("understeer_strength":{"props":{"value":0.7}}}},"version":1})"));
    const std::vector<testsupport::LogLine> lines = takeLogLines();
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(testsupport::countLines(lines, kLogWarning, warningAbout(kOversteerReleasedValue)), 1);

    const std::optional<QByteArray> nothing =
        broker.exportProfileJson(QStringLiteral("Now"), panel_.widgets(), panel_.options(), rules);
    ASSERT_TRUE(nothing.has_value());
    // An empty array inside a filled optional means there was nothing to export, while an empty
    // optional means the export failed. A caller has to tell the two apart.
    EXPECT_TRUE(nothing->isEmpty());

    // The same refusals as for a carry: a profile name with a slash, and a released value in the
    // profile whose control is not among the widgets.
    EXPECT_FALSE(broker.exportProfileJson(QStringLiteral("A/note"), panel_.widgets(), panel_.options(), rules));
    EXPECT_FALSE(broker.exportProfileJson(QStringLiteral("A"), {panel_.understeerGain}, panel_.options(), rules));
    // An export only reads: neither the successful calls nor the refused ones may change the
    // store.
    settingstest::expectSameViews(settingstest::storeViews(sandbox), before);
}

// Each of the four parameterised tests runs twice, once per opening, with the opening in its name.
INSTANTIATE_TEST_SUITE_P(StoreOpenings, ReleasedCarryTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         settingstest::storeOpeningName);

TEST(ReleasedPrefixes, PresenceIgnoresCaseAndFollowsTheOptions)
{
    SettingsOptions options;
    // Each entry pairs a released prefix with the current key that replaced it; the search looks
    // for the first of the two only.
    options.releasedGroups = {{QStringLiteral("under_oversteer/understeer_strength"), QStringLiteral("FFB Settings/a")},
                              {QStringLiteral("slew/param_smooth"), QStringLiteral("FFB Settings/b")},
                              {QStringLiteral("slew/rise_percent_per_ms"), QStringLiteral("FFB Settings/c")}};
    options.globalKeyPrefixes = {QStringLiteral("Global/Port"), QStringLiteral("Global/Baud")};

    struct Case
    {
        QStringList keys;
        QStringList released;
        QStringList global;
    };
    // In the last case "Global" and "under_oversteer" are merely parents of a listed prefix, and
    // the third key lies under a current settings key, so nothing is found.
    const std::vector<Case> cases{
        {{QStringLiteral("Under_Oversteer/Understeer_Strength/props/value")},
         {QStringLiteral("under_oversteer/understeer_strength")},
         {}},
        // The prefix itself counts; a longer last segment does not lie under it.
        {{QStringLiteral("SLEW/PARAM_SMOOTH"), QStringLiteral("slew/rise_percent_per_msX/props/value")},
         {QStringLiteral("slew/param_smooth")},
         {}},
        // Option order and spelling, whatever the keys' order.
        {{QStringLiteral("global/baud/x"), QStringLiteral("slew/rise_percent_per_ms/props/value"),
          QStringLiteral("GLOBAL/PORT"), QStringLiteral("under_oversteer/understeer_strength/props/value")},
         {QStringLiteral("under_oversteer/understeer_strength"), QStringLiteral("slew/rise_percent_per_ms")},
         {QStringLiteral("Global/Port"), QStringLiteral("Global/Baud")}},
        {{QStringLiteral("Global"), QStringLiteral("under_oversteer"), QStringLiteral("FFB Settings/a/props/value")},
         {},
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.keys.join(QStringLiteral(", ")).toStdString());
        const PrefixPresence presence = prefixesInKeyList(test.keys, options);
        EXPECT_EQ(presence.first, test.released);
        EXPECT_EQ(presence.second, test.global);
    }
}

TEST(ReleasedPrefixes, TheReleasedNamesOfTheControlsThatExist)
{
    ReleasedControlsPanel panel;
    // An object name that is not in the table of released controls adds no group, and neither does
    // the null pointer passed below.
    QWidget stranger;
    stranger.setObjectName(QStringLiteral("notAReleasedControl"));
    const QList<ReleasedControlGroup> groups =
        releasedControlGroups({panel.lightenCue, &stranger, panel.understeerGain, nullptr});
    // Ends the test if the count is wrong, since the at() calls below need both entries.
    ASSERT_EQ(groups.size(), 2);
    // Table order, not widget order.
    EXPECT_EQ(groups.at(0).releasedPrefix, settingstest::kLightenCueReleased);
    EXPECT_EQ(groups.at(0).settingsKey, settingstest::kLightenCueKey);
    EXPECT_EQ(groups.at(1).releasedPrefix, settingstest::kUndersteerGainReleased);
    EXPECT_EQ(groups.at(1).settingsKey, settingstest::kUndersteerGainKey);
    // Pins the size of the table, so adding or dropping a released name fails here until the
    // number is changed as well.
    EXPECT_EQ(kReleasedControlNames.size(), 22u);
}

} // namespace
