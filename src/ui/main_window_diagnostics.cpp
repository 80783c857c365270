// Telemetry, diagnostics and support hooks: the telemetry controller's configuration, the
// consent boxes, the support details, the installation-report scope and the service base URL,
// network reachability and the Support page's documentation link.
//
// Least forms (the diagnostics hooks work completes them): every operation below says that it is
// not available; installationReportContext gives an empty scope, which reports nothing.

#include "ui/vantorel_main_window.h"

#include "app/core/least_form.h"

void VantorelMainWindow::configureTelemetry()
{
    logNotAvailable("VantorelMainWindow::configureTelemetry");
}

TelemetryService::SnapshotProviders VantorelMainWindow::telemetrySnapshotProviders()
{
    logNotAvailable("VantorelMainWindow::telemetrySnapshotProviders");
    return {};
}

void VantorelMainWindow::refreshSupportDetails()
{
    logNotAvailable("VantorelMainWindow::refreshSupportDetails");
}

void VantorelMainWindow::initDiagnosticsConsent()
{
    logNotAvailable("VantorelMainWindow::initDiagnosticsConsent");
}

vantorel::installations::ReportingScope VantorelMainWindow::installationReportContext() const
{
    logNotAvailable("VantorelMainWindow::installationReportContext");
    return {};
}

void VantorelMainWindow::onServiceBaseUrlChanged(const QUrl&)
{
    logNotAvailable("VantorelMainWindow::onServiceBaseUrlChanged");
}

void VantorelMainWindow::logNetworkReachability(QNetworkInformation::Reachability)
{
    logNotAvailable("VantorelMainWindow::logNetworkReachability");
}

void VantorelMainWindow::onDocumentationLinkActivated(const QString&)
{
    logNotAvailable("VantorelMainWindow::onDocumentationLinkActivated");
}
