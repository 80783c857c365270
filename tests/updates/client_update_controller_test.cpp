/*
 * Exercises ClientUpdateController through an injected factory whose product is a
 * RecordingUpdater, which counts the calls that reach it. configWith builds the configuration and
 * leaves the test a QPointer to that recorder, so the counters can be read while the controller
 * lives and the pointer turns null once the updater is destroyed. The last test skips the
 * controller and inspects what the default factory builds. Application name, version and path test
 * mode are process-wide, so they are set before the object or path that depends on them is
 * requested.
 */
#include "updates/client_update_controller.h"
#include "updates/qt_installer_updater.h"

#include "recording_updater.h"

#include "app/core/application_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::updates;

using updatetest::RecordingUpdater;

// The factory captures `made` by reference, so the caller's QPointer must outlive every use of the
// returned configuration.
ClientUpdateController::Config configWith(QPointer<RecordingUpdater>& made)
{
    ClientUpdateController::Config config;
    config.serviceBase = QUrl(QStringLiteral("https://updates.example"));
    config.productSku = QStringLiteral("vantorel1");
    config.installerUpdaterFactory = [&made](QObject* parent) {
        auto updater = std::make_unique<RecordingUpdater>(parent);
        // Stored before the return gives ownership away; the QPointer only observes and does not
        // keep the updater alive.
        made = updater.get();
        return updater;
    };
    return config;
}

TEST(ClientUpdateController, HandsTheHooksToTheUpdaterAndPassesSetupCloseOn)
{
    QPointer<RecordingUpdater> updater;
    {
        ClientUpdateController controller(configWith(updater));
        ASSERT_TRUE(updater);
        controller.setInstallerShutdownHooks({[] { return ShutdownApproval::Approved; }, {}, {}, {}});
        EXPECT_EQ(updater->enableCalls, 1);
        ASSERT_TRUE(updater->enabledHooks.approve);
        EXPECT_EQ(updater->enabledHooks.approve(), ShutdownApproval::Approved);
        controller.onSetupCloseRequested();
        EXPECT_EQ(updater->setupCloseCalls, 1);
    }
    EXPECT_FALSE(updater); // the controller owns it
}

TEST(ClientUpdateController, ShutdownSwitchesInstallerUpdatesOffAndResetsTheUpdater)
{
    QPointer<RecordingUpdater> updater;
    ClientUpdateController controller(configWith(updater));
    controller.setInstallerShutdownHooks({});
    controller.shutdown();
    // Still alive after shutdown(): the updater is reset, not destroyed, so its counters stay
    // readable.
    ASSERT_TRUE(updater);
    EXPECT_EQ(updater->resetCalls, 1);
    controller.onSetupCloseRequested(); // installer updates are off
    EXPECT_EQ(updater->setupCloseCalls, 0);
}

TEST(ClientUpdateController, WorksWithoutAnUpdater)
{
    ClientUpdateController::Config config;
    // A factory that yields null is a separate case from having no factory, which noFactory covers
    // below.
    config.installerUpdaterFactory = [](QObject*) { return std::unique_ptr<InstallerUpdater>(); };
    ClientUpdateController controller(config);
    controller.setInstallerShutdownHooks({});
    controller.onSetupCloseRequested(); // nothing to pass it to
    ClientUpdateController noFactory{ClientUpdateController::Config{}};
    noFactory.onSetupCloseRequested();
}

TEST(ClientUpdateController, InstalledVersionAndNetworkDefaultWhenNotGiven)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    QPointer<RecordingUpdater> updater;
    const ClientUpdateController controller(configWith(updater));
    // Cleared after construction, so the check below passes only if the version was captured by
    // the constructor.
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(controller.config().installedVersion, QStringLiteral("1.2.3"));
    EXPECT_EQ(controller.config().requestTimeoutMs, 10000);
    ASSERT_NE(controller.networkAccessManager(), nullptr);
    EXPECT_EQ(controller.networkAccessManager()->parent(), &controller);
}

TEST(ClientUpdateController, DefaultUpdaterStagesInTheCacheFolderWithoutCreatingIt)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("vantorel-updates-test"));
    const QString cache = ApplicationPaths::folderPath(ApplicationPaths::FolderKind::Cache, false).path;
    ASSERT_FALSE(cache.isEmpty());
    // Removes leftovers of an earlier run, which would otherwise fail the final exists() check.
    QDir(cache).removeRecursively();

    const std::unique_ptr<InstallerUpdater> updater = defaultInstallerUpdaterFactory(nullptr);
    const auto* qtUpdater = dynamic_cast<const QtInstallerUpdater*>(updater.get());
    ASSERT_NE(qtUpdater, nullptr);
    EXPECT_EQ(qtUpdater->options().cacheFolder, cache);
    EXPECT_EQ(qtUpdater->state().keyState, 1) << "no release keys are embedded";
    EXPECT_FALSE(QDir(cache).exists());
}

} // namespace
