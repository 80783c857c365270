// The dialog visit, gating, drafts, source texts, follow, the LUT choice, Apply and Delete.

#include "ui/calibration/calibration_presenter.h"

#include "runtime/pipeline/lut_file_loader.h"
#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/rotated_image_label.h"
#include "ui/widgets/join_with_and.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

using vantorel::calibration::CalibrationGroup;
using vantorel::calibration::CalibrationGroups;
using vantorel::calibration::CalibrationSource;
using vantorel::calibration::CalibrationSources;
using vantorel::calibration::DeviceCalibration;
using vantorel::calibration::DeviceIdentity;
using vantorel::calibration::HintMatch;
using vantorel::calibration::KeptLmuInvert;
using vantorel::calibration::LutReference;
using vantorel::calibration::ResolvedCalibration;
using vantorel::calibration::ui::applyRefusalToWidget;
using vantorel::calibration::ui::CalibrationUiGate;
using vantorel::calibration::ui::GateAction;
using vantorel::calibration::ui::GateEvent;
using vantorel::calibration::ui::GateEventPayload;
using vantorel::calibration::ui::GateInputs;
using vantorel::calibration::ui::OutputOwner;
using vantorel::calibration::ui::OutputState;
using vantorel::calibration::ui::WheelState;

namespace {

// Shared by the repeating poll and the one-shot timeout, so a change here moves both.
constexpr int kSampleIntervalMs = 1000;
constexpr uint8_t kLutFailedReason = 5; // the gate's reason for a wheel whose LUT could not be activated

// Lmu and LmuLastRead give the same word; refreshFields tells them apart itself when a kept
// polarity carries an origin.
QString sourceText(CalibrationSource source)
{
    switch (source) {
    case CalibrationSource::User:
        return CalibrationPresenter::tr("User");
    case CalibrationSource::Lmu:
    case CalibrationSource::LmuLastRead:
        return CalibrationPresenter::tr("LMU");
    case CalibrationSource::Hint:
        return CalibrationPresenter::tr("Hint");
    case CalibrationSource::Default:
        return CalibrationPresenter::tr("Default");
    case CalibrationSource::Unavailable:
        return CalibrationPresenter::tr("Unavailable");
    }
    // Reached only by a value outside the cases above; the source then shows as empty.
    return QString();
}

// Turns the origin number of a kept LMU polarity into words, so the numbers must match those set
// where the polarity is kept. Origin 1 ends up as "kept from LMU: device refresh failed"; a number
// above 4 leaves nothing after the colon.
QString keptInvertReason(uint8_t origin)
{
    switch (origin) {
    case 0:
        return CalibrationPresenter::tr("device list incomplete");
    case 1:
        return CalibrationPresenter::tr("device refresh failed");
    case 2:
        return CalibrationPresenter::tr("identical wheels connected");
    case 3:
        return CalibrationPresenter::tr("LMU settings unavailable");
    case 4:
        return CalibrationPresenter::tr("its last read, while LMU is read again");
    default:
        return QString();
    }
}

// "Follow LMU" and the like: where a value goes when the user's own is removed.
QString followText(CalibrationSource source)
{
    // User falls into the default branch along with Unavailable: the callers here pass a result
    // resolved with the user's own values taken out, so User is not an expected answer.
    switch (source) {
    case CalibrationSource::Lmu:
    case CalibrationSource::LmuLastRead:
        return CalibrationPresenter::tr("Follow LMU");
    case CalibrationSource::Hint:
        return CalibrationPresenter::tr("Follow hint");
    case CalibrationSource::Default:
        return CalibrationPresenter::tr("Follow default");
    default:
        return CalibrationPresenter::tr("Follow: unavailable");
    }
}

// One value is enough: openDialog then reports an LMU match even if the other three are missing.
bool hasAnyValue(const vantorel::calibration::LmuSteeringMatch& lmu)
{
    return lmu.rangeDeg || lmu.invert || lmu.steeringSign || lmu.centerSample;
}

QString fileNameOf(const std::string& utf8Path)
{
    return QFileInfo(QString::fromStdString(utf8Path)).fileName();
}

} // namespace

// ---- Construction and hooks ----

CalibrationPresenter::CalibrationPresenter(RuntimeController* runtime, CalibrationDialog* dialog,
                                           TestPulseSender sender, QObject* parent)
    : QObject(parent)
    , runtime(runtime)
    , dialog(dialog)
    , testPulseSender(std::move(sender))
{
    // A queued connection can only carry the request of applyRequested if Qt's meta-type system
    // knows the type.
    qRegisterMetaType<CalibrationPresenter::ApplyRequest>("CalibrationPresenter::ApplyRequest");

    // The own gate stands in for the main window's: a wheel chosen, the game force paused.
    ownGate.handleEvent(GateEvent::UserSelectWheel, {});

    // An empty function selects the real dialogs and loader, so none of the five hooks is left
    // uncallable.
    setLutFileDialogFnForTesting({});
    setLutLoaderFnForTesting({});
    setLutWarningFnForTesting({});
    setConfirmOverrideFnForTesting({});
    setUnreachablePromptFnForTesting({});

    // Qt's default coarse timer may be off by 5 percent, which is 50 ms on this 1000 ms interval;
    // the precise type keeps to milliseconds.
    samplePollTimer.setTimerType(Qt::PreciseTimer);
    samplePollTimer.setInterval(kSampleIntervalMs);
    connect(&samplePollTimer, &QTimer::timeout, this, &CalibrationPresenter::onSamplePoll);
    sampleTimeoutTimer.setTimerType(Qt::PreciseTimer);
    sampleTimeoutTimer.setSingleShot(true);
    sampleTimeoutTimer.setInterval(kSampleIntervalMs);
    connect(&sampleTimeoutTimer, &QTimer::timeout, this, &CalibrationPresenter::onSampleTimeout);

    if (dialog != nullptr)
        connectDialog();
}

