/*
 * Checks how the state of live widgets becomes a map of store entries, and what writing one widget
 * does to the entries already in its group. The capture tests set up widgets, pass them with their
 * options through the broker's static capture calls or captureValue(), and mostly compare whole
 * maps, so an unexpected key fails as surely as a missing one. The write tests need a store: their
 * fixture opens a group, puts old entries in it, lets the broker write the widget there and reads
 * everything back before closing the group.
 */
#include "settings/store/settings_broker.h"
#include "settings/store/widget_capture.h"

#include "every_widget_panel_fixture.h"
#include "settings_store_fixture.h"

#include <QFont>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::EveryWidgetPanel;
using settingstest::InheritedStateWidget;
using settingstest::SettingsStoreSandbox;
using settingstest::StatefulWidget;
using settingstest::UserPropertyWidget;

// Only the value and state entries: no user or extra properties.
SettingsOptions captureValuesOnly()
{
    SettingsOptions options;
    options.persistExtraProperties = false;
    options.useUserProperty = false;
    return options;
}

QStringList keysOf(const QVariantMap& map)
{
    return map.keys();
}

TEST(WidgetCapture, EveryKindStoresItsValueInItsOwnType)
{
    EveryWidgetPanel panel;
    panel.fillSampleValues();
    const QVariantMap captured = SettingsBroker::captureWidgets(panel.widgets(), captureValuesOnly());

    // Each literal has the type the entry must have, not only its value: a bool for a check box,
    // an int for a slider, a list of doubles for the gains. The HTML is asked of the widget,
    // because toHtml() also writes document defaults such as the font.
    const QVariantMap expected{
        {QStringLiteral("panel/check/checked"), true},
        {QStringLiteral("panel/radioA/checked"), false},
        {QStringLiteral("panel/radioB/checked"), true},
        {QStringLiteral("panel/checkableGroup/checked"), false},
        {QStringLiteral("panel/spin/value"), 42},
        {QStringLiteral("panel/doubleSpin/value"), 12.375},
        {QStringLiteral("panel/slider/value"), 7},
        {QStringLiteral("panel/dial/value"), 270},
        {QStringLiteral("panel/plainEdit/text"), QStringLiteral("Monza, 1.5 laps")},
        {QStringLiteral("panel/maskedEdit/text"), QStringLiteral("123-ABC")},
        {QStringLiteral("panel/validatedEdit/text"), QStringLiteral("42")},
        {QStringLiteral("panel/plainText/plainText"), QStringLiteral("first line\nsecond line")},
        {QStringLiteral("panel/richText/html"), panel.richText->toHtml()},
        {QStringLiteral("panel/date/date"), QDate(2025, 6, 14)},
        {QStringLiteral("panel/time/time"), QTime(15, 30, 12)},
        {QStringLiteral("panel/dateTime/dateTime"), QDateTime(QDate(2025, 6, 14), QTime(16, 0))},
        {QStringLiteral("panel/tabs/currentIndex"), 2},
        {QStringLiteral("panel/stack/currentIndex"), 1},
        {QStringLiteral("panel/indexCombo/currentIndex"), 2},
        {QStringLiteral("panel/textCombo/currentText"), QStringLiteral("Le Mans")},
        {QStringLiteral("panel/dataCombo/currentData"), 200},
        {QStringLiteral("panel/searchIndex/currentIndex"), 1},
        {QStringLiteral("panel/searchAny/currentData"), 3},
        {QStringLiteral("panel/searchText/currentData"), QStringLiteral("{wheel-b}")},
        {QStringLiteral("panel/eq/eqCentersHz"), QVariantList{40.0, 160.0, 640.0, 2560.0}},
        {QStringLiteral("panel/eq/eqGainsDb"), QVariantList{1.5, -3.0, 0.0, 6.0}},
        {QStringLiteral("panel/eq/eqBandTypes"), panel.eq->eqBandTypes()},
        {QStringLiteral("panel/eq/eqBandQ"), QVariantList{0.5, 1.0, 0.707, 2.0}},
        {QStringLiteral("panel/eq/eqTopologyMode"), 1},
        {QStringLiteral("panel/stateful/state"), QByteArrayLiteral("\x01\x02state")},
    };
    // The loop below walks only the expected entries, so this comparison is what catches a key too
    // many.
    EXPECT_EQ(keysOf(captured), keysOf(expected)) << "no key for the plain group box, the password edit or the "
                                                     "class that only inherits saveState()";
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // QVariant compares numbers across types, so an int 42 equals a double 42.0; without the
        // type check a value captured in the wrong numeric type would pass.
        EXPECT_EQ(captured.value(it.key()).metaType(), it.value().metaType());
        EXPECT_EQ(captured.value(it.key()), it.value());
    }
}

