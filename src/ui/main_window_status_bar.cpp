// The main window's status-bar row: built once at construction, then filled by its presenters.

#include "ui/vantorel_main_window.h"

#include "ui/diagnostics/status_bar_widgets.h"
#include "ui/widgets/elided_label.h"

#include <QLabel>
#include <QStatusBar>
#include <QToolButton>

void VantorelMainWindow::initStatusBarIndicators()
{
    const StatusBarWidgets row = buildStatusBarWidgets(ui.statusbar);

    updatesStatusButton = row.updatesStatusButton;
    connect(updatesStatusButton, &QToolButton::clicked, this, [this] { showUpdateDialog(); });
    refreshUpdatesStatusButton();

    statusDotLabel = row.dataStateIconLabel;

    // The device banner made later takes its pictures from these, at the status bar's size.
    yellowDot = row.yellowDot;
    redDot = row.redDot;
    greenDot = row.greenDot;

    statusBarPresenter = std::make_unique<StatusBarPresenter>(row);
    statusBarPresenter->setRenderRequest([this] { requestScreenFrame(); });
    diagnosticsDetailsPresenter = std::make_unique<DiagnosticsDetailsPresenter>(
        ui.supportTelemetryOptInValueLabel, ui.supportTelemetryFfbOptInValueLabel,
        ui.supportTelemetrySessionValueLabel, ui.supportTelemetryLastHeartbeatValueLabel,
        ui.supportTelemetryLastCrashValueLabel);

    ui.statusbar->addPermanentWidget(row.container, 1);

    settingsSaveFailureLabel = row.settingsSaveFailureLabel;
    refreshSettingsWriteNotice();
}
