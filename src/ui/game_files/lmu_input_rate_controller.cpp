/*
 * Shows the LMU FFB rate in a combo box and carries out a change to the rate saved in LMU's
 * settings. Two sources feed the display: inspections of the settings file, requested by
 * refreshSettings and delivered to takeInspection, and live capture statistics passed to
 * bindIncomingRate. Both store what they learn, and updateView redraws the combo from that state.
 * A pick creates an Operation with its own dialog; submit queues the write, and if LMU is running
 * a thread waits for its exit before submit runs again. Generation and serial numbers tell late
 * answers from current ones.
 */
#include "ui/game_files/lmu_input_rate_controller.h"

#include "app/core/file_operation_lifetime.h"
#include "app/core/logger.h"
#include "diagnostics/crash/crash_handlers.h"
#include "lmu/lmu_capture_session.h"
#include "lmu/lmu_file_read_queue.h"
#include "lmu/lmu_installation.h"
#include "lmu/wide_text.h"
#include "runtime/core/nearly_equal.h"
#include "ui/catalog/control_catalog.h"
#include "ui/game_files/plugin_mask_change_dialog.h"
#include "ui/widgets/lmu_ffb_rate_combo_box.h"

#include <QDir>
#include <QFutureWatcher>
#include <QIcon>
#include <QLocale>
#include <QSignalBlocker>
#include <QStringList>
#include <QThread>

#include <algorithm>

using lmu::InputRate;
using lmu::InputRateSpec;
using lmu::settings::ApplyResult;
using lmu::settings::CommitGate;
using lmu::settings::ExitResult;