CalibrationPresenter::~CalibrationPresenter() = default;

// Runs once, from the constructor, and only with a dialog. The choice of signal matters: clicked
// reports the user alone, while toggled and valueChanged also fire when code changes the widget,
// so code that writes those widgets has to keep them silent.
void CalibrationPresenter::connectDialog()
{
    // Window modality blocks the parent window but lets the event loop run on, so timers and
    // runtime signals still arrive during a visit.
    dialog->setWindowModality(Qt::WindowModal);
    // Apply stays off until refreshGatedControls first puts the gate's answer on it.
    dialog->buttonBox->button(QDialogButtonBox::Apply)->setEnabled(false);

    // Passing this as context ends the connections with the presenter. The handlers take no
    // argument, so the checked flag of clicked is dropped.
    const auto onClick = [this](QAbstractButton* button, auto handler) {
        connect(button, &QAbstractButton::clicked, this, handler);
    };
    onClick(dialog->captureCenterButton, [this] { onCaptureButton(PendingSlot::Center); });
    onClick(dialog->capturePlusButton, [this] { onCaptureButton(PendingSlot::PlusNinety); });
    onClick(dialog->captureMinusButton, [this] { onCaptureButton(PendingSlot::MinusNinety); });
    onClick(dialog->capturePositionsButton, [this] { startCapture(CaptureMode::Full); });
    onClick(dialog->recenterButton, [this] { startCapture(CaptureMode::Recenter); });
    connect(dialog->rangeSpinBox, &QDoubleSpinBox::valueChanged, this, &CalibrationPresenter::onRangeEdited);
    onClick(dialog->torqueTestButton, [this] { onTorqueTestClicked(); });
    onClick(dialog->torqueRightButton, [this] { handleTorqueResponse(Direction::Right); });
    onClick(dialog->torqueLeftButton, [this] { handleTorqueResponse(Direction::Left); });
    onClick(dialog->torqueNoFeelButton, [this] { onTorqueNoFeel(); });
    // clicked is not emitted by setChecked, so refreshFields can show a polarity without creating
    // a draft.
    connect(dialog->invertCheckBox, &QCheckBox::clicked, this, &CalibrationPresenter::onInvertToggled);
    // Range and wheel positions are followed together, by one button; polarity has its own below.
    onClick(dialog->followAngleButton, [this] { onFollow(CalibrationGroup::Range | CalibrationGroup::Geometry); });
    onClick(dialog->followPolarityButton, [this] { onFollow(CalibrationGroups::of(CalibrationGroup::Polarity)); });
    onClick(dialog->deleteCalibrationButton, [this] { onDeleteClicked(); });
    // toggled also fires on setChecked, which is why refreshLutControls blocks signals while it
    // sets this box.
    connect(dialog->lutEnabledCheckBox, &QCheckBox::toggled, this, &CalibrationPresenter::onLutEnabledChanged);
    onClick(dialog->lutLoadButton, [this] { onLutLoadButtonClicked(); });
    onClick(dialog->lutClearButton, [this] { onLutClearButtonClicked(); });
    // The box reports clicks on its other buttons here too, so the role is tested before anything
    // is applied.
    connect(dialog->buttonBox, &QDialogButtonBox::clicked, this, [this](QAbstractButton* button) {
        if (dialog != nullptr && dialog->buttonBox->buttonRole(button) == QDialogButtonBox::ApplyRole)
            handleApply();
    });
    // finished follows accept and reject alike, so one handler ends the visit whichever way the
    // dialog is closed.
    connect(dialog, &QDialog::finished, this, &CalibrationPresenter::onDialogFinished);
}

