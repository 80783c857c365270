/*
 * Checks that groups of the settings store can be written out as JSON and read back, and that an
 * import which is refused or fails leaves the stored values as they were. Most tests start from a
 * seeded profile A, call the broker, and compare the store with an expected map. Exports are
 * parsed and flattened into key paths first; imports go the other way, with the panel's widgets
 * and options deciding which keys are current, released or mere labels. Importing can also be
 * split into preparing, which only checks, and committing, which writes several profiles together.
 * The last suite calls the payload functions directly, without a store.
 */
#include "settings/store/settings_broker.h"
#include "settings/store/settings_json.h"
#include "settings/store/settings_json_import.h"

#include "support/log_lines.h"
#include "released_controls_fixture.h"
#include "settings_store_fixture.h"
#include "settings_write_fixture.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::ReleasedControlsPanel;
using settingstest::SettingsStoreSandbox;
using settingstest::StoreMap;
using settingstest::StoreViews;
using testsupport::takeLogLines;
using Intent = WidgetWriteIntent;

// A full key from the root of the store. The key constants after it are relative to a profile, so
// a test that looks into the whole store has to join the two with a slash.
const QString kProfileA = QStringLiteral("Vantorel/Profiles/A");
const QString kGain = settingstest::kUndersteerGainKey;
const QString kGainValue = kGain + QStringLiteral("/props/value");
const QString kGainLabel = kGain + QStringLiteral("/label");
const QString kCueChecked = settingstest::kLightenCueKey + QStringLiteral("/props/checked");
// The value under the control's released key, the one it had before its current key. Imports move
// such a value to kGainValue.
const QString kExchangedUndersteerReleasedValue = settingstest::kUndersteerGainReleased + QStringLiteral("/props/value");

// Profile A holds a labelled control with a stale label, a check box, keys no widget backs (an
// unknown property, a released value, a retired control, a version marker) and a plain value.
// The organisation-wide and system files add values to A that are not the user's.
const QMap<QString, QVariant> kSeed{
    {QStringLiteral("Runtime/LastProfile"), QStringLiteral("A")},
    {QStringLiteral("Runtime/TrayCloseNoticeShown"), true},
    {QStringLiteral("InstallationReporting/sent"), 1},
    {kProfileA + QLatin1Char('/') + kGainValue, 1.25},
    {kProfileA + QLatin1Char('/') + kGainLabel, QStringLiteral("stale")},
    {kProfileA + QLatin1Char('/') + kGain + QStringLiteral("/props/bogus"), 1},
    {kProfileA + QLatin1Char('/') + kCueChecked, true},
    {kProfileA + QStringLiteral("/under_oversteer/oversteer_strength/props/value"), 0.4},
    {kProfileA + QStringLiteral("/Global/Port/props/value"), 3},
    {kProfileA + QStringLiteral("/_broker_version"), 1},
    {kProfileA + QStringLiteral("/note/x"), QStringLiteral("kept")},
    {QStringLiteral("Vantorel/Profiles/B/") + settingstest::kOversteerGainKey + QStringLiteral("/props/value"), 0.5},
};

// Wraps a payload as a version 1 document. The bytes go in as they are, so they must be the text
// of a JSON object. No digest is added, and the imports below accept a document without one.
QByteArray document(const QByteArray& payload)
{
    return R"({"version":1,"payload":)" + payload + "}";
}

// Turns an exported document into a flat map, so that {"note":{"x":"kept"}} becomes note/x = kept.
// Bytes that do not parse, an empty export included, record a failure and give an empty map, so
// the calling test goes on.
QVariantMap documentValues(const QByteArray& bytes)
{
    const std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(bytes);
    EXPECT_TRUE(payload.has_value()) << bytes.toStdString();
    return payload ? flattenSettingsJson(*payload) : QVariantMap();
}

// Gives each test the seeded store, a broker on it and a panel of controls, some of which also
// have released keys. The tests are parameterised by how the store is opened.
class SettingsJsonExchangeTest : public settingstest::SeededStoreTest
{
protected:
    void SetUp() override
    {
        // Both fallback files are written before the store is opened, so it has them from the
        // start. A backslash in an INI key stands for the slash: Profiles\A\orgOnly is read as
        // Vantorel/Profiles/A/orgOnly.
        SettingsStoreSandbox::writeFile(sandbox_.organisationFilePath(),
                                        "[Vantorel]\nProfiles\\A\\orgOnly=1\nProfiles\\A\\note\\fromOrg=1\n");
        SettingsStoreSandbox::writeFile(sandbox_.systemFilePath(), "[Vantorel]\nProfiles\\A\\systemOnly=1\n");
        seedAndOpen(kSeed);
        // With this group reserved, an import whose extra values reach into it is refused; the
        // table of refused imports relies on that.
        broker_->setReservedGroups({QStringLiteral("InstallationReporting")}, nullptr);
    }

    // Imports with the panel's widgets and options, which a profile import cannot do without. The
    // default mode replaces the profile; extraValues takes full store keys, not keys relative to
    // the profile.
    bool importProfile(const QString& name, const QByteArray& bytes, RestoreMode mode = RestoreMode::Replace,
                       const QVariantMap& extraValues = {})
    {
        return broker_->importProfileJson(name, bytes, panel_.widgets(), panel_.options(), mode, extraValues);
    }

