#pragma once

// Keeps the program informed about new versions and owns the installer updater. This first form
// holds its configuration, its network access, the automatic-checks preference and the updater,
// and passes setup's close request on; policy checks, release notes and the check schedule come
// with the update subsystem, so no check is ever made and the status stays "Updates not checked".
// GUI thread only.

#include "updates/installer_shutdown_hooks.h"
#include "updates/installer_updater.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace vantorel::updates {

class ClientUpdateController : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        QUrl serviceBase;
        QString productSku;
        QString installedVersion; // empty: the application version
        QString cacheFolder;      // of the release-notes cache; empty disables it
        std::function<QDateTime()> clock;
        // Empty: the controller makes its own access manager.
        std::function<QNetworkAccessManager*(QObject* parent)> networkAccessManagerFactory;
        // Empty, or returning nothing: installer updates are not offered.
        std::function<std::unique_ptr<InstallerUpdater>(QObject* parent)> installerUpdaterFactory;
        int requestTimeoutMs = 10000;
    };

    explicit ClientUpdateController(Config config, QObject* parent = nullptr);
    ~ClientUpdateController() override;

    // The configuration in effect (installedVersion filled in).
    const Config& config() const { return config_; }
    QNetworkAccessManager* networkAccessManager() const { return network_; }

    // Enables installer updates and hands the hooks to the updater.
    void setInstallerShutdownHooks(InstallerShutdownHooks hooks);

    // Where checks go. Least form: a changed service is kept; there is no check to restart.
    void setService(const QUrl& serviceBase, const QString& productSku);
    // 1 on, anything else off. Least form: the preference is kept; there is no poll timer yet.
    void setAutomaticChecks(int preference);
    int automaticChecks() const { return automaticChecks_; }
    // The short text of the update state, as the status bar's updates button shows it.
    QString statusText() const;

    // Before the controller goes: installer updates off and the updater released. (There is no
    // poll timer yet to stop.)
    void shutdown();

signals:
    // The update state changed.
    void stateChanged();
    // A request to close for setup was refused or ran out of time.
    void installerShutdownRefused();

public slots:
    // Setup asked the program to close: the updater decides through the hooks.
    void onSetupCloseRequested();

private:
    Config config_;
    QNetworkAccessManager* network_ = nullptr;
    std::unique_ptr<InstallerUpdater> updater_;
    InstallerShutdownHooks hooks_;
    int automaticChecks_ = 1;
};

} // namespace vantorel::updates
