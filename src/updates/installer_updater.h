#pragma once

// The installer updater as the client update controller sees it: it owns at most one update
// operation and answers setup's request to close. GUI thread only.

#include "updates/installer_shutdown_hooks.h"

#include <QObject>

namespace vantorel::updates {

class InstallerUpdater : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~InstallerUpdater() override = default;

    // Installer updates are usable from here on; the hooks decide whether the program may close.
    virtual void enable(InstallerShutdownHooks hooks) = 0;
    // Whether handleSetupClose can close the program for setup. While it cannot, start-up does
    // not listen for setup's request, so setup tells the user how to quit instead.
    virtual bool canHandleSetupClose() const = 0;
    // Setup asked the running program to close.
    virtual void handleSetupClose() = 0;

signals:
    // A request to close was refused or ran out of time.
    void shutdownRefused();
};

} // namespace vantorel::updates
