/*
 * Checks which Qt properties the settings code takes as a widget's stored value, which it treats
 * as another view of that value, and which it keeps as extras, and under what keys. The tests
 * build on one another: the value property by widget kind, the full list of persisted names,
 * shadows, covered properties, then the extras that remain once covered ones are out. Widgets are
 * real Qt objects with their default state, so several expectations rest on Qt's own defaults and
 * on the order of properties in its meta-objects. Tests share no state; each builds its own
 * widgets and options.
 */
#include "settings/store/widget_value_properties.h"

#include "ui/eq_editor/eq_graph_view.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDial>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// One row of the table below. An empty valueProperty means that the kind has no single value
// property. The widget comes from a factory, so each is built inside the loop and lives for one
// turn.
struct KindCase
{
    const char* kind;
    std::function<QWidget*()> make;
    const char* valueProperty;
};

TEST(WidgetValueProperties, ValuePropertyByWidgetKind)
{
    // Base classes do not settle the answer. QScrollBar shares QAbstractSlider with QSlider and
    // QDial yet has no value property, and QDateEdit answers "date" although it derives from
    // QDateTimeEdit. QTextBrowser does answer as its base QTextEdit.
    const KindCase cases[] = {
        {"QCheckBox", [] { return new QCheckBox; }, "checked"},
        {"QRadioButton", [] { return new QRadioButton; }, "checked"},
        {"QGroupBox", [] { return new QGroupBox; }, "checked"},
        {"checkable QGroupBox",
         [] {
             // A group box is not checkable until told so; with the row above, this shows that the
             // answer is "checked" in both states.
             auto* box = new QGroupBox;
             box->setCheckable(true);
             return box;
         },
         "checked"},
        {"QSpinBox", [] { return new QSpinBox; }, "value"},
        {"QDoubleSpinBox", [] { return new QDoubleSpinBox; }, "value"},
        {"QSlider", [] { return new QSlider; }, "value"},
        {"QDial", [] { return new QDial; }, "value"},
        {"QLineEdit", [] { return new QLineEdit; }, "text"},
        {"QPlainTextEdit", [] { return new QPlainTextEdit; }, "plainText"},
        {"QTextEdit", [] { return new QTextEdit; }, "html"},
        {"QTextBrowser", [] { return new QTextBrowser; }, "html"},
        {"QDateEdit", [] { return new QDateEdit; }, "date"},
        {"QTimeEdit", [] { return new QTimeEdit; }, "time"},
        {"QDateTimeEdit", [] { return new QDateTimeEdit; }, "dateTime"},
        {"QTabWidget", [] { return new QTabWidget; }, "currentIndex"},
        {"QStackedWidget", [] { return new QStackedWidget; }, "currentIndex"},
        {"QComboBox", [] { return new QComboBox; }, ""},
        {"QScrollBar", [] { return new QScrollBar; }, ""},
        {"QLabel", [] { return new QLabel; }, ""},
        {"QPushButton", [] { return new QPushButton; }, ""},
        {"EqGraphView", [] { return new EqGraphView; }, ""},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.kind);
        // The widget has no parent to delete it, so the test owns it.
        const std::unique_ptr<QWidget> widget(c.make());
        const QString expected = QString::fromLatin1(c.valueProperty);
        EXPECT_EQ(valuePropertyName(widget.get()), expected);
        // Rows with an empty name stop here, because no value property does not mean that nothing
        // is persisted: a plain combo box has three persisted names and the equalizer graph five,
        // as the next test shows.
        if (!expected.isEmpty()) {
            EXPECT_EQ(persistedPropertyNames(widget.get()), QStringList{expected});
            EXPECT_TRUE(isPersistedProperty(widget.get(), expected));
            EXPECT_TRUE(hasPersistedPropertyNames(widget.get()));
        }
    }
    EXPECT_TRUE(valuePropertyName(nullptr).isEmpty());
}

