#include "updates/client_update_controller.h"
#include "updates/qt_installer_updater.h"

#include "app/core/application_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::updates;

class RecordingUpdater : public InstallerUpdater
{
public:
    using InstallerUpdater::InstallerUpdater;
    void enable(InstallerShutdownHooks hooks) override { enabledHooks = std::move(hooks); ++enableCalls; }
    bool canHandleSetupClose() const override { return canClose; }
    void handleSetupClose() override { ++setupCloseCalls; }

    bool canClose = true;

    InstallerShutdownHooks enabledHooks;
    int enableCalls = 0;
    int setupCloseCalls = 0;
};

ClientUpdateController::Config configWith(QPointer<RecordingUpdater>& made)
{
    ClientUpdateController::Config config;
    config.serviceBase = QUrl(QStringLiteral("https://updates.example"));
    config.productSku = QStringLiteral("vantorel1");
    config.installerUpdaterFactory = [&made](QObject* parent) {
        auto updater = std::make_unique<RecordingUpdater>(parent);
        made = updater.get();
        return updater;
    };
    return config;
}

TEST(ClientUpdateController, SetupCloseReachesTheUpdaterOnlyOnceInstallerUpdatesAreEnabled)
{
    QPointer<RecordingUpdater> updater;
    {
        ClientUpdateController controller(configWith(updater));
        ASSERT_TRUE(updater);
        controller.onSetupCloseRequested();
        EXPECT_EQ(updater->setupCloseCalls, 0);
        EXPECT_FALSE(controller.canHandleSetupClose());

        controller.setInstallerShutdownHooks({[] { return ShutdownApproval::Approved; }, {}, {}, {}});
        EXPECT_TRUE(controller.canHandleSetupClose());
        updater->canClose = false;
        EXPECT_FALSE(controller.canHandleSetupClose()) << "only when the updater can";
        updater->canClose = true;
        EXPECT_EQ(updater->enableCalls, 1);
        ASSERT_TRUE(updater->enabledHooks.approve);
        EXPECT_EQ(updater->enabledHooks.approve(), ShutdownApproval::Approved);
        controller.onSetupCloseRequested();
        EXPECT_EQ(updater->setupCloseCalls, 1);
    }
    EXPECT_FALSE(updater); // the controller owns it
}

TEST(ClientUpdateController, ShutdownSwitchesInstallerUpdatesOffAndReleasesTheUpdater)
{
    QPointer<RecordingUpdater> updater;
    ClientUpdateController controller(configWith(updater));
    controller.setInstallerShutdownHooks({});
    controller.shutdown();
    EXPECT_FALSE(updater);
    controller.onSetupCloseRequested(); // nothing left to ask
    controller.shutdown();              // a second shutdown does nothing
}

TEST(ClientUpdateController, WorksWithoutAnUpdater)
{
    ClientUpdateController::Config config;
    config.installerUpdaterFactory = [](QObject*) { return std::unique_ptr<InstallerUpdater>(); };
    ClientUpdateController controller(config);
    controller.setInstallerShutdownHooks({});
    controller.onSetupCloseRequested(); // nothing to pass it to
    EXPECT_FALSE(controller.canHandleSetupClose());
    ClientUpdateController noFactory{ClientUpdateController::Config{}};
    noFactory.onSetupCloseRequested();
    EXPECT_FALSE(noFactory.canHandleSetupClose());
}

TEST(ClientUpdateController, InstalledVersionAndNetworkDefaultWhenNotGiven)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    QPointer<RecordingUpdater> updater;
    const ClientUpdateController controller(configWith(updater));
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
    QDir(cache).removeRecursively();

    const std::unique_ptr<InstallerUpdater> updater = defaultInstallerUpdaterFactory(nullptr);
    const auto* qtUpdater = dynamic_cast<const QtInstallerUpdater*>(updater.get());
    ASSERT_NE(qtUpdater, nullptr);
    EXPECT_EQ(qtUpdater->options().cacheFolder, cache);
    EXPECT_FALSE(qtUpdater->canHandleSetupClose()) << "this form cannot close the program for setup";
    EXPECT_FALSE(QDir(cache).exists());
}

} // namespace
