// The capture wizard on the real engine: each capture is an averaged sample the device worker
// takes from the virtual wheel, held at zero, and the drains reach the presenter as the main
// window hands them on. Positions go through the wheel's raw axis, so ranges are compared to
// within what one raw step changes.

#include "calibration_presenter_fixture.h"

#include <cmath>

namespace {

using namespace calibration_test;
using vantorel::calibration::ui::CalibrationUiGate;
using vantorel::calibration::ui::DeviceActivity;
using vantorel::calibration::ui::GateEvent;
using Slot = CalibrationPresenter::PendingSlot;
using Step = CalibrationPresenter::CaptureStep;

// Expected when the turns hardly leave the centre, as in the table row that captures 0.2 three
// times.
const QString kBarelyMoved = QStringLiteral("The wheel barely moved; please recapture ±90°.");
const QString kLopsided =
    QStringLiteral("The +90° and -90° turns differ by more than 20%; recapture them for better accuracy.");

// How far the range may move when each capture is off by one raw step of the axis.
double rangeTolerance(double meanTravel)
{
    // The range is 180 / travel, so a small error in the travel changes it by 180 / travel² times
    // that error. One raw step is 2/65535, the span from -1 to 1 over a 16-bit axis. For a travel
    // of 0.25 this gives 2880 x 0.0000305, about 0.09 degrees.
    return 180.0 / (meanTravel * meanTravel) * (2.0 / 65535.0);
}

using CaptureTest = RuntimePresenterTest;

// Each row runs the whole wizard and compares the drafts it leaves; one more good run at the end
// is then applied, to see what the request carries.
TEST_F(CaptureTest, ThreeCapturesGiveDirectionRangeAndGeometry)
{
    // The nominal range is 180 divided by the mean of the two travels from the centre. In the
    // second row |-0.15 - 0.10| and |0.35 - 0.10| are both 0.25, which gives 720, and the +90
    // reading below the centre makes the sign -1. In the third row the travels are 0.5 and 0.05,
    // too far apart for a draft.
    const struct
    {
        double center, plus, minus;
        int sign;             // 0: no geometry draft
        double range;         // nominal, before the raw step
        QString status;       // empty: the hint to hold the wheel stays
    } cases[] = {
        {0.0, 0.25, -0.25, 1, 720.0, {}},
        {0.10, -0.15, 0.35, -1, 720.0, {}},
        {0.0, 0.5, -0.05, 0, 0.0, kLopsided},
        {0.0, 0.9, -0.9, 1, 200.0, {}},
        {0.0, 1.0, -1.0, 1, 180.0, {}},
        {0.0, 0.05, -0.05, 1, 3000.0, {}}, // 3600, limited
        {0.2, 0.2, 0.2, 0, 0.0, kBarelyMoved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.center << " " << c.plus << " " << c.minus);
        // A fresh visit each time: a range draft of the case before would stay.
        if (dialog->isVisible())
            dialog->reject();
        open();
        captureAll(c.center, c.plus, c.minus);
        // The rejected rows get here too: three answered captures complete the run even when their
        // numbers give no draft. What holds Apply back for them is the missing draft, checked
        // below.
        EXPECT_EQ(Access::captureStep(*presenter), Step::ReadyToApply);
        EXPECT_EQ(dialog->stateLabel->text(), "State: Captures Complete");
        EXPECT_EQ(dialog->calibrationWheelLabel->rotationAngle(), 0.0);
        EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Idle);
        // The wheel reports in raw steps, so the label is compared with the position as reported
        // and not with the one that was set.
        EXPECT_EQ(dialog->centerValueLabel->text(), QString::number(reportedPosition(c.center), 'f', 3));

        const auto geometry = Access::geometryDraft(*presenter);
        if (c.sign == 0) {
            EXPECT_FALSE(geometry);
            EXPECT_FALSE(Access::rangeDraft(*presenter));
            EXPECT_EQ(status(), c.status);
            EXPECT_FALSE(applyButton()->isEnabled());
            continue;
        }
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->steeringSign, c.sign);
        EXPECT_EQ(geometry->centerSample, reportedPosition(c.center));
        EXPECT_FALSE(geometry->asymmetryWarning);
        ASSERT_TRUE(Access::rangeDraft(*presenter));
        // Both travels are measured from the captured centre, so a centre away from zero does not
        // change the range: 0.10 with -0.15 and 0.35 counts the same as 0 with 0.25 and -0.25.
        const double travel = (std::abs(c.plus - c.center) + std::abs(c.minus - c.center)) / 2.0;
        // The limited row must give exactly 3000: a travel of 0.05 means 3600, and an error of one
        // raw step still leaves it well above the limit, so no tolerance applies.
        EXPECT_NEAR(*Access::rangeDraft(*presenter), c.range, c.range == 3000.0 ? 0.0 : rangeTolerance(travel));
        EXPECT_EQ(info(), "Step 4: Apply calibration.");
        EXPECT_TRUE(applyButton()->isEnabled()) << applyButton()->toolTip().toStdString();
    }

    // The last good run, applied: range and geometry.
    captureAll(0.0, 0.25, -0.25);
    // The last row left neither a range nor a geometry draft, so whatever the request carries
    // comes from the run just made. The spy has to be connected before the click to see the
    // signal.
    QSignalSpy applied(presenter.get(), &CalibrationPresenter::applyRequested);
    applyButton()->click();
    ASSERT_EQ(applied.size(), 1);
    const auto request = applied.at(0).at(0).value<CalibrationPresenter::ApplyRequest>();
    // Only the two groups that the captures drafted are marked as changed. The polarity and the
    // LUT were not touched, which the last two checks of this test confirm.
    EXPECT_EQ(request.draftGroups, CalibrationGroup::Range | CalibrationGroup::Geometry);
    EXPECT_EQ(request.calibration.identity.instanceGuid, guid);
    ASSERT_TRUE(request.calibration.rangeDeg);
    EXPECT_NEAR(*request.calibration.rangeDeg, 720.0, rangeTolerance(0.25));
    EXPECT_EQ(request.calibration.timestampUtc, 0);
    EXPECT_FALSE(request.calibration.invert);
    EXPECT_FALSE(request.reloadLut);
}

