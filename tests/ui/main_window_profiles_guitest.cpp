// The profile box and the Profile Editor's profile actions on a real window over a store of the
// test's own: the list order, the copy name, the editor's refusals, deleting a profile with
// unsaved keys, and a profile added, picked and changed that is still in use after a restart.

#include "main_window_fixture.h"
#include "main_window_test_access.h"

#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QSettings>
#include <QStatusBar>

#include <gtest/gtest.h>

namespace {

using Access = VantorelMainWindowTestAccess;

// Each test seeds an INI settings file, builds a main window over it, then acts by emitting the
// widgets' own signals and reads the outcome from the box, the status bar, the controller and the
// broker. Seeding has to come before build(), because the window takes its profiles from the file
// as it is made. The accessors dereference the window, so they are usable only between build() and
// its reset. Results are checked straight after an emit with no event loop in between, so the
// tests rely on the handlers running synchronously.
class ProfilesTest : public ::testing::Test
{
protected:
    // Profiles a previous run left behind, the first of them in use.
    void seedProfiles(const QStringList& names)
    {
        // A local object, so its destructor writes the keys to disk before build() opens the same
        // path.
        QSettings seed(parts.userSettings.windowStorePath(), QSettings::IniFormat);
        // An empty list gives value(0) as an empty string rather than an out-of-range access.
        seed.setValue("Runtime/LastProfile", names.value(0));
        for (const QString& name : names) {
            seed.setValue("Vantorel/Profiles/" + name + "/ProfileInfo/simId", 1);
            seed.setValue("Vantorel/Profiles/" + name + "/ProfileInfo/simName", "LMU");
        }
    }

    void build() { window = parts.makeWindow(parts.completeBundle()); }
    void TearDown() override { window.reset(); }

    QStringList boxItems() const
    {
        QStringList items;
        for (int i = 0; i < box()->count(); ++i)
            items.append(box()->itemText(i));
        return items;
    }
    // Looked up on each call, not cached, so it stays right after a test replaces the window.
    SearchableComboBox* box() const { return window->findChild<SearchableComboBox*>("currentProfileComboBox"); }
    SettingsEditorWidget* editor() const { return window->findChild<SettingsEditorWidget*>("settingsEditorWidget"); }
    SettingsController& controller() const { return *Access::settings(*window); }
    QString status() const { return window->statusBar()->currentMessage(); }

    // Declared before the window, so it is destroyed after it and the window never outlives the
    // parts it was made from.
    MainWindowParts parts;
    std::unique_ptr<VantorelMainWindow> window;
};

TEST_F(ProfilesTest, DefaultLeadsAndTheRestFollowIgnoringCase)
{
    seedProfiles({"b", "A"});
    build();
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(boxItems(), (QStringList{"Default", "A", "b"}));
    // The first seeded name is in use although it is listed last, so the selection follows the
    // stored name, not the position.
    EXPECT_EQ(box()->currentText(), "b");
    EXPECT_TRUE(box()->isEnabled());
    EXPECT_EQ(editor()->profileNames(), boxItems());
}

TEST_F(ProfilesTest, AStoredDefaultInOtherLetterCaseLeadsAndNoSecondIsMade)
{
    seedProfiles({"b", "default"});
    build();
    EXPECT_EQ(boxItems(), (QStringList{"default", "b"}));
    Access::refreshProfileList(*window);
    // Two names were seeded and two remain, so "default" was accepted as the Default profile.
    EXPECT_EQ(Access::broker(*window)->profileNames().count(), 2);
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).isEmpty());
}

TEST_F(ProfilesTest, ACopyIsOfferedTheFirstFreeNumberedName)
{
    seedProfiles({"Track", "Track copy", "track COPY (2)"});
    build();
    // "track COPY (2)" blocks "Track copy (2)" despite its case, so the number moves on to 3.
    EXPECT_EQ(Access::proposedCopyName(*window, "Track"), "Track copy (3)");
    EXPECT_EQ(Access::proposedCopyName(*window, "Road"), "Road copy");
}