    ReleasedControlsPanel panel_;
};

TEST_P(SettingsJsonExchangeTest, AGroupExportHoldsTheUsersOwnValuesOnly)
{
    // The store has its fallbacks on, so a plain read would see the other files' values.
    ASSERT_TRUE(store_->fallbacksEnabled());
    // Proves that the organisation's value is visible to a plain read. Otherwise its absence from
    // the export would show nothing.
    ASSERT_TRUE(store_->value(kProfileA + QStringLiteral("/orgOnly")).isValid());

    const QVariantMap exported = documentValues(broker_->exportGroupJson(kProfileA));
    EXPECT_EQ(exported.keys(), broker_->readGroup(kProfileA).keys());
    EXPECT_FALSE(exported.contains(QStringLiteral("orgOnly")));
    EXPECT_FALSE(exported.contains(QStringLiteral("note/fromOrg")));
    EXPECT_FALSE(exported.contains(QStringLiteral("systemOnly")));
    EXPECT_EQ(exported.value(QStringLiteral("note/x")), QVariant(QStringLiteral("kept")));
    // The seed has eight keys under A, and all of them are exported, also those no widget backs.
    // This form of export knows nothing of widgets.
    EXPECT_EQ(exported.size(), 8);
    // The export has to leave this setting as it found it, or later reads through the store would
    // lose the fallback values.
    EXPECT_TRUE(store_->fallbacksEnabled());

    // Left-out keys are full keys, compared exactly.
    const QVariantMap leftOut = documentValues(broker_->exportGroupJson(
        kProfileA, {kProfileA + QStringLiteral("/note/x"), kProfileA + QStringLiteral("/_BROKER_VERSION")}));
    // Only note/x goes, hence 8 - 1 = 7. The other key to leave out differs from the stored
    // _broker_version in letter case and so matches nothing.
    EXPECT_FALSE(leftOut.contains(QStringLiteral("note/x")));
    EXPECT_TRUE(leftOut.contains(QStringLiteral("_broker_version")));
    EXPECT_EQ(leftOut.size(), 7);

    // A path with an empty part and a group without values both give no bytes at all, not a
    // document with an empty payload.
    EXPECT_TRUE(broker_->exportGroupJson(QStringLiteral("Vantorel//Profiles")).isEmpty());
    EXPECT_TRUE(broker_->exportGroupJson(QStringLiteral("Nothing/here")).isEmpty());
    expectUnchanged();
    // Done last, since it destroys the store under the broker. An export then has to come back
    // empty instead of reaching for the store.
    store_.reset();
    EXPECT_TRUE(broker_->exportGroupJson(kProfileA).isEmpty());
}

TEST_P(SettingsJsonExchangeTest, AWidgetExportTypesTheValuesLabelsTheControlAndLeavesOrphansOut)
{
    const QVariantMap exported = documentValues(
        broker_->exportWidgetGroupJson(kProfileA, QString(), panel_.widgets(), panel_.options(), {}));
    // Of the eight stored keys four are left out: the unknown property, the released value, the
    // retired control and the version marker. The label is the control's present one and not the
    // stored "stale". The value and the check state come out as a number and a boolean, though an
    // INI file keeps both as text.
    EXPECT_EQ(exported, (QVariantMap{{kGainValue, 1.25},
                                     {kGainLabel, settingstest::kUndersteerGainLabel},
                                     {kCueChecked, true},
                                     {QStringLiteral("note/x"), QStringLiteral("kept")}}));
    EXPECT_TRUE(store_->fallbacksEnabled());

    // Under a sub-path: keys and rules relative to it, the rest left out.
    const SettingsExportRules rules{
        {kGainValue, [](const QVariant&) { return std::optional<QVariant>(2.0); }},
        {QStringLiteral("note/x"), [](const QVariant&) { return std::optional<QVariant>(QStringLiteral("ruled")); }}};
    // The rule for the gain is found by its key from the profile's root, FFB Settings included,
    // and turns 1.25 into 2.0. The exported keys start below the sub-path instead. note/x lies
    // outside it, so its rule adds nothing.
    const QVariantMap limited = documentValues(broker_->exportWidgetGroupJson(
        kProfileA, QStringLiteral("FFB Settings"), panel_.widgets(), panel_.options(), rules));
    EXPECT_EQ(limited, (QVariantMap{{QStringLiteral("understeerGainDoubleSpinBox/props/value"), 2.0},
                                    {QStringLiteral("understeerGainDoubleSpinBox/label"),
                                     settingstest::kUndersteerGainLabel},
                                    {QStringLiteral("understeerDecreaseCheckBox/props/checked"), true}}));

    // A malformed sub-path is treated like a malformed group: no bytes.
    EXPECT_TRUE(broker_->exportWidgetGroupJson(kProfileA, QStringLiteral("a//b"), panel_.widgets(), panel_.options(), {})
                    .isEmpty());
    expectUnchanged();
}