// The animation timers are fired by hand, so the angles depend on the number of ticks and not on
// how fast the machine is. The samples themselves still come from the engine and are waited for
// with drains.
TEST_F(CaptureTest, StepsAnimateTowardsTheNextPosition)
{
    open();
    EXPECT_EQ(dialog->stateLabel->text(), "State: Ready to start");
    // No position can be captured before the run is started with Capture positions; from then on
    // one button at a time opens up.
    for (QPushButton* button : {dialog->captureCenterButton, dialog->capturePlusButton, dialog->captureMinusButton})
        EXPECT_FALSE(button->isEnabled());

    dialog->capturePositionsButton->click();
    EXPECT_EQ(info(), "Step 1: Center the wheel and press Capture Center.");
    EXPECT_TRUE(dialog->captureCenterButton->isEnabled());
    EXPECT_FALSE(dialog->capturePlusButton->isEnabled());

    // The wobble: ten degrees either way.
    QTimer* idle = Access::idleTimer(*presenter);
    ASSERT_NE(idle, nullptr);
    EXPECT_TRUE(idle->isActive());
    for (int i = 0; i < 13; ++i)
        Access::fire(*idle);
    // Each tick advances the phase by 0.12 rad. After 13 ticks it is 1.56, just short of a quarter
    // turn, so the picture stands at almost its full ten degrees.
    EXPECT_NEAR(dialog->calibrationWheelLabel->rotationAngle(), 10.0 * std::sin(13 * 0.12), 1e-9);

    // Pressing centre samples the centre and sweeps the picture to +90.
    wheels().setPosition(wheel, 0.0);
    dialog->captureCenterButton->click();
    EXPECT_EQ(info(), "Step 1: Animating to +90°. Turn and press capture when aligned.");
    EXPECT_EQ(dialog->stateLabel->text(), "State: Capture +90");
    EXPECT_FALSE(dialog->captureCenterButton->isEnabled()); // a capture is pending
    QTimer* sweep = Access::sweepTimer(*presenter);
    EXPECT_FALSE(idle->isActive());
    EXPECT_TRUE(sweep->isActive());
    // Each tick moves the sweep on by 0.02: 17 ticks reach 0.34 on the way out, and the 31 after
    // them bring it to 48 ticks, or 0.96. The same angle is met in both directions.
    for (int i = 0; i < 17; ++i)
        Access::fire(*sweep);
    EXPECT_NEAR(dialog->calibrationWheelLabel->rotationAngle(), 36.0, 1e-9); // 90 x 0.34 / 0.85
    for (int i = 0; i < 31; ++i)
        Access::fire(*sweep);
    EXPECT_NEAR(dialog->calibrationWheelLabel->rotationAngle(), 36.0, 1e-9); // at 0.96, on the way back

    // The sample comes from the device worker, so the step advances only when a drain brings the
    // answer. Until then the centre button stays disabled and the next one closed.
    drainUntil([&](const auto&) { return Access::pendingSlot(*presenter) == Slot::None; });
    EXPECT_EQ(info(), "Step 2: Turn to +90° and capture.");
    EXPECT_TRUE(dialog->capturePlusButton->isEnabled());
    EXPECT_FALSE(dialog->captureCenterButton->isEnabled());

    captureAt(dialog->capturePlusButton, 0.25);
    EXPECT_EQ(info(), "Step 3: Turn to -90° and capture.");
    EXPECT_EQ(dialog->stateLabel->text(), "State: Capture -90");

    wheels().setPosition(wheel, -0.25);
    dialog->captureMinusButton->click();
    // The last press ends the animation at once, while its sample is still on the way; the
    // completed state is checked only after the drain has delivered it.
    EXPECT_EQ(Access::animationState(*presenter), CalibrationPresenter::AnimationState::Complete);
    EXPECT_EQ(dialog->calibrationWheelLabel->rotationAngle(), 0.0);
    EXPECT_FALSE(sweep->isActive());
    drainUntil([&](const auto&) { return Access::pendingSlot(*presenter) == Slot::None; });
    EXPECT_EQ(dialog->stateLabel->text(), "State: Captures Complete");
    EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Idle);
}

