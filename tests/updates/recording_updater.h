#pragma once

// An installer updater that records what the update controller asks of it and whose state a test
// sets, announcing it with publish() as the real one does.

#include "updates/installer_updater.h"

namespace vantorel::updates::updatetest {

class RecordingUpdater : public InstallerUpdater
{
public:
    using InstallerUpdater::InstallerUpdater;
    void enable(InstallerShutdownHooks hooks) override { enabledHooks = std::move(hooks); ++enableCalls; }
    void setPublishedInstaller(std::optional<PublishedInstaller> installer) override
    {
        offered = std::move(installer);
        ++offerCalls;
    }
    void startDownload() override { ++downloadCalls; }
    void cancel() override { ++cancelCalls; }
    void install() override { ++installCalls; }
    void handleSetupClose() override { ++setupCloseCalls; }
    void reset() override { ++resetCalls; }
    const InstallerUpdateState& state() const override { return updateState; }

    void publish(InstallerPhase status)
    {
        updateState.status = status;
        emit statusChanged();
    }

    InstallerUpdateState updateState;
    InstallerShutdownHooks enabledHooks;
    std::optional<PublishedInstaller> offered;
    int enableCalls = 0;
    int offerCalls = 0;
    int downloadCalls = 0;
    int cancelCalls = 0;
    int installCalls = 0;
    int setupCloseCalls = 0;
    int resetCalls = 0;
};

} // namespace vantorel::updates::updatetest