TEST_P(SettingsJsonExchangeTest, AnExportImportedIntoAnotherProfileDropsTheLabel)
{
    const QByteArray exported =
        broker_->exportWidgetGroupJson(kProfileA, QString(), panel_.widgets(), panel_.options(), {});
    ASSERT_TRUE(importProfile(QStringLiteral("C"), exported));
    // Four values were exported and three arrive. The label describes the control and is not a
    // setting, so the import drops it, and without a warning, as the empty log shows.
    EXPECT_EQ(group(QStringLiteral("Vantorel/Profiles/C")),
              (StoreMap{{kGainValue, QStringLiteral("1.25")},
                        {kCueChecked, QStringLiteral("true")},
                        {QStringLiteral("note/x"), QStringLiteral("kept")}}));
    EXPECT_TRUE(takeLogLines().empty());
}

// A document may still use a control's released key. Its value moves to the current key, 0.7 in
// the first case, but as soon as the document has a current value for the same control, 1.1 in the
// second, the released one is dropped. Labels disappear in both.
TEST_P(SettingsJsonExchangeTest, AProfileImportMovesReleasedValuesUnlessCurrentOnesCome)
{
    struct Case
    {
        const char* name;
        QByteArray payload;
        StoreMap stored;
    };
    const std::vector<Case> cases{
        {"released only",
         R"({"under_oversteer":{"understeer_strength":{"props":{"value":0.7},"label":"old"}}})",
         {{kGainValue, QStringLiteral("0.7")}}},
        {"released and current",
         R"({"under_oversteer":{"understeer_strength":{"props":{"value":0.7}}},)"
         R"("FFB Settings":{"understeerGainDoubleSpinBox":{"props":{"value":1.1},"label":"Old name"}}})",
         {{kGainValue, QStringLiteral("1.1")}}},
    };
    // Both cases import into C. Each replaces the profile, so the second leaves nothing of the
    // first behind.
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(importProfile(QStringLiteral("C"), document(test.payload)));
        EXPECT_EQ(group(QStringLiteral("Vantorel/Profiles/C")), test.stored);
    }

    // Extra values outside the profile land in the same commit.
    ASSERT_TRUE(importProfile(QStringLiteral("D"),
                              document(R"({"under_oversteer":{"understeer_strength":{"props":{"value":0.2}}}})"),
                              RestoreMode::Replace, {{QStringLiteral("Runtime/BundledProfileHashes/D"), "abc"}}));
    // The profile's values are stored below the profile, while the extra value keeps its full key
    // and lands under Runtime.
    EXPECT_EQ(group(QStringLiteral("Vantorel/Profiles/D")), (StoreMap{{kGainValue, QStringLiteral("0.2")}}));
    EXPECT_EQ(group(QStringLiteral("Runtime/BundledProfileHashes")), (StoreMap{{QStringLiteral("D"), "abc"}}));
}