TEST(WidgetValueProperties, PersistedNamesOfCombosTheEqGraphAndTheRest)
{
    QComboBox plain;
    // QStringList equality compares order too, so the sequence of the names is pinned along with
    // the set.
    EXPECT_EQ(persistedPropertyNames(&plain),
              (QStringList{QStringLiteral("currentIndex"), QStringLiteral("currentText"), QStringLiteral("currentData")}));

    SearchableComboBox searchable;
    EXPECT_EQ(persistedPropertyNames(&searchable), QStringList{QStringLiteral("currentIndex")});
    // The same object must answer differently once dataMode changes, so the names depend on the
    // widget's state and cannot be remembered per class.
    searchable.dataMode = 2;
    EXPECT_EQ(persistedPropertyNames(&searchable), QStringList{QStringLiteral("currentData")});
    EXPECT_FALSE(isPersistedProperty(&searchable, QStringLiteral("currentIndex")));

    EqGraphView graph;
    EXPECT_EQ(persistedPropertyNames(&graph),
              (QStringList{QStringLiteral("eqCentersHz"), QStringLiteral("eqGainsDb"), QStringLiteral("eqBandTypes"),
                           QStringLiteral("eqBandQ"), QStringLiteral("eqTopologyMode")}));

    QLabel label;
    // A bare QObject is not a widget at all; the question must still be answered, with no.
    QObject object;
    EXPECT_TRUE(persistedPropertyNames(&label).isEmpty());
    EXPECT_TRUE(persistedPropertyNames(nullptr).isEmpty());
    EXPECT_FALSE(hasPersistedPropertyNames(&label));
    EXPECT_FALSE(hasPersistedPropertyNames(&object));
    QSpinBox spin;
    EXPECT_FALSE(isPersistedProperty(&spin, QString()));
    EXPECT_FALSE(isPersistedProperty(&spin, QStringLiteral("Value"))) << "case-sensitive";
}

