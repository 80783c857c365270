/*
 * Checks how SettingsBroker puts stored values back into widgets, against real settings files in a
 * sandbox. One suite sends a whole panel through capture, store and restore and compares the two
 * captures; the other seeds single values and looks at the widget, the report's counters, the
 * logged warnings and the signal. Both suites run on a fresh store, which can hand back typed
 * values, and on a reopened one, which reads text. The order matters throughout: seed the file,
 * open the store, build the broker on it, then load. The warning log is shared between tests, so
 * the fixtures empty it before and after.
 */
#include "settings/store/settings_broker.h"

#include "settings/store/combo_box_state.h"

#include "logged_warnings.h"
#include "every_widget_panel_fixture.h"
#include "settings_store_fixture.h"

#include <QIntValidator>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace {

using settingstest::drainLoggedWarnings;

using settingstest::EveryWidgetPanel;
using settingstest::SettingsStoreSandbox;
using settingstest::StoreOpening;

// The broker gets this base as a constant, while the seeds and the expected warnings spell the
// same group out in literals, so a change here has to be made there too.
const QString kRestoreBase = QStringLiteral("Vantorel");

// Every key and value of the store's file, to show a restore wrote nothing.
QVariantMap storeContents(QSettings& store)
{
    // The map sorts by key, so two snapshots compare equal whatever order the store lists its keys
    // in. With no group open, allKeys() covers the whole store, including fallback files while
    // fallbacks are enabled.
    QVariantMap contents;
    for (const QString& key : store.allKeys())
        contents.insert(key, store.value(key));
    return contents;
}

// Compares the key lists first, so a key too many or too few is reported by name, then goes
// through the expected entries. A key missing from the actual map yields an invalid QVariant there
// and fails the type check as well.
void expectSameMaps(const QVariantMap& actual, const QVariantMap& expected)
{
    EXPECT_EQ(actual.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QVariant value = actual.value(it.key());
        // The type is checked apart from the value because QVariant compares numbers across types:
        // an int 20 and a double 20.0 are equal to it, and a restore that changed the type would
        // pass unseen.
        EXPECT_EQ(value.metaType(), it.value().metaType());
        EXPECT_EQ(value, it.value()) << value.toString().toStdString() << " against "
                                     << it.value().toString().toStdString();
    }
}

// One set of options with the counters it should give. The key and messages inside the expected
// report are placeholders; the test checks those two against fixed values.
struct RoundTripCase
{
    const char* name;
    SettingsOptions options;
    LoadReport report; // the counters expected
};

// Leaves extra properties and the user property out, so the counters and warnings of a test rest
// on the widget's main value alone.
SettingsOptions restoreValuesOnly()
{
    SettingsOptions options;
    options.persistExtraProperties = false;
    options.useUserProperty = false;
    return options;
}

class RoundTripTest : public ::testing::TestWithParam<StoreOpening>
{
protected:
    void SetUp() override
    {
        // Warnings left by an earlier test would otherwise show up in the comparison with an empty
        // list further down.
        drainLoggedWarnings();
        // Qt keeps a file's typed values cached only when the file existed before its writer
        // opened it; without this a fresh store would read text too.
        SettingsStoreSandbox::seed({{QStringLiteral("Runtime/LastProfile"), QStringLiteral("Round")}});
    }
    void TearDown() override { drainLoggedWarnings(); }

    SettingsStoreSandbox sandbox_;
};

