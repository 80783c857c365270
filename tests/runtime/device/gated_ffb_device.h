#pragma once

// A real wheel device with two seams for tests of the device worker: a gate that holds the worker
// thread inside one chosen call until the test opens it (so the test can queue work that the
// worker then finds at a known step of its loop), and a wheel position that the virtual wheel
// cannot produce.

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/device/ffb_device.h"

namespace fp::test {

// The calls a gate can hold: one of the command phase and one of the force-frame phase.
enum class GatedCall { RefreshDeviceList, SetForce };

class GatedFfbDevice final : public FfbDevice
{
public:
    explicit GatedFfbDevice(std::unique_ptr<FfbDevice> inner)
        : inner_(std::move(inner))
    {
    }

    // The next call of that kind waits inside until open() is called.
    void closeGate(GatedCall call)
    {
        std::lock_guard lock(mutex_);
        gated_ = call;
        closed_ = true;
        held_ = false;
    }
    // Waits until the worker is held at the gate.
    void waitHeld()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        closed_ = false;
        changed_.notify_all();
    }

    // NaN stands for "no override".
    std::atomic<double> positionOverride{std::numeric_limits<double>::quiet_NaN()};

    void initialize(platform::NativeWindow window) override { inner_->initialize(window); }
    void setCooperativeWindow(platform::NativeWindow window) override { inner_->setCooperativeWindow(window); }
    void shutdown() override { inner_->shutdown(); }
    ForceWriteResult setForce(double rawForce, double force) override
    {
        passGate(GatedCall::SetForce);
        return inner_->setForce(rawForce, force);
    }
    void zeroForce() override { inner_->zeroForce(); }
    DeviceSelectResult setWantedDevice(std::string_view guidText, bool forceRebind) override
    {
        return inner_->setWantedDevice(guidText, forceRebind);
    }
    uint64_t generation() const override { return inner_->generation(); }
    void runTest(double amplitude, int32_t waveform, int64_t seconds, const std::atomic<uint8_t>* stop,
                 const std::atomic<uint8_t>* abort) override
    {
        inner_->runTest(amplitude, waveform, seconds, stop, abort);
    }
    bool stopEffect() override { return inner_->stopEffect(); }
    bool setInvert(bool invert) override { return inner_->setInvert(invert); }
    void setDeviceListCallback(DeviceListCallback callback) override { inner_->setDeviceListCallback(std::move(callback)); }
    std::optional<double> readWheelPosition() override
    {
        const std::optional<double> position = inner_->readWheelPosition();
        const double replaced = positionOverride.load();
        if (position && !std::isnan(replaced))
            return replaced;
        return position;
    }
    FfbWriteRecordRing& writeRecordRing() override { return inner_->writeRecordRing(); }
    FfbDeviceState status() const override { return inner_->status(); }
    bool rewriteZero() override { return inner_->rewriteZero(); }
    void handleNotReady() override { inner_->handleNotReady(); }
    void refreshDeviceList() override
    {
        passGate(GatedCall::RefreshDeviceList);
        inner_->refreshDeviceList();
    }
    uint64_t counter() const override { return inner_->counter(); }
    void startStats() override { inner_->startStats(); }
    FfbDeviceStats takeStats() override { return inner_->takeStats(); }

private:
    void passGate(GatedCall call)
    {
        std::unique_lock lock(mutex_);
        if (!closed_ || gated_ != call)
            return;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !closed_; });
    }

    std::unique_ptr<FfbDevice> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    GatedCall gated_ = GatedCall::RefreshDeviceList;
    bool closed_ = false;
    bool held_ = false;
};

} // namespace fp::test
