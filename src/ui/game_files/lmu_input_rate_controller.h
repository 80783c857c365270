#pragma once

// Owns the main window's FFB rate box: shows the rate the game is configured for (the Plugin Mask
// in its Settings.JSON) and the rate it actually sends (bound from the input statistics), says
// why they differ in the box's tooltip, and runs a user's rate change from the confirmation to
// the report: the attempt on the game-file queue, the wait for the game to close when it runs,
// cancellation. It also tells the main window which rate is configured, for the EQ preview.
//
// Everything here runs on the user-interface thread. The attempt runs on the queue's worker and
// the wait on the "LMU process observation" thread; they meet the controller only through the
// commit gate, the stop source, the promise and result records read after their thread ended.

#include "lmu/input_rate.h"
#include "lmu/lmu_rate_change.h"
#include "lmu/lmu_settings_file.h"
#include "runtime/core/eq_limits.h"
#include "runtime/core/ui_input_stats.h"

#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class LMUFileReadQueue;
class LmuFfbRateComboBox;
class PluginMaskChangeDialog;
class QThread;
class QUrl;

class LmuInputRateController : public QObject
{
    Q_OBJECT

public:
    struct EditingRange
    {
        double upperLimitHz = fp::kEqLayoutTopHz; // of the EQ range being edited
        std::vector<double> bandCentresHz; // the profile's bands, in the EQ graph's order
    };

    enum class FolderAvailability : int32_t { Available = 0, Unavailable = 1 };

    // Each may be empty: the real process search, the desktop's URL handler, nothing.
    struct Dependencies
    {
        lmu::settings::DiscoveryFunction discoverPublisher;
        std::function<bool(const QUrl&)> openUrl;
        std::function<void()> beforeCommit; // on the queue's worker, once the commit is admitted
    };

    // One rate change request; its gate is shared by all its attempts and never reused.
    struct Operation
    {
        QString folder;
        int64_t generation = 0;
        lmu::InputRateSpec target;
        std::shared_ptr<lmu::settings::CommitGate> gate = std::make_shared<lmu::settings::CommitGate>();
        std::shared_ptr<QPromise<void>> promise = std::make_shared<QPromise<void>>(); // finished on admission
        std::stop_source stop;
        bool finished = false; // done, failed or cancelled
    };

    using RateChanged = std::function<void(const std::optional<lmu::InputRateSpec>&)>;

    LmuInputRateController(LMUFileReadQueue& queue, LmuFfbRateComboBox& combo,
                           std::function<EditingRange()> editingRange, RateChanged rateChanged,
                           Dependencies dependencies = {}, QObject* parent = nullptr);
    ~LmuInputRateController() override;

    // The main window looks for the game folder again.
    void beginFolderCheck();
    // The main window's folder state is known; inspects Settings.JSON when it is available.
    void refreshSettings(const QString& folderText, FolderAvailability availability);
    // The game folder whose Settings.JSON the box follows, cleaned; empty before the first.
    const QString& settingsFolder() const { return folder; }
    // Every input status from the engine.
    void bindIncomingRate(const fp::UiInputStats& stats);

    // The handler of the dialog's confirmation; also each retry after the game closed.
    void submit(const std::shared_ptr<Operation>& op);
    void observePublisher(const std::shared_ptr<Operation>& op, const lmu::settings::Publisher& publisher);

private:
    std::optional<lmu::InputRateSpec> configuredRow() const;
    std::optional<lmu::InputRateSpec> effectiveRate() const;
    bool choosable() const;
    bool isLive(const std::shared_ptr<Operation>& op) const;
    bool folderIsCurrent(const Operation& op) const;
    void keepConfiguredAsCached();
    void takeInspection(int64_t serial, const QString& inspectedFolder, int64_t inspectedGeneration,
                        const lmu::settings::FileInspection& inspection);
    void selectEffectiveRate();

    void onRateActivated(int index);
    void handleApplyResult(const std::shared_ptr<Operation>& op, const lmu::settings::ApplyResult& result);
    void cancelOperation(const std::shared_ptr<Operation>& op);
    void failOperation(const std::shared_ptr<Operation>& op, const QString& text);
    void recheckSettings();
    void updateView();

    LMUFileReadQueue& queue;
    LmuFfbRateComboBox& combo;
    std::function<EditingRange()> editingRange;
    RateChanged rateChanged;
    Dependencies dependencies;
    QString folder;
    int64_t generation = 0;
    int64_t inspectionSerial = 0;
    bool folderAvailable = false;
    std::optional<int32_t> configuredMask;
    QString status;
    bool configuredCached = false;
    std::optional<lmu::InputRate> lastReportedRate;
    std::optional<lmu::InputRateSpec> incomingRate;
    std::optional<int64_t> boundResetCount;
    bool mismatchLogged = false;
    std::shared_ptr<Operation> operation;
    QPointer<PluginMaskChangeDialog> dialog;
    QThread* observer = nullptr;
};
