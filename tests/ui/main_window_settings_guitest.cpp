// The window's settings set-up over a store of the test's own: what the first start writes, and
// that a tuning value changed by the user is back after a restart, with the controls still shown.

#include "main_window_fixture.h"
#include "main_window_test_access.h"

#include "app/appearance/ui_scale.h"
#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "ui/catalog/control_catalog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

// A restart: the next QSettings reads the file anew, every value as text.
void touchFromOutside(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write("\n"), 1);
}

TEST(MainWindowSettings, AChangedTuningValueIsKeptAcrossARestartAndTheControlsStayShown)
{
    MainWindowParts parts;
    const QString storePath = parts.userSettings.windowStorePath();
    {
        const auto window = parts.makeWindow(parts.completeBundle());
        auto* gain = window->findChild<QDoubleSpinBox*>(QStringLiteral("overallGainDoubleSpinBox"));
        ASSERT_NE(gain, nullptr);
        EXPECT_EQ(gain->property("settings.key").toString(), "FFB Settings/C0020");
        gain->setValue(gain->value() == 2.5 ? 3.5 : 2.5);
        window->show();
    }

    QSettings written(storePath, QSettings::IniFormat);
    const QStringList keys = written.allKeys();
    const auto anyUnder = [&keys](const QString& prefix) {
        return std::any_of(keys.cbegin(), keys.cend(), [&prefix](const QString& key) { return key.startsWith(prefix); });
    };
    EXPECT_TRUE(anyUnder("Vantorel/Factory/FFB Settings/C0020/"));
    EXPECT_TRUE(anyUnder("Vantorel/Profiles/Default/FFB Settings/C0020/"));
    EXPECT_EQ(written.value("Vantorel/Profiles/Default/ProfileInfo/simName").toString(), "LMU");
    EXPECT_EQ(written.value("Runtime/LastProfile").toString(), "Default");
    // A control with a settings key keeps its values under "{key}/props".
    const double kept =
        written.value("Vantorel/Profiles/Default/FFB Settings/C0020/props/value").toDouble();
    EXPECT_TRUE(kept == 2.5 || kept == 3.5) << kept;
    EXPECT_FALSE(anyUnder("Vantorel/Factory/FFB Settings/C0001/props/props/"))
        << "only values are kept, not the state of the widget around them";

    touchFromOutside(storePath);
    const auto restarted = parts.makeWindow(parts.completeBundle());
    restarted->show();
    auto* gain = restarted->findChild<QDoubleSpinBox*>(QStringLiteral("overallGainDoubleSpinBox"));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->value(), kept);
    // A control on the shown page: a value captured while the window was still hidden must not
    // hide it again.
    auto* eqSwitch = restarted->findChild<QCheckBox*>(QStringLiteral("enableEqCheckBox"));
    ASSERT_NE(eqSwitch, nullptr);
    EXPECT_TRUE(eqSwitch->isVisible());
    EXPECT_TRUE(gain->isVisible());
}

// The names of the window's widgets that carry a settings key.
QSet<QString> keyedControls(const QWidget& window)
{
    QSet<QString> names;
    const QList<QWidget*> widgets = window.findChildren<QWidget*>();
    for (const QWidget* widget : widgets) {
        if (widget->property("settings.key").isValid())
            names.insert(widget->objectName());
    }
    return names;
}

// The display scale reaches the application's font and the user scale, both process-wide.
class CatalogueBindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedFont = QApplication::font();
        UiScale::setUserScale(1.0);
        VantorelMainWindowTestAccess::forgetDisplayScaleBaseFont();
    }
    void TearDown() override
    {
        UiScale::setUserScale(1.0);
        QApplication::setFont(savedFont);
        VantorelMainWindowTestAccess::forgetDisplayScaleBaseFont();
    }

    QFont savedFont;
};

TEST_F(CatalogueBindingTest, TheCataloguesBoundControlsAreSavedAndComeBack)
{
    QSet<QString> bound;
    for (const ControlCatalog::Entry& entry : ControlCatalog::controls()) {
        if (!entry.unbound)
            bound.insert(entry.objectName);
    }
    ASSERT_EQ(bound.size(), 62);

    MainWindowParts parts;
    const QString storePath = parts.userSettings.windowStorePath();
    int settingsPage = -1;
    {
        const auto window = parts.makeWindow(parts.completeBundle());
        EXPECT_EQ(keyedControls(*window), bound);
        auto* lut = window->findChild<QCheckBox*>(QStringLiteral("enableLUTCheckBox"));
        ASSERT_NE(lut, nullptr);
        EXPECT_FALSE(lut->property("settings.key").isValid()) << "a group-0 control is never bound";
        auto* scale = window->findChild<QDoubleSpinBox*>(QStringLiteral("globalDisplayScaleDoubleSpinBox"));
        auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        ASSERT_TRUE(scale && tabs);
        EXPECT_EQ(tabs->property("settings.key").toString(), QStringLiteral("FFB Settings/C0018"));
        settingsPage = tabs->indexOf(window->findChild<QWidget*>(QStringLiteral("settingsTab")));
        ASSERT_GT(settingsPage, 0);
        window->show();
        scale->setValue(1.25);
        tabs->setCurrentIndex(settingsPage);
    }

    touchFromOutside(storePath);
    const auto restarted = parts.makeWindow(parts.completeBundle());
    restarted->show();
    EXPECT_EQ(keyedControls(*restarted), bound);
    auto* scale = restarted->findChild<QDoubleSpinBox*>(QStringLiteral("globalDisplayScaleDoubleSpinBox"));
    auto* tabs = restarted->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_TRUE(scale && tabs);
    EXPECT_DOUBLE_EQ(scale->value(), 1.25);
    EXPECT_DOUBLE_EQ(UiScale::userScale(), 1.25);
    EXPECT_EQ(tabs->currentIndex(), settingsPage);
}

} // namespace
