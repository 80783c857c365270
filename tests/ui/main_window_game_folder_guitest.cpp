/*
 * Runs the real main window against a fake Steam tree on disk, with HOME pointing into it, and
 * checks how the window finds, reads, remembers and lets go of the game folder. A test may change
 * the tree or the store first, then calls build(), which waits for the start-up read. Later it
 * asks for a read, waits for it, and compares the summary label, the status, the controls snapshot
 * and the stored keys. The order matters because reads finish in the background: an assertion made
 * before the wait sees the state during the read.
 */
#include "ui/vantorel_main_window.h"

#include "lmu_queue_blocker.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "support/fake_steam_tree.h"
#include "support/log_lines.h"
#include "ui/widgets/elided_label.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Access = VantorelMainWindowTestAccess;
using Kind = vantorel::LmuFolderChoice;
namespace gate = vantorel::calibration::ui;

// The text 900 must occur only once here: a later test swaps it for 540 by plain text replacement
// to get a second, distinguishable controller file.
const QByteArray kControls = R"({"Devices": {"Wheel A": {"product guid": "{PRODUCT-A}", "product name": "Wheel A",
    "options": {"Steering Wheel Maximum Rotation": 900}}},
  "Input": {"Steer Right": {"device": "Wheel A", "id": 1}, "Steer Left": {"device": "Wheel A", "id": 0}}})";

// A window whose home holds a Steam installation with the game, and whose settings store is a
// temporary INI file; HOME is given back when the test ends.
class GameFolderTest : public ::testing::Test
{
protected:
    // Builds no window, so that a test can still alter the Steam tree or take it away before the
    // start-up search runs.
    void SetUp() override
    {
        savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(steam.home()));
        FakeSteamTree::writeFile(steam.playerFolder() + "/direct input.json", kControls);
    }
    // The window goes while HOME still points at the fake tree, so nothing it does on the way out
    // sees the real home.
    void TearDown() override
    {
        window.reset();
        qputenv("HOME", savedHome);
        testsupport::takeLogLines();
    }

    // Calling this again acts as closing and reopening the program: the parts, and with them the
    // settings store, stay the same while the window is new.
    void build()
    {
        // Assigning alone would create the new window before destroying the old one, and both
        // would then use the same parts at once.
        window.reset();
        window = parts->makeWindow(parts->completeBundle());
        waitForRead();
    }
    // A timeout fails the test, but the ASSERT returns from this helper only, so the caller still
    // runs its next line.
    void waitForRead()
    {
        // Both conditions are needed: the window's own flag covers a read until its result is
        // dealt with, the queue covers work still running there.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return !Access::lmuReadInFlight(*window) && !Access::lmuFileReadQueue(*window).isBusy();
        }));
        // Lets anything posted to the event loop by then run before the caller looks at the
        // window.
        QCoreApplication::processEvents();
    }
    // The summary after the game link's own text, which the runtime data sets.
    QString summary()
    {
        // A missing link prefix is reported without ending the test; the text is then cut at the
        // same length anyway, so the comparison in the caller is likely to fail as well.
        const QString text = Access::form(*window).lmuSettingsSummaryLabel->text();
        const QString& link = Access::lastLinkText(*window);
        EXPECT_TRUE(text.startsWith(link)) << text.toStdString();
        return text.mid(link.size());
    }
    QVariant stored(const QString& key)
    {
        // A key that was never written gives an invalid QVariant, which is how a test tells "not
        // stored" from an empty or zero value.
        QSettings store(parts->userSettings.windowStorePath(), QSettings::IniFormat);
        return store.value(key);
    }

    // Declared first and therefore destroyed last: the folders outlive the parts and the window
    // that read them.
    FakeSteamTree steam;
    QByteArray savedHome;
    // Held by pointer so that a test can swap in fresh parts, and so an empty settings store,
    // between its cases.
    std::unique_ptr<MainWindowParts> parts = std::make_unique<MainWindowParts>();
    std::unique_ptr<VantorelMainWindow> window; // destroyed before its parts
};

