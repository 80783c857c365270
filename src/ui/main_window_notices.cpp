// Settings that could not be written (the status-bar label, the retry notice, the tray alert),
// the window's own single-value writes, and the start-up notice held back until the window is
// shown and the game input is quiet.

#include "ui/vantorel_main_window.h"

#include "settings/store/settings_broker.h"
#include "ui/diagnostics/restore_window.h"
#include "updates/client_update_dialog.h"

#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>

namespace {

constexpr int64_t kQuietForceNs = 5'000'000'000;
constexpr int64_t kFreshStatsNs = 1'250'000'000;

} // namespace

bool VantorelMainWindow::saveSingleValue(const QString& group, const QString& name, const QVariant& value)
{
    if (settingsBroker == nullptr)
        return false;
    return settingsBroker->saveGroup(group, {{name, value}}, {}, SettingsOptions(), {}, {}, std::nullopt, {},
                                     WidgetWriteIntent::PlainValues);
}

void VantorelMainWindow::noteSettingsWriteResult(const QStringList& keys, bool failed, bool popupAllowed)
{
    // A drag, a run of steps or the retries of one edit fail on the same keys: one alert, and the
    // label tells of the rest. A key written again alerts again on its next failure.
    alertedSettingKeys.intersect(unsavedSettingKeys);
    bool alert = false;
    for (const QString& key : keys) {
        if (key.isEmpty())
            continue;
        if (!failed) {
            unsavedSettingKeys.remove(key);
            alertedSettingKeys.remove(key);
            continue;
        }
        unsavedSettingKeys.insert(key);
        if (popupAllowed && !alertedSettingKeys.contains(key)) {
            alertedSettingKeys.insert(key);
            alert = true;
        }
    }
    refreshSettingsWriteNotice();
    if (alert)
        alertUnsavedWhileHidden();
}

void VantorelMainWindow::onSettingsWriteResult(const QStringList& keys, int result, int noticeMode)
{
    if (keys.isEmpty())
        return;
    switch (result) {
    case 1: // staged for Apply: nothing was written yet
    case 4:
        return;
    case 5: { // refused for now: the draft stays, the keys keep their state
        QString text;
        if (updateShutdownApproved)
            text = tr("An update is starting. Your profile draft is still available.");
        else if (settingsController && settingsController->isProfileSavingPaused())
            text = tr("Profile saving is paused after a storage failure. Try again when saving resumes.");
        else
            text = tr("Cannot save profile edits right now. Try again when editing resumes.");
        statusBar()->showMessage(text, kTransientStatusMs);
        return;
    }
    case 2:
        noteSettingsWriteResult(keys, true,
                                noticeMode != static_cast<int>(SettingsController::WriteFailureNotice::Quiet));
        return;
    default: // written, or dropped because it is saved elsewhere
        noteSettingsWriteResult(keys, false);
        return;
    }
}

void VantorelMainWindow::alertUnsavedWhileHidden()
{
    // A failure the user can see needs no more than the label; one behind the game or in the tray
    // must reach them.
    if (settingsSaveFailureLabel == nullptr || !shownOnce || (isVisible() && !isMinimized()))
        return;
    if (trayPresenter) {
        trayPresenter->notify(settingsSaveFailureLabel->text());
        return;
    }
    restoreWindow(this);
    showSettingsWriteFailureDialog();
}

