// The calibration of the selected wheel end to end: the real gate, calibration store, hints
// database, presenter and dialog, over a temporary INI store and a Steam tree whose controller
// file may bind the wheel.

#include "ui/vantorel_main_window.h"

#include "calibration/calibration_store.h"
#include "lmu_queue_blocker.h"
#include "main_window_fixture.h"
#include "main_window_test_access.h"
#include "support/fake_steam_tree.h"
#include "support/log_lines.h"
#include "support/modal_handler.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/calibration_presenter.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Access = VantorelMainWindowTestAccess;
using vantorel::calibration::CalibrationGroup;
using vantorel::calibration::CalibrationGroups;
using vantorel::calibration::CalibrationStore;
using vantorel::calibration::DeviceCalibration;
using vantorel::calibration::DeviceIdentity;
namespace gate = vantorel::calibration::ui;

// Instance GUIDs tell single devices apart. The first two go with the same name and product GUID,
// as two identical wheels would report; the third serves for other wheels.
const std::string kCalibrationWheelA = "{AAAAAAAA-0000-0000-0000-000000000001}";
const std::string kA2 = "{AAAAAAAA-0000-0000-0000-000000000002}";
const std::string kCalibrationWheelB = "{BBBBBBBB-0000-0000-0000-000000000003}";
const std::string kProductA = "{PRODUCT-A}";

// The game's controller file binding "Wheel A" for steering, with its force inversion.
QByteArray controlsBinding(bool invert)
{
    // Three values come back in the summaries: the inversion as polarity, 540 as the range, and
    // 0.55 as a center of 0.100. An axis from 0 to 1 mapped to -1 to 1 gives 2 * 0.55 - 1 = 0.1.
    return QByteArray(R"({"Devices": {"Wheel A": {"product guid": "{PRODUCT-A}", "product name": "Wheel A",
        "Force Feedback": {"Invert Force Feedback": )") +
           (invert ? "true" : "false") + R"(},
        "options": {"Steering Wheel Maximum Rotation": 540},
        "input axis properties": {"X+": {"center": 0.55}}}},
      "Input": {"Steer Right": {"device": "Wheel A", "id": 1}, "Steer Left": {"device": "Wheel A", "id": 0}}})";
}
// Valid JSON with neither devices nor inputs, so the file can be read but offers no values for a
// wheel.
const QByteArray kNoBinding = R"({"Devices": {}, "Input": {}})";

fp::FfbDeviceInfo wheelA(const std::string& guid = kCalibrationWheelA)
{
    return {"Wheel A", guid, kProductA};
}