TEST(WidgetValueProperties, ShadowProperties)
{
    QDateEdit date;
    QTimeEdit time;
    QDateTimeEdit dateTime;
    QTextEdit text;
    QPlainTextEdit plain;
    // Names that must count as shadows of the widget's value, and names that must not. The widgets
    // are locals declared above, so the pointers stay valid for the whole test.
    struct Case
    {
        const char* name;
        QWidget* widget;
        QStringList shadows;
        QStringList notShadows;
    };
    // A date edit's value is "date", so the time and dateTime properties with their limits are
    // shadows, while minimumDate limits the value itself and is not. For a time edit the roles
    // swap. "mintime" ends like a shadow name but is none, so a loose match on the ending fails
    // here.
    const Case cases[] = {
        {"QDateEdit", &date,
         {QStringLiteral("time"), QStringLiteral("minimumTime"), QStringLiteral("maximumTime"), QStringLiteral("dateTime"),
          QStringLiteral("minimumDateTime"), QStringLiteral("maximumDateTime")},
         {QStringLiteral("date"), QStringLiteral("minimumDate"), QStringLiteral("maximumDate"),
          QStringLiteral("mintime")}},
        {"QTimeEdit", &time, {QStringLiteral("date"), QStringLiteral("maximumDate"), QStringLiteral("dateTime")},
         {QStringLiteral("time"), QStringLiteral("minimumTime")}},
        {"QDateTimeEdit", &dateTime,
         {QStringLiteral("date"), QStringLiteral("time"), QStringLiteral("minimumDate"), QStringLiteral("maximumTime")},
         {QStringLiteral("dateTime"), QStringLiteral("minimumDateTime")}},
        {"QTextEdit", &text, {QStringLiteral("plainText")}, {QStringLiteral("html")}},
        {"QPlainTextEdit", &plain, {}, {QStringLiteral("plainText")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : c.shadows)
            EXPECT_TRUE(isShadowProperty(c.widget, name)) << name.toStdString();
        for (const QString& name : c.notShadows)
            EXPECT_FALSE(isShadowProperty(c.widget, name)) << name.toStdString();
    }
}

// Finds inherited properties too. An unknown name gives index -1 and thus an invalid
// QMetaProperty, not an error, so names must be spelt exactly as Qt declares them.
QMetaProperty propertyOf(const QObject& object, const char* name)
{
    return object.metaObject()->property(object.metaObject()->indexOfProperty(name));
}

TEST(WidgetValueProperties, CoveredProperties)
{
    QSpinBox spin;
    QCheckBox check;
    QLineEdit edit;
    QDateEdit date;
    // Covered means already accounted for by the value: the value property itself, a button's
    // text, the user property or a shadow. Limits such as minimum are not covered and so stay open
    // to the extras.
    EXPECT_TRUE(isCoveredProperty(&spin, propertyOf(spin, "value")));
    EXPECT_FALSE(isCoveredProperty(&spin, propertyOf(spin, "minimum")));
    EXPECT_TRUE(isCoveredProperty(&check, propertyOf(check, "text"))) << "a button's text";
    EXPECT_TRUE(isCoveredProperty(&edit, propertyOf(edit, "text"))) << "the user property";
    EXPECT_TRUE(isCoveredProperty(&date, propertyOf(date, "maximumDateTime"))) << "a shadow";
    EXPECT_FALSE(isCoveredProperty(&date, propertyOf(date, "maximumDate")));
}

TEST(WidgetValueProperties, ExtraPropertiesIncludeInheritedOnesThatRoundTrip)
{
    QSpinBox spin;
    spin.setObjectName(QStringLiteral("gain"));
    const SettingsOptions options;
    // The last argument lists names to leave out, as the "suffix" check further down shows. This
    // default answer is kept as the reference for the later comparisons.
    const QStringList extra = extraPropertyNames(&spin, options, {});
    EXPECT_TRUE(extra.contains(QStringLiteral("objectName"))) << "declared by QObject";
    EXPECT_TRUE(extra.contains(QStringLiteral("minimum")));
    EXPECT_TRUE(extra.contains(QStringLiteral("suffix")));
    EXPECT_TRUE(extra.contains(QStringLiteral("buttonSymbols"))) << "an enum";
    EXPECT_FALSE(extra.contains(QStringLiteral("value")));
    EXPECT_FALSE(extra.contains(QStringLiteral("styleSheet"))) << "excluded by default";
    EXPECT_FALSE(extra.contains(QStringLiteral("geometry"))) << "a rectangle has no stored form";
    EXPECT_FALSE(extra.contains(QStringLiteral("cleanText"))) << "read-only";
    // indexOf gives -1 for a missing name, which would pass as smaller; the contains checks above
    // are what make this comparison mean something.
    EXPECT_LT(extra.indexOf(QStringLiteral("objectName")), extra.indexOf(QStringLiteral("minimum")))
        << "meta-object order";

    SettingsOptions excluding = options;
    excluding.excludedProperties.append(QStringLiteral("objectName"));
    EXPECT_FALSE(extraPropertyNames(&spin, excluding, {}).contains(QStringLiteral("objectName")));
    EXPECT_FALSE(extraPropertyNames(&spin, options, {QStringLiteral("suffix")}).contains(QStringLiteral("suffix")));

    SettingsOptions including = options;
    // styleSheet is excluded by default yet comes back when listed here, whereas "value" stays out
    // even when listed.
    including.includedProperties = {QStringLiteral("styleSheet"), QStringLiteral("value"), QStringLiteral("suffix")};
    EXPECT_EQ(extraPropertyNames(&spin, including, {}), (QStringList{QStringLiteral("styleSheet"), QStringLiteral("suffix")}))
        << "the included list alone decides, and covered properties stay out";
    // Seven names out of meta-object order, among them a covered one, an unknown one and one
    // without a stored form. Those three drop out, leaving objectName, buttonSymbols, suffix and
    // minimum.
    including.includedProperties = {QStringLiteral("suffix"), QStringLiteral("objectName"), QStringLiteral("value"),
                                    QStringLiteral("nothing"), QStringLiteral("buttonSymbols"),
                                    QStringLiteral("minimum"), QStringLiteral("geometry")};
    QStringList walked;
    for (const QString& name : extra) {
        if (including.includedProperties.contains(name))
            walked.append(name);
    }
    EXPECT_EQ(extraPropertyNames(&spin, including, {}), walked)
        << "the included names, looked up, keep what the whole walk keeps, in its order";
    EXPECT_TRUE(extraPropertyNames(nullptr, options, {}).isEmpty());

    // The same answer for a few names, with their values as a capture stores them.
    const QStringList asked{QStringLiteral("maximum"), QStringLiteral("value"), QStringLiteral("geometry"),
                            QStringLiteral("nothing"), QStringLiteral("suffix"), QStringLiteral("objectName")};
    // Of the six names asked for, value is covered, geometry has no stored form, nothing does not
    // exist and objectName is skipped by the third argument. That leaves two, with suffix first
    // although maximum was asked first.
    const QList<ExtraPropertyValue> among =
        extraPropertyValuesAmong(&spin, options, {QStringLiteral("objectName")}, asked);
    // Stops the test on a wrong size, since at(0) and at(1) below must not go past the end.
    ASSERT_EQ(among.size(), 2);
    EXPECT_EQ(among.at(0).name, QStringLiteral("suffix"));
    EXPECT_EQ(among.at(1).name, QStringLiteral("maximum"));
    // 99 is QSpinBox's default maximum.
    EXPECT_EQ(among.at(1).value, QVariant(99));
    // propertyIndex counts from the start of the whole meta-object, inherited properties included,
    // so it can be passed to property() as it is.
    EXPECT_EQ(spin.metaObject()->property(among.at(1).propertyIndex).name(), QByteArrayLiteral("maximum"));
    const QList<ExtraPropertyValue> values = extraPropertyValues(&spin, options, {});
    ASSERT_EQ(values.size(), extra.size());
    for (const ExtraPropertyValue& value : values) {
        if (value.name == QLatin1String("buttonSymbols")) {
            EXPECT_EQ(value.value, QVariant(int(QAbstractSpinBox::UpDownArrows))) << "an enum as its number";
        }
    }
}

TEST(WidgetValueProperties, PropsKeysAndTheKeysThatWritingAWidgetRemoves)
{
    QSpinBox spin;
    // This dynamic property supplies the start of the key: "Global/Port" followed by
    // "/props/props/" and the property name gives "Global/Port/props/props/minimum".
    spin.setProperty("settings.key", QStringLiteral("Global/Port"));
    SettingsOptions options;
    options.includedProperties = {QStringLiteral("minimum"), QStringLiteral("maximum")};
    EXPECT_EQ(widgetPropsKeys(&spin, options),
              (QStringList{QStringLiteral("Global/Port/props/props/minimum"),
                           QStringLiteral("Global/Port/props/props/maximum")}));
    // The switch wins over the included list, which still names two properties here.
    options.persistExtraProperties = false;
    EXPECT_TRUE(widgetPropsKeys(&spin, options).isEmpty());
    EXPECT_TRUE(widgetPropsKeys(nullptr, SettingsOptions()).isEmpty());

    QDateEdit date;
    struct Case
    {
        QObject* widget;
        const char* key;
        bool persisted;
    };
    // Keys are given without the widget's own key in front. After "props/", once or repeated, the
    // name matches in any case, but the prefix itself is case-sensitive: "props/Value" matches and
    // "Props/value" does not. A bare "value" or "date" does not match, while the bare shadow
    // "minimumTime" does. The widget's own limits, minimum and minimumDate, belong to the extras
    // and do not match.
    const Case cases[] = {
        {&spin, "props/value", true},   {&spin, "props/Value", true},     {&spin, "props/props/value", true},
        {&spin, "value", false},        {&spin, "props/minimum", false},  {&spin, "Props/value", false},
        {&date, "minimumTime", true},   {&date, "props/time", true},      {&date, "props/date", true},
        {&date, "props/minimumDate", false}, {&date, "date", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(isPersistedPropsKey(c.widget, QString::fromLatin1(c.key)), c.persisted);
    }
}

} // namespace
