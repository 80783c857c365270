// What the window shell asks of the feature panels and of the update hand-off.
//
// storedAdvancedPanelState and canShowPendingNotice are complete. Least forms (the panel work and
// the update hand-off complete them): setEqAdvancedVisible, flushPendingPresetSaves,
// showPendingNotice, queueDeviceRefresh, initializeInstallerUpdates and applyDeveloperMode.
// There is no pending-notice box and no notice hold yet, so canShowPendingNotice finds neither.

#include "ui/vantorel_main_window.h"

#include "app/core/least_form.h"
#include "settings/store/settings_broker.h"

bool VantorelMainWindow::storedAdvancedPanelState(const QString& key) const
{
    if (settingsBroker == nullptr)
        return false;
    const QVariant value = settingsBroker->value(QStringLiteral("Runtime/AdvancedPanels/") + key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        return text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 || text == QStringLiteral("1");
    }
    return false;
}

bool VantorelMainWindow::canShowPendingNotice()
{
    if (!pendingNotice || !shownOnce || !isVisible() || isMinimized())
        return false;
    if (trayPresenter && trayPresenter->alwaysOnTopPending())
        return false;
    return isRuntimeSettled();
}

void VantorelMainWindow::setEqAdvancedVisible(bool)
{
    logNotAvailable("VantorelMainWindow::setEqAdvancedVisible");
}

void VantorelMainWindow::flushPendingPresetSaves()
{
    logNotAvailable("VantorelMainWindow::flushPendingPresetSaves");
}

void VantorelMainWindow::showPendingNotice()
{
    logNotAvailable("VantorelMainWindow::showPendingNotice");
}

void VantorelMainWindow::queueDeviceRefresh()
{
    logNotAvailable("VantorelMainWindow::queueDeviceRefresh");
}

void VantorelMainWindow::initializeInstallerUpdates()
{
    logNotAvailable("VantorelMainWindow::initializeInstallerUpdates");
}

void VantorelMainWindow::applyDeveloperMode(int)
{
    logNotAvailable("VantorelMainWindow::applyDeveloperMode");
}