// Cancelling returns an empty string, which onLutLoadButtonClicked takes as no choice.
QString CalibrationPresenter::defaultLutFileDialog(QWidget* parent, const QString& caption, const QString& dir,
                                                   const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

bool CalibrationPresenter::defaultLutLoad(const std::string& path, vantorel::calibration::FfbLut& lut,
                                          std::string& error)
{
    return vantorel::calibration::loadLutFile(path, lut, error);
}

void CalibrationPresenter::defaultWarningDialog(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

// Cancel is the default button, so Enter or Escape does not confirm; only an explicit Yes returns
// true.
bool CalibrationPresenter::defaultConfirmOverride(QWidget* parent, const QString& title, const QString& text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)
        == QMessageBox::Yes;
}

// Offers Try again only for TryAgainOrClose and makes it the default there; otherwise Close is the
// single button and the default.
CalibrationPresenter::UnreachableAnswer CalibrationPresenter::defaultUnreachablePrompt(QWidget* parent,
                                                                                       const QString& title,
                                                                                       const QString& text,
                                                                                       UnreachableChoice choice)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    QPushButton* tryAgain = nullptr;
    if (choice == UnreachableChoice::TryAgainOrClose)
        tryAgain = box.addButton(tr("Try again"), QMessageBox::AcceptRole);
    QPushButton* close = box.addButton(QMessageBox::Close);
    box.setDefaultButton(tryAgain != nullptr ? tryAgain : close);
    box.exec();
    // Anything but Try again counts as Close. Without the null test, a box that ended with no
    // clicked button would compare null with null and answer TryAgain in a prompt that never
    // offered it.
    return tryAgain != nullptr && box.clickedButton() == tryAgain ? UnreachableAnswer::TryAgain
                                                                  : UnreachableAnswer::Close;
}

// An empty fn brings back the real file dialog, so the caller needs no check before using it. The
// four setters below keep the same rule.
void CalibrationPresenter::setLutFileDialogFnForTesting(CalibrationPresenter::LutFileDialogFn fn)
{
    lutFileDialogFn = fn ? std::move(fn) : LutFileDialogFn(&defaultLutFileDialog);
}

void CalibrationPresenter::setLutLoaderFnForTesting(CalibrationPresenter::LutLoadFn fn)
{
    lutLoadFn = fn ? std::move(fn) : LutLoadFn(&defaultLutLoad);
}

void CalibrationPresenter::setLutWarningFnForTesting(CalibrationPresenter::WarningDialogFn fn)
{
    warningDialogFn = fn ? std::move(fn) : WarningDialogFn(&defaultWarningDialog);
}

void CalibrationPresenter::setConfirmOverrideFnForTesting(CalibrationPresenter::ConfirmOverrideFn fn)
{
    confirmOverrideFn = fn ? std::move(fn) : ConfirmOverrideFn(&defaultConfirmOverride);
}

void CalibrationPresenter::setUnreachablePromptFnForTesting(CalibrationPresenter::UnreachablePromptFn fn)
{
    unreachablePromptFn = fn ? std::move(fn) : UnreachablePromptFn(&defaultUnreachablePrompt);
}

// ---- Gate ----

bool CalibrationPresenter::sendGate(GateEvent event, const GateEventPayload& payload)
{
    // Goes to whichever gate is in use at the moment, shared or own. The result matters where the
    // gate may turn an event down, as with the file chooser.
    return gate->handleEvent(event, payload);
}

// Null switches back to the presenter's own gate. Only the pointer is kept, so a shared gate must
// outlive its use here. The controls are refreshed at once because the new gate may be in another
// state.
void CalibrationPresenter::setUiGate(CalibrationUiGate* sharedGate)
{
    gate = sharedGate != nullptr ? sharedGate : &ownGate;
    refreshGatedControls();
}

// Collects, afresh on each call, what the gate must know about this visit: saved groups, drafts,
// their validity, the LUT choice, the pause and a running capture. The gate judges from this
// snapshot, so a changed draft takes effect on the next call without being announced.
GateInputs CalibrationPresenter::gateInputs() const
{
    GateInputs inputs;
    for (const CalibrationGroup group : vantorel::calibration::kCalibrationGroups) {
        if (storedHas(group))
            inputs.storedGroups = inputs.storedGroups | group;
    }
    inputs.draftGroups = draftGroups();

    // A capture that has begun but not yet produced its geometry makes the drafts invalid, so a
    // half-finished capture is not reported as ready. With no capture and no drafts the result is
    // true: it means that no draft is bad, not that there is one.
    bool valid = !(captureStep != CaptureStep::Idle && !geometryDraft);
    if (rangeDraft && !vantorel::calibration::isValidRange(*rangeDraft))
        valid = false;
    if (geometryDraft && !vantorel::calibration::isValidGeometry(*geometryDraft))
        valid = false;
    // A reference needs a path, and a NUL inside it would cut the path short in a C-style file
    // call. A draft without a reference, left by Clear, skips the test and stays valid.
    if (lutDraft && lutDraft->reference) {
        const std::string& path = lutDraft->reference->lutFilePath;
        if (path.empty() || path.find('\0') != std::string::npos)
            valid = false;
    }
    inputs.draftsValid = valid;

    const std::optional<LutReference> lut = effectiveLut();
    // The two LUT inputs differ after Clear on a saved LUT: the draft hides the file, so
    // lutFileSelected is false, but the saved entry still exists, so lutReferenced is true.
    inputs.lutFileSelected = lut && !lut->lutFilePath.empty();
    inputs.lutReferenced = storedHas(CalibrationGroup::Lut) || (lutDraft && lutDraft->reference);
    inputs.outputPaused = outputPaused;
    inputs.captureActive = captureStep != CaptureStep::Idle;
    return inputs;
}

bool CalibrationPresenter::gateAllows(GateAction action) const
{
    return gate->refusalReasons(gateInputs()).allows(action);
}

