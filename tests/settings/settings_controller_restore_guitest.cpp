// Single values into bound widgets, the checks whether a control takes a value, and whether the
// active profile stores a control's value after a restart.

#include "settings_controller_fixture.h"

#include "settings/store/widget_value_properties.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <cmath>

using namespace settingstest;

namespace {

QString relative(const QWidget* widget, const QString& rest)
{
    return widgetSettingsKey(widget) + QLatin1Char('/') + rest;
}

class RestoreValuesTest : public ControllerTest
{
};

TEST_F(RestoreValuesTest, ARangeLandsBeforeTheValueThatNeedsItInAnyMapOrder)
{
    start();
    QSignalSpy begins(controller.get(), &SettingsController::restoreScopeBegin);
    QSignalSpy ends(controller.get(), &SettingsController::restoreScopeEnd);

    // "props/maximum" sorts before "value".
    panel.spin->setMaximum(100);
    // "date" sorts before "props/maximumDate": the value comes first in map order.
    panel.date->setDateRange(QDate(2020, 1, 1), QDate(2025, 12, 31));
    controller->restoreControlValues({{relative(panel.spin, "props/maximum"), 500},
                                      {relative(panel.spin, "value"), 400},
                                      {relative(panel.date, "date"), QDate(2030, 5, 1)},
                                      {relative(panel.date, "props/maximumDate"), QDate(2031, 1, 1)}});
    EXPECT_EQ(panel.spin->maximum(), 500);
    EXPECT_EQ(panel.spin->value(), 400);
    EXPECT_EQ(panel.date->maximumDate(), QDate(2031, 1, 1));
    EXPECT_EQ(panel.date->date(), QDate(2030, 5, 1));
    EXPECT_EQ(begins.count(), 1);
    EXPECT_EQ(ends.count(), 1);
    EXPECT_FALSE(begins.at(0).at(0).toBool());
    EXPECT_FALSE(controller->isRestoring());
}

TEST_F(RestoreValuesTest, AMissingComboDataIsKeptPendingUntilAPresentValueArrives)
{
    start();
    const QString key = relative(panel.dataCombo, "currentData");
    controller->restoreControlValues({{key, 800}});
    EXPECT_EQ(panel.dataCombo->currentIndex(), -1);
    EXPECT_EQ(panel.dataCombo->property("settings.pendingCurrentData"), QVariant(800));

    controller->restoreControlValues({{key, 400}});
    EXPECT_EQ(panel.dataCombo->currentData(), QVariant(400));
    EXPECT_FALSE(panel.dataCombo->property("settings.pendingCurrentData").isValid());

    // A key that is none of the box's state keys is ignored and does not fit.
    panel.indexCombo->setCurrentIndex(1);
    const QString foreign = relative(panel.indexCombo, "editable");
    controller->restoreControlValues({{foreign, true}});
    EXPECT_FALSE(panel.indexCombo->isEditable());
    EXPECT_FALSE(controller->valueFitsKey(foreign, true, 1));
}

TEST_F(RestoreValuesTest, ALineEditTextIsWrittenAndFinishedOnlyWhenTheEditAcceptsIt)
{
    start();
    QSignalSpy finished(panel.validatedEdit, &QLineEdit::editingFinished);
    const QString key = relative(panel.validatedEdit, "text");
    controller->restoreControlValues({{key, QStringLiteral("250")}}); // the validator takes 0 to 100
    EXPECT_EQ(panel.validatedEdit->text(), "42");
    EXPECT_EQ(finished.count(), 0);
    controller->restoreControlValues({{key, QStringLiteral("77")}});
    EXPECT_EQ(panel.validatedEdit->text(), "77");
    EXPECT_EQ(finished.count(), 1);
}

TEST(WithinNumericConstraints, TheValueMustBeShownExactlyInsideTheRange)
{
    const NumericConstraints hundredths{true, true, false, 0.0, 1.0, 0.0, 2};
    const NumericConstraints whole{true, true, false, 0.0, 10.0, 0.0, -1};
    const NumericConstraints inverted{true, true, false, 5.0, 1.0, 0.0, 2};
    struct Case
    {
        const char* name;
        QVariant value;
        const NumericConstraints& constraints;
        bool expected;
    };
    const Case cases[] = {
        {"0.125 needs three decimals", 0.125, hundredths, false},
        {"0.12", 0.12, hundredths, true},
        {"2.5 is not whole", 2.5, whole, false},
        {"2", 2, whole, true},
        {"above the range", 1.5, hundredths, false},
        {"text", QStringLiteral("0.5"), hundredths, false},
        {"NaN", std::nan(""), hundredths, false},
        {"minimum above maximum", 3.0, inverted, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsController::withinNumericConstraints(c.value, c.constraints), c.expected) << c.name;
}

TEST_F(RestoreValuesTest, FactoryRestoreRefusesAnUnboundWidgetAndAFactoryGap)
{
    start();
    QSpinBox stranger;
    panel.spin->setValue(42);
    EXPECT_FALSE(controller->restoreFactoryValues({panel.spin, &stranger}));
    EXPECT_EQ(panel.spin->value(), 42);

    // The factory layer holds the spin box but not the check box.
    ASSERT_TRUE(broker->captureFactoryFromSelected({panel.spin}, controller->options()));
    panel.spin->setValue(5);
    panel.check->setChecked(false);
    EXPECT_FALSE(controller->restoreFactoryValues({panel.spin, panel.check}));
    EXPECT_EQ(panel.spin->value(), 5);
    EXPECT_TRUE(controller->restoreFactoryValues({panel.spin}));
    EXPECT_EQ(panel.spin->value(), 42);
}

TEST_F(RestoreValuesTest, TheActiveProfileKeyOfAWidget)
{
    start();
    EXPECT_EQ(controller->activeProfileKeyOf(panel.spin), keyOf(panel.spin));
    QSpinBox stranger;
    EXPECT_EQ(controller->activeProfileKeyOf(&stranger), QString());
    controller->setActiveProfileForTesting(QString());
    EXPECT_EQ(controller->activeProfileKeyOf(panel.spin), QString());
}

// The stored values, read by a process of their own, as after a restart: every bound control of
// an unchanged profile reads as stored, the EQ graph's lists included; a changed one does not.
constexpr const char* kChildMode = "VANTOREL_STORED_EQUALS_CHILD";
constexpr const char* kChildFile = "VANTOREL_STORED_EQUALS_FILE";

class StoredPropertyEqualsTest : public ControllerTest
{
};

TEST_F(StoredPropertyEqualsTest, AfterARestartEveryUnchangedControlReadsAsStored)
{
    const bool child = qEnvironmentVariableIsSet(kChildMode);
    if (child) {
        // The child's store is the parent's file, read for the first time by this process.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(sandbox.userFilePath()).absolutePath()));
        ASSERT_TRUE(QFile::copy(qEnvironmentVariable(kChildFile), sandbox.userFilePath()));
    }
    start();
    if (child) {
        // The child: the same panel values, the store as the parent wrote it.
        QStringList differing;
        for (QWidget* widget : bound()) {
            for (const QString& name : persistedPropertyNames(widget)) {
                const QVariant live = widget->property(name.toLatin1().constData());
                const QString key = keyOf(widget) + QLatin1Char('/') + name;
                if (!store->contains(key))
                    continue;
                if (!controller->storedPropertyEquals(widget, name, live))
                    differing.append(key);
            }
        }
        panel.spin->setValue(panel.spin->value() + 1);
        if (controller->storedPropertyEquals(panel.spin, QStringLiteral("value"), panel.spin->value()))
            differing.append(QStringLiteral("changed spin box"));
        // The child's verdict is its own test result, and so its exit code.
        EXPECT_TRUE(differing.isEmpty()) << differing.join(QLatin1Char('\n')).toStdString();
        return;
    }
    seedProfile();
    EXPECT_TRUE(controller->storedPropertyEquals(panel.eq, QStringLiteral("eqCentersHz"), panel.eq->eqCentersHz()));

    QProcess restarted;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildMode), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QString::fromLatin1(kChildFile), sandbox.userFilePath());
    restarted.setProcessEnvironment(environment);
    restarted.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=StoredPropertyEqualsTest.*")});
    ASSERT_TRUE(restarted.waitForFinished(60000));
    EXPECT_EQ(restarted.exitCode(), 0) << restarted.readAllStandardOutput().toStdString();
}

} // namespace