TEST(WidgetCapture, GroupBoxesAndLineEditsThatContributeNothing)
{
    QGroupBox plain;
    QGroupBox checkable;
    checkable.setCheckable(true);
    EXPECT_TRUE(captureValue(&plain).isEmpty());
    EXPECT_EQ(captureValue(&checkable), (QVariantMap{{QStringLiteral("checked"), true}}));

    const SettingsOptions options;
    QLineEdit masked;
    masked.setObjectName(QStringLiteral("masked"));
    masked.setInputMask(QStringLiteral("999-999"));
    // The mask asks for six digits and gets two, so the input is not acceptable. The widget then
    // gives no entries at all, though its object name alone would otherwise be captured as an
    // extra property.
    masked.setText(QStringLiteral("12"));
    ASSERT_FALSE(masked.hasAcceptableInput());
    EXPECT_TRUE(SettingsBroker::captureWidget(&masked, options).isEmpty()) << "not even its extra properties";

    QLineEdit password;
    password.setObjectName(QStringLiteral("password"));
    password.setEchoMode(QLineEdit::PasswordEchoOnEdit);
    password.setText(QStringLiteral("secret"));
    const QVariantMap captured = SettingsBroker::captureWidget(&password, options);
    EXPECT_FALSE(captured.contains(QStringLiteral("text")));
    EXPECT_EQ(captured.value(QStringLiteral("props/objectName")), QStringLiteral("password"));
    EXPECT_EQ(captured.value(QStringLiteral("props/echoMode")), int(QLineEdit::PasswordEchoOnEdit));
    for (const QVariant& value : captured)
        EXPECT_NE(value, QStringLiteral("secret"));
}

TEST(WidgetCapture, ComboBoxWithoutAValidStateContributesNoKey)
{
    SearchableComboBox box;
    // In this mode the box is stored by the data of its selected item. The invalid source index
    // leaves it without a selection, so there is no key at all, rather than a key with an empty
    // value.
    box.dataMode = 1;
    box.addItem(QStringLiteral("a"), 1);
    box.setCurrentSourceIndex(QModelIndex());
    EXPECT_TRUE(captureValue(&box).isEmpty());

    // With still no item selected, the pending value stands in for the missing data; otherwise a
    // capture made before its item turns up would lose the 7.
    box.setProperty("settings.pendingCurrentData", 7);
    EXPECT_EQ(captureValue(&box), (QVariantMap{{QStringLiteral("currentData"), 7}})) << "pending data stays stored";
}

TEST(WidgetCapture, StateComesOnlyFromTheClassesOwnNonEmptySaveState)
{
    const SettingsOptions options = captureValuesOnly();
    StatefulWidget empty;
    EXPECT_FALSE(SettingsBroker::captureWidget(&empty, options).contains(QStringLiteral("state")));

    StatefulWidget own;
    own.state = QByteArrayLiteral("bytes");
    EXPECT_EQ(SettingsBroker::captureWidget(&own, options),
              (QVariantMap{{QStringLiteral("state"), QByteArrayLiteral("bytes")}}));

    // This class has saveState() only from its base class. The bytes are there, yet the capture
    // asks for a method declared by the widget's own class and so takes nothing.
    InheritedStateWidget inherited;
    inherited.state = QByteArrayLiteral("bytes");
    EXPECT_TRUE(SettingsBroker::captureWidget(&inherited, options).isEmpty());

    SettingsOptions noState = options;
    noState.persistState = false;
    EXPECT_TRUE(SettingsBroker::captureWidget(&own, noState).isEmpty());

    // The lookup gives an index from 0 up when the class itself declares the method and -1
    // otherwise. The signature must match in full: QByteArray is found, QByteArray& is not, and a
    // null meta object finds nothing.
    EXPECT_GE(findOwnMethod(&StatefulWidget::staticMetaObject, "saveState()"), 0);
    EXPECT_EQ(findOwnMethod(&InheritedStateWidget::staticMetaObject, "saveState()"), -1);
    EXPECT_GE(findOwnMethod(&StatefulWidget::staticMetaObject, "restoreState(QByteArray)"), 0);
    EXPECT_EQ(findOwnMethod(&StatefulWidget::staticMetaObject, "restoreState(QByteArray&)"), -1) << "exactly";
    EXPECT_EQ(findOwnMethod(nullptr, "saveState()"), -1);
}

