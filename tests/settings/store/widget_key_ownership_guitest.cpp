/*
 * Checks which stored keys belong to a live widget and which are left over. orphanedWidgetKeys()
 * gets candidate keys, the widgets, the options and the keys the group holds itself, and returns
 * the left-over ones in the order given; other tests cover the respelling of keys that differ only
 * in case and the conversion of stored text to a widget's type. The parameterised tests at the end
 * run the same rules through the broker over a real store, which they seed before they call
 * openBroker().
 */
#include "settings/store/widget_key_ownership.h"

#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"
#include "settings/store/widget_settings_keys.h"

#include "every_widget_panel_fixture.h"
#include "settings_store_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using settingstest::EveryWidgetPanel;
using settingstest::InheritedStateWidget;
using settingstest::SettingsStoreSandbox;
using settingstest::StatefulWidget;
using settingstest::StoreOpening;
using settingstest::UserPropertyWidget;

// A root widget whose children's keys are "{root}/{child}".
template <typename T>
T* child(QWidget& root, const char* name)
{
    auto* widget = new T(&root);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The settings.root mark is where key paths begin: a spin box named gain inside the root Panel
// gets the key Panel/gain.
QWidget* makeRoot(QWidget& root, const char* name)
{
    root.setObjectName(QLatin1String(name));
    root.setProperty("settings.root", true);
    return &root;
}

TEST(WidgetKeyOwnership, KeysUnderAWidgetKeyAreLiveOnlyForWhatTheWidgetStores)
{
    QWidget root;
    makeRoot(root, "Panel");
    auto* gain = child<QSpinBox>(root, "gain");
    const QStringList candidates{QStringLiteral("Panel/gain/value"), QStringLiteral("Panel/gain/user"),
                                 QStringLiteral("Panel/gain/props/value"), QStringLiteral("Panel/gain"),
                                 QStringLiteral("Panel/gain/x/y"), QStringLiteral("Panel/gain/props"),
                                 QStringLiteral("Panel/gain/props/objectName"),
                                 QStringLiteral("Panel/gain/props/objectName/deeper"),
                                 QStringLiteral("Panel/gain/x/props"), QStringLiteral("Panel/gain/x/Props"),
                                 QStringLiteral("Panel/gain/Value")};
    // Of what lies under Panel/gain, value and props/objectName are entries the spin box stores
    // now, and x/y is left alone because no props segment is in it. The rest is left over,
    // including the bare Panel/gain, a bare props and a key below a property. Under a widget's key
    // props is matched exactly: x/props is reported, x/Props is not.
    EXPECT_EQ(orphanedWidgetKeys(candidates, {gain}, SettingsOptions(), {}),
              (QStringList{QStringLiteral("Panel/gain/user"), QStringLiteral("Panel/gain/props/value"),
                           QStringLiteral("Panel/gain"), QStringLiteral("Panel/gain/props"),
                           QStringLiteral("Panel/gain/props/objectName/deeper"),
                           QStringLiteral("Panel/gain/x/props"), QStringLiteral("Panel/gain/Value")}))
        << "value is no extra property; objectName is; Value is not value";

    SettingsOptions noExtras;
    noExtras.persistExtraProperties = false;
    EXPECT_EQ(orphanedWidgetKeys({QStringLiteral("Panel/gain/props/objectName")}, {gain}, noExtras, {}),
              QStringList{QStringLiteral("Panel/gain/props/objectName")});
    EXPECT_TRUE(orphanedWidgetKeys(candidates, {}, SettingsOptions(), {}).isEmpty()) << "no widgets, no owners";
}

TEST(WidgetKeyOwnership, KeysOfNoWidgetAreOrphanedOnlyAsPropsUnderASectionTheWidgetsUse)
{
    QWidget root;
    makeRoot(root, "Panel");
    auto* gain = child<QSpinBox>(root, "gain");
    const QStringList candidates{QStringLiteral("Other/props/x"), QStringLiteral("Other/x"),
                                 QStringLiteral("panel/old/PROPS/x"), QStringLiteral("Panel/old/value")};
    // No widget has a key under Other, so nothing there is touched yet. Panel is in use, and
    // panel/old/PROPS/x counts because both the section and props are compared without regard to
    // case here. Panel/old/value has no props segment and stays.
    EXPECT_EQ(orphanedWidgetKeys(candidates, {gain}, SettingsOptions(), {}),
              QStringList{QStringLiteral("panel/old/PROPS/x")});

    QWidget other;
    makeRoot(other, "OTHER");
    auto* level = child<QSpinBox>(other, "level");
    EXPECT_EQ(orphanedWidgetKeys(candidates, {gain, level}, SettingsOptions(), {}),
              (QStringList{QStringLiteral("Other/props/x"), QStringLiteral("panel/old/PROPS/x")}));
}

TEST(WidgetKeyOwnership, StateIsLiveOnlyForAClassThatDeclaresSaveStateItself)
{
    QWidget root;
    makeRoot(root, "Panel");
    auto* own = child<StatefulWidget>(root, "own");
    auto* inherited = child<InheritedStateWidget>(root, "inherited");
    const QStringList candidates{QStringLiteral("Panel/own/state"), QStringLiteral("Panel/inherited/state")};
    EXPECT_EQ(orphanedWidgetKeys(candidates, {own, inherited}, SettingsOptions(), {}),
              QStringList{QStringLiteral("Panel/inherited/state")});

    // With state switched off, even the class that declares saveState() itself no longer owns its
    // state key.
    SettingsOptions noState;
    noState.persistState = false;
    EXPECT_EQ(orphanedWidgetKeys(candidates, {own, inherited}, noState, {}), candidates);
}

TEST(WidgetKeyOwnership, ComboBoxKeepsOnlyTheStateKeyARestoreWouldRead)
{
    QWidget root;
    makeRoot(root, "Panel");
    auto* box = child<QComboBox>(root, "track");
    const QStringList stored{QStringLiteral("Panel/track/currentIndex"), QStringLiteral("Panel/track/currentText")};
    // The last argument names the keys the group holds itself. Here it holds both, the text takes
    // precedence and the index is left over.
    EXPECT_EQ(orphanedWidgetKeys(stored, {box}, SettingsOptions(), stored),
              QStringList{QStringLiteral("Panel/track/currentIndex")});

    // Stored in the group itself, the index wins over a text seen only through a fallback.
    EXPECT_EQ(orphanedWidgetKeys(stored, {box}, SettingsOptions(), {QStringLiteral("panel/TRACK/currentindex")}),
              QStringList{QStringLiteral("Panel/track/currentText")});

    auto* searchable = child<SearchableComboBox>(root, "car");
    searchable->dataMode = 1;
    const QStringList searchableKeys{QStringLiteral("Panel/car/currentIndex"),
                                     QStringLiteral("Panel/car/currentData")};
    EXPECT_EQ(orphanedWidgetKeys(searchableKeys, {searchable}, SettingsOptions(), searchableKeys),
              QStringList{QStringLiteral("Panel/car/currentIndex")})
        << "a searchable box in data mode owns only currentData";
}

TEST(WidgetKeyOwnership, VersionMarkerAndPrefixKeysAreAlwaysOrphaned)
{
    QWidget root;
    makeRoot(root, "Panel");
    auto* gain = child<QSpinBox>(root, "gain");
    SettingsOptions options;
    options.globalKeyPrefixes = {QStringLiteral("FFB Settings/Global/Port")};
    options.releasedGroups = {{QStringLiteral("Eq"), QStringLiteral("FFB Settings/eq")}};
    const QStringList candidates{QStringLiteral("_broker_version"),     QStringLiteral("_Broker_Version"),
                                 QStringLiteral("ffb settings/GLOBAL/port"), QStringLiteral("FFB Settings/Global/Port/x"),
                                 QStringLiteral("FFB Settings/Global/Portable"), QStringLiteral("eq/Bands/Gain"),
                                 QStringLiteral("Equaliser")};
    // None of these keys lies under the widget, so only the options and the version marker decide.
    // Prefixes are compared without case but by whole segments: Port covers Port/x and not
    // Portable, and Eq covers eq/Bands/Gain and not Equaliser. The version marker must be spelled
    // exactly, so _Broker_Version stays.
    EXPECT_EQ(orphanedWidgetKeys(candidates, {gain}, options, {}),
              (QStringList{QStringLiteral("_broker_version"), QStringLiteral("ffb settings/GLOBAL/port"),
                           QStringLiteral("FFB Settings/Global/Port/x"), QStringLiteral("eq/Bands/Gain")}));
}

TEST(WidgetKeyOwnership, ExplicitKeysAreRespelledOnTheWidgetsCanonicalKeys)
{
    QSpinBox gain;
    gain.setObjectName(QStringLiteral("gain"));
    gain.setProperty("settings.key", QStringLiteral("Gain"));
    const SettingsOptions options;
    // Matching ignores case, and what matched takes the widget's spelling: gain becomes Gain,
    // OBJECTNAME becomes objectName, and props is lower case wherever it stands as a segment. A
    // name that the widget does not have, such as Unknown or Other, keeps its letters.
    const struct
    {
        const char* key;
        const char* canonical;
    } cases[] = {
        {"gain/PROPS/Value", "Gain/props/value"},
        {"GAIN/props/props/OBJECTNAME", "Gain/props/props/objectName"},
        {"gain/props/STATE", "Gain/props/state"},
        {"gain/props/Unknown/PROPS/x", "Gain/props/Unknown/props/x"},
        {"gain/Props", "Gain/props"},
        {"gain", "Gain"},
        {"gain/Other/Props", "Gain/Other/props"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(canonicalExplicitKey(QLatin1String(c.key), QStringLiteral("Gain"), &gain, options),
                  QLatin1String(c.canonical));
    }
    // The prefix is respelled from the second argument and the later props segment is lowered,
    // while the empty segment is kept, so the key keeps its number of segments.
    EXPECT_EQ(applyCanonicalPrefix(QStringLiteral("a/B/PrOpS//x"), QStringLiteral("A/b")),
              QStringLiteral("A/b/props//x"));

    // The first two keys differ only in case and become one. Map order puts the capital P first,
    // so the 2 comes last, and it is the value that remains.
    const QVariantMap map{{QStringLiteral("gain/Props/value"), 1}, {QStringLiteral("gain/props/value"), 2},
                          {QStringLiteral("Other/x"), 3}};
    EXPECT_EQ(canonicaliseMapKeys(map, {&gain}, options, {}),
              (QVariantMap{{QStringLiteral("Gain/props/value"), 2}, {QStringLiteral("Other/x"), 3}}));
    // The last argument says where the map's keys hang: props/VALUE counts as gain/props/VALUE,
    // which is the widget's Gain/props/value, and comes back without the subgroup.
    EXPECT_EQ(canonicaliseMapKeys({{QStringLiteral("props/VALUE"), 4}}, {&gain}, options, QStringLiteral("gain")),
              (QVariantMap{{QStringLiteral("props/value"), 4}}))
        << "keys relative to a subgroup stay relative";
    EXPECT_EQ(canonicaliseMapKeys(map, {}, options, {}), map);

    QSpinBox second;
    second.setProperty("settings.key", QStringLiteral("GAIN"));
    EXPECT_EQ(widgetForExplicitKey(QStringLiteral("gain/props/value"), explicitKeyWidgets({&gain, &second}, options)),
              &second)
        << "the later widget wins a folded key";
    // A prefix has to end at a segment, so gainx is not taken for gain with something after it.
    EXPECT_EQ(widgetForExplicitKey(QStringLiteral("gainx/props"), explicitKeyWidgets({&gain}, options)), nullptr);
}

TEST(WidgetKeyOwnership, ExplicitKeysAreRespelledBeforeOwnershipIsDecided)
{
    QSpinBox gain;
    gain.setProperty("settings.key", QStringLiteral("FFB/Gain"));
    // The first key is recognised as FFB/Gain/props/value and is live. The second names the widget
    // too, but props/user is nothing a spin box stores.
    EXPECT_EQ(orphanedWidgetKeys({QStringLiteral("ffb/gain/PROPS/VALUE"), QStringLiteral("FFB/gain/props/user")},
                                 {&gain}, SettingsOptions(), {}),
              QStringList{QStringLiteral("FFB/gain/props/user")})
        << "orphaned keys keep the spelling they were given";
}

TEST(WidgetKeyOwnership, UserPropertyIsLiveUnderPropsForKindsWithoutPersistedNames)
{
    QWidget root;
    makeRoot(root, "Panel");
    auto* widget = child<UserPropertyWidget>(root, "token");
    const QStringList candidates{QStringLiteral("Panel/token/props/token"), QStringLiteral("Panel/token/user")};
    EXPECT_EQ(orphanedWidgetKeys(candidates, {widget}, SettingsOptions(), {}),
              QStringList{QStringLiteral("Panel/token/user")});
    // Extra properties are still on, yet props/token is left over: the user property has a switch
    // of its own and does not come in as an extra property.
    SettingsOptions noUser;
    noUser.useUserProperty = false;
    EXPECT_EQ(orphanedWidgetKeys(candidates, {widget}, noUser, {}), candidates);
}

TEST(WidgetKeyOwnership, GroupValuesAreConvertedOnlyForLiveKeysOfWidgetsInTheSubgroup)
{
    QWidget root;
    makeRoot(root, "Panel");
    auto* check = child<QCheckBox>(root, "check");
    auto* spin = child<QSpinBox>(root, "spin");
    // All values are text, as an INI file read afresh gives them. Three are converted, each to the
    // type its widget stores: a bool and two ints. The others stay text, since props/value and
    // user are not live for this spin box and no widget has the key Panel/other.
    QVariantMap values{{QStringLiteral("check/checked"), QStringLiteral("true")},
                       {QStringLiteral("spin/value"), QStringLiteral("7")},
                       {QStringLiteral("spin/props/maximum"), QStringLiteral("250")},
                       {QStringLiteral("spin/props/value"), QStringLiteral("8")},
                       {QStringLiteral("spin/user"), QStringLiteral("9")},
                       {QStringLiteral("other/value"), QStringLiteral("10")}};
    coerceGroupValuesForWidgets(values, {check, spin}, SettingsOptions(), QStringLiteral("Panel"));
    EXPECT_EQ(values, (QVariantMap{{QStringLiteral("check/checked"), true},
                                   {QStringLiteral("spin/value"), 7},
                                   {QStringLiteral("spin/props/maximum"), 250},
                                   {QStringLiteral("spin/props/value"), QStringLiteral("8")},
                                   {QStringLiteral("spin/user"), QStringLiteral("9")},
                                   {QStringLiteral("other/value"), QStringLiteral("10")}}));
    EXPECT_EQ(values.value(QStringLiteral("spin/value")).typeId(), QMetaType::Int);

    QVariantMap outside{{QStringLiteral("value"), QStringLiteral("7")}};
    // Joined with this subgroup the key reads Elsewhere/spin/value, which belongs to no widget;
    // with Panel/spin further down it reads Panel/spin/value and becomes an int.
    coerceGroupValuesForWidgets(outside, {check, spin}, SettingsOptions(), QStringLiteral("Elsewhere/spin"));
    EXPECT_EQ(outside.value(QStringLiteral("value")), QStringLiteral("7"));
    QVariantMap inside{{QStringLiteral("value"), QStringLiteral("7")}};
    coerceGroupValuesForWidgets(inside, {check, spin}, SettingsOptions(), QStringLiteral("Panel/spin"));
    EXPECT_EQ(inside.value(QStringLiteral("value")), 7) << "the subgroup may lie inside a widget's key";
}

// The broker's reads over a real store, fresh and reopened.
class OwnershipStoreTest : public ::testing::TestWithParam<StoreOpening>
{
protected:
    // The store is not opened here, because each test seeds its own files first and calls
    // openBroker() after that.
    void SetUp() override
    {
        makeRoot(root_, "Panel");
        check_ = child<QCheckBox>(root_, "check");
        combo_ = child<QComboBox>(root_, "combo");
        gain_ = child<QSpinBox>(root_, "gain");
        gain_->setProperty("settings.key", QStringLiteral("Gain"));
        widgets_ = {check_, combo_, gain_};
    }

    // The test parameter decides whether seeded values come back with their types or, from a
    // reopened store, as text.
    void openBroker()
    {
        store_ = sandbox_.open(GetParam());
        broker_ = std::make_unique<SettingsBroker>(store_.get(), QStringLiteral("Vantorel"), nullptr);
    }

    // The three child pointers belong to root_. The broker points at the store without owning it,
    // and members are destroyed in reverse, so broker_ goes before store_, and store_ before the
    // sandbox.
    SettingsStoreSandbox sandbox_;
    QWidget root_;
    QCheckBox* check_ = nullptr;
    QComboBox* combo_ = nullptr;
    QSpinBox* gain_ = nullptr;
    std::vector<QWidget*> widgets_;
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<SettingsBroker> broker_;
};

TEST_P(OwnershipStoreTest, ReadGroupForWidgetsRespellsAndConverts)
{
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/A/Panel/check/checked"), QStringLiteral("true")},
                                {QStringLiteral("Vantorel/Profiles/B/Panel/check/checked"), QStringLiteral("maybe")},
                                {QStringLiteral("Vantorel/Profiles/A/gain/PROPS/value"), 5},
                                {QStringLiteral("Vantorel/Profiles/A/_broker_version"), 3}});
    openBroker();
    const QVariantMap a = broker_->readGroupForWidgets(QStringLiteral("Vantorel/Profiles/A"), widgets_,
                                                       SettingsOptions(), {});
    // The version marker belongs to no widget, so nothing converts it: a fresh store still has the
    // int 3 from its cache, a reopened one the text 3.
    EXPECT_EQ(a, (QVariantMap{{QStringLiteral("Panel/check/checked"), true},
                              {QStringLiteral("Gain/props/value"), 5},
                              {QStringLiteral("_broker_version"), GetParam() == StoreOpening::Fresh
                                                                      ? QVariant(3)
                                                                      : QVariant(QStringLiteral("3"))}}));
    EXPECT_EQ(a.value(QStringLiteral("Gain/props/value")).typeId(), QMetaType::Int);
    // Text that is no bool is refused by the conversion and returned as it was read, not turned
    // into false.
    EXPECT_EQ(broker_->readGroupForWidgets(QStringLiteral("Vantorel/Profiles/B"), widgets_, SettingsOptions(), {})
                  .value(QStringLiteral("Panel/check/checked")),
              QStringLiteral("maybe"));

    EXPECT_EQ(broker_->readGroupForWidgets(QStringLiteral("Vantorel/Profiles/A"), {}, SettingsOptions(), {})
                  .value(QStringLiteral("Panel/check/checked")),
              QStringLiteral("true"))
        << "no widgets: the values as read";
    // QSettings would treat the double slash as a single one and read Vantorel/A; the broker
    // refuses such a path instead.
    EXPECT_TRUE(broker_->readGroupForWidgets(QStringLiteral("Vantorel//A"), widgets_, SettingsOptions(), {}).isEmpty());
    store_.reset();
    EXPECT_TRUE(broker_->readGroupForWidgets(QStringLiteral("Vantorel/Profiles/A"), widgets_, SettingsOptions(), {})
                    .isEmpty());
}

