#include "updates/qt_installer_updater.h"

#include "app/core/application_paths.h"
#include "app/core/logger.h"

namespace vantorel::updates {

QtInstallerUpdater::QtInstallerUpdater(Options options, QObject* parent)
    : InstallerUpdater(parent)
    , options_(std::move(options))
{
}

void QtInstallerUpdater::enable(InstallerShutdownHooks hooks)
{
    hooks_ = std::move(hooks);
}

void QtInstallerUpdater::handleSetupClose()
{
    // Not reached from start-up, which does not listen while this form cannot close.
    logWarning("Setup asked Vantorel to close, but this build cannot close for setup.");
}

std::unique_ptr<InstallerUpdater> defaultInstallerUpdaterFactory(QObject* parent)
{
    QtInstallerUpdater::Options options;
    options.cacheFolder = ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Cache, false).path;
    return std::make_unique<QtInstallerUpdater>(std::move(options), parent);
}

} // namespace vantorel::updates