TEST(WidgetCapture, UserPropertyOnlyForKindsWithoutPersistedNames)
{
    // Extra properties are off, so the token can only have come in as the user property, which is
    // stored under props.
    SettingsOptions options = captureValuesOnly();
    options.useUserProperty = true;
    UserPropertyWidget widget;
    widget.setToken(QStringLiteral("abc"));
    EXPECT_EQ(SettingsBroker::captureWidget(&widget, options),
              (QVariantMap{{QStringLiteral("props/token"), QStringLiteral("abc")}}));

    // Now both switches are on, yet the spin box gives no props/value: its user property is the
    // value already stored under its own name, and a second copy could later disagree with the
    // first.
    options.persistExtraProperties = true;
    QSpinBox spin;
    spin.setValue(5);
    const QVariantMap captured = SettingsBroker::captureWidget(&spin, options);
    EXPECT_EQ(captured.value(QStringLiteral("value")), 5);
    EXPECT_FALSE(captured.contains(QStringLiteral("props/value")));
}

TEST(WidgetCapture, ExtraPropertiesThatSurviveTheStoreAreCapturedNormalised)
{
    SettingsOptions options;
    options.includedProperties = {QStringLiteral("suffix"),    QStringLiteral("maximum"),
                                  QStringLiteral("wrapping"),  QStringLiteral("buttonSymbols"),
                                  QStringLiteral("geometry"),  QStringLiteral("sizePolicy")};
    QSpinBox spin;
    spin.setSuffix(QStringLiteral(" %"));
    spin.setMaximum(200);
    spin.setWrapping(true);
    spin.setButtonSymbols(QAbstractSpinBox::PlusMinus);
    const QVariantMap captured = SettingsBroker::captureWidget(&spin, options);
    EXPECT_EQ(captured,
              (QVariantMap{{QStringLiteral("value"), 0},
                           {QStringLiteral("props/suffix"), QStringLiteral(" %")},
                           {QStringLiteral("props/maximum"), 200},
                           {QStringLiteral("props/wrapping"), true},
                           {QStringLiteral("props/buttonSymbols"), int(QAbstractSpinBox::PlusMinus)}}))
        << "a rectangle and a size policy do not come back from the store as themselves";
    // An enum in a QVariant can compare equal to its int, so the comparison above does not settle
    // the type.
    EXPECT_EQ(captured.value(QStringLiteral("props/buttonSymbols")).typeId(), QMetaType::Int);
}

TEST(WidgetCapture, LaterWidgetWinsASharedKeyAndExcludedWidgetsTakeNoPart)
{
    QWidget parent;
    auto* first = new QSpinBox(&parent);
    auto* second = new QSpinBox(&parent);
    auto* excluded = new QSpinBox(&parent);
    // A spin box with an explicit settings.key has its value at Gain/props/value, while one keyed
    // by object names has it at panel/spin/value. Both boxes claim the same key, so the order of
    // the list decides: 2 replaces 1.
    first->setProperty("settings.key", QStringLiteral("Gain"));
    second->setProperty("settings.key", QStringLiteral("Gain"));
    first->setValue(1);
    second->setValue(2);
    excluded->setObjectName(QStringLiteral("excluded"));
    excluded->setProperty("settings.exclude", true);
    const QVariantMap captured =
        SettingsBroker::captureWidgets({first, nullptr, second, excluded}, captureValuesOnly());
    EXPECT_EQ(captured, (QVariantMap{{QStringLiteral("Gain/props/value"), 2}}));
}

TEST(WidgetCapture, CaptureLeavesTheWidgetsAsTheyWere)
{
    EveryWidgetPanel panel;
    panel.fillSampleValues();
    // Typing starts a search that no choice has settled yet. The assertion makes sure of that,
    // since the checks further down would mean little with no search running.
    QTest::keyClicks(panel.searchText->lineEdit(), QStringLiteral("whe"));
    ASSERT_TRUE(panel.searchText->searchActive);
    const QString typed = panel.searchText->lineEdit()->text();
    const QVariantMap before = SettingsBroker::captureWidgets(panel.widgets(), SettingsOptions());

    // The spies are attached after the first capture, so they watch the second one alone. Counts
    // cannot be negative, so a sum of 0 means that none of the three signals fired.
    QSignalSpy spinSpy(panel.spin, &QSpinBox::valueChanged);
    QSignalSpy comboSpy(panel.searchText, &QComboBox::currentIndexChanged);
    QSignalSpy textSpy(panel.richText, &QTextEdit::textChanged);
    const QVariantMap again = SettingsBroker::captureWidgets(panel.widgets(), SettingsOptions());
    EXPECT_EQ(again, before);
    EXPECT_EQ(spinSpy.count() + comboSpy.count() + textSpy.count(), 0);
    EXPECT_TRUE(panel.searchText->searchActive) << "a search in progress is not ended";
    EXPECT_EQ(panel.searchText->lineEdit()->text(), typed);
    EXPECT_EQ(before.value(QStringLiteral("panel/searchText/currentData")), QStringLiteral("{wheel-b}"));
}