TEST_P(OwnershipStoreTest, StoredOrphanedKeysSeesFallbacksButDecidesCombosByTheGroupsOwnKeys)
{
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/A/Panel/combo/currentIndex"), 1},
                                {QStringLiteral("Vantorel/Profiles/A/Panel/check/checked"), true},
                                {QStringLiteral("Vantorel/Profiles/A/gain/PROPS/User"), 1},
                                {QStringLiteral("Vantorel/Profiles/A/gain/props/value"), 1}});
    // The organisation-wide file is what QSettings falls back to for keys the user's own file
    // lacks. In INI form the first segment is the section, and backslashes separate the rest.
    SettingsStoreSandbox::writeFile(sandbox_.organisationFilePath(),
                                    "[Vantorel]\nProfiles\\A\\Panel\\combo\\currentText=Spa\n"
                                    "Profiles\\A\\Panel\\check\\old=1\n");
    openBroker();
    // check/old and currentText come from the fallback file alone. The key of gain is reported in
    // the widget's spelling, Gain/props/User, whereas orphanedWidgetKeys() gives keys back as it
    // got them; gain/props/value is live and so not in the set.
    const QSet<QString> expected{QStringLiteral("Panel/combo/currentText"), QStringLiteral("Panel/check/old"),
                                 QStringLiteral("Gain/props/User")};
    EXPECT_EQ(broker_->storedOrphanedKeys(QStringLiteral("Vantorel/Profiles/A"), widgets_, SettingsOptions()), expected)
        << "the group's own currentIndex wins over an inherited currentText";

    SettingsOptions ownOnly;
    ownOnly.fallbackMode = 1;
    EXPECT_EQ(broker_->storedOrphanedKeys(QStringLiteral("Vantorel/Profiles/A"), widgets_, ownOnly),
              QSet<QString>{QStringLiteral("Gain/props/User")});
    EXPECT_TRUE(store_->fallbacksEnabled()) << "the switch is put back";

    EXPECT_TRUE(broker_->storedOrphanedKeys(QStringLiteral("Vantorel/Profiles/A"), {}, SettingsOptions()).isEmpty());
    EXPECT_TRUE(broker_->storedOrphanedKeys(QStringLiteral("/Vantorel"), widgets_, SettingsOptions()).isEmpty());
    store_.reset();
    EXPECT_TRUE(broker_->storedOrphanedKeys(QStringLiteral("Vantorel/Profiles/A"), widgets_, SettingsOptions()).isEmpty());
}

