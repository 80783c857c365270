#include "updates/client_update_controller.h"

#include "app/core/application_identity.h"

#include <QNetworkAccessManager>

namespace vantorel::updates {

ClientUpdateController::ClientUpdateController(Config config, QObject* parent)
    : QObject(parent)
    , config_(std::move(config))
{
    if (config_.installedVersion.isEmpty())
        config_.installedVersion = applicationVersion();
    if (config_.networkAccessManagerFactory)
        network_ = config_.networkAccessManagerFactory(this);
    if (network_ == nullptr)
        network_ = new QNetworkAccessManager(this);
    if (config_.installerUpdaterFactory)
        updater_ = config_.installerUpdaterFactory(this);
    if (updater_)
        connect(updater_.get(), &InstallerUpdater::shutdownRefused, this,
                &ClientUpdateController::installerShutdownRefused);
}

ClientUpdateController::~ClientUpdateController() = default;

void ClientUpdateController::setInstallerShutdownHooks(InstallerShutdownHooks hooks)
{
    hooks_ = std::move(hooks);
    if (updater_)
        updater_->enable(hooks_);
}

void ClientUpdateController::setService(const QUrl& serviceBase, const QString& productSku)
{
    const QUrl base = serviceBase.adjusted(QUrl::NormalizePathSegments);
    if (base == config_.serviceBase && productSku == config_.productSku)
        return;
    config_.serviceBase = base;
    config_.productSku = productSku;
    emit stateChanged();
}

void ClientUpdateController::setAutomaticChecks(int preference)
{
    automaticChecks_ = preference == 1 ? 1 : 0;
}

QString ClientUpdateController::statusText() const
{
    return tr("Updates not checked");
}

void ClientUpdateController::shutdown()
{
    if (updater_)
        updater_->reset();
    updater_.reset();
}

void ClientUpdateController::onSetupCloseRequested()
{
    if (updater_)
        updater_->handleSetupClose();
}

} // namespace vantorel::updates
