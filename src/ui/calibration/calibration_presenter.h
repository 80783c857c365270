#pragma once

// Drives the calibration dialog for one wheel at a time. It keeps the wheel's identity and the
// inputs of its calibration sources, holds the user's unsaved changes (drafts) of the four
// groups (range, geometry, polarity, LUT), asks the calibration gate before every action and for
// the state of every control, writes the dialog's texts, and hands the user's choices to the main
// window as one ApplyRequest. It never writes the settings: the main window saves or deletes
// through the calibration store and answers with acceptStoredCalibration or reportSaveFailure.
//
// Three duties, one source file each: the dialog visit, drafts, follow, LUT and Apply
// (calibration_presenter.cpp); the capture wizard that measures centre, +90 and -90 degrees from
// averaged wheel samples (calibration_presenter_capture.cpp); the test pulse with the polarity
// answer, and a wheel that stops answering (calibration_presenter_wheel.cpp).
//
// Every modal window goes through one of five replaceable functions. After a modal call returns,
// the presenter acts only when the dialog visit that asked is still the current one (dialogToken)
// and the dialog is visible. GUI thread only.

#include "calibration/calibration_gate_decisions.h"
#include "calibration/calibration_sources.h"
#include "calibration/calibration_ui_gate.h"
#include "calibration/device_calibration.h"
#include "runtime/core/device_status.h"
#include "runtime/engine/runtime_controller.h"
#include "runtime/pipeline/ffb_lut.h"
#include "ui/calibration/test_pulse_sender.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CalibrationDialog;
class RotatedImageLabel;
class QWidget;
struct CalibrationPresenterTestAccess;

class CalibrationPresenter : public QObject
{
    Q_OBJECT

public:
    enum class PendingSlot : int
    {
        None = 0,
        Center = 1,
        PlusNinety = 2,
        MinusNinety = 3,
    };
    Q_ENUM(PendingSlot)

    enum class Direction : int
    {
        Right = 0, // normal direction
        Left = 1,  // inverted
        NoForce = 2,
    };
    Q_ENUM(Direction)

    enum class UnreachableChoice : uint8_t
    {
        TryAgainOrClose = 0,
        CloseOnly = 1,
    };
    Q_ENUM(UnreachableChoice)

    enum class UnreachableAnswer : uint8_t
    {
        TryAgain = 0,
        Close = 1,
    };
    Q_ENUM(UnreachableAnswer)

    // The capture the user is asked for; ReadyToApply once all captures of the mode are taken.
    enum class CaptureStep : int
    {
        Idle = 0,
        Center = 1,
        PlusNinety = 2,
        MinusNinety = 3,
        ReadyToApply = 4,
    };
    Q_ENUM(CaptureStep)

    // Recenter captures the centre only and takes +90 and -90 from the stored geometry.
    enum class CaptureMode : int
    {
        Full = 0,
        Recenter = 1,
    };
    Q_ENUM(CaptureMode)

    // The guidance picture: wobbling, sweeping towards the next position, or standing at 0.
    enum class AnimationState : int
    {
        Idle = 0,
        Sweeping = 1,
        Complete = 2,
    };
    Q_ENUM(AnimationState)

    struct LutDraft
    {
        std::optional<vantorel::calibration::LutReference> reference; // absent: remove the LUT
        bool reloadLut = false; // a file was loaded in this dialog and is read again on Apply
    };

    // The calibration the user applied. A group named in draftGroups whose value in calibration
    // is absent is to be removed from the stored calibration; groups not named stay as stored.
    struct ApplyRequest
    {
        vantorel::calibration::DeviceCalibration calibration;
        vantorel::calibration::CalibrationGroups draftGroups;
        bool reloadLut = false;
    };

    using LutFileDialogFn =
        std::function<QString(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)>;
    using LutLoadFn = std::function<bool(const std::string& path, vantorel::calibration::FfbLut& lut, std::string& error)>;
    using WarningDialogFn = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
    using ConfirmOverrideFn = std::function<bool(QWidget* parent, const QString& title, const QString& text)>;
    using UnreachablePromptFn = std::function<UnreachableAnswer(QWidget* parent, const QString& title,
                                                                const QString& text, UnreachableChoice choice)>;

    // The picture's wobble and sweep, each on its own 33 ms timer (about 30 frames a second);
    // only one runs at a time. Every tick hands the angle to angleSink.
    class AnimationController : public QObject
    {
    public:
        AnimationController(std::function<void(double angleDeg)> angleSink, QObject* parent);
        ~AnimationController() override;

