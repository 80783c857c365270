// The game folder controls of the settings tab and the background read of the game's controller
// file. A folder choice is only requested here; the next read resolves it on the game-file
// thread, and only a read that found the game stores it and makes it the one in effect. The read's
// completion then hands the new controls to the calibration of the selected wheel. GUI thread
// only, except the work the read queue runs, which touches nothing of the window.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "calibration/calibration_gate_decisions.h"
#include "calibration/lmu_control_reader.h"
#include "lmu/lmu_installation.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/variant_numbers.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/lmu_ffb_rate_combo_box.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTabWidget>

namespace {

namespace gate = vantorel::calibration::ui;
using vantorel::LmuFolderChoice;
using vantorel::LMUInstallation;
using Snapshot = vantorel::calibration::LmuControlSnapshot;

const QString kLmuGroup = QStringLiteral("LMU");
// Reads and write reports use this full key, while saveValues takes the group and the bare key, so
// the two spellings must keep naming the same entry.
const QString kInstallationPathKey = QStringLiteral("LMU/installationPath");

// Folders are compared as exact text, so paths that differ only in case count as different.
// Automatic choices are built here with an empty folder and so match each other.
bool sameChoice(const LmuFolderChoice& a, const LmuFolderChoice& b)
{
    return a.kind == b.kind && a.folder == b.folder;
}

} // namespace

// Each widget is optional and is wired only if present. The summary is drawn first from the state
// already loaded, then the first read starts if a resolver exists and no shutdown has been
// approved.
void VantorelMainWindow::initLmuFolderControls()
{
    if (ui.lmuFfbRateComboBox != nullptr) {
        LmuInputRateController::Dependencies dependencies;
        dependencies.openUrl = [this](const QUrl& url) {
            return openSteamUrl ? openSteamUrl(url) : QDesktopServices::openUrl(url);
        };
        // Evaluated when the controller calls it, so it sees the graph as it is then. Without a
        // graph, a preview timing or convertible centres, the matching fields keep their defaults.
        auto editingRange = [this] {
            LmuInputRateController::EditingRange range;
            if (const EqGraphView* graph = ui.eqGraphicsView) {
                if (graph->previewTiming())
                    range.upperLimitHz = graph->previewTiming()->maxFrequencyHz;
                if (const auto centres = variantListToFiniteDoubles(graph->eqCentersHz()))
                    range.bandCentresHz.assign(centres->cbegin(), centres->cend());
            }
            return range;
        };
        auto rateChanged = [this](const std::optional<lmu::InputRateSpec>& rate) {
            configuredInputRate = rate;
            refreshEqPreviewRate();
        };
        // The old controller must be gone before the new one is built on the same combo box.
        // Assigning alone would construct the new one while the old one still existed.
        lmuRateController.reset();
        lmuRateController = std::make_unique<LmuInputRateController>(
            *lmuFileReadQueue, *ui.lmuFfbRateComboBox, std::move(editingRange), std::move(rateChanged),
            std::move(dependencies));
    }
    if (ui.chooseLMUFolderPushButton != nullptr)
        connect(ui.chooseLMUFolderPushButton, &QPushButton::clicked, this, [this] { chooseLmuFolder(); });
    if (ui.useAutomaticLMUFolderPushButton != nullptr)
        connect(ui.useAutomaticLMUFolderPushButton, &QPushButton::clicked, this, [this] { useAutomaticLmuFolder(); });
    if (ui.startLMUPushButton != nullptr)
        connect(ui.startLMUPushButton, &QPushButton::clicked, this, [this] { startLmuThroughSteam(); });
    if (ui.tabWidget != nullptr) {
        connect(ui.tabWidget, &QTabWidget::currentChanged, this, [this](int index) {
            // The page may sit in a scroll area that is the tab in its place.
            const QWidget* tab = ui.tabWidget->widget(index);
            if (ui.settingsTab != nullptr && tab != nullptr && (tab == ui.settingsTab || tab->isAncestorOf(ui.settingsTab)))
                queueLmuCalibrationRead();
        });
    }
    updateLmuSettingsSummary();
    if (!updateShutdownApproved && lmuInstallationResolver) {
        ++lmuFolderGeneration;
        requestLmuCalibrationRead(SettingsDispatch::Send, HoldRelease::Keep);
    }
}

void VantorelMainWindow::chooseLmuFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Choose Le Mans Ultimate folder"), lmuInstallationPath,
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog returns an empty string and leaves the current choice alone.
    if (!folder.isEmpty())
        setLmuFolderChoice({LmuFolderChoice::kChosenFolder, folder});
}