// Tells code that waited on a modal prompt whether its visit is still the one on screen. The
// counter moves on opening and on closing: a prompt from visit 5 finds 6 after the close and 7
// after a reopening, and matches neither.
bool CalibrationPresenter::visitIsCurrent(uint64_t token) const
{
    return token == dialogToken && dialog != nullptr && dialog->isVisible();
}

// Puts the gate's current answer on each gated widget and on the pause notice. It reads drafts,
// capture step and identity, so it has to run after they change.
void CalibrationPresenter::refreshGatedControls()
{
    if (dialog == nullptr)
        return;
    ++gatedControlRefreshes;
    pauseShown = outputPaused;
    // Both the gate and the presenter's own flag must say paused; with only one of them the notice
    // still reads "Pausing game force...".
    const bool paused = gate->state().output == OutputState::Suspended && outputPaused;
    dialog->suspensionNoticeLabel->setText(paused ? tr("Game force is paused while Calibration is open.")
                                                  : tr("Pausing game force..."));

    // Worked out once, so all widgets in this pass are judged by the same snapshot.
    const auto reasons = gate->refusalReasons(gateInputs());
    // forceDisabled carries conditions that are added to the gate's own: which capture button is
    // due, and whether the wheel has an instance GUID.
    const auto apply = [&](QWidget* widget, GateAction action, bool forceDisabled = false) {
        applyRefusalToWidget(widget, reasons, action, forceDisabled);
    };
    apply(dialog->captureCenterButton, GateAction::Capture, !captureButtonEnabled(PendingSlot::Center));
    apply(dialog->capturePlusButton, GateAction::Capture, !captureButtonEnabled(PendingSlot::PlusNinety));
    apply(dialog->captureMinusButton, GateAction::Capture, !captureButtonEnabled(PendingSlot::MinusNinety));
    apply(dialog->capturePositionsButton, GateAction::Capture);
    apply(dialog->recenterButton, GateAction::Capture);
    apply(dialog->torqueTestButton, GateAction::TestPulse);
    apply(dialog->torqueDurationSpinBox, GateAction::TestPulse);
    apply(dialog->torquePercentSpinBox, GateAction::TestPulse);
    apply(dialog->invertCheckBox, GateAction::Polarity);
    apply(dialog->torqueRightButton, GateAction::Polarity);
    apply(dialog->torqueLeftButton, GateAction::Polarity);
    apply(dialog->torqueNoFeelButton, GateAction::Polarity);
    apply(dialog->buttonBox->button(QDialogButtonBox::Apply), GateAction::Apply);
    // Without an instance GUID Delete stays off whatever the gate answers.
    apply(dialog->deleteCalibrationButton, GateAction::Delete, !identity.instanceGuid.has_value());
    apply(dialog->followAngleButton, GateAction::FollowRange);
    apply(dialog->followPolarityButton, GateAction::FollowPolarity);
    apply(dialog->lutLoadButton, GateAction::LutLoad);
    apply(dialog->lutClearButton, GateAction::LutClear);
    apply(dialog->lutEnabledCheckBox, GateAction::LutEnable);
}

// ---- The dialog visit ----

void CalibrationPresenter::openDialog(const DeviceIdentity& wheel, const CalibrationSources& inputs,
                                      const QString& lmuControlsPath)
{
    // Starts a visit for one wheel. The state of the last visit is replaced first, then the texts
    // are built from the new inputs, then the gate is told, and only then is the window shown.
    if (dialog == nullptr)
        return;
    // Makes the tokens held by prompts of an earlier visit stale.
    ++dialogToken;
    identity = wheel;
    sourceInputs = inputs;
    statusBaseline = {};
    reconnectAttempt = 0;
    // Starts out as true; the notice still waits for the gate to reach Suspended.
    outputPaused = true;
    // Drafts carry no wheel of their own, so any left over would be taken for edits to this one.
    dropDrafts();

    picture = dialog->calibrationWheelLabel;
    // A new controller replaces the one of the last visit, so an old rotation cannot go on turning
    // the picture.
    animation = std::make_unique<AnimationController>(
        [label = picture](double angleDeg) {
            if (label != nullptr)
                label->setRotationAngle(angleDeg);
        },
        this);
    setPictureAngle(0.0);
    dialog->clearRange();
    captureMode = CaptureMode::Full;

    // Reads the saved geometry, so it must come after sourceInputs is set.
    updateRecenterButton();
    dialog->setToolTip(lmuControlsPath.isEmpty() ? QString() : tr("LMU controls read from %1").arg(lmuControlsPath));

    QString match;
    // Names one match only. Any LMU value wins over a database hint, even when both are present.
    if (hasAnyValue(sourceInputs.lmu)) {
        match = tr("matched in LMU's controls file");
    } else if (sourceInputs.hint) {
        switch (sourceInputs.hint->matchKind) {
        case HintMatch::Guid:
            match = tr("matched in the wheel database by product");
            break;
        case HintMatch::ExactName:
            match = tr("matched in the wheel database by name");
            break;
        case HintMatch::PartialName:
            match = tr("a similar name in the wheel database (suggestion only)");
            break;
        }
    } else {
        match = tr("no automatic match, defaults apply");
    }
    dialog->setWheelIdentityText(tr("%1 · %2").arg(wheelName(), match));

    // resolveSources enables the range box by the capture step, so the capture is reset before it.
    resetCapture();
    resolveSources();
    // Availability is reported only when it changes, so a wheel already away is told here.
    if (deviceAvailable)
        showReadyHint();
    else
        showWheelUnavailable();
    // Without a runtime there is nothing to poll.
    if (runtime != nullptr)
        samplePollTimer.start();

    // The own gate has no main window behind it to take over the output, so the presenter plays
    // that part: after DialogOpened it reports the owner and then the finished suspension at once.
    // A shared gate gets only DialogOpened from here.
    sendGate(GateEvent::DialogOpened);
    if (gate == &ownGate) {
        GateEventPayload owner;
        owner.owner = OutputOwner::CalibrationDialog;
        sendGate(GateEvent::OwnerAcquired, owner);
        sendGate(GateEvent::SuspendConfirmed);
    }

    // Directly connected receivers run before the window appears.
    emit dialogOpened();
    // open() returns at once instead of waiting for the user; the visit ends later in
    // onDialogFinished.
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
    refreshStepText();
}

