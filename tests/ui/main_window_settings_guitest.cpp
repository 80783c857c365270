// The window's settings set-up over a store of the test's own: what the first start writes, that
// a tuning value changed by the user is back after a restart with the controls still shown, that
// values under the controls' older keys reach them, and the values read outside the controls.

#include "main_window_fixture.h"
#include "main_window_test_access.h"

#include "app/appearance/ui_scale.h"
#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "ui/catalog/control_catalog.h"
#include "ui/playback/recording_playback_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

// A restart: the next QSettings reads the file anew, every value as text.
void touchFromOutside(const QString& path)
{
    // QSettings shares one parsed copy of a file within the process and parses it again when the
    // file's size or time stamp differs. One appended newline changes the size and leaves every
    // key and value alone.
    QFile file(path);
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but
    // carries on.
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write("\n"), 1);
}

// Two windows live one after the other over the same parts. The first takes the change, the file
// is then read directly to check the key layout, and the second window must show the value found
// in the file.
TEST(MainWindowSettings, AChangedTuningValueIsKeptAcrossARestartAndTheControlsStayShown)
{
    MainWindowParts parts;
    const QString storePath = parts.userSettings.windowStorePath();
    {
        // The inner block destroys this window before the store is opened below, so whatever it
        // writes up to its destruction counts.
        const auto window = parts.makeWindow(parts.completeBundle());
        auto* gain = window->findChild<QDoubleSpinBox*>(QStringLiteral("overallGainDoubleSpinBox"));
        ASSERT_NE(gain, nullptr);
        EXPECT_EQ(gain->property("settings.key").toString(), "FFB Settings/C0020");
        // A spin box reports a change only when the value differs from the one it holds. A box
        // starting at 2.5 gets 3.5 and one starting anywhere else gets 2.5, so this is a real
        // change whatever the default is.
        gain->setValue(gain->value() == 2.5 ? 3.5 : 2.5);
        window->show();
    }

    QSettings written(storePath, QSettings::IniFormat);
    const QStringList keys = written.allKeys();
    // The prefixes end in a slash, so a group is matched by its whole name and not by the start of
    // a longer one.
    const auto anyUnder = [&keys](const QString& prefix) {
        return std::any_of(keys.cbegin(), keys.cend(), [&prefix](const QString& key) { return key.startsWith(prefix); });
    };
    // A single start fills two groups, the factory values and the Default profile, and each must
    // hold the control.
    EXPECT_TRUE(anyUnder("Vantorel/Factory/FFB Settings/C0020/"));
    EXPECT_TRUE(anyUnder("Vantorel/Profiles/Default/FFB Settings/C0020/"));
    EXPECT_EQ(written.value("Vantorel/Profiles/Default/ProfileInfo/simName").toString(), "LMU");
    EXPECT_EQ(written.value("Runtime/LastProfile").toString(), "Default");
    // A control with a settings key keeps its values under "{key}/props".
    const double kept =
        written.value("Vantorel/Profiles/Default/FFB Settings/C0020/props/value").toDouble();
    // Either value may have been set above. A missing key would read as 0 and fail here as well.
    EXPECT_TRUE(kept == 2.5 || kept == 3.5) << kept;
    EXPECT_FALSE(anyUnder("Vantorel/Factory/FFB Settings/C0001/props/props/"))
        << "only values are kept, not the state of the widget around them";

    // Without this the second window could be served the typed values still held in memory, and
    // reading them back from text would go untested.
    touchFromOutside(storePath);
    const auto restarted = parts.makeWindow(parts.completeBundle());
    restarted->show();
    auto* gain = restarted->findChild<QDoubleSpinBox*>(QStringLiteral("overallGainDoubleSpinBox"));
    ASSERT_NE(gain, nullptr);
    // An exact comparison works because 2.5 and 3.5 have exact binary forms and survive the trip
    // through text.
    EXPECT_EQ(gain->value(), kept);
    // A control on the shown page: a value captured while the window was still hidden must not
    // hide it again.
    auto* eqSwitch = restarted->findChild<QCheckBox*>(QStringLiteral("enableEqCheckBox"));
    ASSERT_NE(eqSwitch, nullptr);
    // isVisible() holds only if every ancestor is shown too, so these checks also need the
    // controls' page to be the current one.
    EXPECT_TRUE(eqSwitch->isVisible());
    EXPECT_TRUE(gain->isVisible());
}

