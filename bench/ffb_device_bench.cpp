// Cost of WinFFBDevice::setForce on a virtual wheel with no simulated driver delay: a write on
// every call, a change below the threshold, and the two paths without a ready device (nothing
// wanted; a wanted wheel that is absent, between reconnect polls). The UI's drain of the write
// records is included, one batch per 32 calls.

#include "app/core/logger.h"
#include "platform/text_conversion.h"
#include "platform/virtual_wheel.h"
#include "runtime/device/win_ffb_device.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const platform::Guid kDeviceWheelGuid{0xA0000001, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x01}};

std::unique_ptr<fp::WinFFBDevice> makeDevice(bool attachWheel, bool wantWheel)
{
    auto& wheels = platform::VirtualWheelSystem::instance();
    wheels.reset();
    if (attachWheel) {
        platform::VirtualWheelSpec spec;
        spec.instanceGuid = kDeviceWheelGuid;
        spec.name = u"Bench wheel";
        wheels.attach(spec);
    }
    auto device = std::make_unique<fp::WinFFBDevice>();
    device->initialize(reinterpret_cast<platform::NativeWindow>(1));
    device->setInvert(false);
    if (wantWheel)
        device->setWantedDevice(platform::utf16ToUtf8(platform::stringFromClsid(kDeviceWheelGuid)), false);
    device->setForce(0.0, 0.0); // an absent wheel's first poll runs here, outside the timing
    Logger::instance().drain(100000);
    return device;
}

void drainRecords(fp::WinFFBDevice& device)
{
    device.writeRecordRing().popBatch(fp::kFfbWriteRecordCapacity, [](fp::FfbWriteRecord& r) {
        benchmark::DoNotOptimize(r.sequence);
    });
}

void BM_SetForceWritten(benchmark::State& state)
{
    auto device = makeDevice(true, true);
    double force = 0.25;
    uint64_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(device->setForce(0.0, force));
        force = -force;
        if ((++n & 31) == 0)
            drainRecords(*device);
    }
    if (device->status() != fp::FfbDeviceState::Ready)
        state.SkipWithError("the wheel was not ready");
}
BENCHMARK(BM_SetForceWritten);

void BM_SetForceBelowThreshold(benchmark::State& state)
{
    auto device = makeDevice(true, true);
    device->setForce(0.0, 0.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(device->setForce(0.0, 0.50005));
}
BENCHMARK(BM_SetForceBelowThreshold);

void BM_SetForceNoDeviceWanted(benchmark::State& state)
{
    auto device = makeDevice(true, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(device->setForce(0.0, 0.5));
}
BENCHMARK(BM_SetForceNoDeviceWanted);

void BM_SetForceWantedWheelAbsent(benchmark::State& state)
{
    auto device = makeDevice(false, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(device->setForce(0.0, 0.5));
}
BENCHMARK(BM_SetForceWantedWheelAbsent);

} // namespace
