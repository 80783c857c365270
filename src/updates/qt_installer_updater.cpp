#include "updates/qt_installer_updater.h"

#include "app/core/application_paths.h"
#include "app/core/logger.h"

#include <QFile>
#include <QStorageInfo>

namespace vantorel::updates {
namespace {

// The release keys that verify installers, as Base64 texts. No release key exists yet: while
// these are empty, installer updates stay disabled.
const std::array<QByteArray, 2> kEmbeddedVerificationKeys = {QByteArray(), QByteArray()};

} // namespace

QtInstallerUpdater::QtInstallerUpdater(Options options, QObject* parent)
    : InstallerUpdater(parent)
    , options_(std::move(options))
{
    if (!options_.availableBytes) {
        options_.availableBytes = [](const QString& folder) -> qint64 {
            const QStorageInfo storage(folder);
            return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
        };
    }
    if (!options_.writeChunk)
        options_.writeChunk = [](QFile& file, QByteArrayView bytes) { return file.write(bytes.data(), bytes.size()); };
    if (!options_.verifySignature)
        options_.verifySignature = verifyInstallerSignature;
    if (!options_.launcherFactory) {
        options_.launcherFactory = [](QObject* parent) { return std::make_unique<InstallerLaunch>(parent); };
    }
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
    options.verificationKeys = kEmbeddedVerificationKeys;
    return std::make_unique<QtInstallerUpdater>(std::move(options), parent);
}

} // namespace vantorel::updates