// Four controls are seeded under older kinds of key, one of them under two kinds at once. The
// first window must show the values and store them under the catalogue ids, and a second window
// must still show them.
TEST(MainWindowSettings, ValuesUnderTheControlsOlderKeysReachThemAndStayAfterARestart)
{
    MainWindowParts parts;
    const QString storePath = parts.userSettings.windowStorePath();
    const QString profile = QStringLiteral("Vantorel/Profiles/Default/");
    {
        // The seeding has a block of its own so that QSettings writes the file on destruction,
        // before any window opens it.
        QSettings seed(storePath, QSettings::IniFormat);
        seed.setValue("Runtime/LastProfile", "Default");
        seed.setValue(profile + "ProfileInfo/simId", 1);
        seed.setValue(profile + "ProfileInfo/simName", "LMU");
        // The key of the version before the catalogue ids.
        seed.setValue(profile + "FFB Settings/overallGainDoubleSpinBox/props/value", 2.75);
        // A catalogue path.
        seed.setValue(profile + "FFB Settings/Crash Protection/Crash Recovery Interval/props/value", 3250);
        // A 0.1.0 group.
        seed.setValue(profile + "slew/param_smooth/props/value", 0.4);
        // Carried once from 0.1.0, changed since under the key of its time: the newer value holds.
        seed.setValue(profile + "under_oversteer/under_over_threshold_deg/props/value", 3.0);
        // This control now has 3.0 under its oldest key and 9.5 under the later one. The window
        // must show 9.5, and 9.5 must be what lands under C0026.
        seed.setValue(profile + "FFB Settings/underOverThresholdDoubleSpinBox/props/value", 9.5);
    }
    const auto expectRestored = [](const VantorelMainWindow& window) {
        const auto value = [&window](const char* name) {
            auto* box = window.findChild<QAbstractSpinBox*>(QLatin1String(name));
            EXPECT_NE(box, nullptr) << name;
            // ASSERT cannot be used in a lambda that returns a value. A missing box therefore
            // gives -1, which matches none of the expected numbers.
            return box != nullptr ? box->property("value").toDouble() : -1.0;
        };
        EXPECT_DOUBLE_EQ(value("overallGainDoubleSpinBox"), 2.75);
        EXPECT_DOUBLE_EQ(value("crashDurationSpinBox"), 3250);
        EXPECT_DOUBLE_EQ(value("smoothingFactorSlewRateDoubleSpinBox"), 0.4);
        EXPECT_DOUBLE_EQ(value("underOverThresholdDoubleSpinBox"), 9.5);
    };
    {
        const auto window = parts.makeWindow(parts.completeBundle());
        // The values must be in place before the window is shown.
        expectRestored(*window);
        window->show();
    }
    {
        QSettings written(storePath, QSettings::IniFormat);
        EXPECT_DOUBLE_EQ(written.value(profile + "FFB Settings/C0020/props/value").toDouble(), 2.75);
        EXPECT_DOUBLE_EQ(written.value(profile + "FFB Settings/C0026/props/value").toDouble(), 9.5);
    }
    touchFromOutside(storePath);
    const auto restarted = parts.makeWindow(parts.completeBundle());
    expectRestored(*restarted);
}