TEST_P(SettingsJsonExchangeTest, ProfileImportsThatAreRefusedWriteNothing)
{
    // A document that is fine in itself, so the rows using it are refused for their name or their
    // extra value alone.
    const QByteArray gain = document(R"({"FFB Settings":{"understeerGainDoubleSpinBox":{"props":{"value":0.3}}}})");
    // One refused import. The rows with a bad payload have no extra values, and the rows with a
    // bad name or extra value use the good document.
    struct Case
    {
        const char* name;
        QString profile;
        QByteArray bytes;
        QVariantMap extraValues;
    };
    const std::vector<Case> cases{
        {"a widget's key in other letter case", QStringLiteral("A"),
         document(R"({"ffb settings":{"understeerGainDoubleSpinBox":{"props":{"value":0.3}}}})"), {}},
        {"a props part in other letter case", QStringLiteral("A"),
         document(R"({"FFB Settings":{"understeerGainDoubleSpinBox":{"PROPS":{"value":0.3}}}})"), {}},
        {"a released key in other letter case", QStringLiteral("A"),
         document(R"({"Under_Oversteer":{"understeer_strength":{"props":{"value":0.3}}}})"), {}},
        {"nothing but a label", QStringLiteral("A"),
         document(R"({"FFB Settings":{"understeerGainDoubleSpinBox":{"label":"x"}}})"), {}},
        {"a wrong digest", QStringLiteral("A"),
         R"({"version":1,"hashAlg":"sha256","contentHash":"00","payload":{"note":{"x":"y"}}})", {}},
        {"a path as the name", QStringLiteral("A/note"), gain, {}},
        {"an extra key inside the profile", QStringLiteral("A"), gain, {{kProfileA + QStringLiteral("/x"), 1}}},
        {"an extra key nesting with a reserved group", QStringLiteral("A"), gain,
         {{QStringLiteral("InstallationReporting/sent"), 2}}},
        {"an extra key in a reserved group's other letter case", QStringLiteral("A"), gain,
         {{QStringLiteral("installationreporting"), 2}}},
        {"an extra key that is no key path", QStringLiteral("A"), gain, {{QStringLiteral("Runtime//x"), 2}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Replace is the mode that would do the most damage if a check came too late. As the store
        // is compared after each row, every row also starts from the untouched seed.
        EXPECT_FALSE(importProfile(test.profile, test.bytes, RestoreMode::Replace, test.extraValues));
        expectUnchanged();
    }
    // Without its widgets a profile import is no widget snapshot.
    EXPECT_FALSE(broker_->importProfileJson(QStringLiteral("A"), gain, {}, panel_.options(), RestoreMode::Replace, {}));
    expectUnchanged();
    // Takes the refusals' log lines away unread; this test does not check their wording.
    takeLogLines();
}

// In a merge the stored value wins over the imported one and only absent keys are added. So the
// gain stays 1.25 instead of 0.3, note/x stays "kept", and note/y is new.
TEST_P(SettingsJsonExchangeTest, MergeKeepsStoredValues)
{
    ASSERT_TRUE(importProfile(QStringLiteral("A"),
                              document(R"({"FFB Settings":{"understeerGainDoubleSpinBox":{"props":{"value":0.3}}},)"
                                       R"("note":{"x":"new","y":"added"}})"),
                              RestoreMode::Merge));
    const StoreMap profile = group(kProfileA);
    EXPECT_EQ(profile.value(kGainValue), QStringLiteral("1.25"));
    EXPECT_EQ(profile.value(QStringLiteral("note/x")), QStringLiteral("kept"));
    EXPECT_EQ(profile.value(QStringLiteral("note/y")), QStringLiteral("added"));

    // The rule is the same for a plain group outside the profiles: the stored true beats the
    // imported false, AdvancedPanels is added, and LastProfile, which the import does not name,
    // stays.
    ASSERT_TRUE(broker_->importGroupValues(QStringLiteral("Runtime"),
                                           {{QStringLiteral("TrayCloseNoticeShown"), false},
                                            {QStringLiteral("AdvancedPanels"), true}},
                                           RestoreMode::Merge, Intent::PlainValues));
    EXPECT_EQ(group(QStringLiteral("Runtime")), (StoreMap{{QStringLiteral("AdvancedPanels"), QStringLiteral("true")},
                                                          {QStringLiteral("LastProfile"), QStringLiteral("A")},
                                                          {QStringLiteral("TrayCloseNoticeShown"),
                                                           QStringLiteral("true")}}));
}

// The intent says what the values claim to be. A widget snapshot aimed at a profile needs the
// widgets to check it against, while plain values must come without any.
TEST_P(SettingsJsonExchangeTest, ValueImportsFollowTheIntentRules)
{
    const QVariantMap values{{QStringLiteral("note/x"), QStringLiteral("plain")}};
    // No widgets come along, so a widget snapshot may not touch a profile.
    EXPECT_FALSE(broker_->importGroupValues(kProfileA, values, RestoreMode::Replace, Intent::WidgetSnapshot));
    expectUnchanged();

    // Outside the profiles a widget snapshot is accepted without widgets.
    EXPECT_TRUE(broker_->importGroupValues(QStringLiteral("Imported"), values, RestoreMode::Replace,
                                           Intent::WidgetSnapshot));
    // Plain values may replace a profile, and Replace means all of it: of the eight seeded keys
    // none but note/x is left, with its new text.
    ASSERT_TRUE(broker_->importGroupValues(kProfileA, values, RestoreMode::Replace, Intent::PlainValues));
    EXPECT_EQ(group(kProfileA), (StoreMap{{QStringLiteral("note/x"), QStringLiteral("plain")}}));
    EXPECT_EQ(group(QStringLiteral("Imported")), (StoreMap{{QStringLiteral("note/x"), QStringLiteral("plain")}}));

    // Plain values may not come with widgets.
    EXPECT_FALSE(broker_->importSubtreeValues(QStringLiteral("Imported"), QString(), values, RestoreMode::Replace, {},
                                              panel_.widgets(), panel_.options(), Intent::PlainValues, {}));
}

// This entry point takes the bare payload object, without the document around it, so it has to
// check keys and values itself.
TEST_P(SettingsJsonExchangeTest, GroupJsonImportsCheckThePayload)
{
    const auto payload = [](const QByteArray& json) { return QJsonDocument::fromJson(json).object(); };
    // A key part that starts with a space is refused, and so are a null value and a target path
    // with an empty part in the next two calls.
    EXPECT_FALSE(broker_->importGroupJson(QStringLiteral("Imported"), payload(R"({" a":1})"), RestoreMode::Replace,
                                          Intent::PlainValues));
    EXPECT_FALSE(broker_->importGroupJson(QStringLiteral("Imported"), payload(R"({"a":{"b":null}})"),
                                          RestoreMode::Replace, Intent::PlainValues));
    EXPECT_FALSE(broker_->importGroupJson(QStringLiteral("Imported//x"), payload(R"({"a":1})"), RestoreMode::Replace,
                                          Intent::PlainValues));
    expectUnchanged();

    // Nested objects become key paths, but a list stays one value under its key: a/b holds both
    // items, which the store map shows as [1,x].
    ASSERT_TRUE(broker_->importGroupJson(QStringLiteral("Imported"), payload(R"({"a":{"b":[1,"x"]},"c":true})"),
                                         RestoreMode::Replace, Intent::PlainValues));
    EXPECT_EQ(group(QStringLiteral("Imported")),
              (StoreMap{{QStringLiteral("a/b"), QStringLiteral("[1,x]")}, {QStringLiteral("c"), QStringLiteral("true")}}));
}

// An import reports only what the store gives back after a restart. An empty list (which the
// store keeps as "@Invalid()", read back as nothing) or a string with a lone surrogate (which comes
// back as U+FFFD) refuses the import as a whole; ordinary values all come back, in both views.
TEST_P(SettingsJsonExchangeTest, AnImportOfValuesTheStoreCannotGiveBackIsRefused)
{
    // Checks that the literal is valid JSON. A typing mistake would otherwise give an empty
    // object, and a refusal could then come from that instead of from the value under test.
    const auto payload = [](const QByteArray& json) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
        return object;
    };
    const struct
    {
        const char* name;
        const char* json;
    } refused[] = {
        {"an empty list", R"({"kept":1,"list":[]})"},
        {"a lone high surrogate", R"({"kept":1,"text":"a\ud800b"})"},
        {"a lone low surrogate in a list", R"({"kept":1,"texts":["x","\udc00"]})"},
    };
    // Each text also carries "kept":1, which the store could hold. It must not be written either,
    // since one bad value refuses the whole import, for a plain group and for a profile alike.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(broker_->importGroupJson(QStringLiteral("Imported"), payload(c.json), RestoreMode::Replace,
                                              Intent::PlainValues));
        EXPECT_FALSE(importProfile(QStringLiteral("A"), document(c.json)));
        expectUnchanged();
    }

    // Six values close to the refused ones but storable: a list with one item, a list whose only
    // item is an empty list, an empty string, and a proper surrogate pair, which is the single
    // character U+1F600.
    const QJsonObject ordinary = payload(
        R"({"number":1.5,"list":[1,"x"],"single":["y"],"nested":[[]],"text":"\u00fcber \ud83d\ude00","empty":""})");
    ASSERT_TRUE(broker_->importGroupJson(QStringLiteral("Imported"), ordinary, RestoreMode::Replace, Intent::PlainValues));
    const StoreMap imported = group(QStringLiteral("Imported"));
    // Compares the number of keys in the store with the number handed in, so a value that vanished
    // without a message would show up here.
    EXPECT_EQ(imported.size(), flattenSettingsJson(ordinary).size()) << "every value reported imported is kept";
    EXPECT_EQ(imported.value(QStringLiteral("text")), QStringLiteral("\u00fcber \U0001F600"));
}