// Undoes openDialog. Drafts not applied by now are lost, since closing is also how the user
// cancels.
void CalibrationPresenter::onDialogFinished()
{
    samplePollTimer.stop();
    // Moved before the rest, so a prompt still open on this visit finds its token stale when it
    // returns.
    ++dialogToken;
    resetCapture();
    dropDrafts();
    sendGate(GateEvent::DialogClosed);
    // The counterpart to openDialog: the own gate gets the owner's release and the resumed output
    // in the order a real handover would have.
    if (gate == &ownGate) {
        GateEventPayload owner;
        owner.owner = OutputOwner::CalibrationDialog;
        sendGate(GateEvent::OwnerReleased, owner);
        sendGate(GateEvent::ResumeConfirmed);
    }
    // Sent last, when drafts, capture and gate are already back at rest.
    emit dialogClosed();
}

// Falls back from the product name to the instance GUID, and to an empty string if the wheel has
// neither.
QString CalibrationPresenter::wheelName() const
{
    if (!identity.productName.empty())
        return QString::fromStdString(identity.productName);
    if (identity.instanceGuid)
        return QString::fromStdString(*identity.instanceGuid);
    return QString();
}

void CalibrationPresenter::setStatusText(const QString& text)
{
    // Any new text replaces the unavailable message, so the flag that says it is showing is
    // cleared here, for all callers.
    wheelUnavailableShown = false;
    if (dialog != nullptr)
        dialog->setStatusText(text);
}

void CalibrationPresenter::showReadyHint()
{
    setStatusText(tr("Send a test pulse at any time to confirm the force direction.\nHold the wheel with both hands."));
}

void CalibrationPresenter::showWheelUnavailable()
{
    // A wheel left without force by its LUT is there: reconnecting it would not help.
    setStatusText(gate->state().wheel == WheelState::LutFailed
                      ? vantorel::calibration::ui::refusalText(kLutFailedReason)
                      : tr("Wheel unavailable; reconnect it to continue calibration."));
    // Must follow setStatusText, which clears the flag; set before it, the flag would be lost.
    wheelUnavailableShown = true;
}

// Goes by the saved geometry alone: a captured draft does not bring the button up before it is
// stored. The dialog is used unchecked, so callers must have tested it.
void CalibrationPresenter::updateRecenterButton()
{
    dialog->recenterButton->setVisible(storedHas(CalibrationGroup::Geometry));
}

// ---- Drafts and sources ----

bool CalibrationPresenter::storedHas(CalibrationGroup group) const
{
    // Tests for presence, not value: a saved polarity of false still counts as stored.
    const std::optional<DeviceCalibration>& stored = sourceInputs.stored;
    if (!stored)
        return false;
    switch (group) {
    case CalibrationGroup::Range:
        return stored->rangeDeg.has_value();
    case CalibrationGroup::Geometry:
        return stored->geometry.has_value();
    case CalibrationGroup::Polarity:
        return stored->invert.has_value();
    case CalibrationGroup::Lut:
        return stored->lut.has_value();
    }
    return false;
}

CalibrationGroups CalibrationPresenter::draftGroups() const
{
    CalibrationGroups groups;
    if (rangeDraft)
        groups = groups | CalibrationGroup::Range;
    if (geometryDraft)
        groups = groups | CalibrationGroup::Geometry;
    if (polarityDraft)
        groups = groups | CalibrationGroup::Polarity;
    // Counts even when the draft holds no reference, because removing the LUT is a change to apply
    // as well.
    if (lutDraft)
        groups = groups | CalibrationGroup::Lut;
    return groups;
}

void CalibrationPresenter::dropDrafts()
{
    rangeDraft.reset();
    geometryDraft.reset();
    polarityDraft.reset();
    lutDraft.reset();
}

// A draft hides the saved LUT completely. After Clear the draft's reference is absent, so this
// returns nothing even though a LUT is still stored.
std::optional<LutReference> CalibrationPresenter::effectiveLut() const
{
    if (lutDraft)
        return lutDraft->reference;
    return sourceInputs.stored ? sourceInputs.stored->lut : std::nullopt;
}

