/*
 * Feeds hand-made wheel lists to the main window and checks which wheel becomes current, what
 * reaches the settings store and how the calibration gate, selector text and log respond. The
 * fixture's build() seeds the store, creates the window and finds its selector, so it has to run
 * before a test touches either. Lists then go in through applyFfbDeviceList(), and results are
 * read back through the test access class, the selector, a reopened store and the captured log
 * lines. The last test instead posts lists from a second thread through the window's relay while
 * the window is deleted.
 */
#include "ui/vantorel_main_window.h"

#include "calibration/calibration_gate_decisions.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "support/log_lines.h"
#include "ui/device_list_relay.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using Access = VantorelMainWindowTestAccess;
namespace gate = vantorel::calibration::ui;

// kA and kLowerA differ only in letter case, which lets the tests present one identity in two
// spellings; kB is a different wheel.
const std::string kA = "{AAAAAAAA-0000-0000-0000-000000000001}";
const std::string kLowerA = "{aaaaaaaa-0000-0000-0000-000000000001}";
const std::string kB = "{BBBBBBBB-0000-0000-0000-000000000002}";

fp::FfbDeviceInfo wheel(const std::string& name, const std::string& guid)
{
    // The product id is derived from the name: "Wheel A" gives "{PRODUCT-Wheel A}", the same
    // string build() stores for the saved wheel.
    return {name, guid, "{PRODUCT-" + name + "}"};
}

class WheelSelectionTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The window goes first so that lines logged during its destruction are drained as well
        // and cannot be counted by the next test.
        window.reset();
        testsupport::takeLogLines();
    }

    // A window over a store that holds the saved wheel, when one is given.
    void build(const std::optional<std::string>& savedGuid)
    {
        // The settings object is scoped to this block because QSettings writes pending changes
        // when destroyed, so the values are in the store before the window is created.
        if (savedGuid) {
            QSettings store(parts->userSettings.windowStorePath(), QSettings::IniFormat);
            store.setValue(QStringLiteral("Wheel/selectedInstanceGuid"), QString::fromStdString(*savedGuid));
            store.setValue(QStringLiteral("Wheel/selectedName"), QStringLiteral("Wheel A"));
            store.setValue(QStringLiteral("Wheel/selectedProductGuid"), QStringLiteral("{PRODUCT-Wheel A}"));
        }
        window = parts->makeWindow(parts->completeBundle());
        selector = window->findChild<SearchableComboBox*>(QStringLiteral("fFBDeviceSelectionComboBox"));
        ASSERT_NE(selector, nullptr);
        // Drops what was logged while the window was built; later counts then cover only what the
        // test itself causes.
        testsupport::takeLogLines();
    }

    QString storedGuid()
    {
        // Opens the store afresh rather than asking the window, so this shows what was really
        // saved. A missing key yields an empty string, which the last test relies on.
        QSettings store(parts->userSettings.windowStorePath(), QSettings::IniFormat);
        return store.value(QStringLiteral("Wheel/selectedInstanceGuid")).toString();
    }

    std::unique_ptr<MainWindowParts> parts = std::make_unique<MainWindowParts>();
    std::unique_ptr<VantorelMainWindow> window; // destroyed before its parts
    // Points at a child owned by the window, so it is valid only from build() until
    // window.reset().
    SearchableComboBox* selector = nullptr;
};