TEST_F(GameFolderTest, StartUpFindsTheGameThroughSteamReadsItsControlsAndStoresTheFolder)
{
    build();
    // The status codes as these tests meet them: 1 for a folder whose controls were read, with an
    // empty text; 2 for no usable folder; 3 for a folder found whose controls could not be read.
    EXPECT_EQ(Access::lmuStatusCode(*window), 1);
    EXPECT_EQ(Access::lmuStatusText(*window), QString());
    EXPECT_EQ(Access::lmuInstallationPath(*window), steam.gameFolder());
    EXPECT_EQ(stored("LMU/installationPath").toString(), steam.gameFolder());
    const auto snapshot = Access::lmuControlsSnapshot(*window);
    ASSERT_TRUE(snapshot && snapshot->document);
    EXPECT_EQ(snapshot->status, vantorel::calibration::LmuControlSnapshot::ReadNow);
    ASSERT_EQ(snapshot->document->devices.size(), 1u);
    EXPECT_EQ(snapshot->document->devices[0].maxRotationDeg, 900.0);
    EXPECT_EQ(summary(), " / Automatic (Steam) / " + steam.gameFolder());
    EXPECT_EQ(Access::form(*window).lmuSettingsSummaryLabel->accessibleName(),
              Access::form(*window).lmuSettingsSummaryLabel->text());

    // An unreadable controller file keeps the document read before and says so.
    QFile::remove(steam.playerFolder() + "/direct input.json");
    // This call starts the read at once, so the label already says Checking on the next line
    // without the event loop having run.
    Access::requestLmuCalibrationRead(*window);
    EXPECT_EQ(summary(), " / Automatic (Steam): Checking / " + steam.gameFolder());
    waitForRead();
    EXPECT_EQ(Access::lmuStatusCode(*window), 3);
    EXPECT_EQ(summary(), " / Automatic (Steam): Controls unavailable / " + steam.gameFolder());
    // The failed read gives a new status but no new document; the one from the first read is still
    // served.
    ASSERT_TRUE(Access::lmuControlsSnapshot(*window)->document);
    EXPECT_EQ(Access::lmuControlsSnapshot(*window)->status, vantorel::calibration::LmuControlSnapshot::PreviousKept);
}

// Tries four paths in one window, then reopens it to see that the accepted one was stored, and
// finally returns to automatic.
TEST_F(GameFolderTest, AChosenFolderIsTakenOnlyAsTheGameFolderOfASteamLibrary)
{
    build();
    const QString library = steam.addLibraryWithGame("Second");
    const QString game = FakeSteamTree::libraryGameFolder(library);
    FakeSteamTree::writeFile(game + "/UserData/player/direct input.json", kControls);
    const QString copy = steam.root() + "/copy/Le Mans Ultimate";
    QDir().mkpath(copy);
    // The copy has the game's executable too, so its refusal comes from where it lies and not from
    // a missing program file.
    FakeSteamTree::writeFile(copy + "/Le Mans Ultimate.exe", "MZ");
    const QString unchanged = "Folder choice unchanged. Check the game folder and settings storage.";

    // The refused paths must come first, because their check expects the automatic folder to be
    // still in use. The second differs from the real folder only in letter case, so it relies on a
    // file system that tells case apart. The last one cleans to library/steamapps/common/Le Mans
    // Ultimate, which equals game.
    const struct
    {
        QString chosen;
        bool accepted;
    } cases[] = {
        {copy, false},                                                           // outside a library
        {library + "/steamapps/Common/le mans ultimate", false},                 // no such folder here
        {"relative/steamapps/common/Le Mans Ultimate", false},
        {library + "\\steamapps\\common\\.\\Le Mans Ultimate", true},       // backslashes, cleaned
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        Access::setLmuFolderChoice(*window, Kind::kChosenFolder, c.chosen);
        waitForRead();
        if (c.accepted) {
            EXPECT_EQ(summary(), " / Selected folder / " + game);
            EXPECT_EQ(Access::lmuStatusCode(*window), 1);
        } else {
            EXPECT_EQ(Access::lmuStatusText(*window), unchanged);
            EXPECT_TRUE(summary().startsWith(" / Automatic (Steam): " + unchanged)) << summary().toStdString();
        }
    }
    // INI gives the mode back as text; a reopened window takes the chosen folder from it.
    EXPECT_EQ(stored("LMU/folderMode").toString(), "1");
    // What is stored is the cleaned path, not the text with backslashes that was passed in.
    EXPECT_EQ(stored("LMU/manualRoot").toString(), game);
    build();
    EXPECT_TRUE(Access::lmuManualFolder(*window));
    EXPECT_EQ(summary(), " / Selected folder / " + game);

    // Back to automatic: the remembered Steam folder.
    Access::useAutomaticLmuFolder(*window);
    waitForRead();
    EXPECT_FALSE(Access::lmuManualFolder(*window));
    EXPECT_EQ(stored("LMU/folderMode").toInt(), 0);
    EXPECT_EQ(summary(), " / Automatic (Steam) / " + steam.gameFolder());
}

