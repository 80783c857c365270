#pragma once

// The program's installer updater. This first form keeps the hooks and cannot yet close the
// program for setup (canHandleSetupClose is false); downloading, verifying, starting setup and
// the close hand-off come with the update subsystem.

#include "updates/installer_updater.h"

#include <QString>

#include <functional>
#include <memory>

namespace vantorel::updates {

class QtInstallerUpdater : public InstallerUpdater
{
    Q_OBJECT

public:
    struct Options
    {
        QString cacheFolder; // where downloads are staged
    };

    explicit QtInstallerUpdater(Options options, QObject* parent = nullptr);

    void enable(InstallerShutdownHooks hooks) override;
    bool canHandleSetupClose() const override { return false; }
    void handleSetupClose() override;

    const Options& options() const { return options_; }

private:
    Options options_;
    InstallerShutdownHooks hooks_;
};

// The standard updater: downloads go to the application's cache folder (not created here).
std::unique_ptr<InstallerUpdater> defaultInstallerUpdaterFactory(QObject* parent);

} // namespace vantorel::updates