// Explicit keys narrow a replace to the named controls: everything below those keys is removed,
// the new values go in, and the rest of the profile is not touched.
TEST_P(SettingsJsonExchangeTest, ExplicitKeysReplaceWholeControlsOnly)
{
    const QStringList gainOnly{kGain};
    const QVariantMap gainValues{{kGainValue, 0.9}};
    const SettingsOptions options = panel_.options();
    const std::vector<QWidget*> widgets = panel_.widgets();
    // The arguments of one importSubtreeValues call, apart from the widgets and options, which are
    // the same for all rows.
    struct Case
    {
        const char* name;
        QString group;
        QString subPath;
        QVariantMap values;
        RestoreMode mode;
        Intent intent;
        QStringList explicitKeys;
        QVariantMap extraValues;
    };
    // Each row departs in one respect from the call that succeeds further down, so a refusal can
    // be traced to that point. The row without a group still names the same profile, but through
    // the sub-path.
    const std::vector<Case> refusals{
        {"a merge", kProfileA, {}, gainValues, RestoreMode::Merge, Intent::WidgetSnapshot, gainOnly, {}},
        {"plain values", kProfileA, {}, gainValues, RestoreMode::Replace, Intent::PlainValues, gainOnly, {}},
        {"a sub-path", kProfileA, QStringLiteral("FFB Settings"), gainValues, RestoreMode::Replace,
         Intent::WidgetSnapshot, gainOnly, {}},
        {"no group", {}, QStringLiteral("Vantorel/Profiles/A"), gainValues, RestoreMode::Replace,
         Intent::WidgetSnapshot, gainOnly, {}},
        {"no values", kProfileA, {}, {}, RestoreMode::Replace, Intent::WidgetSnapshot, gainOnly, {}},
        {"a value outside the keys", kProfileA, {}, {{QStringLiteral("note/x"), 1}}, RestoreMode::Replace,
         Intent::WidgetSnapshot, gainOnly, {}},
        {"an extra value inside the keys", kProfileA, {}, gainValues, RestoreMode::Replace, Intent::WidgetSnapshot,
         gainOnly, {{kGain + QStringLiteral("/props/other"), 1}}},
        {"a key no widget carries", kProfileA, {}, gainValues, RestoreMode::Replace, Intent::WidgetSnapshot,
         {QStringLiteral("FFB Settings/nothing")}, {}},
        {"keys that nest", kProfileA, {}, gainValues, RestoreMode::Replace, Intent::WidgetSnapshot,
         {kGain, QStringLiteral("FFB Settings")}, {}},
    };
    for (const Case& test : refusals) {
        SCOPED_TRACE(test.name);
        EXPECT_FALSE(broker_->importSubtreeValues(test.group, test.subPath, test.values, test.mode, test.extraValues,
                                                  widgets, options, test.intent, test.explicitKeys));
        expectUnchanged();
    }

    // The control's old keys go with it (its stale label and unknown property), the rest stays.
    ASSERT_TRUE(broker_->importSubtreeValues(kProfileA, QString(), gainValues, RestoreMode::Replace, {}, widgets,
                                             options, Intent::WidgetSnapshot, gainOnly));
    // Starts from the whole store as it was and makes three changes: the gain goes from 1.25 to
    // 0.9, and its label and unknown property go. The released value, the retired control and the
    // version marker remain, so this form prunes nothing outside the named control.
    StoreMap expected = before_.cached;
    expected.insert(kProfileA + QLatin1Char('/') + kGainValue, QStringLiteral("0.9"));
    expected.remove(kProfileA + QLatin1Char('/') + kGainLabel);
    expected.remove(kProfileA + QLatin1Char('/') + kGain + QStringLiteral("/props/bogus"));
    // Compares the whole store and not only the profile, so a stray write elsewhere would be
    // noticed.
    settingstest::expectBothViews(sandbox_, expected);
}