void VantorelMainWindow::refreshSettingsWriteNotice()
{
    QString text;
    QString toolTip;
    const auto isPendingConsent = [this](const QString& key) {
        return diagnosticsConsentController && diagnosticsConsentController->isPendingConsentKey(key);
    };
    bool pendingConsent = false;
    bool otherFailure = false;
    for (const QString& key : unsavedSettingKeys) {
        if (isPendingConsent(key))
            pendingConsent = true;
        else
            otherFailure = true;
    }
    if (otherFailure) {
        text = tr("Settings not saved. Check the value or storage, then retry the affected change.");
        toolTip = tr("A settings change was not saved. Any Profile Editor draft stays available to Apply or Revert.");
    }
    if (pendingConsent) {
        const auto append = [](QString& to, const QString& sentence) {
            if (!to.isEmpty())
                to += QLatin1Char('\n');
            to += sentence;
        };
        append(text, tr("Your choice is in effect; Vantorel will keep trying to save it."));
        append(toolTip,
               tr("A withdrawn diagnostics choice could not be saved yet. It already applies and is saved automatically."));
    }
    if (settingsSaveFailureLabel != nullptr) {
        settingsSaveFailureLabel->setText(text);
        settingsSaveFailureLabel->setToolTip(toolTip);
        settingsSaveFailureLabel->setVisible(!text.isEmpty());
    }
    if (!settingsRetryNotice)
        return;
    if (!unsavedOverlayKeys.isEmpty()) {
        settingsRetryNotice->setWindowTitle(tr("Overlay position not saved"));
        QString notice = overlaySaveFailedText();
        if (!text.isEmpty())
            notice += QLatin1Char('\n') + text;
        settingsRetryNotice->setText(notice);
    } else if (!text.isEmpty()) {
        settingsRetryNotice->setWindowTitle(tr("Settings not saved"));
        settingsRetryNotice->setText(text);
    } else {
        settingsRetryNotice->hide(); // kept for the next failure
    }
}

void VantorelMainWindow::showSettingsWriteFailureDialog()
{
    if (!settingsRetryNotice) {
        auto* notice = new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok, this,
                                       Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        notice->setWindowModality(Qt::NonModal);
        notice->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // Once seen, the overlay failure is forgotten; the settings keys stay until written.
        connect(notice, &QMessageBox::finished, this, [this] { unsavedOverlayKeys.clear(); });
        settingsRetryNotice = notice;
    }
    refreshSettingsWriteNotice();
    settingsRetryNotice->show();
    settingsRetryNotice->activateWindow();
}

void VantorelMainWindow::setAutomaticUpdateChecks(int preference)
{
    const bool saved = saveSingleValue(QStringLiteral("Updates"), QStringLiteral("automaticChecks"), preference == 1);
    noteSettingsWriteResult({QStringLiteral("Updates/automaticChecks")}, !saved);
    if (saved)
        updateController->setAutomaticChecks(preference == 1);
    // A failed write puts the dialog's box back to the preference in force.
    if (updateDialog != nullptr)
        updateDialog->setAutomaticChecksPreference(updateController->automaticChecks() ? 1 : 0);
}

void VantorelMainWindow::applyStoredAutomaticUpdateChecks()
{
    if (!updateController)
        return;
    bool enabled = true;
    if (settingsBroker != nullptr && settingsBroker->store() != nullptr)
        enabled = settingsBroker->store()->value(QStringLiteral("Updates/automaticChecks"), true).toBool();
    updateController->setAutomaticChecks(enabled);
    if (updateDialog != nullptr)
        updateDialog->setAutomaticChecksPreference(enabled ? 1 : 0);
}

void VantorelMainWindow::setDeveloperMode(int mode)
{
    const bool saved = saveSingleValue(QStringLiteral("Developer"), QStringLiteral("enabled"), mode == 1);
    noteSettingsWriteResult({QStringLiteral("Developer/enabled")}, !saved);
    if (saved)
        applyDeveloperMode(mode);
}

void VantorelMainWindow::schedulePendingNotice()
{
    if (canShowPendingNotice())
        QTimer::singleShot(0, this, [this] { showPendingNotice(); });
}

bool VantorelMainWindow::isRuntimeSettled()
{
    noticeTimer.stop();
    if (!runtimeController)
        return false;
    const fp::UiInputStats stats = runtimeController->inputStats();
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(clock().time_since_epoch()).count();
    if (stats.workerState == 1 || stats.workerState == 3 || stats.workerState == 4)
        return false;
    if (stats.publishedNs > now || stats.lastForceReceiptNs > now)
        return false;
    // The worker publishes at least once a second; older statistics say nothing about now.
    if (stats.workerState == 2 && (stats.publishedNs == 0 || now - stats.publishedNs > kFreshStatsNs))
        return false;
    if (stats.lastForceReceiptNs != 0 && now - stats.lastForceReceiptNs < kQuietForceNs) {
        const int64_t restNs = kQuietForceNs - (now - stats.lastForceReceiptNs);
        noticeTimer.start(static_cast<int>((restNs + 999'999) / 1'000'000));
        return false;
    }
    return true;
}

void VantorelMainWindow::onNoticeTimerTimeout()
{
    if (pendingNoticeFolder)
        schedulePendingNotice();
}