// A drafted false wins over a resolved true, because value_or looks at whether the draft exists.
bool CalibrationPresenter::effectiveInvert() const
{
    return polarityDraft.value_or(resolved.invert);
}

// Resolves from the saved and automatic inputs only. Drafts are not part of resolved; the two
// refreshes lay them over it, so dropping a draft uncovers the value beneath.
void CalibrationPresenter::resolveSources()
{
    resolved = vantorel::calibration::resolveCalibrationSources(sourceInputs);
    refreshFields();
    refreshLutControls();
}

// Answers what would apply if the user's values for these groups were gone. It works on a copy, so
// neither sourceInputs nor resolved changes, and the Follow buttons can name their target in
// advance.
ResolvedCalibration CalibrationPresenter::resolveWithout(CalibrationGroups groups) const
{
    CalibrationSources copy = sourceInputs;
    if (copy.stored) {
        if (groups.contains(CalibrationGroup::Range))
            copy.stored->rangeDeg.reset();
        if (groups.contains(CalibrationGroup::Geometry))
            copy.stored->geometry.reset();
        if (groups.contains(CalibrationGroup::Polarity))
            copy.stored->invert.reset();
        if (groups.contains(CalibrationGroup::Lut))
            copy.stored->lut.reset();
    }
    // A kept LMU polarity goes along with the user's own, as onFollow forgets both; left in, it
    // could be named as the source that Follow is about to remove.
    if (groups.contains(CalibrationGroup::Polarity))
        copy.keptLmuInvert.reset();
    return vantorel::calibration::resolveCalibrationSources(copy);
}

// Rewrites range, centre, polarity and the Follow buttons, with a draft shown before the resolved
// value. It changes no draft itself, so it can be called at any time.
void CalibrationPresenter::refreshFields()
{
    if (dialog == nullptr)
        return;
    // The range box is locked while a capture is under way and opens again once the geometry draft
    // exists.
    dialog->setRangeValue(rangeDraft ? rangeDraft : resolved.rangeDeg,
                          captureStep == CaptureStep::Idle || geometryDraft.has_value());

    const QString rangePattern = tr("Range: %1° (%2)");
    // No decimals are shown, so a draft of 539.6 reads "540°" while the draft keeps its fraction.
    if (rangeDraft)
        dialog->rangeSourceLabel->setText(rangePattern.arg(QString::number(*rangeDraft, 'f', 0), tr("edited: Apply to save")));
    else if (resolved.rangeDeg)
        dialog->rangeSourceLabel->setText(
            rangePattern.arg(QString::number(*resolved.rangeDeg, 'f', 0), sourceText(resolved.rangeSource)));
    else
        dialog->rangeSourceLabel->setText(tr("Range: unknown (enter or capture one)"));

    const QString centerPattern = tr("Center: %1 (%2)");
    if (geometryDraft) {
        dialog->centerSourceLabel->setText(
            centerPattern.arg(QString::number(geometryDraft->centerSample, 'f', 3), tr("captured: Apply to save")));
    } else {
        // Only User and Lmu are named as sources of a centre. With any other source and no sample
        // the line reads "Center: 0.000 (axis midpoint)".
        const bool known = resolved.centerSource == CalibrationSource::User || resolved.centerSource == CalibrationSource::Lmu;
        dialog->centerSourceLabel->setText(centerPattern.arg(QString::number(resolved.centerSample.value_or(0.0), 'f', 3),
                                                             known ? sourceText(resolved.centerSource)
                                                                   : tr("axis midpoint")));
    }

    // What Follow would bring for range and centre.
    const ResolvedCalibration angle = resolveWithout(CalibrationGroup::Range | CalibrationGroup::Geometry);
    // Range and centre may come from different sources after Follow, so the button has to look at
    // both.
    const auto either = [&](CalibrationSource source) {
        return angle.rangeSource == source || angle.centerSource == source;
    };
    QStringList names;
    if (either(CalibrationSource::Lmu))
        names << tr("LMU");
    if (either(CalibrationSource::Hint))
        names << tr("hint");
    // With the range from a hint and the centre from LMU, both names go on the button. With
    // neither source in play the centre's source decides, so a default centre gives "Follow
    // default".
    dialog->followAngleButton->setText(names.isEmpty() ? followText(angle.centerSource)
                                                       : tr("Follow %1").arg(vantorel::widgets::joinWithAnd(names)));
    QString tip = tr("Remove the steering range and wheel positions you set for this wheel and use the automatic "
                     "sources named on the button. Polarity and the LUT stay.");
    // The tooltip grows only by the losses that would really occur, judged from the resolution
    // without the user's values.
    if (!angle.rangeDeg)
        tip += QLatin1Char(' ') + tr("No automatic range is known, so the Vehicle gauge becomes unavailable.");
    if (angle.centerSource == CalibrationSource::Default)
        tip += QLatin1Char(' ') + tr("The center returns to the axis midpoint.");
    dialog->followAngleButton->setToolTip(tip);

    {
        const QSignalBlocker blocker(dialog->invertCheckBox);
        dialog->invertCheckBox->setChecked(effectiveInvert());
    }
    dialog->setCurrentPolarity(effectiveInvert());

    const QString polarityPattern = tr("Polarity: %1 (%2)");
    const auto polarity = &CalibrationDialog::invertText;
    if (polarityDraft) {
        dialog->polaritySourceLabel->setText(polarityPattern.arg(polarity(*polarityDraft), tr("edited: Apply to save")));
    } else {
        // Starts from the plain source name and is refined below. LmuLastRead without an origin
        // keeps the plain "LMU".
        QString detail = sourceText(resolved.invertSource);
        if (resolved.invertSource == CalibrationSource::LmuLastRead && resolved.keptInvertOrigin) {
            detail = tr("kept from LMU: %1").arg(keptInvertReason(*resolved.keptInvertOrigin));
        } else if (resolved.invertSource == CalibrationSource::Default
                   || resolved.invertSource == CalibrationSource::Unavailable) {
            // A hint that was not applied is still shown as advice: if it suggests inversion, the
            // line says that the model name suggests "Invert ON", while the polarity in front
            // stays the default.
            detail = resolved.unappliedHintInvert
                ? tr("default; the model name suggests %1, test to confirm").arg(polarity(*resolved.unappliedHintInvert))
                : tr("default, unverified: test the direction");
        }
        dialog->polaritySourceLabel->setText(polarityPattern.arg(polarity(resolved.invert), detail));
    }

    const ResolvedCalibration automaticPolarity = resolveWithout(CalibrationGroups::of(CalibrationGroup::Polarity));
    dialog->followPolarityButton->setText(followText(automaticPolarity.invertSource));
}