// Writing one widget into its open group, as the broker's writer does.
class WriteWidgetValuesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        store_ = SettingsStoreSandbox::openStore();
        broker_ = std::make_unique<SettingsBroker>(store_.get(), QStringLiteral("Vantorel"), nullptr);
    }

    // Returns the group's content after the write, with keys relative to the group. The broker is
    // called while the group is still open, because it writes relative to the store's current
    // group; after endGroup() the values would land at the top of the store.
    QVariantMap writeInto(const QString& group, const QMap<QString, QVariant>& before, QObject* widget,
                          const SettingsOptions& options)
    {
        store_->beginGroup(group);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            store_->setValue(it.key(), it.value());
        broker_->writeWidgetValues(widget, options);
        QVariantMap after;
        for (const QString& key : store_->allKeys())
            after.insert(key, store_->value(key));
        store_->endGroup();
        return after;
    }

    SettingsStoreSandbox sandbox_;
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<SettingsBroker> broker_;
};

TEST_F(WriteWidgetValuesTest, ComboBoxKeepsOnlyTheStateKeyItUsesNow)
{
    // The items carry data, so the box is stored by currentData, here the 2 of item 1. The text
    // and index entries go, since a later read could otherwise pick a stale one.
    QComboBox box;
    box.addItem(QStringLiteral("a"), 1);
    box.addItem(QStringLiteral("b"), 2);
    box.setCurrentIndex(1);
    const QVariantMap after = writeInto(QStringLiteral("combo"),
                                        {{QStringLiteral("currentText"), QStringLiteral("a")},
                                         {QStringLiteral("currentIndex"), 0},
                                         {QStringLiteral("unrelated"), 5}},
                                        &box, captureValuesOnly());
    EXPECT_EQ(after, (QVariantMap{{QStringLiteral("currentData"), 2}, {QStringLiteral("unrelated"), 5}}));
}

TEST_F(WriteWidgetValuesTest, SpinBoxRemovesItsValueUnderAnyPropsSpelling)
{
    SettingsOptions options;
    options.includedProperties = {QStringLiteral("maximum")};
    QSpinBox spin;
    spin.setValue(9);
    // Of the six old entries only props/x/y stays: its name is neither the value nor the user
    // property. The old value 5 is replaced by 9, and 99 is the maximum a QSpinBox starts with.
    const QVariantMap after = writeInto(QStringLiteral("spin"),
                                        {{QStringLiteral("props/value"), 1},
                                         {QStringLiteral("props/props/value"), 2},
                                         {QStringLiteral("props/Value"), 3},
                                         {QStringLiteral("user"), 4},
                                         {QStringLiteral("value"), 5},
                                         {QStringLiteral("props/x/y"), 6}},
                                        &spin, options);
    EXPECT_EQ(after, (QVariantMap{{QStringLiteral("value"), 9},
                                  {QStringLiteral("props/maximum"), 99},
                                  {QStringLiteral("props/x/y"), 6}}))
        << "\"user\" goes too: a spin box has a readable user property";
}

TEST_F(WriteWidgetValuesTest, GatedLineEditAndDeadStoreWriteNothing)
{
    QLineEdit masked;
    // One digit where three are needed makes the input incomplete. Nothing is written then and
    // nothing removed either, so the last complete text, 123, survives.
    masked.setInputMask(QStringLiteral("999"));
    masked.setText(QStringLiteral("1"));
    const QMap<QString, QVariant> before{{QStringLiteral("text"), QStringLiteral("123")},
                                         {QStringLiteral("props/text"), QStringLiteral("old")}};
    EXPECT_EQ(writeInto(QStringLiteral("masked"), before, &masked, SettingsOptions()), QVariantMap(before));

    QSpinBox spin;
    // The broker still exists but its QSettings object is gone, so it must notice that by itself
    // before it touches the store.
    store_.reset();
    broker_->writeWidgetValues(&spin, SettingsOptions()); // a dead store: nothing to do, no crash
    broker_->writeWidgetValues(nullptr, SettingsOptions());
}

} // namespace
