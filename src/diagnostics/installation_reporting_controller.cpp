#include "diagnostics/installation_reporting_controller.h"

#include "app/core/application_identity.h"
#include "app/core/least_form.h"

#include <QNetworkAccessManager>

#include <algorithm>

namespace vantorel::installations {
namespace {

InstallationReportingController::Options clamped(InstallationReportingController::Options options)
{
    options.initialRetryDelayMs = std::max(options.initialRetryDelayMs, 1);
    options.maxRetryDelayMs = std::max(options.maxRetryDelayMs, options.initialRetryDelayMs);
    options.checkIntervalMs = std::max(options.checkIntervalMs, 1);
    options.requestTimeoutMs = std::max(options.requestTimeoutMs, 1);
    return options;
}

} // namespace

InstallationReportingController::InstallationReportingController(Options options, QObject* parent)
    : QObject(parent)
    , options_(clamped(std::move(options)))
{
    if (options_.clientVersion.isEmpty())
        options_.clientVersion = applicationVersion();
    if (options_.networkFactory)
        network_ = options_.networkFactory(this);
    if (network_ == nullptr)
        network_ = new QNetworkAccessManager(this);
}

void InstallationReportingController::attach(SettingsBroker*, ScopeProvider provider)
{
    scopeProvider_ = std::move(provider);
    logNotAvailable("Installation reporting");
}

void InstallationReportingController::setReportingScope(ReportingScope scope)
{
    if (scope == scope_)
        return;
    scope_ = std::move(scope);
    logNotAvailable("Installation reporting");
}

} // namespace vantorel::installations