        void wobble();
        void sweepTo(double targetDeg);
        void stop();

    private:
        friend struct ::CalibrationPresenterTestAccess;

        void idleTick();
        void sweepTick();
        void send(double angleDeg);

        std::function<void(double angleDeg)> angleSink;
        QTimer idleTimer;
        QTimer sweepTimer;
        int mode = 0;          // 0 wobble, 1 sweep, 2 stopped
        double phase = 0.0;    // radians
        double progress = 0.0; // 0..1
        double target = 0.0;   // degrees
        double amplitude = 10.0;
    };

    // runtime and dialog may be null; without a dialog every operation does nothing.
    CalibrationPresenter(RuntimeController* runtime, CalibrationDialog* dialog, TestPulseSender sender,
                         QObject* parent = nullptr);
    ~CalibrationPresenter() override;

    void openDialog(const vantorel::calibration::DeviceIdentity& identity,
                    const vantorel::calibration::CalibrationSources& inputs, const QString& lmuControlsPath);
    // The main window's shared gate; null goes back to the presenter's own.
    void setUiGate(vantorel::calibration::ui::CalibrationUiGate* sharedGate);
    void refreshGatedControls();
    // After a save or delete: what is stored now and which groups the save covered.
    void acceptStoredCalibration(const std::optional<vantorel::calibration::DeviceCalibration>& stored,
                                 vantorel::calibration::CalibrationGroups committed,
                                 const std::optional<vantorel::calibration::KeptLmuInvert>& keptLmuInvert);
    void reportSaveFailure();
    // The device status of each runtime drain: output pause, reconnection and wheel loss.
    void handleDeviceStatus(const fp::DeviceStatus& status);
    // Asks whether to try again or close, from a queued call, never from inside the caller.
    void queueUnreachablePrompt(bool closeOnly);
    // How often the dialog's gated controls were refreshed: each refresh asks the gate about
    // every control, so it must follow changes, never the 1 ms drain.
    uint64_t gatedControlRefreshCount() const { return gatedControlRefreshes; }
    // The wheel the dialog was last opened for.
    const vantorel::calibration::DeviceIdentity& wheelIdentity() const { return identity; }
    // Asks before a polarity overrides the one the game's file or the wheel database sets.
    bool confirmPolarityOverride(bool invert, const QString& prefix);

signals:
    void applyRequested(const CalibrationPresenter::ApplyRequest& request);
    void followRequested(vantorel::calibration::CalibrationGroups groups);
    void draftDiscarded(vantorel::calibration::CalibrationGroups groups);
    void deleteCalibrationRequested();
    void dialogOpened();
    void dialogClosed();

public slots:
    void handleRuntimeData(const RuntimeController::RuntimeDrainResult& data);
    bool handleSampleRequest();
    bool handleSampleRequest(CalibrationPresenter::PendingSlot slot);
    void handleTorqueResponse(CalibrationPresenter::Direction dir);
    void handleApply();
    void setDeviceAvailable(bool available);
    void onLutEnabledChanged(bool enabled);
    void onLutLoadButtonClicked();
    void onLutClearButtonClicked();
    void onInvertToggled(bool invert);
    void onFollow(vantorel::calibration::CalibrationGroups covered);
    void setLutFileDialogFnForTesting(CalibrationPresenter::LutFileDialogFn fn);
    void setLutLoaderFnForTesting(CalibrationPresenter::LutLoadFn fn);
    void setLutWarningFnForTesting(CalibrationPresenter::WarningDialogFn fn);
    void setConfirmOverrideFnForTesting(CalibrationPresenter::ConfirmOverrideFn fn);
    void setUnreachablePromptFnForTesting(CalibrationPresenter::UnreachablePromptFn fn);

private:
    friend struct ::CalibrationPresenterTestAccess;

    struct StatusBaseline
    {
        uint64_t attempts = 0;
        uint64_t generation = 0;
        bool valid = false;
    };

    static QString defaultLutFileDialog(QWidget* parent, const QString& caption, const QString& dir,
                                        const QString& filter);
    static bool defaultLutLoad(const std::string& path, vantorel::calibration::FfbLut& lut, std::string& error);
    static void defaultWarningDialog(QWidget* parent, const QString& title, const QString& text);
    static bool defaultConfirmOverride(QWidget* parent, const QString& title, const QString& text);
    static UnreachableAnswer defaultUnreachablePrompt(QWidget* parent, const QString& title, const QString& text,
                                                      UnreachableChoice choice);