// A copy reads the source without the fallback files, as an export does, so the organisation's and
// the system's values must not turn into the user's own in the new profile.
TEST_P(SettingsJsonExchangeTest, CopyGroupCopiesTheUsersValuesOnly)
{
    ASSERT_TRUE(broker_->copyGroup(QStringLiteral("Vantorel/Profiles/D"), kProfileA, Intent::PlainValues));
    StoreMap expected;
    for (auto it = before_.cached.cbegin(); it != before_.cached.cend(); ++it) {
        // The slash keeps out a profile whose name merely begins with A, and the + 1 cuts that
        // slash off, leaving keys relative to the profile.
        if (it.key().startsWith(kProfileA + QLatin1Char('/')))
            expected.insert(it.key().mid(kProfileA.size() + 1), it.value());
    }
    // Every value but the version marker, which the import's pruning removes wherever it is.
    expected.remove(QStringLiteral("_broker_version"));
    EXPECT_EQ(group(QStringLiteral("Vantorel/Profiles/D")), expected);
    EXPECT_TRUE(store_->fallbacksEnabled());
    // The store has changed by now, so the refusals below are compared with this state and not
    // with the seed.
    const StoreViews copied = settingstest::storeViews(sandbox_);

    // Refused in turn: a widget snapshot into a profile without widgets, a source without values,
    // a target ending in a slash, and a source beginning with one.
    EXPECT_FALSE(broker_->copyGroup(QStringLiteral("Vantorel/Profiles/E"), kProfileA, Intent::WidgetSnapshot));
    EXPECT_FALSE(broker_->copyGroup(QStringLiteral("Copy"), QStringLiteral("Nothing/here"), Intent::PlainValues));
    EXPECT_FALSE(broker_->copyGroup(QStringLiteral("Copy/"), kProfileA, Intent::PlainValues));
    EXPECT_FALSE(broker_->copyGroup(QStringLiteral("Copy"), QStringLiteral("/Runtime"), Intent::PlainValues));
    // While a group is open QSettings puts its name before each key, so full keys would end up in
    // the wrong place. The copy is refused instead, and the group is closed again before the
    // comparison.
    store_->beginGroup(QStringLiteral("Runtime"));
    EXPECT_FALSE(broker_->copyGroup(QStringLiteral("Copy"), kProfileA, Intent::PlainValues));
    store_->endGroup();
    settingstest::expectSameViews(settingstest::storeViews(sandbox_), copied);
}

TEST_P(SettingsJsonExchangeTest, AFailedImportRollsBackAndAReplaceAsksTheDiscardHook)
{
    // Returning true makes the commit count as failed, whichever group it is for.
    broker_->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    // Empties the log first, so that the check for one failure warning sees only what the next
    // import logs.
    takeLogLines();
    EXPECT_FALSE(broker_->importGroupValues(QStringLiteral("Runtime"), {{QStringLiteral("LastProfile"), "B"}},
                                            RestoreMode::Replace, Intent::PlainValues));
    expectUnchanged();
    // The warning names the group whose commit failed. For the whole-store commit below the name
    // is empty, because that commit is not tied to one group.
    expectOneFailureWarning(QStringLiteral("Runtime"));
    // A whole-store commit, for the extra value beside the profile.
    EXPECT_FALSE(importProfile(QStringLiteral("A"), document(R"({"note":{"x":"new"}})"), RestoreMode::Replace,
                               {{QStringLiteral("Runtime/BundledProfileHashes/A"), "abc"}}));
    expectUnchanged();
    expectOneFailureWarning(QString());
    // An empty function takes the injector away, so the refusal that follows comes from the
    // discard hook alone.
    broker_->setSyncFailureInjectorForTesting({});

    QStringList asked;
    // Called with the profile and sub-path about to be replaced. It refuses for A and lets B go on
    // as backed up, which covers both answers.
    broker_->setProfileDiscardHandler([&asked](const QString& name, const QString& subPath) {
        asked.append(name + QLatin1Char('|') + subPath);
        return name == QStringLiteral("A") ? SettingsBroker::ProfileDiscard::Refuse
                                           : SettingsBroker::ProfileDiscard::ProceedBackedUp;
    });
    QSignalSpy backedUp(broker_.get(), &SettingsBroker::backedUpProfileChanged);
    EXPECT_FALSE(importProfile(QStringLiteral("A"), document(R"({"note":{"x":"new"}})")));
    expectUnchanged();
    ASSERT_TRUE(importProfile(QStringLiteral("B"), document(R"({"note":{"x":"new"}})")));
    // Each replace asks once, and the sub-path is empty because the whole profile is replaced.
    // Only B is announced as backed up: the refused A was not written.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("A|"), QStringLiteral("B|")}));
    ASSERT_EQ(backedUp.count(), 1);
    EXPECT_EQ(backedUp.at(0).at(0).toString(), QStringLiteral("B"));
    // A merge discards nothing, so the hook is not asked.
    asked.clear();
    EXPECT_TRUE(importProfile(QStringLiteral("B"), document(R"({"note":{"y":"more"}})"), RestoreMode::Merge));
    EXPECT_TRUE(asked.isEmpty());
}