// Four ways for a +90° capture to go wrong, tried in turn on one run: an old reply, no reply, an
// invalid reply and a wheel acquired anew. The centre captured at the start must outlive the
// time-out, so the user repeats one step and not the whole run.
TEST_F(CaptureTest, TimeOutsAndStaleRepliesCancelOnlyTheStepThatFailed)
{
    open();
    dialog->capturePositionsButton->click();
    captureAt(dialog->captureCenterButton, 0.0);

    // An older stamp than the awaited one is not the answer.
    dialog->capturePlusButton->click();
    // Replies are matched by their stamp, so the test needs the awaited one to build an answer
    // that is one too old.
    const auto awaited = Access::sampleRequest(*presenter);
    ASSERT_TRUE(awaited);
    RuntimeController::RuntimeDrainResult stale;
    // Apart from its stamp this is a good sample, marked valid and with a usable position. If it
    // were taken, the slot would empty; the capture still pending shows that the stamp decides.
    stale.averagedWheelSample = fp::WheelSample{.requestStamp = *awaited - 1, .valid = 1, .position = 0.5};
    presenter->handleRuntimeData(stale);
    EXPECT_EQ(Access::pendingSlot(*presenter), Slot::PlusNinety);
    EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Capturing);

    // No answer in time: the capture is off, the centre stays, and the late reply changes nothing.
    Access::fire(Access::timeoutTimer(*presenter));
    EXPECT_EQ(status(), "The wheel did not answer in time; check it and try again.");
    EXPECT_EQ(Access::pendingSlot(*presenter), Slot::None);
    EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Idle);
    EXPECT_EQ(Access::animationState(*presenter), CalibrationPresenter::AnimationState::Idle);
    EXPECT_TRUE(Access::idleTimer(*presenter)->isActive());
    // The request did go out to the device worker, so its real answer still arrives after the
    // time-out. Waiting for that very stamp makes sure the late reply has been handled before the
    // labels are checked.
    drainUntil([&](const auto& r) { return r.averagedWheelSample && r.averagedWheelSample->requestStamp == *awaited; });
    EXPECT_EQ(dialog->plusValueLabel->text(), "n/a");
    EXPECT_EQ(dialog->centerValueLabel->text(), QString::number(reportedPosition(0.0), 'f', 3));
    EXPECT_EQ(Access::captureStep(*presenter), Step::PlusNinety);
    EXPECT_TRUE(dialog->capturePlusButton->isEnabled());

    // A sample the device marks not valid.
    dialog->capturePlusButton->click();
    RuntimeController::RuntimeDrainResult invalid;
    // It carries the current stamp, read after the new click; with an older one it would be passed
    // over as stale and the valid flag would not be looked at.
    invalid.averagedWheelSample = fp::WheelSample{.requestStamp = *Access::sampleRequest(*presenter), .valid = 0};
    presenter->handleRuntimeData(invalid);
    EXPECT_EQ(status(), "Sample failed; try again.");
    EXPECT_EQ(Access::pendingSlot(*presenter), Slot::None);
    EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Idle);

    // A new acquisition of the wheel while a capture waits makes its sample useless.
    dialog->capturePlusButton->click();
    // The real status is handed over first, unchanged, so that the presenter knows the present
    // generation. The second hand-over differs from it only by one generation, which is then the
    // sole reason for the capture to be dropped.
    fp::DeviceStatus reacquired = controller->drain().deviceStatus;
    presenter->handleDeviceStatus(reacquired);
    ++reacquired.deviceGeneration;
    presenter->handleDeviceStatus(reacquired);
    EXPECT_EQ(Access::pendingSlot(*presenter), Slot::None);
    EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Idle);
}