// Each case starts with the second library's folder chosen, changes what Steam has on disk, and
// goes back to automatic. The two controller files differ in rotation, 900 against 540 degrees, so
// the value read tells which folder it came from.
TEST_F(GameFolderTest, UseAutomaticAfterAChosenFolderLetsGoOfThatFolder)
{
    using Snapshot = vantorel::calibration::LmuControlSnapshot;
    const QByteArray otherControls = QByteArray(kControls).replace("900", "540");
    enum class Steam { KeepsItsCopy, LostItsCopyListsTheSecondLibrary, LostItsCopy };
    const struct
    {
        const char* name;
        Steam steam;
        bool secondFolderInUse; // else Steam's own folder
        // Placed directly after "(Steam)", so a failure text brings its own colon and success
        // leaves nothing between the mode and the folder.
        const char* statusText;
        int32_t snapshotStatus;
        // Empty means that no document may be left at all, not that the rotation is unknown.
        std::optional<double> rotationRead; // from the controller file in use
    } cases[] = {
        {"Steam keeps its copy", Steam::KeepsItsCopy, false, "", Snapshot::ReadNow, 900.0},
        {"Steam lost its copy; its list holds the second library", Steam::LostItsCopyListsTheSecondLibrary, true, "",
         Snapshot::ReadNow, 540.0},
        // The remembered folder stays the automatic one; the chosen one's controls go with it.
        {"Steam lost its copy and finds none", Steam::LostItsCopy, false, ": Folder unavailable", Snapshot::NoDocument,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        // Without this reset, the assignment below would construct the new parts first and destroy
        // the old ones afterwards.
        parts.reset(); // its settings path goes before the next one's is set
        parts = std::make_unique<MainWindowParts>();
        // Lives for one case only, so the window has to be reset at the end of the loop body,
        // before this tree is removed.
        FakeSteamTree tree;
        qputenv("HOME", QFile::encodeName(tree.home()));
        FakeSteamTree::writeFile(tree.playerFolder() + "/direct input.json", kControls);
        build();
        // The library is not expected in Steam's own list yet: the last case needs the automatic
        // search to miss it, and only the second case writes it there.
        const QString library = tree.addLibraryWithGame("Second");
        const QString second = FakeSteamTree::libraryGameFolder(library);
        FakeSteamTree::writeFile(second + "/UserData/player/direct input.json", otherControls);
        Access::setLmuFolderChoice(*window, Kind::kChosenFolder, second);
        waitForRead();
        ASSERT_EQ(summary(), " / Selected folder / " + second);

        // The game is removed only after the window has found it, so the remembered path still
        // names a folder that no longer exists.
        if (c.steam != Steam::KeepsItsCopy)
            QDir(tree.gameFolder()).removeRecursively();
        if (c.steam == Steam::LostItsCopyListsTheSecondLibrary)
            FakeSteamTree::writeFile(tree.libraryListPath(), FakeSteamTree::libraryList({tree.steamFolder(), library}));
        Access::useAutomaticLmuFolder(*window);
        waitForRead();

        const QString inUse = c.secondFolderInUse ? second : tree.gameFolder();
        EXPECT_FALSE(Access::lmuManualFolder(*window));
        EXPECT_EQ(summary(), QStringLiteral(" / Automatic (Steam)") + c.statusText + " / " + inUse);
        EXPECT_EQ(Access::lmuInstallationPath(*window), inUse);
        EXPECT_EQ(stored("LMU/installationPath").toString(), inUse);
        const auto snapshot = Access::lmuControlsSnapshot(*window);
        ASSERT_NE(snapshot, nullptr);
        // In the last case the read fails as in the start-up test, yet the result is NoDocument
        // instead of PreviousKept: the earlier document came from the chosen folder and may not
        // stand in for another one.
        EXPECT_EQ(snapshot->status, c.snapshotStatus);
        if (c.rotationRead) {
            ASSERT_TRUE(snapshot->document && snapshot->document->devices.size() == 1u);
            EXPECT_EQ(snapshot->document->devices[0].maxRotationDeg, *c.rotationRead);
        } else {
            EXPECT_FALSE(snapshot->document);
        }
        // The FFB rate box reads the Settings.JSON of the folder in use.
        ASSERT_NE(Access::lmuRateController(*window), nullptr);
        EXPECT_EQ(Access::lmuRateController(*window)->settingsFolder(), inUse);
        window.reset();
    }
}

// Separates reads the user asks for from those the window starts by itself: a refusal survives the
// second kind while they find nothing, and gives way to the first kind at once.
TEST_F(GameFolderTest, ARefusedFolderStaysSaidUntilTheUsersNextFolderAction)
{
    // A new user: no Steam, so nothing is found automatically either.
    QDir(steam.steamFolder()).removeRecursively();
    build();
    ASSERT_EQ(Access::lmuStatusText(*window), "Folder unavailable");
    const QString outside = steam.root() + "/Games/Le Mans Ultimate";
    FakeSteamTree::writeFile(outside + "/Le Mans Ultimate.exe", "MZ");
    const QString refused = " / Automatic (Steam): Folder choice unchanged. Check the game folder and settings "
                            "storage. / No LMU folder found";

    Access::setLmuFolderChoice(*window, Kind::kChosenFolder, outside);
    waitForRead();
    EXPECT_EQ(summary(), refused);
    // Closing the folder chooser activates the window, and an activation reads again on its own,
    // as drive broadcasts and the settings tab do.
    Access::queueLmuCalibrationRead(*window);
    QCoreApplication::processEvents();
    ASSERT_TRUE(Access::lmuReadInFlight(*window));
    EXPECT_EQ(summary(), refused) << "not Checking";
    waitForRead();
    EXPECT_EQ(summary(), refused);

    // The user looks again: the answer is the automatic folder's own.
    Access::useAutomaticLmuFolder(*window);
    // The last read failed, so the button starts a new one immediately, and its Checking text
    // takes the refusal's place before any result is in.
    EXPECT_EQ(summary(), " / Automatic (Steam): Checking / No LMU folder found");
    waitForRead();
    EXPECT_EQ(summary(), " / Automatic (Steam): Folder unavailable / No LMU folder found");

    // A read that finds more than the refusal did replaces it as well.
    Access::setLmuFolderChoice(*window, Kind::kChosenFolder, outside);
    waitForRead();
    ASSERT_EQ(summary(), refused);
    FakeSteamTree game;
    FakeSteamTree::writeFile(game.playerFolder() + "/direct input.json", kControls);
    // Steam turns up under a new home while the window is open, so the queued read below succeeds
    // where the earlier ones found nothing.
    qputenv("HOME", QFile::encodeName(game.home()));
    Access::queueLmuCalibrationRead(*window);
    QCoreApplication::processEvents();
    waitForRead();
    EXPECT_EQ(summary(), " / Automatic (Steam) / " + game.gameFolder());
    window.reset(); // before the game's folder goes
}

// A choice counts only once it is stored: while the store fails, the window stays on automatic and
// lists both keys as unsaved, and the same choice goes through when the store works again.
TEST_F(GameFolderTest, AFolderChoiceTheStoreRefusesStaysUnappliedAndListed)
{
    build();
    const QString game = FakeSteamTree::libraryGameFolder(steam.addLibraryWithGame("Second"));
    // Returning true makes every sync fail; the empty function set later takes the failure away.
    Access::broker(*window)->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    Access::setLmuFolderChoice(*window, Kind::kChosenFolder, game);
    waitForRead();
    EXPECT_FALSE(Access::lmuManualFolder(*window));
    EXPECT_EQ(Access::lmuStatusText(*window), "Folder choice unchanged. Check the game folder and settings storage.");
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).contains("LMU/folderMode"));
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).contains("LMU/manualRoot"));
    EXPECT_FALSE(stored("LMU/folderMode").isValid());

    Access::broker(*window)->setSyncFailureInjectorForTesting({});
    Access::setLmuFolderChoice(*window, Kind::kChosenFolder, game);
    waitForRead();
    EXPECT_TRUE(Access::lmuManualFolder(*window));
    EXPECT_FALSE(Access::unsavedSettingKeys(*window).contains("LMU/folderMode"));
}