// Covers commitImports: one shared commit where possible, a retry one by one when that fails, and
// a result for each import in the order given.
TEST_P(SettingsJsonExchangeTest, PreparedProfileImportsGoInOneCommitAndAloneWhenItFails)
{
    int commits = 0;
    QList<int> failing;
    // Counts the commits from 1 and fails those whose number is in the list. Resetting the counter
    // before a call lets a test choose exactly which attempt fails.
    broker_->setSyncFailureInjectorForTesting([&](const QString&) { return failing.contains(++commits); });
    // Prepares a replace of one profile with a single note, plus an extra value under Runtime.
    // That value lies outside the profile, so these imports need a whole-store commit, the kind
    // that can be shared.
    const auto prepare = [this](const QString& name, const QByteArray& x) {
        std::optional<SettingsBroker::PreparedImport> prepared = broker_->prepareProfileJsonImport(
            name, document(R"({"note":{"x":")" + x + R"("}})"), panel_.widgets(), panel_.options(),
            RestoreMode::Replace, {{QStringLiteral("Runtime/BundledProfileHashes/") + name, x}});
        EXPECT_TRUE(prepared.has_value()) << name.toStdString();
        return prepared.value_or(SettingsBroker::PreparedImport{});
    };
    // Preparing checks as the import does, and writes nothing.
    EXPECT_FALSE(broker_->prepareProfileJsonImport(QStringLiteral("A/note"), document(R"({"note":{"x":"y"}})"),
                                                   panel_.widgets(), panel_.options(), RestoreMode::Replace, {}));
    // These prepared imports are committed several times below; committing does not use them up.
    const QList<SettingsBroker::PreparedImport> imports{prepare(QStringLiteral("C"), "c"),
                                                        prepare(QStringLiteral("D"), "d"),
                                                        prepare(QStringLiteral("E"), "e")};
    expectUnchanged();

    // Three profiles and their three extra values go out in one commit, so the injector is called
    // once.
    EXPECT_EQ(broker_->commitImports(imports), (QList<bool>{true, true, true}));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(group(QStringLiteral("Vantorel/Profiles/D")), (StoreMap{{QStringLiteral("note/x"), QStringLiteral("d")}}));
    EXPECT_EQ(group(QStringLiteral("Runtime/BundledProfileHashes")),
              (StoreMap{{QStringLiteral("C"), QStringLiteral("c")},
                        {QStringLiteral("D"), QStringLiteral("d")},
                        {QStringLiteral("E"), QStringLiteral("e")}}));
    EXPECT_TRUE(takeLogLines().empty());

    // The shared commit fails, then D alone: C and E are written all the same.
    ASSERT_TRUE(broker_->removeProfile(QStringLiteral("C"), {}, {}));
    ASSERT_TRUE(broker_->removeProfile(QStringLiteral("D"), {}, {}));
    ASSERT_TRUE(broker_->removeProfile(QStringLiteral("E"), {}, {}));
    ASSERT_TRUE(broker_->removeValue(QStringLiteral("Runtime"), QStringLiteral("BundledProfileHashes")));
    commits = 0;
    // Attempt 1 is the shared commit and fails. Then come the single ones: 2 for C, 3 for D, which
    // fails, and 4 for E. That gives four commits and the results true, false, true.
    failing = {1, 3};
    EXPECT_EQ(broker_->commitImports(imports), (QList<bool>{true, false, true}));
    EXPECT_EQ(commits, 4);
    EXPECT_EQ(broker_->profileNames(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                                                    QStringLiteral("E")}));
    // D's extra value is missing along with its profile, so a failed import rolls back both parts.
    EXPECT_EQ(group(QStringLiteral("Runtime/BundledProfileHashes")).keys(),
              (QStringList{QStringLiteral("C"), QStringLiteral("E")}));
    // One warning for each failed attempt, 1 and 3.
    EXPECT_EQ(testsupport::countLines(takeLogLines(), kLogWarning, "Failed to write settings for group "), 2);

    // Profiles that nest, or a commit the group form needs, go one by one.
    commits = 0;
    failing.clear();
    // F and f differ only in letter case, and this counts as nesting, so the two are kept out of a
    // shared commit.
    EXPECT_EQ(broker_->commitImports({prepare(QStringLiteral("F"), "f"), prepare(QStringLiteral("f"), "g")}),
              (QList<bool>{true, true}));
    EXPECT_EQ(commits, 2);
    // Without an extra value this import touches only its own profile and is committed as a group,
    // so it cannot join the whole-store commit that H needs. The result is two commits.
    const std::optional<SettingsBroker::PreparedImport> inGroup = broker_->prepareProfileJsonImport(
        QStringLiteral("G"), document(R"({"note":{"x":"g"}})"), panel_.widgets(), panel_.options(),
        RestoreMode::Replace, {});
    ASSERT_TRUE(inGroup.has_value());
    commits = 0;
    EXPECT_EQ(broker_->commitImports({*inGroup, prepare(QStringLiteral("H"), "h")}), (QList<bool>{true, true}));
    EXPECT_EQ(commits, 2);
    broker_->setSyncFailureInjectorForTesting({});

    // The discard hook is asked about each profile; one refusal holds back only that one.
    ASSERT_EQ(broker_->commitImports({imports.at(1)}), QList<bool>{true});
    QStringList asked;
    broker_->setProfileDiscardHandler([&asked](const QString& name, const QString&) {
        asked.append(name);
        return name == QStringLiteral("D") ? SettingsBroker::ProfileDiscard::Refuse
                                           : SettingsBroker::ProfileDiscard::ProceedBackedUp;
    });
    QSignalSpy backedUp(broker_.get(), &SettingsBroker::backedUpProfileChanged);
    EXPECT_EQ(broker_->commitImports(imports), (QList<bool>{true, false, true}));
    // C is asked about twice but announced once, since the signal belongs to the import that was
    // written and not to the question. The refused D is not announced.
    ASSERT_EQ(backedUp.count(), 2);
    EXPECT_EQ(backedUp.at(0).at(0).toString(), QStringLiteral("C"));
    EXPECT_EQ(backedUp.at(1).at(0).toString(), QStringLiteral("E"));
    // The first C and D belong to the shared attempt, which ends at D's refusal before E is
    // reached. The single attempts then ask about C, D and E in turn.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("C"), QStringLiteral("D"),
                                  QStringLiteral("E")}));
    takeLogLines();
}