// Owns the fake Steam tree, the window's parts and the window. SetUp leaves the window unbuilt, so
// a test can first write the controller file that the window will read. Calling build again over
// the same parts acts as a restart, because the stored settings stay. After that a test selects a
// wheel and looks at the summary, the gate or the dialog.
class CalibrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // HOME leads the search for Steam into the fake tree, so it must point there before a
        // window is built. TearDown puts the old value back.
        savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(steam.home()));
        writeControls(kNoBinding);
    }
    void TearDown() override
    {
        // The dialog is closed while the window still exists, because closing it releases its hold
        // on the force in the window's gate.
        if (window && Access::calibrationDialog(*window) != nullptr)
            Access::calibrationDialog(*window)->reject();
        window.reset();
        qputenv("HOME", savedHome);
        testsupport::takeLogLines();
    }

    void writeControls(const QByteArray& json) { FakeSteamTree::writeFile(steam.playerFolder() + "/direct input.json", json); }

    void build()
    {
        window.reset();
        window = parts->makeWindow(parts->completeBundle());
        Access::setDeviceHintDatabase(*window, VANTOREL_DEVICE_HINTS_DB);
        waitForRead();
    }
    void waitForRead()
    {
        // The queue is checked besides the window's own flag because it can be busy with another
        // job. Waiting here while a QueueBlocker is still closed would therefore time out. On a
        // timeout the ASSERT ends just this helper, and the calling test goes on.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return !Access::lmuReadInFlight(*window) && !Access::lmuFileReadQueue(*window).isBusy();
        }));
        QCoreApplication::processEvents();
    }
    void applyList(const std::vector<fp::FfbDeviceInfo>& devices)
    {
        fp::FfbDeviceList list;
        list.devices = devices;
        list.incomplete = false;
        window->applyFfbDeviceList(list);
    }
    // Selecting a wheel starts a read of the game's file, so its result is complete after the
    // wait. Tests that look at the state during the read call applyList instead.
    void selectWheel(const std::vector<fp::FfbDeviceInfo>& devices)
    {
        applyList(devices);
        waitForRead();
    }
    // Stores groups of a wheel's calibration as the dialog's Apply would.
    void store(const std::string& guid, const DeviceCalibration& values, CalibrationGroups groups)
    {
        // Works on the window's own broker, so the window finds the record in its settings. The
        // window is not told about it, which is why tests store before they select the wheel.
        const CalibrationStore calibrations(Access::broker(*window));
        DeviceCalibration record = values;
        record.identity = DeviceIdentity{"Wheel A", guid, kProductA};
        const auto write = calibrations.prepareSave(record.identity, record, groups);
        ASSERT_TRUE(write && calibrations.commit(*write));
    }
    QString groupPath(CalibrationGroup group)
    {
        // The path is for wheel A and does without its product GUID. With #draft or #action
        // appended it is the key under which a failed write is listed.
        return CalibrationStore(Access::broker(*window)).groupPath(DeviceIdentity{"Wheel A", kCalibrationWheelA, {}}, group).value();
    }
    QString summary() { return Access::form(*window).calibrationStateLabel->text(); }
    const QSet<QString>& unsaved() { return Access::unsavedSettingKeys(*window); }
    void failWrites(bool fail)
    {
        // The injector returns true whatever the path, which makes the sync fail. Passing nullptr
        // removes it, and writes go through again.
        Access::broker(*window)->setSyncFailureInjectorForTesting(
            fail ? std::function<bool(const QString&)>([](const QString&) { return true; }) : nullptr);
    }
    // Calibrate pressed and the read it asks for done: the dialog shows the selected wheel.
    CalibrationPresenter* openDialog()
    {
        // The dialog opens after the read, so it cannot be fetched right after the click. ASSERT
        // cannot be used in a function that returns a value, so a failure here is recorded and the
        // function goes on; callers that need the presenter check it.
        Access::form(*window).calibratePushButton->click();
        waitForRead();
        CalibrationDialog* dialog = Access::calibrationDialog(*window);
        EXPECT_TRUE(dialog != nullptr && dialog->isVisible());
        return Access::calibrationPresenter(*window);
    }
    QString dialogStatus() { return Access::calibrationDialog(*window)->torqueStatusLabel->text(); }

    FakeSteamTree steam;
    QByteArray savedHome;
    std::unique_ptr<MainWindowParts> parts = std::make_unique<MainWindowParts>();
    std::unique_ptr<VantorelMainWindow> window; // destroyed before its parts
};