void CalibrationPresenter::refreshLutControls()
{
    if (dialog == nullptr)
        return;
    const std::optional<LutReference> lut = effectiveLut();
    {
        // Needed because toggled leads to onLutEnabledChanged. After Clear on an enabled LUT,
        // unticking the box here would run that handler and replace the empty draft with a
        // reference to an empty path, which gateInputs rejects.
        const QSignalBlocker blocker(dialog->lutEnabledCheckBox);
        dialog->lutEnabledCheckBox->setChecked(lut && lut->lutEnabled);
    }
    dialog->lutFilePathLabel->setText(lut && !lut->lutFilePath.empty() ? fileNameOf(lut->lutFilePath) : tr("none"));
}

// Any change becomes a draft, even back to the saved value. Its validity is not tested here but in
// gateInputs.
void CalibrationPresenter::onRangeEdited(double rangeDeg)
{
    if (dialog == nullptr)
        return;
    rangeDraft = rangeDeg;
    refreshStepText();
}

// ---- Follow, LUT, Apply, Delete ----

void CalibrationPresenter::onFollow(CalibrationGroups covered)
{
    if (dialog == nullptr)
        return;
    // The two Follow buttons share this handler, and polarity is covered by only one of them, so
    // it picks the matching gate action.
    if (!gateAllows(covered.contains(CalibrationGroup::Polarity) ? GateAction::FollowPolarity : GateAction::FollowRange))
        return;

    // Taken before the resets below, which would otherwise leave nothing to discard.
    const CalibrationGroups drafts = draftGroups();
    CalibrationGroups toForget;
    CalibrationGroups toDiscard;
    for (const CalibrationGroup group : vantorel::calibration::kCalibrationGroups) {
        if (!covered.contains(group))
            continue;
        // Sorts each covered group by what removing it takes. With a saved range and a geometry
        // that was only captured, Range goes to toForget and Geometry to toDiscard. A group that
        // is both saved and drafted is reported only as forgotten, though its draft is dropped
        // too.
        if (storedHas(group) || (group == CalibrationGroup::Polarity && sourceInputs.keptLmuInvert))
            toForget = toForget | group;
        else if (drafts.contains(group))
            toDiscard = toDiscard | group;
    }

    if (covered.contains(CalibrationGroup::Range))
        rangeDraft.reset();
    if (covered.contains(CalibrationGroup::Geometry)) {
        geometryDraft.reset();
        resetCapture();
    }
    if (covered.contains(CalibrationGroup::Polarity))
        polarityDraft.reset();
    // sourceInputs still holds the saved values, so the fields show those until
    // acceptStoredCalibration brings the new state.
    resolveSources();
    refreshStepText();
    // Both signals may go out for one click. They come after the drafts and fields are settled, so
    // a receiver may call back into the presenter.
    if (!toDiscard.empty())
        emit draftDiscarded(toDiscard);
    if (!toForget.empty())
        emit followRequested(toForget);
}

// Builds a LUT draft from the file in effect and the new state of the box. The draft's path comes
// before the saved one, so ticking the box after a load keeps the newly chosen file.
void CalibrationPresenter::onLutEnabledChanged(bool enabled)
{
    if (dialog == nullptr)
        return;
    const std::optional<LutReference> storedLut = sourceInputs.stored ? sourceInputs.stored->lut : std::nullopt;
    std::string path;
    bool reload = false;
    if (lutDraft) {
        if (lutDraft->reference)
            path = lutDraft->reference->lutFilePath;
        // Carried over so that ticking the box does not lose the request to read a newly loaded
        // file.
        reload = lutDraft->reloadLut;
    } else if (storedLut) {
        path = storedLut->lutFilePath;
    }
    lutDraft = LutDraft{LutReference{path, enabled}, reload};
    // Back at the saved choice there is nothing to apply. With a.lut saved as enabled, unticking
    // makes a draft and ticking again removes it. A pending reload keeps the draft, since the
    // file's content may differ under the same path.
    if (!reload && storedLut && *lutDraft->reference == *storedLut)
        lutDraft.reset();
    refreshStepText();
}