// Narrowed to some widgets' keys, the read must give exactly what the whole read gives for those
// keys: case variants, converted and refused values, orphans and fallbacks included.
TEST_P(OwnershipStoreTest, ReadGroupUnderKeysIsTheWholeReadNarrowed)
{
    auto* level = child<QSpinBox>(root_, "level"); // not among the widgets read for
    // Each entry tries one way in which a narrowed read could go astray: another case of a
    // widget's key, a neighbour that only begins alike (checkmate), a value as text, a key below a
    // property, a value stored at a widget's key itself, or a widget that is not being read for.
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/A/Panel/check/checked"), QStringLiteral("true")},
                                {QStringLiteral("Vantorel/Profiles/A/panel/CHECK/old"), 1},
                                {QStringLiteral("Vantorel/Profiles/A/Panel/checkmate/checked"), QStringLiteral("true")},
                                {QStringLiteral("Vantorel/Profiles/A/Panel/combo/currentIndex"), QStringLiteral("2")},
                                {QStringLiteral("Vantorel/Profiles/A/gain/PROPS/value"), QStringLiteral("5")},
                                {QStringLiteral("Vantorel/Profiles/A/Gain/props/value/deeper"), 1},
                                {QStringLiteral("Vantorel/Profiles/A/Gain/other"), 1},
                                {QStringLiteral("Vantorel/Profiles/A/Panel/level/value"), QStringLiteral("7")},
                                {QStringLiteral("Vantorel/Profiles/A/Panel/combo"), 3},
                                {QStringLiteral("Vantorel/Profiles/A/_broker_version"), 3}});
    // check/checked is also in the user's file, so the fallback's false must stay hidden, while
    // currentText comes through when fallbacks are on.
    SettingsStoreSandbox::writeFile(sandbox_.organisationFilePath(),
                                    "[Vantorel]\nProfiles\\A\\Panel\\combo\\currentText=Spa\n"
                                    "Profiles\\A\\Panel\\check\\checked=false\n");
    openBroker();
    const QString group = QStringLiteral("Vantorel/Profiles/A");
    const std::vector<QWidget*> widgets{check_, combo_, gain_};
    // level has its key in the list without being among the widgets, so its value has to come back
    // unconverted. The empty key has to select nothing; taken as a prefix it would match the whole
    // group.
    const QStringList keys{widgetSettingsKey(check_), widgetSettingsKey(combo_), widgetSettingsKey(gain_),
                           widgetSettingsKey(level), QString()};
    for (const int fallbackMode : {0, 1}) {
        SettingsOptions options;
        options.fallbackMode = fallbackMode;
        QVariantMap expected;
        const QVariantMap whole = broker_->readGroupForWidgets(group, widgets, options, QString());
        for (auto it = whole.cbegin(); it != whole.cend(); ++it) {
            // The expected map is the whole read filtered by the same keys, so both reads are held
            // to one set of rules instead of a second hand-written list.
            if (std::any_of(keys.cbegin(), keys.cend(),
                            [&](const QString& key) { return !key.isEmpty() && keyUnderPrefix(it.key(), key); }))
                expected.insert(it.key(), it.value());
        }
        const QVariantMap narrowed = broker_->readGroupUnderKeys(group, keys, widgets, options);
        EXPECT_EQ(narrowed, expected) << "fallback mode " << fallbackMode;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(narrowed.value(it.key()).typeId(), it.value().typeId()) << it.key().toStdString();
        // These checks name entries outright, since the comparison above would also hold if both
        // reads made the same mistake.
        EXPECT_EQ(narrowed.value(QStringLiteral("Gain/props/value")).typeId(), QMetaType::Int) << "respelled, converted";
        EXPECT_TRUE(narrowed.contains(QStringLiteral("Panel/level/value"))) << "kept as read, not worked out";
        EXPECT_FALSE(narrowed.contains(QStringLiteral("Panel/checkmate/checked")));
    }

    EXPECT_EQ(broker_->readGroupUnderKeys(group, keys, {}, SettingsOptions()).value(QStringLiteral("gain/PROPS/value")),
              QStringLiteral("5"))
        << "no widgets: the values as read";
    EXPECT_TRUE(broker_->readGroupUnderKeys(QStringLiteral("Vantorel//A"), keys, widgets, SettingsOptions()).isEmpty());
    store_.reset();
    EXPECT_TRUE(broker_->readGroupUnderKeys(group, keys, widgets, SettingsOptions()).isEmpty());
}

// Runs each parameterised test once on a fresh and once on a reopened store.
INSTANTIATE_TEST_SUITE_P(Stores, OwnershipStoreTest, ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         settingstest::storeOpeningName);

} // namespace
