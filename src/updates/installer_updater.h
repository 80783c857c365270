#pragma once

// The installer updater as the client update controller sees it: it owns at most one update
// operation, from the offered installer through download, the program's consent to close and
// setup's start to the hand-over, and it answers setup's request to close. GUI thread only.

#include "updates/installer_shutdown_hooks.h"
#include "updates/installer_update_records.h"

#include <QObject>
#include <QString>

#include <optional>

namespace vantorel::updates {

struct InstallerUpdateState
{
    int keyState = 1; // 1: installer updates disabled; 2: both release keys usable
    InstallerPhase status = InstallerPhase::Idle;
    std::optional<PublishedInstaller> installer; // offered and accepted
    qint64 receivedBytes = 0;
    QString message; // the last failure or refusal, for the user
};

class InstallerUpdater : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~InstallerUpdater() override = default;

    // Installer updates are usable from here on; the hooks decide whether the program may close.
    virtual void enable(InstallerShutdownHooks hooks) = 0;
    // The installer the latest policy check publishes, or none.
    virtual void setPublishedInstaller(std::optional<PublishedInstaller> installer) = 0;
    virtual void startDownload() = 0;
    virtual void cancel() = 0;
    virtual void install() = 0;
    // Setup asked the running program to close.
    virtual void handleSetupClose() = 0;
    // Installer updates off; a hand-over already made stands.
    virtual void reset() = 0;
    virtual const InstallerUpdateState& state() const = 0;

signals:
    void statusChanged();
    // The program refused to close, for an update or for setup, or ran out of time.
    void shutdownRefused();
};

} // namespace vantorel::updates