// The first attempt is followed by two retries, 30 seconds after the first and 120 seconds after
// the second. The window's clock is replaced, so the test moves time forward without waiting.
TEST_F(GameFolderTest, AnInstallationPathTheStoreRefusesIsTriedThreeTimesAfter30And120Seconds)
{
    build();
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    Access::setClock(*window, [&now] { return now; });
    int writes = 0;
    // Counts the attempts as well as failing them, which lets the steps below check when a write
    // was tried.
    Access::broker(*window)->setSyncFailureInjectorForTesting([&writes](const QString&) {
        ++writes;
        return true;
    });
    const QString path = steam.root() + "/Other/steamapps/common/Le Mans Ultimate";
    // Traced from the first call: a write at 0 s, none at 29 s, the second at 30 s, none at 149 s,
    // the third at 150 s, and none an hour later although the path is asked for again.
    const struct
    {
        int advanceSeconds;
        int writes;
    } steps[] = {{0, 1}, {29, 1}, {1, 2}, {119, 2}, {1, 3}, {3600, 3}};
    for (const auto& step : steps) {
        now += std::chrono::seconds(step.advanceSeconds);
        Access::rememberLmuInstallationPath(*window, path);
        EXPECT_EQ(writes, step.writes) << "after " << step.advanceSeconds << " s";
    }
    // Giving up on further writes does not forget the path: it stays listed as unsaved and still
    // counts as waiting.
    EXPECT_TRUE(Access::unsavedSettingKeys(*window).contains("LMU/installationPath"));
    EXPECT_TRUE(Access::lmuPathRetryPending(*window));

    // A folder still waiting makes the automatic button look again; that read finds the folder
    // the store holds already, which ends the retries; the next path starts afresh.
    Access::broker(*window)->setSyncFailureInjectorForTesting({});
    Access::useAutomaticLmuFolder(*window);
    waitForRead();
    EXPECT_FALSE(Access::lmuPathRetryPending(*window));
    // The clock has not moved since the last step, so a write at this call shows that no waiting
    // time is left over from the earlier failures.
    Access::rememberLmuInstallationPath(*window, path);
    EXPECT_EQ(stored("LMU/installationPath").toString(), path);
    EXPECT_FALSE(Access::unsavedSettingKeys(*window).contains("LMU/installationPath"));
    EXPECT_FALSE(Access::lmuPathRetryPending(*window));
}