// Only folder mode 1 counts as a manual folder. The values 0 and 2 and a missing key all give
// false, and developer mode follows its own key whatever the folder mode is.
TEST(MainWindowSettings, TheGameFolderChoiceAndDeveloperModeAreReadOutsideTheControls)
{
    using Access = VantorelMainWindowTestAccess;
    const struct
    {
        // An invalid QVariant means the key is left out of the store.
        QVariant folderMode;
        bool manual;
        bool developer;
    } cases[] = {{1, true, true}, {0, false, false}, {QVariant(), false, false}, {2, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folderMode.toString().toStdString());
        MainWindowParts parts;
        {
            QSettings seed(parts.userSettings.windowStorePath(), QSettings::IniFormat);
            seed.setValue("LMU/installationPath", "/games/lmu");
            // The manual root is written in every case, so an empty result below comes from the
            // folder mode and not from a missing value.
            seed.setValue("LMU/manualRoot", "/mnt/lmu");
            if (c.folderMode.isValid())
                seed.setValue("LMU/folderMode", c.folderMode);
            seed.setValue("Developer/enabled", c.developer);
        }
        const auto window = parts.makeWindow(parts.completeBundle());
        EXPECT_EQ(Access::lmuInstallationPath(*window), "/games/lmu");
        EXPECT_EQ(Access::lmuManualFolder(*window), c.manual);
        EXPECT_EQ(Access::lmuManualRoot(*window), c.manual ? "/mnt/lmu" : "") << "read only for a manual folder";
        EXPECT_EQ(Access::developerMode(*window), c.developer ? 1 : 0);

        // Playback is a developer tool: without developer mode a request goes nowhere.
        auto* panel = window->findChild<RecordingPlaybackPanel*>();
        ASSERT_NE(panel, nullptr);
        // This empties the queue of what the start has put there, so the count below sees only the
        // request.
        parts.buffers->inputControl.popBatch(1024, [](fp::InputControlCmd&) {});
        emit panel->playbackRequested({vantorel::recording::PlaybackCommand::Stop, QString(), false});
        int playbacks = 0;
        // No event loop runs between the emit and this read, so the command has to be queued
        // during the emit itself.
        parts.buffers->inputControl.popBatch(1024, [&playbacks](fp::InputControlCmd& command) {
            playbacks += command.kind == fp::InputControlKind::Playback ? 1 : 0;
        });
        EXPECT_EQ(playbacks, c.developer ? 1 : 0);
    }
}

// The names of the window's widgets that carry a settings key.
QSet<QString> keyedControls(const QWidget& window)
{
    // The search covers all descendants but not the window itself. Being a set, it counts widgets
    // that share an object name once.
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
        // The font is saved before anything can scale it. The scale and the remembered base font
        // are then reset, so that a test does not build on what an earlier one left.
        savedFont = QApplication::font();
        UiScale::setUserScale(1.0);
        VantorelMainWindowTestAccess::forgetDisplayScaleBaseFont();
    }
    // This runs after the test body, when its local windows are gone, and also when an ASSERT has
    // ended the body early.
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
    // The set holds distinct names, so two bound entries with the same object name would lower the
    // count and stop the test here.
    ASSERT_EQ(bound.size(), 62);

    MainWindowParts parts;
    const QString storePath = parts.userSettings.windowStorePath();
    int settingsPage = -1;
    {
        const auto window = parts.makeWindow(parts.completeBundle());
        // Set equality works both ways: a bound entry without a keyed widget fails, and so does a
        // keyed widget the catalogue does not list as bound.
        EXPECT_EQ(keyedControls(*window), bound);
        auto* lut = window->findChild<QCheckBox*>(QStringLiteral("enableLUTCheckBox"));
        ASSERT_NE(lut, nullptr);
        EXPECT_FALSE(lut->property("settings.key").isValid()) << "a group-0 control is never bound";
        auto* scale = window->findChild<QDoubleSpinBox*>(QStringLiteral("globalDisplayScaleDoubleSpinBox"));
        auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        ASSERT_TRUE(scale && tabs);
        EXPECT_EQ(tabs->property("settings.key").toString(), QStringLiteral("FFB Settings/C0018"));
        // The page scrolls: the tab is the scroll area that holds it.
        settingsPage = tabs->indexOf(window->findChild<QWidget*>(QStringLiteral("settingsScrollArea")));
        // indexOf() gives -1 for a widget that is not a page, and page 0 is where a tab widget
        // starts by itself. Only a later page can show that the choice was restored.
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
    // The index was taken from the first window, so this relies on both windows having their pages
    // in the same order.
    EXPECT_EQ(tabs->currentIndex(), settingsPage);
}

} // namespace
