#include "ui/diagnostics/tray_presenter.h"

#include "app/core/least_form.h"

TrayPresenter::TrayPresenter(QObject* parent, QWidget* window, SettingsBroker* settings, QCheckBox* alwaysOnTopBox,
                             QCheckBox* startMinimizedBox)
    : QObject(parent)
    , window_(window)
    , settings_(settings)
    , alwaysOnTopBox_(alwaysOnTopBox)
    , startMinimizedBox_(startMinimizedBox)
{
}

void TrayPresenter::createTrayIcon()
{
    logNotAvailable("TrayPresenter::createTrayIcon");
}