// A poll awaits a stamped sample as a capture does, but fills no slot: it starts no time-out,
// leaves the gate idle and writes only the current position.
TEST_F(CaptureTest, APositionPollShowsTheWheelWithoutCapturing)
{
    open();
    wheels().setPosition(wheel, 0.5);
    Access::fire(Access::pollTimer(*presenter));
    const auto awaited = Access::sampleRequest(*presenter);
    ASSERT_TRUE(awaited);
    EXPECT_FALSE(Access::timeoutTimer(*presenter).isActive());
    drainUntil([&](const auto&) { return !Access::sampleRequest(*presenter); });
    EXPECT_EQ(dialog->sampleLabel->text(), "Current position: " + QString::number(reportedPosition(0.5), 'f', 3));
    EXPECT_EQ(dialog->centerValueLabel->text(), "n/a");
    EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Idle);
}

TEST_F(CaptureTest, RecenterKeepsTheStoredTurnsAndRange)
{
    // Without a stored geometry the button is hidden and does nothing.
    open();
    EXPECT_FALSE(dialog->recenterButton->isVisible());
    dialog->recenterButton->click();
    EXPECT_EQ(Access::captureStep(*presenter), Step::Idle);
    dialog->reject();

    DeviceCalibration stored;
    stored.rangeDeg = 900.0;
    // The turns lie 0.2 to either side of a centre at 0. A re-centre must carry over the sign,
    // both turns and the closing flag, and replace the centre alone.
    stored.geometry = SteeringGeometry{1, 0.0, 0.2, -0.2, true};
    CalibrationSources sources;
    sources.stored = stored;
    open(sources);
    EXPECT_TRUE(dialog->recenterButton->isVisible());
    EXPECT_EQ(info(), "Edit the steering range and Apply.\nOr press Capture positions to capture the wheel positions again.");

    dialog->recenterButton->click();
    EXPECT_EQ(info(), "Re-center: capture center only, stored ±90° will be reused.");
    EXPECT_EQ(dialog->plusValueLabel->text(), "0.200");
    EXPECT_EQ(dialog->minusValueLabel->text(), "-0.200");
    EXPECT_FALSE(dialog->capturePlusButton->isEnabled());
    // The disabled button is not the only guard: asked directly, the presenter also refuses a +90°
    // sample during a re-centre.
    EXPECT_FALSE(presenter->handleSampleRequest(Slot::PlusNinety));

    captureAt(dialog->captureCenterButton, 0.02);
    EXPECT_EQ(info(), "Re-center: Apply calibration.");
    EXPECT_EQ(dialog->stateLabel->text(), "State: Captures Complete");
    const auto geometry = Access::geometryDraft(*presenter);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(*geometry, (SteeringGeometry{1, reportedPosition(0.02), 0.2, -0.2, true}));
    // The box alone could not show that no range was derived: with the centre at 0.02 the travels
    // are 0.18 and 0.22, their mean is 0.2, and 180 / 0.2 is again 900. The missing draft is what
    // tells.
    EXPECT_FALSE(Access::rangeDraft(*presenter));
    EXPECT_EQ(dialog->rangeSpinBox->value(), 900.0);
    EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Idle);
}