TEST_F(WheelSelectionTest, EachListSelectsTheSavedWheelOrAdoptsTheFirst)
{
    const QString adoptLine =
        QStringLiteral("No wheel was chosen; selecting the first force-feedback device 'Wheel A'.");
    // An empty saved value leaves the store unseeded, an empty selected value means no current
    // wheel, and an empty placeholder skips that check. In the duplicate case the two ids match
    // once case is ignored, so neither row can be adopted: the selector still has 2 rows, but
    // there is no current wheel and no adoption line.
    const struct
    {
        const char* name;
        std::vector<fp::FfbDeviceInfo> devices;
        std::optional<std::string> saved;
        std::optional<QString> selected;
        int adoptLines;
        QString placeholder;
    } cases[] = {
        {"first start adopts the first wheel", {wheel("Wheel A", kA), wheel("Wheel B", kB)}, std::nullopt,
         QString::fromStdString(kA), 1, {}},
        {"letter case does not hide the saved wheel", {wheel("Wheel A", kLowerA), wheel("Wheel B", kB)}, kA,
         QString::fromStdString(kLowerA), 0, {}},
        {"a duplicate identity makes both rows unusable", {wheel("Wheel A", kA), wheel("Wheel a", kLowerA)},
         std::nullopt, std::nullopt, 0, QStringLiteral("No wheel selected")},
        {"the saved wheel unplugged", {wheel("Wheel B", kB)}, kA, std::nullopt, 0,
         QStringLiteral("Saved wheel not connected: Wheel A")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parts.reset(); // the old parts give the user settings back before the new ones take them
        // Assignment alone would construct the new parts while the old ones were still alive,
        // hence the separate reset first.
        parts = std::make_unique<MainWindowParts>();
        build(c.saved);
        fp::FfbDeviceList list;
        list.devices = c.devices;
        list.incomplete = false;
        window->applyFfbDeviceList(list);

        EXPECT_EQ(Access::currentDeviceId(*window), c.selected);
        EXPECT_EQ(selector->count(), static_cast<int>(c.devices.size()));
        const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
        EXPECT_EQ(testsupport::countLines(lines, kLogInfo, adoptLine.toStdString()), c.adoptLines);
        if (!c.placeholder.isEmpty()) {
            EXPECT_EQ(selector->placeholderText(), c.placeholder);
        }
        // Adoption is saved at once: the store holds the adopted id and no key is left waiting to
        // be written.
        if (c.adoptLines == 1) {
            EXPECT_EQ(storedGuid(), QString::fromStdString(kA));
            EXPECT_TRUE(Access::unsavedSettingKeys(*window).isEmpty());
        }
        // The saved spelling survives a match in another case: with kA saved and kLowerA listed,
        // the current id is kLowerA while the saved one remains kA.
        if (c.saved) {
            ASSERT_TRUE(Access::savedWheel(*window).has_value()) << "a missing wheel stays saved";
            EXPECT_EQ(Access::savedWheel(*window)->instanceGuid, QString::fromStdString(*c.saved));
        }
        // The next pass begins by destroying the parts, and the window must not outlive them.
        window.reset();
    }
}

TEST_F(WheelSelectionTest, UnpluggingClearsTheWheelAndTheSameListTwiceLeavesTheSelectorAlone)
{
    build(kA);
    fp::FfbDeviceList both;
    both.devices = {wheel("Wheel A", kA), wheel("Wheel B", kB)};
    both.incomplete = false;
    window->applyFfbDeviceList(both);
    ASSERT_EQ(Access::currentDeviceId(*window), QString::fromStdString(kA));
    // Selecting a wheel only brings the gate to Activating; readiness is a separate event, which
    // the dialog test sends by hand.
    EXPECT_EQ(Access::calibrationGate(*window).state().wheel, gate::WheelState::Activating);

    // Attached after the first list, so the count covers only the second, identical one.
    QSignalSpy rowChanges(selector, &QComboBox::currentIndexChanged);
    const QModelIndex before = selector->sourceIndex(0);
    window->applyFfbDeviceList(both);
    EXPECT_EQ(rowChanges.count(), 0);
    EXPECT_EQ(selector->sourceIndex(0), before) << "the items were not rebuilt";

    fp::FfbDeviceList onlyB;
    onlyB.devices = {wheel("Wheel B", kB)};
    onlyB.incomplete = false;
    // Wheel B is present but is not adopted, because a saved choice exists; adoption is for a
    // store with no wheel in it.
    window->applyFfbDeviceList(onlyB);
    EXPECT_EQ(Access::currentDeviceId(*window), std::nullopt);
    EXPECT_EQ(Access::calibrationGate(*window).state().wheel, gate::WheelState::NoWheel) << "WheelCleared";
    EXPECT_EQ(selector->placeholderText(), QStringLiteral("Saved wheel not connected: Wheel A"));
    // The store still names Wheel A, which is what lets the next list select it again without the
    // user.
    EXPECT_EQ(storedGuid(), QString::fromStdString(kA));

    window->applyFfbDeviceList(both); // plugged in again
    EXPECT_EQ(Access::currentDeviceId(*window), QString::fromStdString(kA));
}

TEST_F(WheelSelectionTest, TheUsersChoiceIsSavedAndAnEmptyIdentitySelectsNothing)
{
    build(std::nullopt);
    fp::FfbDeviceList list;
    list.devices = {wheel("Wheel A", kA), wheel("Wheel B", kB), wheel("No id", "")};
    list.incomplete = false;
    window->applyFfbDeviceList(list);
    ASSERT_EQ(Access::currentDeviceId(*window), QString::fromStdString(kA));

    // Source rows follow the order of the device list, so 1 is Wheel B and 2 is the entry with an
    // empty id.
    selector->setCurrentSourceIndex(selector->sourceIndex(1));
    EXPECT_EQ(Access::currentDeviceId(*window), QString::fromStdString(kB));
    EXPECT_EQ(storedGuid(), QString::fromStdString(kB));

    // The row can be picked but yields no current wheel, and the earlier choice of Wheel B stays
    // in the store.
    selector->setCurrentSourceIndex(selector->sourceIndex(2));
    EXPECT_EQ(Access::currentDeviceId(*window), std::nullopt);
    EXPECT_EQ(storedGuid(), QString::fromStdString(kB)) << "nothing saved";
}

TEST_F(WheelSelectionTest, ARefreshRefusedWhileTheDialogIsOpenGoesOutWhenItCloses)
{
    build(std::nullopt);
    fp::FfbDeviceList list;
    list.devices = {wheel("Wheel A", kA)};
    list.incomplete = false;
    window->applyFfbDeviceList(list);
    auto& calibrationGate = Access::calibrationGate(*window);
    // Events are fed straight to the gate, and each must be accepted for the scenario to hold. The
    // window is then refreshed so that it acts on the new state.
    ASSERT_TRUE(calibrationGate.handleEvent(gate::GateEvent::WheelReady, {}));
    ASSERT_TRUE(calibrationGate.handleEvent(gate::GateEvent::DialogOpened, {}));
    Access::refreshCalibrationGate(*window);

    // Two requests are made while the dialog is open. QPushButton::click() does nothing on a
    // disabled button, so the watcher's signal ensures a request arrives either way.
    window->findChild<QPushButton*>(QStringLiteral("refreshFfbDevicesPushButton"))->click();
    emit Access::deviceChangeWatcher(*window).devicesChanged();
    EXPECT_EQ(calibrationGate.state().refresh, gate::RefreshState::Idle) << "nothing went out";
    EXPECT_TRUE(Access::pendingDeviceListRefresh(*window));

    ASSERT_TRUE(calibrationGate.handleEvent(gate::GateEvent::DialogClosed, {}));
    Access::refreshCalibrationGate(*window);
    // Runs the event loop until the pending mark clears, for at most 5 seconds. The InProgress
    // check that follows tells a request that went out from one that was merely forgotten.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Access::pendingDeviceListRefresh(*window); }, 5000));
    EXPECT_EQ(calibrationGate.state().refresh, gate::RefreshState::InProgress);
    EXPECT_EQ(window->findChild<QPushButton*>(QStringLiteral("refreshFfbDevicesPushButton"))->text(),
              QStringLiteral("Refreshing..."));
}

TEST_F(WheelSelectionTest, OnlyAUsersFailedChoiceDrawsAttentionWhileTheWindowIsHidden)
{
    build(std::nullopt);
    window->show();
    window->hide();
    Access::setSettingsBroker(*window, nullptr); // every write fails
    // The last argument separates the two cases: 1 here for an automatic write, 0 below for the
    // user's own choice. Both fail, but only the second may bring the window back.
    EXPECT_FALSE(Access::saveWheelChoice(*window, QString::fromStdString(kA), QStringLiteral("Wheel A"), 1));
    // Three keys stay unsaved, as many as build() writes for one wheel.
    EXPECT_EQ(Access::unsavedSettingKeys(*window).size(), 3);
    EXPECT_FALSE(window->isVisible()) << "an automatic write stays quiet";
    EXPECT_FALSE(Access::saveWheelChoice(*window, QString::fromStdString(kA), QStringLiteral("Wheel A"), 0));
    EXPECT_TRUE(window->isVisible()) << "the user's choice restores the window and tells them";
    if (QMessageBox* box = Access::retryNotice(*window))
        box->close();
}

// The driver's thread keeps posting while the GUI thread deletes the window: every post either
// reaches the whole window or is dropped (run under the sanitize preset to see a race).
TEST_F(WheelSelectionTest, ListsPostedWhileTheWindowDiesAreDroppedSafely)
{
    build(std::nullopt);
    // This shared pointer keeps the relay alive after the window is gone, both for the posting
    // thread and for the detached() check.
    const std::shared_ptr<DeviceListRelay> relay = window->deviceListRelay();
    ASSERT_FALSE(relay->detached());
    std::atomic<int> posts{0};
    std::atomic<bool> stop{false};
    std::thread driver([&] {
        fp::FfbDeviceList list;
        list.devices = {wheel("Wheel A", kA)};
        // The cap keeps the loop finite even if stop is never seen.
        for (int i = 0; i < 100000 && !stop.load(); ++i) {
            relay->post(list);
            posts.fetch_add(1);
        }
    });
    // Ensures posting is well under way before the window is deleted. Yielding runs no Qt events,
    // so whatever is queued for this thread is still queued when the deletion starts.
    while (posts.load() < 50)
        std::this_thread::yield();
    window.reset();
    EXPECT_TRUE(relay->detached());
    const int atDeath = posts.load();
    // Waits for 50 posts made after the deletion: with 180 at that moment, it waits for 230. The
    // second condition ends the wait if the driver reaches its cap first, since the count would
    // then stop growing.
    while (posts.load() < atDeath + 50 && posts.load() < 100000)
        std::this_thread::yield();
    stop = true;
    // The thread uses locals by reference, so it must finish before they go out of scope. Joining
    // before events are processed also means no post can arrive after that check.
    driver.join();
    // Nothing queued for the dead window runs: no list was taken in, and so no wheel adopted.
    QCoreApplication::processEvents();
    const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const testsupport::LogLine& line) {
                                // rfind() with position 0 can match only at the start of the
                                // message, so this is a prefix test.
                                return line.message.rfind("FFB device list:", 0) == 0
                                    || line.message.find("selecting the first force-feedback device")
                                           != std::string::npos;
                            }),
              0);
    // The store began without a wheel and adoption would have saved kA, so an empty value confirms
    // that none took place.
    EXPECT_EQ(storedGuid(), QString());
}

} // namespace