TEST_F(ProfilesTest, TheEditorsRequestsAreRefusedInPlainWords)
{
    seedProfiles({"test"});
    build();
    // The name is trimmed and compared ignoring case, so " Test " collides with "test"; the
    // message quotes the trimmed name as typed.
    emit editor()->addProfileRequested(QStringLiteral(" Test "), QStringLiteral("test"));
    EXPECT_EQ(status(), "A profile named Test already exists. Choose a different name.");
    // A slash separates groups in QSettings keys, so "a/b" would nest one group inside another.
    emit editor()->addProfileRequested(QStringLiteral("a/b"), QStringLiteral("test"));
    EXPECT_EQ(status(), "That profile name is invalid. Enter a name without slashes or percent signs.");
    // Here the new name is acceptable and it is the profile to copy from that does not exist.
    emit editor()->addProfileRequested(QStringLiteral("New"), QStringLiteral("Gone"));
    EXPECT_EQ(status(), "Reopen Add from the profile you want to copy.");

    emit editor()->makeCurrentRequested(QStringLiteral("Gone"));
    EXPECT_EQ(status(), "Cannot switch to Gone right now. Try again.");
    EXPECT_EQ(controller().activeProfileName(), "test");
    EXPECT_EQ(Access::broker(*window)->profileNames().count(), 2) << "test and Default only";
}

TEST_F(ProfilesTest, TheBoxIgnoresActivationsWhileItIsRefilled)
{
    seedProfiles({"A", "B"});
    build();
    Access::setProfileListUpdating(*window, true);
    emit box()->activatedData(QStringLiteral("B"));
    EXPECT_EQ(controller().activeProfileName(), "A");
    Access::setProfileListUpdating(*window, false);
    emit box()->activatedData(QStringLiteral("b"));
    EXPECT_EQ(controller().activeProfileName(), "B") << "matched ignoring case, switched by its stored name";
    EXPECT_EQ(box()->currentText(), "B");
}

TEST_F(ProfilesTest, DeletingAProfileForgetsOnlyItsOwnUnsavedKeys)
{
    seedProfiles({"A", "Track", "Track 2"});
    build();
    SettingsBroker& broker = *Access::broker(*window);
    // "Track" is also the beginning of "Track 2", so matching keys on the bare group text would
    // wrongly forget the second key too.
    const QString track = broker.profileGroup("Track") + "/FFB Settings/C0020/props/value";
    const QString track2 = broker.profileGroup("Track 2") + "/FFB Settings/C0020/props/value";
    // The third entry is the group itself with no trailing slash, which must be forgotten along
    // with the keys beneath it.
    Access::noteSettingsWriteResult(*window, {track, track2, broker.profileGroup("Track")}, true);

    emit editor()->deleteProfileRequested(QStringLiteral("track"));
    EXPECT_FALSE(broker.profileNames().contains("Track"));
    EXPECT_EQ(Access::unsavedSettingKeys(*window), QSet<QString>{track2});
    EXPECT_FALSE(boxItems().contains("Track"));
}

// What a person does in the program: add a profile in the editor, pick it in the box, change the
// overall gain, quit and start again.
TEST_F(ProfilesTest, AnAddedProfilePickedAndChangedIsInUseAfterARestart)
{
    // Nothing is seeded, so the copy is made from the Default the window supplies itself.
    build();
    emit editor()->addProfileRequested(QStringLiteral("Track"), QStringLiteral("Default"));
    EXPECT_TRUE(status().isEmpty()) << status().toStdString();
    ASSERT_TRUE(boxItems().contains("Track"));
    emit box()->activatedData(QStringLiteral("Track"));
    ASSERT_EQ(controller().activeProfileName(), "Track");
    auto* gain = window->findChild<QDoubleSpinBox*>("overallGainDoubleSpinBox");
    ASSERT_NE(gain, nullptr);
    gain->setValue(3.3);
    // Closing the window comes before the file is read, so the check sees what quitting leaves
    // behind.
    window.reset();

    QSettings written(parts.userSettings.windowStorePath(), QSettings::IniFormat);
    EXPECT_DOUBLE_EQ(written.value("Vantorel/Profiles/Track/FFB Settings/C0020/props/value").toDouble(), 3.3);
    // A missing key reads as 0.0 and passes as well; what matters is that 3.3 did not reach the
    // copied profile.
    EXPECT_NE(written.value("Vantorel/Profiles/Default/FFB Settings/C0020/props/value").toDouble(), 3.3);
    {
        // The next start reads the file anew.
        QFile file(parts.userSettings.windowStorePath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        // QSettings shares parsed files within a process and reparses when the size or timestamp
        // changes; the blank line changes the size but no key.
        file.write("\n");
    }
    build();
    EXPECT_EQ(controller().activeProfileName(), "Track");
    EXPECT_EQ(box()->currentText(), "Track");
    // The earlier gain pointer died with the first window, so the spin box is found again.
    EXPECT_DOUBLE_EQ(window->findChild<QDoubleSpinBox*>("overallGainDoubleSpinBox")->value(), 3.3);
}

} // namespace