    // Gate.
    bool sendGate(vantorel::calibration::ui::GateEvent event,
                  const vantorel::calibration::ui::GateEventPayload& payload = {});
    vantorel::calibration::ui::GateInputs gateInputs() const;
    bool gateAllows(vantorel::calibration::ui::GateAction action) const;
    bool visitIsCurrent(uint64_t token) const;

    // Visit, sources and texts.
    void connectDialog();
    void onDialogFinished();
    void resolveSources();
    vantorel::calibration::ResolvedCalibration resolveWithout(vantorel::calibration::CalibrationGroups groups) const;
    void refreshFields();
    void refreshLutControls();
    void updateRecenterButton();
    void setStatusText(const QString& text);
    void showReadyHint();        // the status line of a visit with a working wheel
    void showWheelUnavailable(); // until availability returns or another line replaces it
    std::optional<vantorel::calibration::LutReference> effectiveLut() const;
    bool effectiveInvert() const;
    vantorel::calibration::CalibrationGroups draftGroups() const;
    bool storedHas(vantorel::calibration::CalibrationGroup group) const;
    void dropDrafts();
    void onRangeEdited(double rangeDeg);
    void onDeleteClicked();

    // Capture wizard.
    void startCapture(CaptureMode mode);
    void onCaptureButton(PendingSlot slot);
    bool beginCapture(PendingSlot slot);
    bool requestSample(bool forCapture);
    void onSampleTimeout();
    void onSamplePoll();
    void evaluateCaptures();
    void refreshStepText();
    void resetCapture();
    void cancelCapture();
    void cancelPendingCapture();
    bool captureButtonEnabled(PendingSlot slot) const;
    void sweepAnimationTo(double targetDeg);
    void idleAnimation();
    void stopAnimation();
    void startWobble();
    void setPictureAngle(double angleDeg);

    // Polarity and wheel loss.
    void onTorqueTestClicked();
    void onTorqueNoFeel();
    void showUnreachablePrompt(UnreachableChoice choice);
    QString wheelName() const;

    // Wiring.
    RuntimeController* runtime = nullptr;
    QPointer<CalibrationDialog> dialog;
    TestPulseSender testPulseSender;
    vantorel::calibration::ui::CalibrationUiGate ownGate;
    vantorel::calibration::ui::CalibrationUiGate* gate = &ownGate;

    // The wheel.
    vantorel::calibration::DeviceIdentity identity;
    vantorel::calibration::CalibrationSources sourceInputs;
    vantorel::calibration::ResolvedCalibration resolved;

    uint64_t dialogToken = 0;

    // Drafts.
    std::optional<double> rangeDraft;
    std::optional<vantorel::calibration::SteeringGeometry> geometryDraft;
    std::optional<bool> polarityDraft;
    std::optional<LutDraft> lutDraft;

    // Capture wizard.
    CaptureStep captureStep = CaptureStep::Idle;
    CaptureMode captureMode = CaptureMode::Full;
    PendingSlot pendingSlot = PendingSlot::None;
    std::optional<uint64_t> sampleRequest;
    std::optional<double> centerCapture;
    std::optional<double> plusCapture;
    std::optional<double> minusCapture;
    std::optional<double> suggestedRange;
    int32_t capturedSign = 0;
    bool asymmetric = false;
    bool recenterArmed = false;
    AnimationState animationState = AnimationState::Idle;
    QString animationLabel;
    QPointer<RotatedImageLabel> picture;
    std::unique_ptr<AnimationController> animation;

    QTimer sampleTimeoutTimer;
    QTimer samplePollTimer;

    // Wheel state.
    bool deviceAvailable = false;
    StatusBaseline statusBaseline;
    uint64_t reconnectAttempt = 0; // the attempt the line shows, from 1; 0 while it shows none
    bool promptShowing = false;
    bool promptQueued = false;
    bool outputPaused = true;
    bool wheelUnavailableShown = false; // the status line says the wheel is away
    bool pauseShown = true; // outputPaused as the controls were last refreshed with
    uint64_t gatedControlRefreshes = 0;

    // Hooks.
    LutFileDialogFn lutFileDialogFn;
    LutLoadFn lutLoadFn;
    WarningDialogFn warningDialogFn;
    ConfirmOverrideFn confirmOverrideFn;
    UnreachablePromptFn unreachablePromptFn;
};

Q_DECLARE_METATYPE(CalibrationPresenter::ApplyRequest)