// Runs each test above twice, once for each way of opening the store, because values held in
// memory and values read back from a file can differ in type.
INSTANTIATE_TEST_SUITE_P(StoreOpenings, SettingsJsonExchangeTest,
                         ::testing::Values(settingstest::StoreOpening::Fresh, settingstest::StoreOpening::Reopened),
                         settingstest::storeOpeningName);

// Tests what happens to a payload before it reaches the store: flattening, dropping labels and
// moving released keys. The keys in the payload are relative to the sub-path, which has to be
// taken into account when they are matched with widgets.
TEST(SettingsJsonPayloadForWidgets, KeysUnderASubPathAndReleasedKeysMovedOnce)
{
    ReleasedControlsPanel panel;
    const SettingsOptions options = panel.options();
    const auto payload = [](const QByteArray& json) { return QJsonDocument::fromJson(json).object(); };
    // A payload, the sub-path its keys start from, and the flat values expected from it. An empty
    // map is the expected result for a refused payload.
    struct Case
    {
        const char* name;
        QByteArray payload;
        QString subPath;
        QVariantMap values;
    };
    const std::vector<Case> cases{
        {"a label under the sub-path is dropped",
         R"({"understeerGainDoubleSpinBox":{"props":{"value":1},"label":"x"},"other":{"label":"y"}})",
         QStringLiteral("FFB Settings"),
         {{QStringLiteral("understeerGainDoubleSpinBox/props/value"), 1}, {QStringLiteral("other/label"), "y"}}},
        {"a widget's key in other letter case under the sub-path",
         R"({"UndersteerGainDoubleSpinBox":{"props":{"value":1}},"other":{"x":1}})",
         QStringLiteral("FFB Settings"),
         {}},
        {"released values move under the current key",
         R"({"under_oversteer":{"understeer_strength":{"props":{"value":0.7}},"oversteer_strength":{"props":{"value":0.4}}}})",
         QString(),
         {{kGainValue, 0.7}, {settingstest::kOversteerGainKey + QStringLiteral("/props/value"), 0.4}}},
        {"a sub-path that holds no released prefix moves nothing",
         R"({"understeer_strength":{"props":{"value":0.7}}})",
         QStringLiteral("under_oversteer"),
         {{QStringLiteral("understeer_strength/props/value"), 0.7}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A label is dropped only where a widget has the key, so other/label stays. A widget's key
        // in other letter case empties the whole result, other/x included. With under_oversteer as
        // the sub-path, understeer_strength keeps its key and its 0.7.
        EXPECT_EQ(jsonPayloadForWidgets(payload(test.payload), test.subPath, panel.widgets(), options), test.values);
    }

    // Case-sensitive: a released prefix in other letter case is not moved (an import refuses it).
    const QVariantMap otherCase{{QStringLiteral("UNDER_OVERSTEER/understeer_strength/props/value"), 0.7}};
    // Called directly, the remapping hands the values back unchanged; refusing them is left to the
    // import.
    EXPECT_EQ(remapReleasedImportKeys(otherCase, QString(), options), otherCase);
    // A current value anywhere under the control keeps every released value of it out.
    EXPECT_EQ(remapReleasedImportKeys({{kExchangedUndersteerReleasedValue, 0.7}, {kGain + QStringLiteral("/props/x"), 1}},
                                      QString(), options),
              (QVariantMap{{kGain + QStringLiteral("/props/x"), 1}}));
}

} // namespace
