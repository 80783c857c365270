#pragma once

// The wheel as one DirectInput 8 constant-force effect. The device lists the attached force-
// feedback controllers, binds the wanted one (by instance GUID) exclusively in the background on
// the cooperative window, switches its auto-centre spring off and carries the force as the
// effect's magnitude. Lost devices, lost exclusive access and transient input loss are recovered
// in place; a wanted wheel that is absent is looked for every 3 s.
//
// Single-threaded: the device-driver worker calls every operation; only the write-record ring is
// drained by the UI thread (see FfbWriteRecordRing) and the test flags are set by other threads.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/direct_input.h"
#include "runtime/device/ffb_device.h"
#include "runtime/device/write_latency_window.h"

namespace fp {

class WinFFBDevice final : public FfbDevice
{
public:
    static constexpr int kMaxEnumeratedDevices = 32;
    static constexpr int kReclaimLimit = 3;
    static constexpr int64_t kReconnectIntervalNs = 3'000'000'000;
    static constexpr int64_t kStallUs = 20000;
    static constexpr int64_t kTransientLossWaitNs = 15'000'000;
    static constexpr int64_t kTestStepNs = 10'000'000;

    explicit WinFFBDevice(platform::Clock& clock = platform::steadyClock());
    ~WinFFBDevice() override;

    WinFFBDevice(const WinFFBDevice&) = delete;
    WinFFBDevice& operator=(const WinFFBDevice&) = delete;

    void initialize(platform::NativeWindow window) override;
    void setCooperativeWindow(platform::NativeWindow window) override;
    void shutdown() override;
    ForceWriteResult setForce(double rawForce, double force) override;
    void zeroForce() override;
    DeviceSelectResult setWantedDevice(std::string_view guidText, bool forceRebind) override;
    uint64_t generation() const override { return generation_; }
    void runTest(double amplitude, int32_t waveform, int64_t seconds, const std::atomic<uint8_t>* stop,
                 const std::atomic<uint8_t>* abort) override;
    bool stopEffect() override;
    bool setInvert(bool invert) override;
    void setDeviceListCallback(DeviceListCallback callback) override;
    std::optional<double> readWheelPosition() override;
    FfbWriteRecordRing& writeRecordRing() override { return *records_; }
    FfbDeviceState status() const override;
    bool rewriteZero() override;
    void handleNotReady() override;
    void refreshDeviceList() override;
    uint64_t counter() const override { return retryCount_; }
    void startStats() override;
    FfbDeviceStats takeStats() override;

private:
    struct DeviceEntry
    {
        platform::Guid instanceGuid;
        std::string productName;
        platform::Guid productGuid;
    };

    using HResult = platform::HResult;

    // Set-up and enumeration.
    HResult createDirectInput();
    HResult enumerateDevices();
    static bool collectDevice(const platform::DiDeviceInstance& device, void* context);
    void publishDeviceList();
    int findWantedDevice() const;
    HResult setupDevice(int index);
    HResult failSetup(HResult code, const char* text);
    void releaseDevice();
    void turnOffAutoCenter();
    platform::DiEffect effectParameters();
    bool deviceReady() const { return bound_ && effect_ != nullptr && selectedIndex_ >= 0; }

    // Output and diagnostics.
    bool writeMagnitude(double magnitude);
    void recordWrite(HResult code, int64_t us, double magnitude, int64_t nowNs);
    void pushRecord(HResult code, double magnitude, bool stateOnly, int64_t nowNs);
    void publishState();
    void resetDiagnostics();

    // Recovery.
    void handleFailure(HResult code, std::string_view reason);
    void handleReadFailure(HResult code, std::string_view operation);
    bool takeReclaimAttempt(HResult code);
    void handleExclusiveLost(HResult code);
    bool reclaimExclusive();
    void handleTransientInputLoss(HResult code);
    void recover(HResult code, std::string_view reason);

    platform::Clock& clock_;
    std::unique_ptr<platform::DirectInput8> directInput_;
    std::unique_ptr<platform::DirectInputDevice8> device_;
    std::unique_ptr<platform::DirectInputEffect> effect_;
    platform::NativeWindow cooperativeWindow_ = nullptr;

    std::vector<DeviceEntry> devices_;
    bool incomplete_ = true;
    int32_t selectedIndex_ = -1;

    double signFactor_ = 0.0; // no force at all until the first setInvert
    DeviceListCallback deviceListCallback_;
    // The effect parameters point at these.
    uint32_t effectAxis_ = platform::kOffsetX;
    int32_t effectDirection_ = 1;
    platform::DiConstantForce constantForce_{};

    bool bound_ = false;
    uint64_t generation_ = 0;
    bool restartNeeded_ = false;
    bool setupFailed_ = false;
    bool recovering_ = false;
    platform::Guid wantedGuid_;
    platform::Guid lastWantedIdentity_;
    uint64_t identityChanges_ = 0;

    double changeThreshold_ = 0.0001;
    std::optional<double> lastMagnitude_;
    int32_t reclaimAttempts_ = 0;
    bool positionPendingWarned_ = false;
    int64_t nextReconnectNs_ = 0;
    bool stalled_ = false;
    int64_t lastStallNs_ = 0;
    WriteLatencyWindow latency_;
    int32_t consecutiveFailures_ = 0;
    uint64_t retryCount_ = 0;
    int32_t lastResultCode_ = 0;
    FfbDeviceStats stats_;
    bool statsOn_ = false;
    uint64_t recordSequence_ = 0;
    std::unique_ptr<FfbWriteRecordRing> records_;
    int32_t lastPublishedState_ = 0;

    std::array<DeviceEntry, kMaxEnumeratedDevices> scratch_;
    int scratchCount_ = 0;
    bool scratchOverflow_ = false;
};

} // namespace fp
