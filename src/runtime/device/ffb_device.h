#pragma once

// The force-feedback output device the device-driver worker drives. Every operation runs on that
// worker's thread, except setDeviceListCallback (before the worker starts) and the consumer side
// of the write-record ring (the UI thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/native_window.h"
#include "runtime/core/ffb_device_stats.h"
#include "runtime/core/ffb_write_record.h"
#include "runtime/device/ffb_device_list.h"

namespace fp {

enum class ForceWriteResult : int32_t { Skipped = 0, Written = 1, NotWritten = 2 };

enum class DeviceSelectResult : int32_t { Unchanged = 0, Bound = 1, NotBound = 2 };

enum class FfbDeviceState : int32_t { Idle = 0, Ready = 1, Recovering = 2, Error = 3 };

inline constexpr int32_t kTestWaveformConstant = 1;

class FfbDevice
{
public:
    // Runs on the device thread; must hand the list over to its own thread itself.
    using DeviceListCallback = std::function<void(FfbDeviceList)>;

    virtual ~FfbDevice() = default;

    virtual void initialize(platform::NativeWindow window) = 0;
    virtual void setCooperativeWindow(platform::NativeWindow window) = 0;
    virtual void shutdown() = 0;
    virtual ForceWriteResult setForce(double rawForce, double force) = 0;
    virtual void zeroForce() = 0;
    virtual DeviceSelectResult setWantedDevice(std::string_view guidText, bool forceRebind) = 0;
    virtual uint64_t generation() const = 0;
    // Blocks for the test; other threads end it early through the two flags.
    virtual void runTest(double amplitude, int32_t waveform, int64_t seconds, const std::atomic<uint8_t>* stop,
                         const std::atomic<uint8_t>* abort) = 0;
    virtual bool stopEffect() = 0;
    virtual bool setInvert(bool invert) = 0;
    virtual void setDeviceListCallback(DeviceListCallback callback) = 0;
    virtual std::optional<double> readWheelPosition() = 0;
    virtual FfbWriteRecordRing& writeRecordRing() = 0;
    virtual FfbDeviceState status() const = 0;
    virtual bool rewriteZero() = 0;
    virtual void handleNotReady() = 0;
    virtual void refreshDeviceList() = 0;
    virtual uint64_t counter() const = 0;
    virtual void startStats() = 0;
    virtual FfbDeviceStats takeStats() = 0;
};

} // namespace fp
