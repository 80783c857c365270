// What the window shell asks of the feature panels and of the update hand-off.
//
// storedAdvancedPanelState and canShowPendingNotice are complete. main_window_eq_panel.cpp holds the EQ view
// switch, main_window_profiles_notice.cpp the profiles-updated notice; the update hand-off's own
// operations are in main_window_updates.cpp, the panels' in main_window_panels.cpp.

#include "ui/vantorel_main_window.h"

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
    if (!pendingNoticeFolder || profilesNoticeDialog || !shownOnce || !isVisible() || isMinimized())
        return false;
    // Start-up may be about to hide the window to the tray.
    if (trayPresenter && trayPresenter->hidePending())
        return false;
    return isRuntimeSettled();
}