// Capture a filled panel, store the map, read it back fresh or after a restart, restore it into a
// panel as constructed and capture that one: the two maps agree value for value and type for type.
TEST_P(RoundTripTest, EveryWidgetKindComesBackAsItWasCaptured)
{
    // The counters add up within a case: with values only, 26 restored and 3 not restored make the
    // 29 widgets. An adjusted widget is among the restored ones and is not counted a second time.
    const RoundTripCase cases[] = {
        // Each widget takes at least its extra properties; only the editable combo's unknown text
        // counts as adjusted.
        {"all options", SettingsOptions(), {QString(), 29, 29, 0, 1, {}}},
        // The plain group box, the password edit and the widget that only inherits saveState()
        // have nothing to take.
        {"values only", restoreValuesOnly(), {QString(), 29, 26, 3, 1, {}}},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.name);
        EveryWidgetPanel source;
        source.fillSampleValues();
        const QVariantMap captured = SettingsBroker::captureWidgets(source.widgets(), c.options);
        {
            std::unique_ptr<QSettings> writer = SettingsStoreSandbox::openStore();
            // Both cases write to the same group. Without the removal, keys from the first case,
            // which also captures extra properties, would stay beside the smaller second capture.
            writer->remove(QStringLiteral("Vantorel/Profiles/Round"));
            writer->beginGroup(QStringLiteral("Vantorel/Profiles/Round"));
            for (auto it = captured.cbegin(); it != captured.cend(); ++it)
                writer->setValue(it.key(), it.value());
            writer->endGroup();
            // The values reach the file here, and the end of the block destroys the writer before
            // the store under test is opened.
            writer->sync();
        }

        std::unique_ptr<QSettings> store = sandbox_.open(GetParam());
        SettingsBroker broker(store.get(), kRestoreBase, nullptr);
        // Taken before the load, so that the comparison at the end of the pass can show the
        // restore left the store as it was.
        const QVariantMap before = storeContents(*store);
        // The spy has to be connected before the load, since the signal is emitted during
        // loadProfile().
        QSignalSpy loaded(&broker, &SettingsBroker::profileLoaded);
        EveryWidgetPanel target;
        const LoadReport report = broker.loadProfile(QStringLiteral("Round"), target.widgets(), c.options);

        EXPECT_EQ(report.key, QStringLiteral("Round"));
        EXPECT_EQ(report.widgetCount, c.report.widgetCount);
        EXPECT_EQ(report.restoredCount, c.report.restoredCount);
        EXPECT_EQ(report.notRestoredCount, c.report.notRestoredCount);
        EXPECT_EQ(report.adjustedCount, c.report.adjustedCount);
        EXPECT_EQ(report.messages, QStringList());
        EXPECT_EQ(drainLoggedWarnings(), QStringList());
        // An assertion that stops the test, because the next lines index into the first emission
        // and must not run on an empty spy.
        ASSERT_EQ(loaded.count(), 1);
        EXPECT_EQ(loaded.at(0).at(0), QStringLiteral("Round"));
        EXPECT_EQ(loaded.at(0).at(1).value<LoadReport>().restoredCount, report.restoredCount);

        // Capturing the target with the same options makes the check cover every captured key, so
        // a widget kind added to the panel needs no line of its own here.
        expectSameMaps(SettingsBroker::captureWidgets(target.widgets(), c.options), captured);
        EXPECT_EQ(target.passwordEdit->text(), QString()) << "a password is never stored";
        EXPECT_EQ(target.inheritedState->state, QByteArray());
        EXPECT_EQ(storeContents(*store), before) << "a restore writes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, RoundTripTest, ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         settingstest::storeOpeningName);

// One widget restored from a group seeded as the test needs, fresh or after a restart.
class RestoreTest : public ::testing::TestWithParam<StoreOpening>
{
protected:
    void SetUp() override
    {
        drainLoggedWarnings();
        SettingsStoreSandbox::seed({{QStringLiteral("Runtime/LastProfile"), QStringLiteral("A")}});
    }
    void TearDown() override { drainLoggedWarnings(); }

    // Seeds the values under the profile "A" (keys relative to it) and opens the broker.
    void seed(const QMap<QString, QVariant>& values)
    {
        // Prefixes each key with the profile's group, so "spin/value" is stored as
        // "Vantorel/Profiles/A/spin/value". An empty map adds nothing and serves just to open the
        // store and the broker.
        QMap<QString, QVariant> full;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            full.insert(QStringLiteral("Vantorel/Profiles/A/") + it.key(), it.value());
        SettingsStoreSandbox::seed(full);
        // Opened after the seeding so that the store finds the values in its file. The fixture
        // keeps ownership and the broker gets a plain pointer, so whoever replaces store_ has to
        // build a new broker as well.
        store_ = sandbox_.open(GetParam());
        broker_ = std::make_unique<SettingsBroker>(store_.get(), kRestoreBase, nullptr);
    }

    LoadReport load(std::vector<QWidget*> widgets, const SettingsOptions& options = SettingsOptions())
    {
        return broker_->loadProfile(QStringLiteral("A"), widgets, options);
    }

    // Derives the not restored count from the other two numbers: 4 widgets with 3 restored must
    // report 1 not restored. Adjusted is checked separately, as it overlaps with restored.
    static void expectCounts(const LoadReport& report, int widgets, int restored, int adjusted)
    {
        EXPECT_EQ(report.widgetCount, widgets);
        EXPECT_EQ(report.restoredCount, restored);
        EXPECT_EQ(report.notRestoredCount, widgets - restored);
        EXPECT_EQ(report.adjustedCount, adjusted);
    }

    // Members are destroyed in reverse order, so the broker goes first, then the store, and the
    // sandbox holding the files last.
    SettingsStoreSandbox sandbox_;
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<SettingsBroker> broker_;
};

// The object name is what ties a widget to its stored group: a box named "spin" reads the keys
// below "spin/". A widget has to carry the same name as the seed, or it finds nothing.
template <typename T>
std::unique_ptr<T> named(const char* name)
{
    auto widget = std::make_unique<T>();
    widget->setObjectName(QLatin1String(name));
    return widget;
}

TEST_P(RestoreTest, NumbersAreClampedIntoRangeOnlyWhenAsked)
{
    // Of the three values, 15 is cut to 10 and -2.5 is raised to -1, which gives the two
    // adjustments. The stored zero lies within 0 to 50 and becomes 50 through the widget's
    // property, without being counted.
    seed({{QStringLiteral("spin/value"), 15}, {QStringLiteral("zero/value"), 0.0},
          {QStringLiteral("low/value"), -2.5}});
    auto spin = named<QSpinBox>("spin");
    spin->setRange(0, 10);
    auto zero = named<QDoubleSpinBox>("zero");
    zero->setRange(0.0, 50.0);
    zero->setProperty("storedZeroMeansMaximum", true);
    auto low = named<QDoubleSpinBox>("low");
    low->setRange(-1.0, 1.0);

    expectCounts(load({spin.get(), zero.get(), low.get()}), 3, 3, 2);
    EXPECT_EQ(spin->value(), 10);
    EXPECT_EQ(zero->value(), 50.0) << "a stored zero means the maximum and is no adjustment";
    EXPECT_EQ(low->value(), -1.0);

    SettingsOptions noClamp;
    noClamp.clampOnRestore = false;
    // Moves the box off 10 first, so that the 10 seen afterwards comes from the second load and
    // not from the one before.
    spin->setValue(3);
    // With clamping off the broker hands over 15 unchanged and counts no adjustment;
    // QSpinBox::setValue() then limits it to the maximum.
    expectCounts(load({spin.get()}, noClamp), 1, 1, 0);
    EXPECT_EQ(spin->value(), 10) << "the box limits the value itself";
}

TEST_P(RestoreTest, ExtraPropertiesAreInPlaceBeforeTheValue)
{
    seed({{QStringLiteral("spin/value"), 150}, {QStringLiteral("spin/props/maximum"), 200},
          {QStringLiteral("spin/props/suffix"), QStringLiteral(" %")},
          {QStringLiteral("spin/props/buttonSymbols"), int(QAbstractSpinBox::NoButtons)}});
    // A new QSpinBox runs from 0 to 99. If the value came before the stored maximum of 200, 150
    // would be cut to 99 and counted as adjusted.
    auto spin = named<QSpinBox>("spin");
    expectCounts(load({spin.get()}), 1, 1, 0);
    EXPECT_EQ(spin->maximum(), 200);
    EXPECT_EQ(spin->value(), 150);
    EXPECT_EQ(spin->suffix(), QStringLiteral(" %"));
    EXPECT_EQ(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
}

TEST_P(RestoreTest, MissingKeysAndAnAbsentGroupRestoreNothing)
{
    seed({{QStringLiteral("present/checked"), true}});
    auto present = named<QCheckBox>("present");
    auto missing = named<QCheckBox>("missing");
    auto excluded = named<QCheckBox>("excluded");
    excluded->setProperty("settings.exclude", true);
    // Four entries give a widget count of 2: the null pointer and the excluded box are left out
    // altogether, while the box without a stored key is counted as not restored.
    expectCounts(load({present.get(), nullptr, missing.get(), excluded.get()}), 2, 1, 0);
    EXPECT_TRUE(present->isChecked());

    // A profile that does not exist still gives a report with the requested key and both widgets
    // counted. That sets it apart from a lost store, whose report has no key and a count of zero.
    const LoadReport absent = broker_->loadProfile(QStringLiteral("Nobody"), {present.get(), missing.get()},
                                                   SettingsOptions());
    EXPECT_EQ(absent.key, QStringLiteral("Nobody"));
    expectCounts(absent, 2, 0, 0);
}

TEST_P(RestoreTest, ComboTextsThatMatchNoItem)
{
    seed({{QStringLiteral("fixed/currentText"), QStringLiteral("Imola")},
          {QStringLiteral("editable/currentText"), QStringLiteral("42")},
          {QStringLiteral("validated/currentText"), QStringLiteral("abc")},
          {QStringLiteral("known/currentText"), QStringLiteral("Spa")}});
    // Adding items to an empty combo box selects the first one, so the fixed box starts at index 0
    // and the -1 expected later can come only from the restore.
    const auto tracks = [](QComboBox* box) { box->addItems({QStringLiteral("Monza"), QStringLiteral("Spa")}); };
    auto fixed = named<QComboBox>("fixed");
    tracks(fixed.get());
    auto editable = named<QComboBox>("editable");
    editable->setEditable(true);
    tracks(editable.get());
    // A line edit does not take ownership of its validator, so the combo box is made its parent
    // and frees it.
    editable->lineEdit()->setValidator(new QIntValidator(0, 100, editable.get()));
    auto validated = named<QComboBox>("validated");
    validated->setEditable(true);
    tracks(validated.get());
    validated->lineEdit()->setValidator(new QIntValidator(0, 100, validated.get()));
    auto known = named<QComboBox>("known");
    tracks(known.get());

    // "Imola" clears the fixed box to -1, "42" passes the validator and goes in as free text, and
    // "Spa" selects item 1: three restored, the first two of them adjusted. "abc" is no number
    // from 0 to 100, so that box is the one not restored.
    expectCounts(load({fixed.get(), editable.get(), validated.get(), known.get()}), 4, 3, 2);
    EXPECT_EQ(fixed->currentIndex(), -1);
    EXPECT_EQ(editable->currentText(), QStringLiteral("42"));
    EXPECT_EQ(known->currentIndex(), 1);

    SettingsOptions strict;
    strict.acceptUnknownComboText = false;
    // Selects an item again, so that the -1 below shows the strict load clearing the box. Clearing
    // still counts as restored and adjusted.
    editable->setCurrentIndex(0);
    expectCounts(load({editable.get()}, strict), 1, 1, 1);
    EXPECT_EQ(editable->currentIndex(), -1);
}

TEST_P(RestoreTest, DataModeParksDataThatHasNoItemYet)
{
    seed({{QStringLiteral("car/currentData"), QStringLiteral("{wheel-c}")},
          {QStringLiteral("old/currentIndex"), 1},
          {QStringLiteral("number/currentData"), 20}});
    // This box and the next start with an item selected, so an invalid index after the load shows
    // that the restore dropped the selection instead of leaving a wrong item standing.
    auto car = named<SearchableComboBox>("car");
    car->dataMode = 2;
    car->addItem(QStringLiteral("Wheel A"), QStringLiteral("{wheel-a}"));
    car->setCurrentSourceIndex(car->sourceIndex(0));
    auto old = named<SearchableComboBox>("old");
    old->dataMode = 1;
    // The item's data is 1 and so is the stored index. The index must not be mistaken for data,
    // which would select this item.
    old->addItem(QStringLiteral("x"), 1);
    old->setCurrentSourceIndex(old->sourceIndex(0));
    // After a restart the stored 20 is read as the text "20" and must still find the item whose
    // data is the number 20.
    auto number = named<SearchableComboBox>("number");
    number->dataMode = 1;
    number->addItem(QStringLiteral("ten"), 10);
    number->addItem(QStringLiteral("twenty"), 20);

    // Just the number box finds its item. The other two count as not restored, and each keeps a
    // note in a property of what it is still waiting for.
    expectCounts(load({car.get(), old.get(), number.get()}), 3, 1, 0);
    EXPECT_FALSE(car->currentSourceIndex().isValid());
    EXPECT_EQ(car->property("settings.pendingCurrentData"), QStringLiteral("{wheel-c}"));
    EXPECT_FALSE(old->currentSourceIndex().isValid());
    EXPECT_EQ(old->property("settings.pendingCurrentData"), unidentifiedComboData())
        << "only an index stored: the item is unidentified";
    EXPECT_EQ(number->currentSourceIndex().row(), 1) << "stored text finds the number the store wrote";
    EXPECT_EQ(number->currentData(), 20);

    // The item turns up after the first load and its data differs from the stored text in case.
    // The second load finds it at row 1 and removes the parked value.
    car->addItem(QStringLiteral("Wheel C"), QStringLiteral("{WHEEL-C}"));
    expectCounts(load({car.get()}), 1, 1, 0);
    EXPECT_EQ(car->currentSourceIndex().row(), 1) << "text data match without regard to case";
    EXPECT_FALSE(car->property("settings.pendingCurrentData").isValid()) << "cleared once found";
}

TEST_P(RestoreTest, SearchInProgressIsCancelledBeforeTheRestore)
{
    // The second box's stored index fits no item, so nothing is selected that would end its
    // search on the way.
    seed({{QStringLiteral("car/currentIndex"), 0}, {QStringLiteral("gone/currentIndex"), 5}});
    auto car = named<SearchableComboBox>("car");
    auto gone = named<SearchableComboBox>("gone");
    for (SearchableComboBox* box : {car.get(), gone.get()}) {
        box->addItem(QStringLiteral("Hypercar"));
        box->addItem(QStringLiteral("GT3"));
        box->setCurrentSourceIndex(box->sourceIndex(1));
        // Typing "zz" starts a search that fits neither item. The assertion after it makes sure a
        // search is really running; otherwise the later checks would pass without testing
        // anything.
        QTest::keyClicks(box->lineEdit(), QStringLiteral("zz"));
        ASSERT_TRUE(box->searchActive);
    }
    // The stored 5 fits neither of the two rows, so the second box counts as not restored. Its
    // search is ended all the same, and its text goes from "zz" back to the selected "GT3".
    expectCounts(load({car.get(), gone.get()}), 2, 1, 0);
    EXPECT_FALSE(car->searchActive);
    EXPECT_EQ(car->currentSourceIndex().row(), 0);
    EXPECT_EQ(car->currentText(), QStringLiteral("Hypercar"));
    EXPECT_FALSE(gone->searchActive);
    EXPECT_EQ(gone->currentSourceIndex().row(), 1);
    EXPECT_EQ(gone->currentText(), QStringLiteral("GT3"));
}

TEST_P(RestoreTest, SignalsAreBlockedOnlyWhenAskedAndTheEarlierSettingComesBack)
{
    seed({{QStringLiteral("spin/value"), 5}, {QStringLiteral("check/checked"), true}});
    for (const bool block : {true, false}) {
        SCOPED_TRACE(block ? "blocked" : "not blocked");
        // New widgets in each pass, because the signals fire on a change: the box has to go from 0
        // to 5 and the check box from unchecked to checked, once each.
        auto spin = named<QSpinBox>("spin");
        auto check = named<QCheckBox>("check");
        QSignalSpy spinSpy(spin.get(), &QSpinBox::valueChanged);
        QSignalSpy checkSpy(check.get(), &QCheckBox::toggled);
        SettingsOptions options;
        options.blockSignalsOnRestore = block;
        expectCounts(load({spin.get(), check.get()}, options), 2, 2, 0);
        EXPECT_EQ(spinSpy.count(), block ? 0 : 1);
        EXPECT_EQ(checkSpy.count(), block ? 0 : 1);
        EXPECT_FALSE(spin->signalsBlocked());
        EXPECT_EQ(spin->value(), 5);

        auto silent = named<QSpinBox>("spin");
        // Blocked by the caller beforehand. The restore must put back the state it found, so
        // simply unblocking at the end would fail here, as would unblocking when the option is
        // off.
        silent->blockSignals(true);
        load({silent.get()}, options);
        EXPECT_TRUE(silent->signalsBlocked()) << "a widget blocked before stays blocked";
    }
}

TEST_P(RestoreTest, StateGoesOnlyToTheClassesOwnRestoreState)
{
    // QByteArrayLiteral takes its length from the literal and so keeps both bytes; a QByteArray
    // built from the plain string would end at the leading zero byte.
    seed({{QStringLiteral("own/state"), QByteArrayLiteral("\x00\x01")},
          {QStringLiteral("inherited/state"), QByteArrayLiteral("\x00\x01")},
          {QStringLiteral("empty/state"), QByteArray()}});
    auto own = named<settingstest::StatefulWidget>("own");
    auto inherited = named<settingstest::InheritedStateWidget>("inherited");
    auto empty = named<settingstest::StatefulWidget>("empty");
    // An empty stored state must not reach restoreState(), so this content has to survive and the
    // widget counts as not restored.
    empty->state = QByteArrayLiteral("kept");
    SettingsOptions options = restoreValuesOnly();
    expectCounts(load({own.get(), inherited.get(), empty.get()}, options), 3, 1, 0);
    EXPECT_EQ(own->state, QByteArrayLiteral("\x00\x01"));
    EXPECT_EQ(inherited->state, QByteArray());
    EXPECT_EQ(empty->state, QByteArrayLiteral("kept"));
}

TEST_P(RestoreTest, UserPropertyUnderPropsWinsOverTheLegacyKey)
{
    seed({{QStringLiteral("token/user"), QStringLiteral("old")}, {QStringLiteral("token/props/token"), QStringLiteral("new")},
          {QStringLiteral("legacy/user"), QStringLiteral("old")}});
    auto token = named<settingstest::UserPropertyWidget>("token");
    auto legacy = named<settingstest::UserPropertyWidget>("legacy");
    // The switch for extra properties stays off while the user property is on, which shows that
    // the key under "props/" is read for the user property by itself. The second widget has just
    // the "user" key and falls back to it.
    SettingsOptions options = restoreValuesOnly();
    options.useUserProperty = true;
    expectCounts(load({token.get(), legacy.get()}, options), 2, 2, 0);
    EXPECT_EQ(token->token(), QStringLiteral("new"));
    EXPECT_EQ(legacy->token(), QStringLiteral("old"));
}

TEST_P(RestoreTest, TextsThatTheLineEditWouldChangeAreNotSet)
{
    // Three of the four texts are refused: "12" is one digit short of the mask, "abcdef" would be
    // cut to three characters, and a password field takes nothing even when a text is stored for
    // it.
    seed({{QStringLiteral("masked/text"), QStringLiteral("12")}, {QStringLiteral("long/text"), QStringLiteral("abcdef")},
          {QStringLiteral("password/text"), QStringLiteral("secret")}, {QStringLiteral("plain/text"), QStringLiteral("ok")}});
    auto masked = named<QLineEdit>("masked");
    masked->setInputMask(QStringLiteral("999"));
    auto longText = named<QLineEdit>("long");
    longText->setMaxLength(3);
    auto password = named<QLineEdit>("password");
    password->setEchoMode(QLineEdit::Password);
    auto plain = named<QLineEdit>("plain");
    expectCounts(load({masked.get(), longText.get(), password.get(), plain.get()}, restoreValuesOnly()), 4, 1, 0);
    EXPECT_EQ(masked->text(), QStringLiteral(""));
    EXPECT_EQ(longText->text(), QString());
    EXPECT_EQ(password->text(), QString());
    EXPECT_EQ(plain->text(), QStringLiteral("ok"));
    EXPECT_EQ(drainLoggedWarnings(), QStringList()) << "checks a line edit makes are no refusal to log";
}

TEST_P(RestoreTest, TabsAndStacksTakeOnlyIndexesInRange)
{
    seed({{QStringLiteral("tabs/currentIndex"), 1}, {QStringLiteral("stack/currentIndex"), 3}});
    auto tabs = named<QTabWidget>("tabs");
    tabs->addTab(new QWidget, QStringLiteral("a"));
    tabs->addTab(new QWidget, QStringLiteral("b"));
    // Two pages allow the indexes 0 and 1. A stack ignores a setCurrentIndex(3) by itself, so the
    // index alone would prove little; the counter shows that the broker treats it as not restored.
    auto stack = named<QStackedWidget>("stack");
    stack->addWidget(new QWidget);
    stack->addWidget(new QWidget);
    expectCounts(load({tabs.get(), stack.get()}, restoreValuesOnly()), 2, 1, 0);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(stack->currentIndex(), 0);
}

TEST_P(RestoreTest, EqGraphPropertiesThatDoNotFitAreLoggedAndSkipped)
{
    seed({{QStringLiteral("eq/eqGainsDb"), QVariantList{1.5, 2.0}},
          {QStringLiteral("eq/eqBandQ"), QStringList{QStringLiteral("1"), QStringLiteral("wide")}},
          {QStringLiteral("eq/eqTopologyMode"), 7}});
    auto eq = named<EqGraphView>("eq");
    // One property that fits is enough to count the view as restored, although the other two are
    // refused.
    expectCounts(load({eq.get()}, restoreValuesOnly()), 1, 1, 0);
    // The expected list holds numbers for both openings, even though a reopened file gives the
    // list's elements back as text.
    EXPECT_EQ(eq->eqGainsDb(), (QVariantList{1.5, 2.0}));
    EXPECT_EQ(drainLoggedWarnings(), (QStringList{QStringLiteral("Failed to restore EqGraphView property 'eqBandQ'"),
                                            QStringLiteral("Failed to restore EqGraphView property 'eqTopologyMode'")}));
}

// A stored value that does not fit its property leaves the widget as it was, counts it as not
// restored and logs one warning with the key and the widget's name; it is never applied as 0.
TEST_P(RestoreTest, ValuesThatDoNotFitAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    seed({{QStringLiteral("spin/value"), QStringLiteral("abc")},
          {QStringLiteral("spin2/value"), 2.5},
          {QStringLiteral("tabs/currentIndex"), QStringLiteral("abc")},
          {QStringLiteral("double/value"), nan},
          {QStringLiteral("check/checked"), QStringLiteral("maybe")},
          {QStringLiteral("combo/currentIndex"), QStringLiteral("first")}});
    // The numeric widgets start away from zero, so a failed conversion applied as 0 would be
    // visible at once.
    auto spin = named<QSpinBox>("spin");
    spin->setValue(7);
    auto spin2 = named<QSpinBox>("spin2");
    spin2->setValue(7);
    auto tabs = named<QTabWidget>("tabs");
    tabs->addTab(new QWidget, QStringLiteral("a"));
    tabs->addTab(new QWidget, QStringLiteral("b"));
    tabs->setCurrentIndex(1);
    auto dbl = named<QDoubleSpinBox>("double");
    dbl->setValue(3.5);
    auto check = named<QCheckBox>("check");
    // QVariant would read "maybe" as true, which the box already shows, so here it is the counter
    // and the warning that prove the refusal, not the state.
    check->setChecked(true);
    auto combo = named<QComboBox>("combo");
    combo->addItems({QStringLiteral("a"), QStringLiteral("b")});
    combo->setCurrentIndex(1);

    // Each row is loaded by itself, so that the single warning expected can be tied to its key.
    const struct
    {
        QWidget* widget;
        const char* key;
        std::function<bool()> unchanged;
    } cases[] = {
        {spin.get(), "spin/value", [&] { return spin->value() == 7; }},
        {spin2.get(), "spin2/value", [&] { return spin2->value() == 7; }},
        {tabs.get(), "tabs/currentIndex", [&] { return tabs->currentIndex() == 1; }},
        {dbl.get(), "double/value", [&] { return dbl->value() == 3.5; }},
        {check.get(), "check/checked", [&] { return check->isChecked(); }},
        {combo.get(), "combo/currentIndex", [&] { return combo->currentIndex() == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const LoadReport report = load({c.widget}, restoreValuesOnly());
        expectCounts(report, 1, 0, 0);
        EXPECT_TRUE(c.unchanged());
        // Draining also empties the log, so the next pass sees just its own warning.
        EXPECT_EQ(drainLoggedWarnings(),
                  QStringList{QStringLiteral("Stored value Vantorel/Profiles/A/%1 does not fit %2 and was not restored")
                                  .arg(QLatin1String(c.key), c.widget->objectName())});
    }

    // Another step that applies something still counts the widget as restored.
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/A/spin/props/maximum"), 200}});
    // Opened again to read the added maximum; the earlier "abc" is still in the file. The load
    // therefore applies the maximum and refuses the value, which leaves the box at 7 but counts it
    // as restored.
    store_ = sandbox_.open(GetParam());
    broker_ = std::make_unique<SettingsBroker>(store_.get(), kRestoreBase, nullptr);
    expectCounts(load({spin.get()}), 1, 1, 0);
    EXPECT_EQ(spin->maximum(), 200);
    EXPECT_EQ(spin->value(), 7);
}

TEST_P(RestoreTest, ExtraPropertiesThatCannotBeWrittenAreReported)
{
    seed({{QStringLiteral("spin/props/maximum"), QStringLiteral("lots")},
          {QStringLiteral("spin/props/buttonSymbols"), 99},
          {QStringLiteral("spin/props/wrapping"), true}});
    auto spin = named<QSpinBox>("spin");
    const LoadReport report = load({spin.get()});
    // The wrapping property alone fits, and that makes the widget count as restored; the two
    // failures appear in the messages and in the log, not in the counters.
    expectCounts(report, 1, 1, 0);
    EXPECT_EQ(report.messages, (QStringList{QStringLiteral("Failed to write property buttonSymbols on spin"),
                                            QStringLiteral("Failed to write property maximum on spin")}));
    // 99 is the maximum a QSpinBox is built with, so the text "lots" has left it untouched.
    EXPECT_EQ(spin->maximum(), 99);
    EXPECT_EQ(spin->buttonSymbols(), QAbstractSpinBox::UpDownArrows) << "an enum never takes a value it lacks";
    EXPECT_TRUE(spin->wrapping());
    EXPECT_EQ(drainLoggedWarnings(),
              (QStringList{QStringLiteral("Stored value Vantorel/Profiles/A/spin/props/buttonSymbols does not fit spin "
                                          "and was not restored"),
                           QStringLiteral("Stored value Vantorel/Profiles/A/spin/props/maximum does not fit spin "
                                          "and was not restored")}));
}

// An extra property takes only a value of exactly its own form: no range limit of NaN or infinity
// (which would let any value, even NaN, into the box), no rounding, no text taken as true.
TEST_P(RestoreTest, ExtraPropertiesTakeOnlyValuesOfTheirExactForm)
{
    seed({{QStringLiteral("nan/props/maximum"), QStringLiteral("nan")},
          {QStringLiteral("nan/value"), QStringLiteral("80")},
          {QStringLiteral("inf/props/maximum"), QStringLiteral("inf")},
          {QStringLiteral("rounded/props/maximum"), 250.5},
          {QStringLiteral("check/props/enabled"), QStringLiteral("maybe")}});
    auto nanBox = named<QDoubleSpinBox>("nan");
    auto infBox = named<QDoubleSpinBox>("inf");
    auto rounded = named<QSpinBox>("rounded");
    auto check = named<QCheckBox>("check");
    // Starts disabled, so that taking "maybe" for true would show as the box being enabled.
    check->setEnabled(false);

    const struct
    {
        QWidget* widget;
        const char* key;
        std::function<bool()> unchanged;
    } cases[] = {
        {nanBox.get(), "nan/props/maximum", [&] { return nanBox->maximum() == 99.99 && nanBox->value() == 80.0; }},
        {infBox.get(), "inf/props/maximum", [&] { return infBox->maximum() == 99.99; }},
        {rounded.get(), "rounded/props/maximum", [&] { return rounded->maximum() == 99; }},
        {check.get(), "check/props/enabled", [&] { return !check->isEnabled(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The counters are left unchecked here because they differ between rows: the first box
        // still takes its value of 80 under the old maximum of 99.99, while the others have
        // nothing else stored.
        const LoadReport report = load({c.widget});
        EXPECT_TRUE(c.unchanged());
        // Takes the last part of the key, "maximum" from "nan/props/maximum", since the message
        // names the bare property while the warning carries the full path.
        const QString property = QString::fromLatin1(c.key).section(QLatin1Char('/'), -1);
        EXPECT_EQ(report.messages, QStringList{QStringLiteral("Failed to write property %1 on %2")
                                                   .arg(property, c.widget->objectName())});
        EXPECT_EQ(drainLoggedWarnings(),
                  QStringList{QStringLiteral("Stored value Vantorel/Profiles/A/%1 does not fit %2 and was not restored")
                                  .arg(QLatin1String(c.key), c.widget->objectName())});
    }
}

TEST_P(RestoreTest, FactoryLoadAndPlainGroupRestore)
{
    // Seeded before the fixture's own seed({}), which adds nothing but opens the store and the
    // broker on the finished file. The values 4 and 6 differ so that each restore can be told
    // apart.
    SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Factory/spin/value"), 4},
                                {QStringLiteral("Elsewhere/spin/value"), 6}});
    seed({});
    auto spin = named<QSpinBox>("spin");
    QSignalSpy loaded(broker_.get(), &SettingsBroker::profileLoaded);
    const LoadReport factory = broker_->loadFactoryProfile({spin.get()}, SettingsOptions());
    EXPECT_EQ(factory.key, QStringLiteral("__FACTORY__"));
    EXPECT_EQ(spin->value(), 4);
    ASSERT_EQ(loaded.count(), 1);
    EXPECT_EQ(loaded.at(0).at(0), QStringLiteral("__FACTORY__"));

    // The group is taken from the root of the store, not from below the broker's base, and the
    // report has no key because no profile was loaded.
    const LoadReport plain = broker_->restoreWidgets({spin.get()}, QStringLiteral("Elsewhere"), SettingsOptions());
    EXPECT_EQ(plain.key, QString());
    EXPECT_EQ(spin->value(), 6);
    EXPECT_EQ(loaded.count(), 1) << "a plain group restore emits nothing";
}

TEST_P(RestoreTest, FallbacksAreSeenOnlyWhenAllowedAndTheSwitchComesBack)
{
    // The organisation's file is a fallback for the store's own file. In the INI format a
    // backslash in a key separates groups, so this line is the key
    // "Vantorel/Profiles/A/spin/value".
    SettingsStoreSandbox::writeFile(sandbox_.organisationFilePath(), "[Vantorel]\nProfiles\\A\\spin\\value=9\n");
    seed({});
    auto spin = named<QSpinBox>("spin");
    SettingsOptions ownOnly;
    ownOnly.fallbackMode = 1;
    // The value exists in the fallback file alone, so this load finds nothing. The store's switch
    // must be on again afterwards, or the next load, with default options, would miss the 9 as
    // well.
    expectCounts(load({spin.get()}, ownOnly), 1, 0, 0);
    EXPECT_TRUE(store_->fallbacksEnabled());
    expectCounts(load({spin.get()}), 1, 1, 0);
    EXPECT_EQ(spin->value(), 9);
}

TEST_P(RestoreTest, DeadStoreGivesAnEmptyReportAndNoSignal)
{
    seed({{QStringLiteral("spin/value"), 5}});
    auto spin = named<QSpinBox>("spin");
    QSignalSpy loaded(broker_.get(), &SettingsBroker::profileLoaded);
    // The broker outlives its store here and has to notice that the store is gone rather than use
    // the old pointer.
    store_.reset();
    // All three ways to restore run before the first check, since the list is built completely
    // before the loop starts. Each report must count no widgets at all, although one was passed
    // in.
    for (const LoadReport& report : {load({spin.get()}), broker_->loadFactoryProfile({spin.get()}, SettingsOptions()),
                                     broker_->restoreWidgets({spin.get()}, QStringLiteral("x"), SettingsOptions())}) {
        EXPECT_EQ(report.key, QString());
        expectCounts(report, 0, 0, 0);
    }
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(spin->value(), 0);
}

TEST_P(RestoreTest, StoredComboStateKeyPrefersTheGroupsOwnKeys)
{
    // The fallback file offers currentData for the same box, while the store's own file has
    // currentText. The group's own key has to win over the one from the fallback.
    SettingsStoreSandbox::writeFile(sandbox_.organisationFilePath(),
                                    "[Vantorel]\nProfiles\\A\\box\\currentData=1\n");
    seed({{QStringLiteral("box/currentText"), QStringLiteral("b")}, {QStringLiteral("other/currentIndex"), 1}});
    QComboBox box;
    // The path is a prefix ending in a slash and decides by itself which group is searched; the
    // box has no object name. A group without any of the keys gives an empty string.
    EXPECT_EQ(SettingsBroker::storedComboStateKey(*store_, &box, QStringLiteral("Vantorel/Profiles/A/box/")),
              QStringLiteral("currentText"));
    EXPECT_EQ(SettingsBroker::storedComboStateKey(*store_, &box, QStringLiteral("Vantorel/Profiles/A/other/")),
              QStringLiteral("currentIndex"));
    EXPECT_EQ(SettingsBroker::storedComboStateKey(*store_, &box, QStringLiteral("Vantorel/Profiles/A/none/")),
              QString());
    EXPECT_TRUE(store_->fallbacksEnabled());
}

INSTANTIATE_TEST_SUITE_P(Stores, RestoreTest, ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         settingstest::storeOpeningName);

} // namespace