// Records the choice as pending and leaves the one in effect untouched until
// completeLmuCalibrationRead has stored it. A second choice made before that replaces the first,
// and the newer read generation makes the earlier completion skip its work.
void VantorelMainWindow::setLmuFolderChoice(const LmuFolderChoice& choice)
{
    if (updateShutdownApproved)
        return;
    pendingLmuFolderChoice = choice;
    lmuFolderRefusalShown = false;
    if (lmuRateController)
        lmuRateController->beginFolderCheck();
    if (lmuInstallationResolver) {
        // A new folder generation also lets rememberLmuInstallationPath start over with a fresh
        // set of save attempts.
        ++lmuFolderGeneration;
        requestLmuCalibrationRead(SettingsDispatch::Send, HoldRelease::Keep);
    }
}

void VantorelMainWindow::useAutomaticLmuFolder()
{
    if (updateShutdownApproved)
        return;
    // A pending choice counts as well as the one in effect, so this button also overrides a chosen
    // folder whose read has not finished.
    if (pendingLmuFolderChoice || lmuManualFolder) {
        setLmuFolderChoice({LmuFolderChoice::kAutomatic, QString()});
        return;
    }
    // Already automatic: only a failed read or a folder not yet stored is worth another look.
    if ((lmuStatusCode != 1 || lmuPathRetry) && lmuInstallationResolver) {
        lmuFolderRefusalShown = false;
        // Without the new generation, a path that had used up its save attempts would not be tried
        // again by this click.
        ++lmuFolderGeneration;
        requestLmuCalibrationRead(SettingsDispatch::Send, HoldRelease::Keep);
    }
}

LmuFolderChoice VantorelMainWindow::appliedLmuFolderChoice() const
{
    if (lmuManualFolder)
        return {LmuFolderChoice::kChosenFolder, lmuManualRoot};
    return {LmuFolderChoice::kAutomatic, QString()};
}

std::function<std::optional<LMUInstallation>()>
VantorelMainWindow::lmuInstallationLookup(const LmuFolderChoice& choice) const
{
    // Everything the lookup needs is captured by value, because it runs on the read queue and must
    // not reach back into the window. The counter and choice are therefore fixed when the lookup
    // is built.
    return [resolver = lmuInstallationResolver,
            locator = vantorel::SteamGameDetector::libraryLocator(
                vantorel::SteamGameDetector::LibraryPathMatch::CaseInsensitive),
            counter = lmuReadRequestCount, choice]() -> std::optional<LMUInstallation> {
        if (!resolver)
            return std::nullopt;
        return resolver->resolve([&locator] { return vantorel::lmuInstallationFromSteam(locator); }, counter, choice);
    };
}

