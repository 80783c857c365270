// The window's settings set-up over a store of the test's own: what the first start writes, and
// that a tuning value changed by the user is back after a restart, with the controls still shown.

#include "main_window_fixture.h"
#include "main_window_test_access.h"

#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSettings>
#include <QSpinBox>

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
        EXPECT_EQ(gain->property("settings.key").toString(), "FFB Settings/overallGainDoubleSpinBox");
        gain->setValue(gain->value() == 2.5 ? 3.5 : 2.5);
        window->show();
    }

    QSettings written(storePath, QSettings::IniFormat);
    const QStringList keys = written.allKeys();
    const auto anyUnder = [&keys](const QString& prefix) {
        return std::any_of(keys.cbegin(), keys.cend(), [&prefix](const QString& key) { return key.startsWith(prefix); });
    };
    EXPECT_TRUE(anyUnder("Vantorel/Factory/FFB Settings/overallGainDoubleSpinBox/"));
    EXPECT_TRUE(anyUnder("Vantorel/Profiles/Default/FFB Settings/overallGainDoubleSpinBox/"));
    EXPECT_EQ(written.value("Vantorel/Profiles/Default/ProfileInfo/simName").toString(), "LMU");
    EXPECT_EQ(written.value("Runtime/LastProfile").toString(), "Default");
    // A control with a settings key keeps its values under "{key}/props".
    const double kept =
        written.value("Vantorel/Profiles/Default/FFB Settings/overallGainDoubleSpinBox/props/value").toDouble();
    EXPECT_TRUE(kept == 2.5 || kept == 3.5) << kept;
    EXPECT_FALSE(anyUnder("Vantorel/Factory/FFB Settings/enableEqCheckBox/props/props/"))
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

} // namespace