TEST_F(CaptureTest, NoRuntimeOrNoWheelCancelsTheCapture)
{
    // A window gate that says the wheel is ready while the presenter knows it is gone.
    CalibrationUiGate windowGate;
    // These two events bring the window's gate to a ready wheel. The presenter's own knowledge is
    // changed separately below, so the two disagree.
    windowGate.handleEvent(GateEvent::UserSelectWheel, {});
    windowGate.handleEvent(GateEvent::WheelReady, {});
    presenter->setUiGate(&windowGate);
    open();
    presenter->setDeviceAvailable(false);
    dialog->capturePositionsButton->click();
    // Called directly, so that the refusal is the presenter's own and does not depend on whether
    // the button can be pressed. The shared gate must be left idle, or the window would go on
    // showing a capture.
    EXPECT_FALSE(presenter->handleSampleRequest(Slot::Center));
    EXPECT_EQ(status(), "Wheel unavailable; reconnect it to continue calibration.");
    EXPECT_EQ(Access::pendingSlot(*presenter), Slot::None);
    EXPECT_EQ(windowGate.state().activity, DeviceActivity::Idle);
    dialog->reject();
    // The gate is a local of this test, handed over by address, so it is withdrawn before the
    // presenter is replaced.
    presenter->setUiGate(nullptr);

    // With no controller there is nobody to ask for a sample. The step fails at once but stays on
    // the centre, so the same button can be tried again.
    makePresenter(nullptr);
    PresenterTest::open();
    dialog->capturePositionsButton->click();
    dialog->captureCenterButton->click();
    EXPECT_EQ(status(), "Could not start this step; check the selected wheel and try again.");
    EXPECT_EQ(Access::pendingSlot(*presenter), Slot::None);
    EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Idle);
    EXPECT_EQ(Access::captureStep(*presenter), Step::Center);
}

TEST_F(CaptureTest, ClosingStopsEveryTimerAndEndsTheRun)
{
    open();
    // Started by hand so that closing has a running poll to stop.
    Access::pollTimer(*presenter).start();
    dialog->capturePositionsButton->click();
    wheels().setPosition(wheel, 0.0);
    dialog->captureCenterButton->click();
    // Without these two the checks after closing could pass on timers that had not been running at
    // all.
    ASSERT_TRUE(Access::timeoutTimer(*presenter).isActive());
    ASSERT_TRUE(Access::sweepTimer(*presenter)->isActive());

    dialog->reject();
    EXPECT_FALSE(Access::pollTimer(*presenter).isActive());
    EXPECT_FALSE(Access::timeoutTimer(*presenter).isActive());
    EXPECT_FALSE(Access::idleTimer(*presenter)->isActive());
    EXPECT_FALSE(Access::sweepTimer(*presenter)->isActive());
    EXPECT_EQ(Access::captureStep(*presenter), Step::Idle);
    EXPECT_EQ(Access::gateState(*presenter).activity, DeviceActivity::Idle);
    EXPECT_FALSE(Access::geometryDraft(*presenter));
}

} // namespace