namespace {

// Whole hertz by integer division, so a fraction is cut off: a period of 2,500,000 ns gives 400.
// The period must not be zero.
int hzOf(const InputRateSpec& spec)
{
    return static_cast<int>(1'000'000'000 / spec.periodNs);
}

// The shortest text that reads back as the same number: 48, 96, 192.
QString frequencyText(double hz)
{
    return QString::number(hz, 'g', QLocale::FloatingPointShortest);
}

} // namespace

LmuInputRateController::LmuInputRateController(LMUFileReadQueue& queue, LmuFfbRateComboBox& combo,
                                               std::function<EditingRange()> editingRange,
                                               RateChanged rateChanged, Dependencies dependencies,
                                               QObject* parent)
    : QObject(parent)
    , queue(queue)
    , combo(combo)
    , editingRange(std::move(editingRange))
    , rateChanged(std::move(rateChanged))
    , dependencies(std::move(dependencies))
    , status(tr("The LMU game folder is unavailable."))
{
    // The parameter of the same name has already been moved from, so this-> is needed to reach the
    // member.
    if (!this->dependencies.discoverPublisher) {
        this->dependencies.discoverPublisher = [] {
            return lmu::settings::findRatePublisher(lmu::wideFromUtf8(vantorel::kLmuExecutableName));
        };
    }
    combo.setPlaceholderText(tr("Select rate..."));
    combo.setAccessibleName(tr("FFB rate"));
    // Items go in table order because onRateActivated uses the combo index as an index into
    // kInputRateTable. The rate stored with each item is what selectEffectiveRate searches for.
    for (const InputRateSpec& spec : lmu::kInputRateTable)
        combo.addItem(QIcon(), tr("%1 Hz").arg(hzOf(spec)), static_cast<int>(spec.rate));
    connect(&combo, &QComboBox::activated, this, &LmuInputRateController::onRateActivated);
    updateView();
}

LmuInputRateController::~LmuInputRateController()
{
    // Cancelling the gate comes first so that a change not yet admitted cannot commit, and the
    // stop request lets a thread waiting for LMU's exit end. That thread is not joined: it holds
    // no pointer to the controller and deletes itself when finished.
    if (operation) {
        operation->gate->cancel();
        operation->stop.request_stop();
    }
    queue.cancelPending(LMUFileReadQueue::kSettingsInspection, this);
    queue.cancelPending(LMUFileReadQueue::kRateChange, this);
    if (!dialog.isNull()) {
        // Its closing must not reach this half-destroyed controller.
        disconnect(dialog, nullptr, this, nullptr);
        delete dialog.data();
    }
}

// Empty both when no mask is known and when the known mask matches no supported rate; updateView
// tells the two apart by looking at configuredMask itself.
std::optional<InputRateSpec> LmuInputRateController::configuredRow() const
{
    return configuredMask ? lmu::inputRateSpecForPluginMask(*configuredMask) : std::nullopt;
}

// The rate LMU is really sending wins over the saved one, which LMU may not have loaded yet.
std::optional<InputRateSpec> LmuInputRateController::effectiveRate() const
{
    return incomingRate ? incomingRate : configuredRow();
}

// An empty status is part of the condition, so setting any status text also locks the combo. A
// known but unsupported mask does not lock it, which lets the user replace that mask with a
// supported rate. The observer test covers a cancelled wait whose thread has not ended yet.
bool LmuInputRateController::choosable() const
{
    return !operation && observer == nullptr && folderAvailable && configuredMask.has_value() && status.isEmpty();
}

// Callbacks keep their own reference to the operation they were made for, so one that arrives
// after that operation has ended or been replaced fails here and is ignored.
bool LmuInputRateController::isLive(const std::shared_ptr<Operation>& op) const
{
    return op && operation == op && !op->finished && !dialog.isNull();
}

// The path alone is not enough: after a switch from folder A to B and back to A the text matches
// again, but the generation has moved on twice and the old operation stays outdated.
bool LmuInputRateController::folderIsCurrent(const Operation& op) const
{
    return folderAvailable && op.folder == folder && op.generation == generation;
}

// A supported value that can no longer be confirmed is kept, marked as cached; anything else goes.
void LmuInputRateController::keepConfiguredAsCached()
{
    if (configuredRow()) {
        configuredCached = true;
    } else {
        configuredMask.reset();
        configuredCached = false;
    }
}

void LmuInputRateController::selectEffectiveRate()
{
    const std::optional<InputRateSpec> effective = effectiveRate();
    // Showing a rate is not a choice, so the combo's signals are held back while its index is set.
    // With no known rate the index becomes -1, which shows the placeholder.
    const QSignalBlocker blocker(&combo);
    combo.setCurrentIndex(effective ? combo.findData(static_cast<int>(effective->rate)) : -1);
}

// Rebuilds the combo's selection, enabled state, warning and texts from the stored state, so each
// method that changes that state calls it last or leads to a call. The rateChanged callback is
// told the configured rate, not the incoming one, and only when it differs from the last one
// reported.
void LmuInputRateController::updateView()
{
    const std::optional<InputRateSpec> configured = configuredRow();
    const std::optional<InputRate> reported = configured ? std::optional(configured->rate) : std::nullopt;
    if (reported != lastReportedRate) {
        // Stored before the callback runs, so an updateView call made from inside it does not
        // report the same rate again.
        lastReportedRate = reported;
        if (rateChanged) {
            // The callback may destroy this controller; the guard then stops the method before it
            // touches a member.
            const QPointer<LmuInputRateController> self(this);
            rateChanged(configured);
            if (self.isNull())
                return;
        }
    }

    selectEffectiveRate();
    combo.setEnabled(choosable());

    const bool unsupported = configuredMask && !configured;
    // An unsupported mask counts as a mismatch with any incoming rate, and testing it first keeps
    // the empty configured from being dereferenced. With 400 Hz incoming, a saved 100 Hz is a
    // mismatch and a saved 400 Hz is not.
    const bool mismatch = incomingRate && configuredMask && (unsupported || configured->rate != incomingRate->rate);
    combo.setWarningShown(unsupported || mismatch);

    QStringList lines;
    const auto& catalogue = ControlCatalog::toolTipEntryIndex();
    if (const auto entry = catalogue.constFind(QStringLiteral("lmuFfbRateComboBox"));
        entry != catalogue.constEnd() && !entry->toolTip.isEmpty()) {
        lines << entry->toolTip;
    }
    // An unsupported mask has no hertz value to quote, so that kind of mismatch takes the next
    // branch and is explained by the unsupported line further down.
    if (mismatch && configured) {
        lines << tr("LMU is sending %1 Hz. The saved setting says %2 Hz. Vantorel uses the incoming rate. LMU writes "
                    "its running setting back when it exits. Use FFB rate here to apply a change after LMU closes.")
                     .arg(hzOf(*incomingRate))
                     .arg(hzOf(*configured));
    } else if (incomingRate) {
        lines << tr("LMU is sending %1 Hz.").arg(hzOf(*incomingRate));
    } else if (configured) {
        lines << tr("Configured LMU FFB rate: %1 Hz; no incoming rate is bound yet.").arg(hzOf(*configured));
    }
    if (unsupported)
        lines << tr("Unsupported LMU setting: Plugin Mask %1. Choose 100, 200 or 400 Hz.").arg(*configuredMask);
    if (configuredCached)
        lines << tr("The last configured LMU FFB rate is cached.");
    if (!status.isEmpty())
        lines << status;
    const QString toolTip = lines.join(QStringLiteral("\n\n"));
    combo.setToolTip(toolTip);
    combo.setAccessibleDescription(toolTip);

    // This method runs on many occasions, so the warning is logged once per binding;
    // bindIncomingRate clears the flag when the input epoch changes.
    if (mismatch && !mismatchLogged) {
        mismatchLogged = true;
        if (unsupported) {
            logWarning("LMU is sending {} Hz but Settings.JSON contains unsupported Plugin Mask {}. Using the incoming "
                       "rate.",
                       hzOf(*incomingRate), *configuredMask);
        } else {
            logWarning("LMU is sending {} Hz but Settings.JSON configures {} Hz. Using the incoming rate.",
                       hzOf(*incomingRate), hzOf(*configured));
        }
    }
}

void LmuInputRateController::beginFolderCheck()
{
    // Both counters move before anything else, so an inspection or operation begun earlier is
    // already outdated when its answer comes. The folder text is kept: if refreshSettings then
    // names the same folder, the cached rate survives.
    ++generation;
    ++inspectionSerial;
    folderAvailable = false;
    queue.cancelPending(LMUFileReadQueue::kSettingsInspection, this);
    keepConfiguredAsCached();
    status = tr("Checking the LMU game folder.");
    // Cancelling closes the dialog, whose finished handler calls updateView, so the state above
    // has to be complete by now.
    cancelOperation(operation);
    updateView();
}

void LmuInputRateController::refreshSettings(const QString& folderText, FolderAvailability availability)
{
    // Paths are brought to one form before comparing: on Windows, "C:\Games\LMU\" becomes
    // "C:/Games/LMU". Together with the case-insensitive comparison, another spelling of the same
    // folder does not count as a change and does not cancel a running operation.
    const QString text = folderText.isEmpty() ? folderText : QDir::cleanPath(QDir::fromNativeSeparators(folderText));
    const bool changed = text.compare(folder, Qt::CaseInsensitive) != 0;
    const bool available = availability == FolderAvailability::Available && !text.isEmpty();
    // Must be worked out before folderAvailable is overwritten on the next line.
    const bool lostFolder = folderAvailable && !available;
    folderAvailable = available;

    if (changed) {
        folder = text;
        // The mask belonged to the previous folder, so it is dropped here and not kept as cached.
        configuredMask.reset();
        configuredCached = false;
        status = tr("Checking Settings.JSON.");
        ++generation;
    } else if (lostFolder) {
        ++generation;
    }
    if (!available) {
        keepConfiguredAsCached();
        status = tr("The LMU game folder is unavailable.");
        queue.cancelPending(LMUFileReadQueue::kSettingsInspection, this);
    }
    // Each refresh outdates the inspection before it, even for the same folder and generation, so
    // only the latest answer is taken.
    const int64_t serial = ++inspectionSerial;
    if (changed || lostFolder)
        cancelOperation(operation);
    updateView();

    if (available) {
        // Folder, generation and serial are copied into the callback as they are now;
        // takeInspection compares them with the members as they are when the answer arrives.
        queue.inspectRate(this, {folder, generation},
                          [this, serial, inspected = folder, inspectedGeneration = generation](
                              const lmu::settings::FileInspection& inspection) {
                              takeInspection(serial, inspected, inspectedGeneration, inspection);
                          });
    }
}

void LmuInputRateController::takeInspection(int64_t serial, const QString& inspectedFolder,
                                            int64_t inspectedGeneration,
                                            const lmu::settings::FileInspection& inspection)
{
    if (serial != inspectionSerial || inspectedFolder != folder || inspectedGeneration != generation
        || !folderAvailable) {
        return;
    }
    // An inspection that found no mask does not wipe a supported one, which stays on display as
    // cached.
    if (inspection.pluginMask) {
        configuredMask = inspection.pluginMask;
        configuredCached = false;
    } else {
        keepConfiguredAsCached();
    }
    // An empty message is what unlocks the combo, since choosable() demands an empty status.
    status = inspection.message;
    updateView();
}

void LmuInputRateController::recheckSettings()
{
    // The text keeps the combo disabled until the inspection answers. An existing message already
    // does so and is left in place.
    if (status.isEmpty())
        status = tr("Checking Settings.JSON.");
    refreshSettings(folder, FolderAvailability::Available);
}

void LmuInputRateController::bindIncomingRate(const fp::UiInputStats& stats)
{
    std::optional<InputRateSpec> row;
    // Only a connected live capture with valid timing says what LMU is sending now; playback would
    // show the rate of a recording.
    if (!stats.playbackActive && stats.captureState == static_cast<int32_t>(lmu::CaptureState::Connected)
        && stats.timing.valid && stats.timing.isValid()) {
        row = lmu::inputRateSpecForPeriod(stats.timing.periodNs);
    }
    if (!row) {
        // The view is redrawn only when a rate is really lost, so repeated calls without one cost
        // nothing. boundResetCount stays, so a rate that returns within the same epoch is not
        // logged as a new binding.
        if (incomingRate) {
            incomingRate.reset();
            updateView();
        }
        return;
    }
    const auto resetCount = static_cast<int64_t>(stats.inputEpoch);
    // A new epoch is a new binding even at an unchanged rate: it is logged again, and a mismatch
    // may be warned about once more.
    if (boundResetCount != resetCount) {
        incomingRate = row;
        boundResetCount = resetCount;
        mismatchLogged = false;
        logInfo("LMU FFB rate bound at {} Hz", hzOf(*row));
        updateView();
        return;
    }
    if (incomingRate && incomingRate->rate == row->rate)
        return;
    incomingRate = row;
    updateView();
}

void LmuInputRateController::onRateActivated(int index)
{
    // The pick has already moved the combo's selection, but nothing has been changed yet, so the
    // effective rate is put back at once.
    selectEffectiveRate();
    if (!choosable() || index < 0 || index >= static_cast<int>(lmu::kInputRateTable.size()))
        return;
    const InputRateSpec chosen = lmu::kInputRateTable[static_cast<size_t>(index)];
    const std::optional<InputRateSpec> configured = configuredRow();
    // Picking the saved rate does nothing unless LMU is sending another one. With 200 saved and
    // 400 incoming, picking 200 goes ahead; with no incoming rate it returns here.
    if (configured && configured->rate == chosen.rate && (!incomingRate || incomingRate->rate == chosen.rate))
        return;

    auto op = std::make_shared<Operation>();
    op->folder = folder;
    // The folder and generation of this moment stay with the operation, so submit can notice that
    // the folder has changed since.
    op->generation = generation;
    op->target = chosen;
    op->promise->start();
    operation = op;

    auto* changeDialog = new PluginMaskChangeDialog(dependencies.openUrl, combo.window());
    changeDialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog = changeDialog;
    connect(changeDialog, &PluginMaskChangeDialog::changeConfirmed, this, [this, op] { submit(op); });
    connect(changeDialog, &PluginMaskChangeDialog::cancellationRequested, this, [this, op] { cancelOperation(op); });
    // The operation is released here, when its dialog finishes, and not where it succeeds, fails
    // or is cancelled. The combo therefore stays locked while a result is still on display.
    connect(changeDialog, &QDialog::finished, this, [this, op] {
        if (operation != op)
            return;
        operation.reset();
        dialog = nullptr;
        updateView();
    });
    auto* admission = new QFutureWatcher<void>(changeDialog);
    // Connected before setFuture so that the finish cannot be missed. The promise is finished by
    // the callback submit hands to the queue, and the watcher brings that news to the thread of
    // the dialog.
    connect(admission, &QFutureWatcherBase::finished, this, [this, op] {
        if (isLive(op) && op->gate->state() == CommitGate::kAdmitted)
            dialog->showApplying();
    });
    admission->setFuture(op->promise->future());

    EditingRange range;
    if (editingRange) {
        // The callback may destroy this controller, and its destructor deletes the dialog as well,
        // so neither may be touched afterwards.
        const QPointer<LmuInputRateController> self(this);
        range = editingRange();
        if (self.isNull())
            return;
    }
    const int hz = hzOf(chosen);
    const double limit = chosen.eqUpperLimitHz;
    // A band that equals the limit apart from rounding still counts as inside. With a limit of 48,
    // a centre at 60 is above it and one at 48 is not.
    const auto aboveLimit = [limit](double centre) { return centre > limit && !fp::nearlyEqual(centre, limit); };
    const bool lowered = aboveLimit(range.upperLimitHz);

    // Going to 100 Hz without losing EQ range needs no confirmation and is submitted at once. In
    // the other cases submit waits for the dialog's changeConfirmed signal.
    if (!lowered && chosen.rate == InputRate::Rate100Hz) {
        changeDialog->showSubmitting(hz);
        changeDialog->open();
        submit(op);
    } else {
        QStringList paragraphs{tr("Set LMU to %1 Hz on its next start.").arg(hz)};
        if (chosen.rate != InputRate::Rate100Hz) {
            paragraphs << tr("This changes the data rate for other LMU tools. %1 Hz may use more CPU than the 100 Hz "
                             "default.")
                              .arg(hz);
        }
        if (lowered) {
            // Every band above the new limit goes quiet, wherever it sits in the list.
            const auto count = std::count_if(range.bandCentresHz.begin(), range.bandCentresHz.end(), aboveLimit);
            const QString kept =
                tr("Their tuning is kept; they become active again when a higher rate supports them.");
            if (count == 0) {
                paragraphs << tr("This lowers the EQ range to %1 Hz. Higher-frequency bands in other profiles may be "
                                 "inactive at this rate. All tuning is kept.")
                                  .arg(frequencyText(limit));
            } else if (count == 1) {
                paragraphs << tr("At %1 Hz, 1 band in this profile will be inactive above %2 Hz.")
                                      .arg(hz)
                                      .arg(frequencyText(limit))
                                  + QLatin1Char(' ') + kept;
            } else {
                // arg() fills the lowest remaining number first, so the count goes last although
                // %3 stands before %2 in the text: with 100, 48 and 3 it reads "At 100 Hz, 3 bands
                // ... above 48 Hz".
                paragraphs << tr("At %1 Hz, %3 bands in this profile will be inactive above %2 Hz.")
                                      .arg(hz)
                                      .arg(frequencyText(limit))
                                      .arg(count)
                                  + QLatin1Char(' ') + kept;
            }
        }
        changeDialog->showConfirmation(paragraphs.join(QStringLiteral("\n\n")));
        changeDialog->open();
    }
    updateView();
}

void LmuInputRateController::submit(const std::shared_ptr<Operation>& op)
{
    if (!isLive(op))
        return;
    // Tested on every submission, because this also runs after a confirmation or a wait for LMU's
    // exit, during which the folder may have changed.
    if (!folderIsCurrent(*op)) {
        cancelOperation(op);
        return;
    }
    dialog->showSubmitting(hzOf(op->target));
    queue.applyRate(
        this, {op->folder, op->generation}, op->target.rate, op->gate, dependencies.discoverPublisher,
        [promise = op->promise, beforeCommit = dependencies.beforeCommit] {
            // This callback holds copies of the promise and the hook and not the controller, so it
            // does not depend on the controller's lifetime.
            promise->finish();
            if (beforeCommit)
                beforeCommit();
        },
        [this, op](const ApplyResult& result) { handleApplyResult(op, result); });
}

void LmuInputRateController::handleApplyResult(const std::shared_ptr<Operation>& op, const ApplyResult& result)
{
    if (!isLive(op))
        return;
    switch (result.kind) {
    case ApplyResult::kCancelled:
        cancelOperation(op);
        return;
    case ApplyResult::kRefused:
        failOperation(op, result.message);
        return;
    case ApplyResult::kFailed:
        failOperation(op, result.message);
        // After a failure the settings are read again, so that the rate shown comes from the file;
        // a refusal above only shows its message.
        if (folderIsCurrent(*op))
            recheckSettings();
        return;
    case ApplyResult::kLmuRunning:
        if (result.publisher)
            observePublisher(op, *result.publisher);
        else
            failOperation(op, tr("Could not verify the running LMU process."));
        return;
    case ApplyResult::kCommitted:
    case ApplyResult::kUnchanged:
        break;
    default:
        return;
    }

    // From here isLive is false, so a later cancellation request can no longer undo or relabel the
    // finished change.
    op->finished = true;
    const bool current = folderIsCurrent(*op);
    if (current) {
        configuredMask = op->target.pluginMask;
        configuredCached = false;
        // Only a commit clears the status. When nothing had to be written, the recheck below reads
        // the file again and sets the status from that.
        if (result.kind == ApplyResult::kCommitted)
            status.clear();
    }
    const int hz = hzOf(op->target);
    logInfo("LMU FFB rate configured for {} Hz on its next start", hz);
    dialog->showDone(hz, result.folder, !result.matchesSteamFolder);
    if (result.kind == ApplyResult::kUnchanged && current)
        recheckSettings();
    else
        updateView();
}

void LmuInputRateController::observePublisher(const std::shared_ptr<Operation>& op,
                                              const lmu::settings::Publisher& publisher)
{
    if (!isLive(op))
        return;
    dialog->showWaiting(hzOf(op->target));

    auto lifetime = std::make_shared<vantorel::fileio::FileOperationLifetime>();
    // The thread writes its result here and the finished handler reads it only after the thread
    // has ended, so no lock is needed.
    auto exit = std::make_shared<ExitResult>();
    QThread* thread = QThread::create(
        [waitForExit = publisher.waitForExit, token = op->stop.get_token(), exit, lifetime]() mutable {
            crash::installThreadHandlers();
            if (waitForExit)
                *exit = waitForExit(token);
            waitForExit = nullptr; // the process handle goes with the last copy
            lifetime.reset();
        });
    thread->setObjectName(QStringLiteral("LMU process observation"));
    observer = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, op, exit] {
        // Cleared before anything else, as choosable() is false while it is set and submit may
        // lead to another observation.
        observer = nullptr;
        if (!isLive(op)) {
            // The operation ended during the wait, so the thread was the last thing that could
            // hold the combo locked on its account; redrawing lets it be enabled again.
            updateView();
            return;
        }
        switch (exit->kind) {
        case ExitResult::kExited:
            // The whole submission is repeated, so if LMU has been started again in the meantime
            // the result leads to another wait.
            submit(op);
            break;
        case ExitResult::kCancelled:
            cancelOperation(op);
            break;
        default:
            failOperation(op, exit->error);
            break;
        }
    });
    thread->start();
}

void LmuInputRateController::cancelOperation(const std::shared_ptr<Operation>& op)
{
    if (!isLive(op))
        return;
    // The gate settles the race with the commit: a change it has admitted cannot be withdrawn, and
    // the operation then stays live to receive its result.
    if (!op->gate->cancel() && op->gate->state() == CommitGate::kAdmitted) {
        // Too late: the commit completes and its result arrives.
        dialog->showApplying();
        return;
    }
    op->finished = true;
    queue.cancelPending(LMUFileReadQueue::kRateChange, this);
    op->stop.request_stop();
    logInfo("LMU FFB rate change to {} Hz cancelled", hzOf(op->target));
    // Has to stay last: callers may pass the member operation itself, and the dialog's finished
    // handler resets that member, which leaves op empty once this returns.
    dialog->done(QDialog::Rejected);
}

// Callers check isLive first. The dialog stays open with the text, and the operation is held until
// the user closes it.
void LmuInputRateController::failOperation(const std::shared_ptr<Operation>& op, const QString& text)
{
    op->finished = true;
    logWarning("Could not change LMU FFB rate to {} Hz: {}", hzOf(op->target), text);
    if (!dialog.isNull())
        dialog->showFailure(text);
    updateView();
}
