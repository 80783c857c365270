/*
 * Checks what can be learned about a setting from the widget registered under its key: numeric
 * limits, combo box items, input masks and validators. Each test builds widgets with known limits,
 * hands them to setWidgets() under key paths and then asks by key; a query returns false when the
 * key is unknown, the widget is gone or it is of the wrong kind. The last test follows
 * registrations over time, through rejected keys, a destroyed widget and a second setWidgets().
 */
#include "settings/store/widget_introspector.h"

#include "logged_warnings.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QComboBox>
#include <QDial>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::drainLoggedWarnings;

class WidgetIntrospectorTest : public ::testing::Test
{
protected:
    // Logged warnings outlive a test, so they are drained on both sides: before, so a test sees
    // only its own, and after, so the next one does not see them.
    void SetUp() override { drainLoggedWarnings(); }
    void TearDown() override { drainLoggedWarnings(); }

    WidgetIntrospector introspector_;
};

TEST_F(WidgetIntrospectorTest, NumericConstraintsOfSpinBoxesAndSliders)
{
    QDoubleSpinBox doubleSpin;
    doubleSpin.setRange(0.5, 2.0);
    doubleSpin.setSingleStep(0.05);
    doubleSpin.setDecimals(2);
    QSpinBox spin;
    spin.setRange(-5, 40);
    spin.setSingleStep(5);
    QSlider slider;
    slider.setRange(0, 200);
    slider.setSingleStep(4);
    QDial dial;
    QComboBox combo;
    introspector_.setWidgets({{QStringLiteral("Eq/q"), &doubleSpin},
                              {QStringLiteral("Gain"), &spin},
                              {QStringLiteral("Slew"), &slider},
                              {QStringLiteral("Dial"), &dial},
                              {QStringLiteral("Track"), &combo}});

    // The dial was never configured, so its row shows Qt's defaults of 0 to 99 in steps of 1.
    // Decimals of -1 marks a widget that has no such setting, which a reader must not confuse with
    // 0 decimals.
    const struct
    {
        const char* key;
        double minimum;
        double maximum;
        double step;
        int decimals;
    } cases[] = {
        {"Eq/q", 0.5, 2.0, 0.05, 2},
        {"Gain", -5, 40, 5, -1},
        {"Slew", 0, 200, 4, -1},
        {"Dial", 0, 99, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        NumericConstraints constraints;
        ASSERT_TRUE(introspector_.numericConstraints(QLatin1String(c.key), constraints));
        EXPECT_TRUE(constraints.hasMinimum && constraints.hasMaximum && constraints.hasStep);
        EXPECT_EQ(constraints.minimum, c.minimum);
        EXPECT_EQ(constraints.maximum, c.maximum);
        EXPECT_EQ(constraints.step, c.step);
        EXPECT_EQ(constraints.decimals, c.decimals);
    }
    // One object goes through all three failing calls, so the last check shows that a failed query
    // does not mark a limit as known.
    NumericConstraints none;
    EXPECT_FALSE(introspector_.numericConstraints(QStringLiteral("Track"), none));
    EXPECT_FALSE(introspector_.numericConstraints(QStringLiteral("Unknown"), none));
    EXPECT_FALSE(readNumericConstraints(nullptr, none));
    EXPECT_FALSE(none.hasMinimum);
}

TEST_F(WidgetIntrospectorTest, ComboChoicesListEveryItemWithItsData)
{
    QComboBox plain;
    plain.addItem(QStringLiteral("100 Hz"), 100);
    plain.addItem(QStringLiteral("200 Hz"), 200);
    plain.setEditable(true);
    SearchableComboBox wheels;
    wheels.dataMode = 2;
    wheels.addItem(QStringLiteral("Wheel A"), QStringLiteral("{a}"));
    wheels.addItem(QStringLiteral("Pedals"), QStringLiteral("{p}"));
    wheels.setEditText(QStringLiteral("whe")); // a filter does not hide items from the editor
    SearchableComboBox cars;
    QComboBox empty;
    QSpinBox spin;
    introspector_.setWidgets({{QStringLiteral("Rate"), &plain},
                              {QStringLiteral("Wheel"), &wheels},
                              {QStringLiteral("Car"), &cars},
                              {QStringLiteral("Empty"), &empty},
                              {QStringLiteral("Gain"), &spin}});

    // The same object serves all the queries here, so each call has to replace the earlier answer.
    // Appending instead would hand back four items for Wheel and leave items over for Empty.
    ComboChoices choices;
    ASSERT_TRUE(introspector_.comboChoices(QStringLiteral("Rate"), choices));
    EXPECT_EQ(choices.items, (QList<std::pair<QString, QVariant>>{{QStringLiteral("100 Hz"), 100},
                                                                 {QStringLiteral("200 Hz"), 200}}));
    EXPECT_TRUE(choices.editable);
    EXPECT_EQ(choices.caseSensitivity, Qt::CaseSensitive);

    ASSERT_TRUE(introspector_.comboChoices(QStringLiteral("Wheel"), choices));
    EXPECT_EQ(choices.items, (QList<std::pair<QString, QVariant>>{{QStringLiteral("Wheel A"), QStringLiteral("{a}")},
                                                                 {QStringLiteral("Pedals"), QStringLiteral("{p}")}}));
    EXPECT_FALSE(choices.editable) << "a searchable box is editable only to filter";
    // The comparison rule follows dataMode: 2 gives case-insensitive matching, while the Car box,
    // left in its initial mode, stays case-sensitive like a plain combo box.
    EXPECT_EQ(choices.caseSensitivity, Qt::CaseInsensitive);

    ASSERT_TRUE(introspector_.comboChoices(QStringLiteral("Car"), choices));
    EXPECT_EQ(choices.caseSensitivity, Qt::CaseSensitive) << "index mode";
    ASSERT_TRUE(introspector_.comboChoices(QStringLiteral("Empty"), choices));
    EXPECT_TRUE(choices.items.isEmpty());
    EXPECT_FALSE(introspector_.comboChoices(QStringLiteral("Gain"), choices));
    NumericConstraints constraints;
    EXPECT_TRUE(introspector_.numericConstraints(QStringLiteral("Gain"), constraints)) << "a wrong kind keeps the entry";
}

TEST_F(WidgetIntrospectorTest, TextConstraintsSummariseTheValidator)
{
    QLineEdit doubles;
    // setValidator() does not take ownership, so each validator gets its line edit as parent and
    // is deleted with it.
    auto* standardValidator = new QDoubleValidator(0.0, 1.5, 3, &doubles);
    // A QDoubleValidator starts out in scientific notation, so the standard form has to be asked
    // for.
    standardValidator->setNotation(QDoubleValidator::StandardNotation);
    doubles.setValidator(standardValidator);
    QLineEdit scientific;
    auto* scientificValidator = new QDoubleValidator(-1e-7, 2.5e10, 2, &scientific);
    scientificValidator->setNotation(QDoubleValidator::ScientificNotation);
    scientific.setValidator(scientificValidator);
    QLineEdit ints;
    ints.setValidator(new QIntValidator(-3, 250, &ints));
    QLineEdit pattern;
    pattern.setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+")), &pattern));
    QLineEdit patternWithOptions;
    patternWithOptions.setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[a-z]+"), QRegularExpression::CaseInsensitiveOption), &patternWithOptions));
    QLineEdit masked;
    masked.setInputMask(QStringLiteral("999-999"));
    QSpinBox spin;
    introspector_.setWidgets({{QStringLiteral("doubles"), &doubles},
                              {QStringLiteral("scientific"), &scientific},
                              {QStringLiteral("ints"), &ints},
                              {QStringLiteral("pattern"), &pattern},
                              {QStringLiteral("options"), &patternWithOptions},
                              {QStringLiteral("masked"), &masked},
                              {QStringLiteral("spin"), &spin}});

    // Numbers appear in their shortest form, 1.5 rather than 1.500 although three decimals are
    // allowed, and 2.5e+10 for a large one. Options are added to a pattern only when some are set;
    // the 1 is the numeric value of CaseInsensitiveOption. Without a validator, both class and
    // summary are empty.
    const struct
    {
        const char* key;
        const char* mask;
        const char* validatorClass;
        const char* summary;
    } cases[] = {
        {"doubles", "", "QDoubleValidator", "min=0, max=1.5, decimals=3, notation=standard"},
        {"scientific", "", "QDoubleValidator", "min=-1e-07, max=2.5e+10, decimals=2, notation=scientific"},
        {"ints", "", "QIntValidator", "min=-3, max=250"},
        {"pattern", "", "QRegularExpressionValidator", "pattern=[0-9]+"},
        {"options", "", "QRegularExpressionValidator", "pattern=[a-z]+, options=1"},
        {"masked", "999-999", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // All three fields start with text that no case expects, so a field the query fails to
        // overwrite shows up, above all where the right answer is empty.
        TextConstraints constraints{QStringLiteral("stale"), QStringLiteral("stale"), QStringLiteral("stale")};
        ASSERT_TRUE(introspector_.textConstraints(QLatin1String(c.key), constraints));
        EXPECT_EQ(constraints.inputMask, QLatin1String(c.mask));
        EXPECT_EQ(constraints.validatorClass, QLatin1String(c.validatorClass));
        EXPECT_EQ(constraints.validatorSummary, QLatin1String(c.summary));
    }
    TextConstraints constraints;
    EXPECT_FALSE(introspector_.textConstraints(QStringLiteral("spin"), constraints));
}

TEST_F(WidgetIntrospectorTest, DestroyedWidgetsAndInvalidKeys)
{
    // Held by pointer so that it can be destroyed while the introspector still has it registered.
    auto spin = std::make_unique<QSpinBox>();
    QSpinBox kept;
    // The empty key and the one with an empty segment are refused with a warning each, without
    // costing the valid entries their place. The null widget passes without a warning, as the
    // exact list below shows.
    introspector_.setWidgets({{QStringLiteral("Gain"), spin.get()},
                              {QString(), &kept},
                              {QStringLiteral("a//b"), &kept},
                              {QStringLiteral("Null"), nullptr},
                              {QStringLiteral("Kept"), &kept}});
    QStringList warnings = drainLoggedWarnings();
    // Sorted, so the order in which the entries are handled does not matter.
    warnings.sort();
    EXPECT_EQ(warnings, (QStringList{QStringLiteral("WidgetIntrospector rejected invalid key path "),
                                     QStringLiteral("WidgetIntrospector rejected invalid key path a//b")}));

    NumericConstraints constraints;
    EXPECT_TRUE(introspector_.numericConstraints(QStringLiteral("Kept"), constraints));
    EXPECT_FALSE(introspector_.numericConstraints(QStringLiteral("Null"), constraints));
    // A destroyed widget makes its key answer false, so callers need not withdraw it first.
    spin.reset();
    EXPECT_FALSE(introspector_.numericConstraints(QStringLiteral("Gain"), constraints));

    // A later call adds and replaces entries; the rest stay.
    QSpinBox replacement;
    replacement.setMaximum(7);
    introspector_.setWidgets({{QStringLiteral("Gain"), &replacement}});
    ASSERT_TRUE(introspector_.numericConstraints(QStringLiteral("Gain"), constraints));
    EXPECT_EQ(constraints.maximum, 7);
    EXPECT_TRUE(introspector_.numericConstraints(QStringLiteral("Kept"), constraints));
}

} // namespace