// Sources are chosen value by value: a stored 900 wins over the game's 540, while polarity and
// center still come from the game. In the first case the game's file binds Wheel A but Mystery
// Wheel is selected, so none of the file's values apply.
TEST_F(CalibrationTest, TheSummaryNamesEachValuesSourceAndAnUnchangedAnswerIsQuiet)
{
    const struct
    {
        const char* name;
        fp::FfbDeviceInfo wheel;
        QByteArray controls;
        std::optional<double> storedRange;
        QString summary;
    } cases[] = {
        {"nothing known", {"Mystery Wheel", kCalibrationWheelB, "{PRODUCT-M}"}, controlsBinding(false), std::nullopt,
         "Using defaults for Mystery Wheel: polarity Inverted (default, unverified; confirm with Test), range "
         "unknown, center at the axis midpoint (default); the Vehicle gauge needs a range."},
        {"a stored range beside the game's controls", wheelA(), controlsBinding(false), 900.0,
         "Using your calibration and LMU for Wheel A: polarity Normal (LMU), range 900° (your calibration), "
         "center 0.100 (LMU)."},
        {"the game's controls alone", wheelA(), controlsBinding(true), std::nullopt,
         "Using LMU for Wheel A: polarity Inverted (LMU), range 540° (LMU), center 0.100 (LMU)."},
        {"the wheel database", {"Vantorel Virtual Wheel", kCalibrationWheelB, "{0B6E1A2F-0000-0000-0000-504944564944}"}, kNoBinding,
         std::nullopt,
         "Using wheel database hints for Vantorel Virtual Wheel: polarity Normal (wheel database), range 900° "
         "(wheel database, estimated), center at the axis midpoint (default)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        parts.reset();
        // New parts bring an empty store, so the 900 saved by the second case cannot reach the
        // later ones. The window of the case before is already gone, as it must be before its
        // parts are.
        parts = std::make_unique<MainWindowParts>();
        writeControls(c.controls);
        build();
        if (c.storedRange) {
            DeviceCalibration values;
            values.rangeDeg = c.storedRange;
            store(kCalibrationWheelA, values, CalibrationGroups::of(CalibrationGroup::Range));
        }
        selectWheel({c.wheel});
        EXPECT_EQ(summary(), c.summary);

        // The same inputs again: no readout reset, no new summary, no log line.
        QLabel* angle = Access::form(*window).steeringWheelValueLabel;
        // A marker text: if resolving again reset the readout, it would be overwritten.
        angle->setText("12.000");
        testsupport::takeLogLines();
        Access::resolveCalibration(*window);
        EXPECT_EQ(angle->text(), "12.000");
        EXPECT_EQ(summary(), c.summary);
        EXPECT_EQ(testsupport::countLines(testsupport::takeLogLines(), kLogInfo, c.summary.toStdString()), 0);
        window.reset();
    }
}

TEST_F(CalibrationTest, APolarityTheGameGaveIsKeptWhileItCannotConfirmItAndRememberedForTheNextStart)
{
    writeControls(controlsBinding(false));
    build();
    selectWheel({wheelA()});
    ASSERT_EQ(Access::resolvedCalibration(*window).invertSource, vantorel::calibration::CalibrationSource::Lmu);
    Access::setInverted(*window, false); // what the wheel was sent once its force was off
    // INI gives the remembered polarity back as text.
    const QString key = "LMU/lastPolarity/" + groupPath(CalibrationGroup::Range).section('/', 1, 1);
    // The second segment of the group path stands for the wheel; section('/', 1, 1) of a/b/c gives
    // b. A separate QSettings opens the same INI file, so the value must really have been written
    // there.
    EXPECT_EQ(QSettings(parts->userSettings.windowStorePath(), QSettings::IniFormat).value(key).toString(), "false");

    // An identical wheel makes the game's binding ambiguous: the polarity stays, and says why.
    applyList({wheelA(), wheelA(kA2)});
    EXPECT_TRUE(summary().contains("polarity Normal (kept from LMU: identical wheels connected; confirm with Test)"))
        << summary().toStdString();
    EXPECT_EQ(Access::calibrationGate(*window).state().polarityHold, gate::PolarityHoldState::Held);
    EXPECT_EQ(Access::calibrationGate(*window).state().holdOrigin, 2);
    applyList({wheelA()});
    EXPECT_TRUE(summary().contains("polarity Normal (LMU)")) << summary().toStdString();
    EXPECT_EQ(Access::calibrationGate(*window).state().polarityHold, gate::PolarityHoldState::None);

    // A new start holds the remembered polarity while the game's file is read again.
    build();
    {
        // Queued ahead of the read that the new wheel starts, so that read stays in flight while
        // the summary is checked. The end of the block destroys the blocker and frees the queue,
        // and waitForRead has to come after it.
        QueueBlocker blocker(Access::lmuFileReadQueue(*window));
        applyList({wheelA()});
        ASSERT_TRUE(Access::lmuReadInFlight(*window));
        EXPECT_TRUE(summary().contains("polarity Normal (LMU's last read, while LMU is read again)"))
            << summary().toStdString();
    }
    waitForRead();
    EXPECT_TRUE(summary().contains("polarity Normal (LMU)")) << summary().toStdString();
}

TEST_F(CalibrationTest, CalibrateOpensOneDialogAfterTheReadForTheWheelStillSelected)
{
    build();
    selectWheel({wheelA(), {"Wheel B", kCalibrationWheelB, "{PRODUCT-B}"}});
    QPushButton* calibrate = Access::form(*window).calibratePushButton;
    ASSERT_TRUE(calibrate->isEnabled());

    // Pressed twice while the read waits: one read, one dialog once it is done.
    {
        QueueBlocker blocker(Access::lmuFileReadQueue(*window));
        // A blocked read cannot show by its result how many were asked for, so requests are
        // counted. The second click meets a disabled button and does nothing.
        const uint64_t reads = Access::lmuReadRequestCount(*window);
        calibrate->click();
        EXPECT_FALSE(calibrate->isEnabled());
        calibrate->click();
        EXPECT_EQ(Access::lmuReadRequestCount(*window), reads + 1);
        EXPECT_EQ(Access::calibrationDialog(*window), nullptr);
    }
    waitForRead();
    CalibrationDialog* dialog = Access::calibrationDialog(*window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Access::calibrationPresenter(*window)->wheelIdentity().instanceGuid, kCalibrationWheelA);
    EXPECT_TRUE(Access::calibrationGate(*window).state().owns(gate::OutputOwner::CalibrationDialog));
    EXPECT_NE(Access::calibrationGate(*window).state().output, gate::OutputState::Live);
    EXPECT_FALSE(calibrate->isEnabled()) << "refused while the dialog is open";

    // Closing releases the dialog's hold on the force.
    dialog->reject();
    EXPECT_FALSE(Access::calibrationGate(*window).state().owns(gate::OutputOwner::CalibrationDialog));
    EXPECT_TRUE(calibrate->isEnabled());

    // Another wheel chosen while the read runs: no dialog; the user presses Calibrate again.
    {
        QueueBlocker blocker(Access::lmuFileReadQueue(*window));
        calibrate->click();
        // The pending dialog belongs to the wheel that was selected when Calibrate was pressed.
        // Index 1 is Wheel B, and changing to it must drop the request at once, while the read is
        // still blocked.
        Access::form(*window).fFBDeviceSelectionComboBox->setCurrentIndex(1);
        ASSERT_EQ(Access::currentDeviceId(*window), QString::fromStdString(kCalibrationWheelB));
        EXPECT_EQ(Access::pendingCalibrationDialog(*window), std::nullopt);
    }
    waitForRead();
    // This pointer comes from the first opening, so the window has to keep the dialog object,
    // hidden, after reject instead of deleting it.
    EXPECT_FALSE(dialog->isVisible());
}

// Keys ending in #draft stand for values still open in the dialog and go when it closes. Keys
// ending in #action stand for a step that was asked for and failed, such as a follow; they stay
// after closing until a write settles them.
TEST_F(CalibrationTest, TheDialogsWritesReachTheStoreAndFailedOnesStayListedUntilTheyNoLongerMatter)
{
    writeControls(controlsBinding(false));
    build();
    selectWheel({wheelA()});
    Access::setInverted(*window, false); // what the wheel was sent once its force was off
    const QString range = groupPath(CalibrationGroup::Range);
    const QString polarity = groupPath(CalibrationGroup::Polarity);
    const QString lut = groupPath(CalibrationGroup::Lut);
    CalibrationPresenter* presenter = openDialog();
    ASSERT_NE(presenter, nullptr);

    // Apply of range and polarity refused by the store: both drafts listed; closing drops them.
    CalibrationPresenter::ApplyRequest request;
    request.calibration.rangeDeg = 900.0;
    request.calibration.invert = true;
    request.draftGroups = CalibrationGroup::Range | CalibrationGroup::Polarity;
    failWrites(true);
    emit presenter->applyRequested(request);
    EXPECT_EQ(dialogStatus(), "Calibration could not be saved. Press Apply to retry.");
    EXPECT_TRUE(unsaved().contains(range + "#draft"));
    EXPECT_TRUE(unsaved().contains(polarity + "#draft"));
    Access::calibrationDialog(*window)->reject();
    EXPECT_FALSE(unsaved().contains(range + "#draft"));
    EXPECT_FALSE(unsaved().contains(polarity + "#draft"));

    // A follow of the polarity that fails replaces its draft by the action.
    presenter = openDialog();
    emit presenter->applyRequested(request);
    ASSERT_TRUE(unsaved().contains(polarity + "#draft"));
    emit presenter->followRequested(CalibrationGroups::of(CalibrationGroup::Polarity));
    EXPECT_FALSE(unsaved().contains(polarity + "#draft"));
    EXPECT_TRUE(unsaved().contains(polarity + "#action"));

    // Apply of the range succeeds: the range is the user's now, the LMU values in the dialog stay.
    failWrites(false);
    // A copy taken before the game's file changes. The read below finds no binding, yet the open
    // dialog keeps the values it started with, which the later comparisons check.
    const auto lmuShown = Access::calibrationSources(*window).lmu;
    writeControls(kNoBinding);
    Access::requestLmuCalibrationRead(*window);
    waitForRead();
    request.calibration.lut = vantorel::calibration::LutReference{"/tmp/wheel.lut", false};
    // Polarity is left out here although invert is still true in the request, and it must not be
    // stored. After closing, the summary shows Normal kept from LMU and not the user's Inverted.
    request.draftGroups = CalibrationGroup::Range | CalibrationGroup::Lut;
    emit presenter->applyRequested(request);
    EXPECT_EQ(dialogStatus(), "Calibration saved.");
    EXPECT_FALSE(unsaved().contains(range + "#draft"));
    ASSERT_TRUE(Access::selectedCalibration(*window)->lut.has_value());
    EXPECT_TRUE(summary().contains("range 900° (your calibration), center 0.100 (LMU)")) << summary().toStdString();
    EXPECT_EQ(Access::calibrationSources(*window).lmu.invert, lmuShown.invert);
    EXPECT_EQ(Access::calibrationSources(*window).lmu.centerSample, lmuShown.centerSample);
    Access::calibrationDialog(*window)->reject();
    EXPECT_TRUE(summary().contains("polarity Normal (kept from LMU"))
        << "closing matched the game's controls again: " << summary().toStdString();
    EXPECT_TRUE(unsaved().contains(polarity + "#action")) << "a failed action outlives the dialog";

    // A LUT switch that succeeds clears the LUT's failed action, not a draft of it.
    Access::noteSettingsWriteResult(*window, {lut + "#draft", lut + "#action"}, true, false);
    // Whether the LUT box is enabled depends on the gate, so the suspended output is confirmed and
    // the gate refreshed before the box is used.
    ASSERT_TRUE(Access::calibrationGate(*window).handleEvent(gate::GateEvent::SuspendConfirmed, {}));
    Access::refreshCalibrationGate(*window);
    QCheckBox* lutBox = Access::form(*window).enableLUTCheckBox;
    ASSERT_TRUE(lutBox->isEnabled()) << lutBox->toolTip().toStdString();
    lutBox->click();
    EXPECT_TRUE(Access::selectedCalibration(*window)->lut->lutEnabled);
    EXPECT_FALSE(unsaved().contains(lut + "#action"));
    EXPECT_TRUE(unsaved().contains(lut + "#draft"));
}

TEST_F(CalibrationTest, DeletingACalibrationThatHoldsOnlyALutRemovesIt)
{
    build();
    // No range or polarity is stored, so the delete has to cope with a record whose sole content
    // is the LUT. It is stored before the wheel is selected, so that selecting finds it.
    DeviceCalibration withLut;
    withLut.lut = vantorel::calibration::LutReference{"/tmp/wheel.lut", true};
    store(kCalibrationWheelA, withLut, CalibrationGroups::of(CalibrationGroup::Lut));
    selectWheel({wheelA()});
    ASSERT_TRUE(Access::selectedCalibration(*window).has_value());
    CalibrationPresenter* presenter = openDialog();

    // The first attempt fails and must leave the record in place, adding just an entry to the
    // unsaved list. The second goes through and clears that entry.
    failWrites(true);
    emit presenter->deleteCalibrationRequested();
    EXPECT_EQ(dialogStatus(), "Calibration could not be deleted. Press Delete Calibration to retry.");
    EXPECT_TRUE(unsaved().contains(groupPath(CalibrationGroup::Lut) + "#action"));
    EXPECT_TRUE(Access::selectedCalibration(*window).has_value());

    failWrites(false);
    emit presenter->deleteCalibrationRequested();
    EXPECT_EQ(dialogStatus(), "Saved calibration deleted.");
    EXPECT_FALSE(Access::selectedCalibration(*window).has_value());
    // A new CalibrationStore reads through the broker, so this checks the saved settings and not
    // the window's copy of them.
    EXPECT_FALSE(CalibrationStore(Access::broker(*window)).load(DeviceIdentity{"Wheel A", kCalibrationWheelA, kProductA}));
    for (const CalibrationGroup group : vantorel::calibration::kCalibrationGroups)
        EXPECT_FALSE(unsaved().contains(groupPath(group) + "#action"));
}

TEST_F(CalibrationTest, ChoosingTheGameFolderInTheFileDialogMakesItsControlsASource)
{
    build();
    selectWheel({wheelA()});
    ASSERT_TRUE(summary().startsWith("Using defaults for Wheel A")) << summary().toStdString();
    // The second library gets a controller file that binds Wheel A, while the folder found first
    // has none. The game's values can thus come just from the folder chosen below.
    const QString game = FakeSteamTree::libraryGameFolder(steam.addLibraryWithGame("Second"));
    FakeSteamTree::writeFile(game + "/UserData/player/direct input.json", controlsBinding(true));

    // Installed before the click, because a modal dialog keeps the click from returning; the
    // handler picks the folder from inside it. The count must be 1, so a further modal dialog,
    // such as an error box, would fail the test.
    testsupport::ModalHandler handler([&game](QWidget* widget) {
        if (auto* dialog = qobject_cast<QFileDialog*>(widget))
            testsupport::chooseFile(*dialog, game);
    });
    Access::form(*window).chooseLMUFolderPushButton->click();
    EXPECT_EQ(handler.handled, 1);
    waitForRead();
    EXPECT_TRUE(Access::form(*window).lmuSettingsSummaryLabel->text().endsWith(" / Selected folder / " + game))
        << Access::form(*window).lmuSettingsSummaryLabel->text().toStdString();
    EXPECT_EQ(summary(), "Using LMU for Wheel A: polarity Inverted (LMU), range 540° (LMU), center 0.100 (LMU).");
}

} // namespace