void VantorelMainWindow::startLmuThroughSteam()
{
    const QUrl url(QStringLiteral("steam://rungameid/%1").arg(vantorel::kLmuSteamAppId), QUrl::TolerantMode);
    if (openSteamUrl ? openSteamUrl(url) : QDesktopServices::openUrl(url))
        return;
    logWarning("Could not open '{}'", url.toString());
    auto* box = new QMessageBox(QMessageBox::Warning,
                                ui.startLMUPushButton != nullptr ? ui.startLMUPushButton->text() : QString(),
                                QCoreApplication::translate("LmuSteamLaunch", "Could not start LMU through Steam. "
                                                                              "You can start it from Steam yourself."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("lmuSteamLaunchWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the box has to outlive this function and delete itself when
    // closed.
    box->open();
}

void VantorelMainWindow::updateLmuSettingsSummary()
{
    // The summary shows the choice in effect, not a pending one. While a new folder is being
    // checked, the old mode and folder stay visible beside the status text.
    const LmuFolderChoice applied = appliedLmuFolderChoice();
    const bool chosen = applied.kind == LmuFolderChoice::kChosenFolder;
    const QString modeLabel = chosen ? tr("Selected folder") : tr("Automatic (Steam)");
    // For example, automatic mode during a read gives "Automatic (Steam): Checking"; after a
    // successful read the status is empty and only the mode label remains.
    const QString modeText = lmuStatusText.isEmpty() ? modeLabel : tr("%1: %2").arg(modeLabel, lmuStatusText);
    QString folderText = chosen ? applied.folder : lmuInstallationPath;
    if (folderText.isEmpty())
        folderText = tr("No LMU folder found");
    if (ElidedLabel* label = ui.lmuSettingsSummaryLabel) {
        const QString text = tr("%1 / %2 / %3").arg(lastLinkText, modeText, folderText);
        label->setText(text);
        // The label may show a shortened text, so assistive tools get the full one.
        label->setAccessibleName(text);
    }
}

// Merges triggers into one read. The flag stays set until the timer below starts the read, a read
// that begins meanwhile covers it, or the completion of a running read queues it again.
void VantorelMainWindow::queueLmuCalibrationRead()
{
    if (lmuReadQueued || updateShutdownApproved)
        return;
    lmuReadQueued = true;
    QTimer::singleShot(0, this, [this] {
        // A read that started between the call and this timer may already have cleared the flag,
        // and then nothing is left to do.
        if (!lmuReadQueued)
            return;
        if (updateShutdownApproved) {
            lmuReadQueued = false;
            return;
        }
        // A read in flight queues again when it ends.
        if (lmuReadInFlight)
            return;
        lmuReadQueued = false;
        requestLmuCalibrationRead(SettingsDispatch::Send, HoldRelease::Keep);
    });
}

// Each request gets a new generation, and only the completion carrying the latest one is applied.
// The queue first calls a step that builds the body from window state, then runs the body, then
// calls the completion.
void VantorelMainWindow::requestLmuCalibrationRead(SettingsDispatch dispatch, HoldRelease release)
{
    LmuReadRequest request;
    request.generation = ++lmuReadGeneration;
    ++lmuReadRequestCount;
    request.wheel = resolvedDeviceId;
    // The choice is fixed at request time, so the completion can compare what was looked up with
    // what is in effect.
    request.choice = pendingLmuFolderChoice.value_or(appliedLmuFolderChoice());
    request.dispatch = dispatch;
    request.release = release;
    lmuReadInFlight = true;
    // Code 0 shows the checking text but keeps lmuStatusCode, so the last real outcome stays
    // available during the read.
    setLmuControlsStatus(0, QString());

    const QPointer<VantorelMainWindow> self(this);
    lmuFileReadQueue->enqueue(
        LMUFileReadQueue::kControlsRead, this,
        [self, request]() -> LMUFileReadQueue::Body {
            if (self.isNull())
                return {};
            // This read also covers a request that came in while it waited.
            if (request.generation == self->lmuReadGeneration)
                self->lmuReadQueued = false;
            vantorel::calibration::LmuControlReader reader;
            // Set when the read is about to run, not when it was requested, so it starts from the
            // snapshot left by any read that finished in between.
            reader.setCurrent(self->lmuControlsSnapshot);
            const auto installation = request.installation;
            // The path is asked for through a callback because the installation is still empty
            // here; the body fills it just before the read. With no installation there is no path
            // to read.
            auto read = reader.readOperation([installation]() -> std::optional<QString> {
                if (!*installation)
                    return std::nullopt;
                return QDir::fromNativeSeparators((*installation)->playerFolder) + QStringLiteral("/direct input.json");
            });
            // The window is used only while these captures are made. The body then works on copies
            // and must run the lookup before the read, which takes its folder from that result.
            // The completion sees both results through the pointers in the request.
            return [lookup = self->lmuInstallationLookup(request.choice), installation, read = std::move(read),
                    snapshot = request.snapshot] {
                *installation = lookup();
                *snapshot = read();
            };
        },
        [self, request] {
            if (!self.isNull())
                self->completeLmuCalibrationRead(request);
        });
}

void VantorelMainWindow::completeLmuCalibrationRead(const LmuReadRequest& request)
{
    // With requests 7 and 8 outstanding, the completion of 7 skips this block and lmuReadInFlight
    // stays true until 8 completes.
    if (request.generation == lmuReadGeneration) {
        // A polarity still unsettled by this read held back the device settings; the read now
        // decides who sends them.
        const SettingsDispatch deferredDispatch = polarityUnsettled() ? request.dispatch : SettingsDispatch::Send;
        lmuReadInFlight = false;
        // If the wheel changed during the read, the folder choice and status are still settled,
        // but the calibration steps further down are skipped.
        const bool wheelUnchanged = sameWheel(request.wheel, resolvedDeviceId);
        const std::optional<LMUInstallation>& found = *request.installation;
        // Against the choice in effect before a pending one is settled: a read that leaves a
        // chosen folder for the automatic one must not keep that folder or its controls.
        const bool folderChanged = !sameChoice(request.choice, appliedLmuFolderChoice());

        bool choiceRefused = false;
        // The pending choice is cleared whatever the outcome, so a refused one is not tried again
        // by later reads.
        if (const std::optional<LmuFolderChoice> pending = std::exchange(pendingLmuFolderChoice, std::nullopt)) {
            const bool chosen = pending->kind == LmuFolderChoice::kChosenFolder;
            // The folder stored is the game folder the lookup found, which need not be the path
            // the user picked. Automatic mode stores an empty root.
            const QString root = chosen && found ? found->gameFolder : QString();
            bool saved = false;
            // Automatic mode may be stored even when no game was found; a chosen folder needs a
            // found game. When neither holds, no write is attempted and none is reported.
            if (!chosen || found) {
                saved = settingsBroker != nullptr &&
                        settingsBroker->saveValues(kLmuGroup,
                                                   {{QStringLiteral("folderMode"), static_cast<int>(pending->kind)},
                                                    {QStringLiteral("manualRoot"), root}},
                                                   WidgetWriteIntent::PlainValues);
                noteSettingsWriteResult({QStringLiteral("LMU/folderMode"), QStringLiteral("LMU/manualRoot")}, !saved);
            }
            if (saved) {
                // The members change only after the store succeeded, so the choice in effect and
                // the stored one stay in step.
                lmuManualFolder = chosen;
                lmuManualRoot = root;
            } else {
                choiceRefused = true;
            }
        }

        if (choiceRefused) {
            // Passing the existing code keeps the earlier outcome, since the folder in effect has
            // not changed. The non-empty text marks this as a refusal.
            setLmuControlsStatus(lmuStatusCode,
                                 tr("Folder choice unchanged. Check the game folder and settings storage."));
        } else {
            // After leaving a chosen folder for automatic mode without finding the game, the path
            // goes back to the stored automatic one, so the former chosen folder is no longer
            // shown.
            if (!found && folderChanged && !lmuManualFolder && settingsBroker != nullptr)
                lmuInstallationPath = settingsBroker->value(kInstallationPathKey, QString()).toString();
            if (found) {
                lmuInstallationPath = found->gameFolder;
                // Relies on lmuManualFolder being updated above: a chosen folder must not be
                // stored as the automatic path.
                rememberLmuInstallationPath(found->gameFolder);
            }
            const std::shared_ptr<const Snapshot>& read = *request.snapshot;
            // A missing game gives 2 whatever the snapshot holds. With the game found, only a
            // snapshot read just now gives 1; a missing, kept or empty one gives 3.
            const int32_t code = !found ? 2 : read && read->status == Snapshot::ReadNow ? 1 : 3;
            setLmuControlsStatus(code, QString());
        }

        if (lmuRateController) {
            const QString folder = lmuManualFolder ? lmuManualRoot : lmuInstallationPath;
            // Code 3 still counts as available, because the game folder was found and only its
            // controls could not be read.
            lmuRateController->refreshSettings(folder, lmuStatusCode != 1 && lmuStatusCode != 3
                                                           ? LmuInputRateController::FolderAvailability::Unavailable
                                                           : LmuInputRateController::FolderAvailability::Available);
        }

        if (wheelUnchanged) {
            const bool openDialog = pendingCalibrationDialog.has_value() && !updateShutdownApproved &&
                                    isCalibrationActionAllowed(static_cast<int>(gate::GateAction::Calibrate));
            // After a refusal the snapshot just read belongs to the rejected folder, so the
            // earlier one stays.
            if (!choiceRefused) {
                const std::shared_ptr<const Snapshot>& read = *request.snapshot;
                const bool readNothing = !read || !read->document;
                if (!found && !folderChanged && readNothing) {
                    // Nothing new was read: the controls read before stay, marked as kept.
                    auto kept = std::make_shared<Snapshot>(lmuControlsSnapshot ? *lmuControlsSnapshot : Snapshot());
                    // The status is changed on a copy because the current snapshot is shared and
                    // const.
                    kept->status = kept->document ? Snapshot::PreviousKept : Snapshot::NoDocument;
                    lmuControlsSnapshot = std::move(kept);
                } else {
                    // Taken even when it is empty after a folder change, since controls from the
                    // previous folder must not remain.
                    lmuControlsSnapshot = read;
                }
            }
            // Values shown in an open dialog do not move under the user.
            if (!calibrationDialogVisible()) {
                if (resolvedWheelNotSelected())
                    refreshAfterLmuRead = true;
                else
                    refreshCalibrationAfterLmuRead(deferredDispatch, request.release);
                // A send held back while the read ran goes out now, keeping its rebind.
                if (deferredDispatch == SettingsDispatch::LeaveToCaller || deferredDeviceSettings)
                    resendDeviceSettings(static_cast<int>(deferredDeviceSettings.value_or(0)));
                // The request is used up here even if the dialog does not open, so it cannot
                // appear unexpectedly after a later read.
                const std::optional<QString> requested = std::exchange(pendingCalibrationDialog, std::nullopt);
                refreshCalibrationGate();
                // The dialog opens only if the wheel it was requested for is still the current
                // one.
                if (requested && openDialog && sameWheel(requested, currentDeviceId()))
                    showPreparedCalibrationDialog();
            }
        }
    }
    // Outside the generation check, so a superseded completion gets here too, but it then finds
    // the newer read in flight and leaves the queued one waiting.
    if (!lmuReadInFlight && lmuReadQueued) {
        // Must be cleared first, because queueLmuCalibrationRead returns at once while the flag is
        // set.
        lmuReadQueued = false;
        queueLmuCalibrationRead();
    }
}

// Shows a fixed text for the code, or the given text as a refusal. For example, a refusal shown
// over code 1 survives the next read's 0 and 1, but a result of 2 replaces it.
void VantorelMainWindow::setLmuControlsStatus(int32_t code, const QString& text)
{
    // A refusal stays readable through the reads that follow on their own (window activation,
    // drive broadcasts, the settings tab) while they find what it found; the user's next folder
    // action, or another outcome, replaces it.
    const bool refusalStays = lmuFolderRefusalShown && text.isEmpty() && (code == 0 || code == lmuStatusCode);
    if (code != 0)
        lmuStatusCode = code;
    lmuFolderRefusalShown = refusalStays || !text.isEmpty();
    if (!text.isEmpty()) {
        lmuStatusText = text;
    } else if (!refusalStays) {
        switch (code) {
        case 0:
            lmuStatusText = tr("Checking");
            break;
        case 2:
            lmuStatusText = tr("Folder unavailable");
            break;
        case 3:
            lmuStatusText = tr("Controls unavailable");
            break;
        default:
            lmuStatusText.clear();
            break;
        }
    }
    updateLmuSettingsSummary();
}

// Stores the automatically found folder if it differs from the stored one. There is no timer: a
// failed save is tried again only when a later read calls this and the waiting time has passed.
void VantorelMainWindow::rememberLmuInstallationPath(const QString& path)
{
    if (settingsBroker == nullptr || lmuManualFolder || !vantorel::isUsableAbsoluteFolder(path))
        return;
    if (settingsBroker->value(kInstallationPathKey).toString() == path) {
        lmuPathRetry.reset();
        return;
    }
    // A new path or folder generation starts a fresh record with no attempts and a next try of
    // now, so the first save is not delayed.
    if (!lmuPathRetry || lmuPathRetry->path != path || lmuPathRetry->folderGeneration != lmuFolderGeneration)
        lmuPathRetry = LmuPathRetry{path, lmuFolderGeneration, 0, clock()};
    if (lmuPathRetry->lmuPathSaveAttempts >= 3 || clock() < lmuPathRetry->lmuPathSaveNextTry)
        return;
    const bool saved = settingsBroker->saveValues(kLmuGroup, {{QStringLiteral("installationPath"), path}},
                                                  WidgetWriteIntent::PlainValues);
    if (saved) {
        lmuPathRetry.reset();
    } else {
        ++lmuPathRetry->lmuPathSaveAttempts;
        // If the first save fails at 0 s, the next is allowed from 30 s; if that fails at 40 s,
        // the third waits until 160 s. A third failure ends the attempts until the path or
        // generation changes.
        lmuPathRetry->lmuPathSaveNextTry =
            clock() + (lmuPathRetry->lmuPathSaveAttempts == 1 ? std::chrono::seconds(30) : std::chrono::seconds(120));
    }
    noteSettingsWriteResult({kInstallationPathKey}, !saved);
}

// True when a wheel has been resolved but none is current. The completion then postpones the
// calibration refresh through refreshAfterLmuRead.
bool VantorelMainWindow::resolvedWheelNotSelected() const
{
    return resolvedDeviceId.has_value() && !currentDeviceId().has_value();
}