// Counts read requests directly after the button's call, with no event loop in between, since the
// button either starts a read at once or not at all.
TEST_F(GameFolderTest, TheAutomaticButtonReadsAgainOnlyAfterAFailedRead)
{
    build();
    ASSERT_EQ(Access::lmuStatusCode(*window), 1);
    const uint64_t before = Access::lmuReadRequestCount(*window);
    Access::useAutomaticLmuFolder(*window);
    EXPECT_EQ(Access::lmuReadRequestCount(*window), before);

    // Steam loses the game: the next read fails, and the button then looks again.
    QDir(steam.gameFolder()).removeRecursively();
    Access::queueLmuCalibrationRead(*window);
    QCoreApplication::processEvents();
    waitForRead();
    EXPECT_EQ(Access::lmuStatusCode(*window), 2);
    EXPECT_EQ(Access::lmuStatusText(*window), "Folder unavailable");
    const uint64_t failed = Access::lmuReadRequestCount(*window);
    Access::useAutomaticLmuFolder(*window);
    EXPECT_EQ(Access::lmuReadRequestCount(*window), failed + 1);
    waitForRead();
}

// Follows the request counter through three situations: reads queued while one runs, reads queued
// while one still waits for its turn, and a read whose wheel is no longer the current one.
TEST_F(GameFolderTest, ReadsComeTogetherAndAStaleWheelsReadTouchesNothing)
{
    build();
    const uint64_t before = Access::lmuReadRequestCount(*window);
    // Three volume broadcasts while a read runs: one more read after it.
    Access::requestLmuCalibrationRead(*window);
    // The running read is before + 1; the three calls below fold into a single follow-up, which
    // makes before + 2.
    ASSERT_TRUE(Access::lmuFileReadQueue(*window).isBusy());
    for (int i = 0; i < 3; ++i)
        Access::queueLmuCalibrationRead(*window);
    ASSERT_TRUE(QTest::qWaitFor([this, before] { return Access::lmuReadRequestCount(*window) == before + 2; }));
    waitForRead();
    EXPECT_EQ(Access::lmuReadRequestCount(*window), before + 2);

    // Broadcasts while the read still waits for the queue: that read covers them.
    {
        // Holds the queue so that the requested read cannot begin, while the event loop keeps
        // running and gives each queued call its chance to start a read of its own.
        QueueBlocker blocker(Access::lmuFileReadQueue(*window));
        Access::requestLmuCalibrationRead(*window);
        for (int i = 0; i < 3; ++i) {
            Access::queueLmuCalibrationRead(*window);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(Access::lmuReadInFlight(*window));
        EXPECT_TRUE(Access::lmuReadQueued(*window));
    }
    waitForRead();
    // Gives a surplus read time to appear; the count must stay at the one request made behind the
    // blocker.
    QTest::qWait(20);
    EXPECT_EQ(Access::lmuReadRequestCount(*window), before + 3);

    // A read asked for wheel A that ends after B was resolved takes nothing over, and still
    // answers a read queued meanwhile.
    const auto snapshot = Access::lmuControlsSnapshot(*window);
    Access::setResolvedDeviceId(*window, QStringLiteral("{A}"));
    Access::setPendingCalibrationDialog(*window, QStringLiteral("{A}"));
    // A file without devices replaces the one read before, so a stale result taken over by mistake
    // would show in the snapshot.
    FakeSteamTree::writeFile(steam.playerFolder() + "/direct input.json", R"({"Devices": {}, "Input": {}})");
    Access::requestLmuCalibrationRead(*window);
    Access::setResolvedDeviceId(*window, QStringLiteral("{B}"));
    Access::setLmuReadQueued(*window, true);
    const uint64_t staleRead = Access::lmuReadRequestCount(*window);
    {
        // The read queued again waits behind this until A's has been looked at.
        QueueBlocker blocker(Access::lmuFileReadQueue(*window));
        ASSERT_TRUE(QTest::qWaitFor([&] { return Access::lmuReadRequestCount(*window) == staleRead + 1; }));
        EXPECT_EQ(Access::lmuControlsSnapshot(*window), snapshot);
        EXPECT_EQ(Access::pendingCalibrationDialog(*window), QStringLiteral("{A}"));
    }
    waitForRead();
    // The next read is B's own: it takes the new document and drops the dialog request for A.
    EXPECT_NE(Access::lmuControlsSnapshot(*window), snapshot);
    EXPECT_TRUE(Access::lmuControlsSnapshot(*window)->document->devices.empty());
    EXPECT_EQ(Access::pendingCalibrationDialog(*window), std::nullopt);
}

// Opens the gate's dialog state by events instead of a real dialog, then lets a read finish and
// checks that it stores its snapshot without acting on the pending request.
TEST_F(GameFolderTest, AReadEndingWhileTheCalibrationDialogIsOpenLeavesItsValues)
{
    build();
    const auto snapshot = Access::lmuControlsSnapshot(*window);
    fp::FfbDeviceList list;
    // The last field matches the product guid in kControls, which ties this wheel to the entry in
    // the controller file.
    list.devices = {{"Wheel A", "{A}", "{PRODUCT-A}"}};
    list.incomplete = false;
    window->applyFfbDeviceList(list);
    waitForRead();
    // The order counts: the wheel is reported ready before the dialog is reported open, and both
    // events must be accepted for the rest to mean anything.
    ASSERT_TRUE(Access::calibrationGate(*window).handleEvent(gate::GateEvent::WheelReady, {}));
    ASSERT_TRUE(Access::calibrationGate(*window).handleEvent(gate::GateEvent::DialogOpened, {}));
    Access::setPendingCalibrationDialog(*window, QStringLiteral("{A}"));
    Access::requestLmuCalibrationRead(*window);
    waitForRead();
    // The new snapshot is kept for later; the request and the shown values are not touched.
    EXPECT_NE(Access::lmuControlsSnapshot(*window), snapshot);
    EXPECT_EQ(Access::pendingCalibrationDialog(*window), QStringLiteral("{A}"));
    testsupport::takeLogLines();
    Access::calibrationGate(*window).handleEvent(gate::GateEvent::DialogClosed, {});
}

TEST_F(GameFolderTest, StartingTheGameOpensSteamsLinkOrSaysToStartItFromSteam)
{
    build();
    std::vector<QUrl> opened;
    bool answer = true;
    // Takes the place of the call that opens the link, so no Steam is started; answer is captured
    // by reference and can be turned to a failure between the clicks.
    Access::setOpenSteamUrl(*window, [&](const QUrl& url) {
        opened.push_back(url);
        return answer;
    });
    QPushButton* start = Access::form(*window).startLMUPushButton;
    start->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), "steam://rungameid/2399420");
    EXPECT_EQ(window->findChild<QMessageBox*>("lmuSteamLaunchWarning"), nullptr);

    answer = false;
    start->click();
    // The warning can be found right after click() returns, so it does not block the window, and
    // it is looked up by object name among the window's children.
    auto* box = window->findChild<QMessageBox*>("lmuSteamLaunchWarning");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), start->text());
    EXPECT_EQ(box->text(), "Could not start LMU through Steam. You can start it from Steam yourself.");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
    box->close();
}

TEST_F(GameFolderTest, TheSettingsTabAsksForARead)
{
    build();
    QTabWidget* tabs = Access::form(*window).tabWidget;
    // The page scrolls: its tab is the scroll area that holds it.
    QWidget* settings = Access::form(*window).settingsScrollArea;
    ASSERT_NE(tabs->indexOf(settings), -1);
    // Moves to some other tab first, as selecting the tab that is already current changes nothing:
    // index 1 if settings is at 0, otherwise index 0.
    tabs->setCurrentIndex(tabs->indexOf(settings) == 0 ? 1 : 0);
    QCoreApplication::processEvents();
    waitForRead();
    const uint64_t before = Access::lmuReadRequestCount(*window);
    tabs->setCurrentWidget(settings);
    // The tab change only queues the read; the counter rises by one after the event loop has run.
    EXPECT_TRUE(Access::lmuReadQueued(*window));
    QCoreApplication::processEvents();
    EXPECT_EQ(Access::lmuReadRequestCount(*window), before + 1);
    waitForRead();
}

} // namespace