void CalibrationPresenter::onLutLoadButtonClicked()
{
    if (dialog == nullptr || !gateAllows(GateAction::LutLoad))
        return;
    // The chooser runs its own event loop, so the visit may end while it is open; the token
    // reveals that afterwards.
    const uint64_t token = dialogToken;
    GateEventPayload prompt;
    prompt.promptToken = static_cast<int64_t>(token);
    // If the gate turns the prompt down, no chooser is opened and no PromptClosed is owed.
    if (!sendGate(GateEvent::FileChooserShown, prompt))
        return;
    const QString path =
        lutFileDialogFn(dialog, tr("Load LUT File"), QString(), tr("LUT Files (*.lut);;All Files (*)"));
    // Sent before any early return, so a cancelled chooser or an ended visit does not leave the
    // gate waiting on a prompt.
    sendGate(GateEvent::PromptClosed);
    if (!visitIsCurrent(token) || path.isEmpty())
        return;

    // Only a check that the file loads: the engine reads it again when the choice is applied.
    vantorel::calibration::FfbLut scratch;
    std::string error;
    const std::string utf8Path = path.toStdString();
    if (lutLoadFn(utf8Path, scratch, error)) {
        // A box that is disabled counts as off, even if it is ticked.
        const bool enabled = dialog->lutEnabledCheckBox->isEnabled() && dialog->lutEnabledCheckBox->isChecked();
        // Reload is set even for the path already saved, because the file may have been edited
        // since. A failed load does not get here and leaves the earlier draft as it was.
        lutDraft = LutDraft{LutReference{utf8Path, enabled}, true};
        refreshStepText();
        return;
    }
    const QString reason = error.empty() ? tr("Unknown parsing error.") : QString::fromStdString(error);
    warningDialogFn(dialog, tr("LUT Import Failed"),
                    tr("Could not load LUT file \"%1\".\n%2").arg(fileNameOf(utf8Path), reason));
}

void CalibrationPresenter::onLutClearButtonClicked()
{
    if (dialog == nullptr || !gateAllows(GateAction::LutClear))
        return;
    // A draft without a reference asks for the LUT to be removed, whereas no draft at all would
    // leave the saved one in place.
    lutDraft = LutDraft{std::nullopt, false};
    refreshStepText();
}

// Sends only the drafted groups and leaves the others absent. The drafts stay until
// acceptStoredCalibration names them as committed, so a failed save loses no edits.
void CalibrationPresenter::handleApply()
{
    if (dialog == nullptr || !gateAllows(GateAction::Apply))
        return;
    ApplyRequest request;
    request.calibration.identity = identity;
    request.calibration.timestampUtc = 0;
    request.calibration.rangeDeg = rangeDraft;
    request.calibration.geometry = geometryDraft;
    request.calibration.invert = polarityDraft;
    if (lutDraft)
        request.calibration.lut = lutDraft->reference;
    // Needed to read the request correctly: an absent lut means removal if Lut is among these
    // groups and no change if it is not.
    request.draftGroups = draftGroups();
    request.reloadLut = lutDraft && lutDraft->reloadLut;
    emit applyRequested(request);
}

// Only asks for the deletion. Drafts and fields stay as they are until the new stored state is
// handed to acceptStoredCalibration.
void CalibrationPresenter::onDeleteClicked()
{
    if (dialog == nullptr || !gateAllows(GateAction::Delete))
        return;
    emit deleteCalibrationRequested();
}

// Takes over the state after a save, Follow or deletion. Only committed groups lose their drafts:
// with range and polarity drafted and Range committed, the polarity edit stays pending.
void CalibrationPresenter::acceptStoredCalibration(const std::optional<DeviceCalibration>& stored,
                                                   CalibrationGroups committed,
                                                   const std::optional<KeptLmuInvert>& keptLmuInvert)
{
    if (dialog == nullptr)
        return;
    // Replaced before the button and fields below are refreshed, since both read it.
    sourceInputs.stored = stored;
    sourceInputs.keptLmuInvert = keptLmuInvert;
    if (committed.contains(CalibrationGroup::Range))
        rangeDraft.reset();
    if (committed.contains(CalibrationGroup::Geometry)) {
        geometryDraft.reset();
        // The capture belongs to the geometry just committed, so it ends with it; other commits
        // leave a running capture alone.
        resetCapture();
    }
    if (committed.contains(CalibrationGroup::Polarity))
        polarityDraft.reset();
    if (committed.contains(CalibrationGroup::Lut))
        lutDraft.reset();
    updateRecenterButton();
    resolveSources();
    refreshStepText();
}

// Leaves the drafts untouched, so pressing Apply again sends the same edits.
void CalibrationPresenter::reportSaveFailure()
{
    if (dialog == nullptr)
        return;
    setStatusText(tr("Calibration could not be saved. Press Apply to retry."));
    refreshStepText();
}
