#pragma once

// The virtual wheels behind our DirectInput stand-in. Tests and the engine demo attach and
// detach wheels, move them, queue results for the next calls a device makes, and read back
// every magnitude and flag that reached a wheel. One process-wide registry; reset() returns it to
// empty between tests.
//
// Behaviour a caller can rely on (what a real driver does in the same situation):
// - a wheel is enumerated and can be opened while attached, in attach order;
// - effect updates reach the wheel only while one device holds it in exclusive mode; otherwise
//   setParameters answers kDiDownloadSkipped (3) and the wheel keeps its force;
// - a second device asking for exclusive access gets kDiErrOtherAppHasPrio;
// - unacquiring stops the wheel's effect, so the next update must restart it;
// - after a detach the wheel's devices lose input (kDiErrInputLost) and cannot acquire again
//   (kDiErrUnplugged); opening its GUID fails with kDiErrDeviceNotReg.
//
// Queued results: each call of a wheel's device consumes the oldest result queued for that call
// kind. A failure code makes the call fail without effect; a success code lets the call do its
// work and return that code, except that a queued kDiDownloadSkipped keeps an update off the
// wheel. The registry is guarded by one mutex: it stands in for a driver call, which costs a
// kernel transition on the real system.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/direct_input.h"

namespace platform {

enum class VirtualCall : uint8_t {
    CreateDevice,
    SetDataFormat,
    SetCooperativeLevel,
    SetProperty,
    GetProperty,
    Acquire,
    Unacquire,
    Poll,
    GetDeviceState,
    EnumObjects,
    EnumEffects,
    CreateEffect,
    Download,
    Start,
    Stop,
    SetParameters,
};
inline constexpr std::size_t kVirtualCallCount = 16;

enum class VirtualSystemCall : uint8_t { Create, EnumDevices };
inline constexpr std::size_t kVirtualSystemCallCount = 2;

struct VirtualAxis
{
    uint32_t offset = kOffsetX;
    std::u16string name;
    uint16_t usagePage = 0x01;
    uint16_t usage = 0x30;
    bool absolute = true;
    bool polled = false;
    uint32_t aspect = kObjFlagAspectPosition; // one of the kObjFlagAspect values, or 0
    bool forceFeedback = false;
    uint32_t ffMaxForce = 0;
    uint32_t ffForceResolution = 0;
    // Properties the driver answers; an empty one cannot be read.
    std::optional<DiRange> range;
    std::optional<DiRange> logicalRange;
    std::optional<DiRange> physicalRange;
    std::optional<uint32_t> deadZone;
    std::optional<uint32_t> saturation;
    std::optional<uint32_t> granularity;
};

// A steering axis with force feedback and two pedal axes, the usual wheel base.
std::vector<VirtualAxis> defaultWheelAxes();

struct VirtualWheelSpec
{
    Guid instanceGuid;
    Guid productGuid;
    std::u16string name;
    std::vector<VirtualAxis> axes = defaultWheelAxes();
    std::vector<std::u16string> effects = {u"Constant Force", u"Sine Wave", u"Spring", u"Damper"};
};

// One setParameters call as the wheel saw it.
struct VirtualEffectWrite
{
    int64_t timeNs = 0; // the registry's fake clock when the call returned
    HResult result = kDiOk;
    uint32_t paramFlags = 0;
    int32_t magnitude = 0; // as passed
    bool applied = false;  // the wheel took the magnitude
};

// The constant-force effect as created.
struct VirtualEffectCreation
{
    Guid effectGuid;
    uint32_t flags = 0;
    uint32_t durationUs = 0;
    uint32_t samplePeriodUs = 0;
    uint32_t gain = 0;
    uint32_t triggerButton = 0;
    uint32_t triggerRepeatIntervalUs = 0;
    std::vector<uint32_t> axes;
    std::vector<int32_t> direction;
    bool hasEnvelope = false;
    int32_t magnitude = 0;
    uint32_t startDelayUs = 0;
};

struct VirtualWheelState
{
    bool attached = false;
    bool exclusivelyAcquired = false;
    bool dataFormatSet = false;         // by the last device that set one
    uint32_t cooperativeFlags = 0;      // the last level set by a device
    NativeWindow cooperativeWindow = nullptr;
    std::optional<uint32_t> autoCenter; // empty until a device sets it
    bool effectCreated = false;
    bool effectDownloaded = false;
    bool effectPlaying = false;
    VirtualEffectCreation effect;
    uint32_t startIterations = 0;
    uint32_t startFlags = 0;
    int32_t magnitude = 0; // the force the wheel is putting out, while its effect plays
    int32_t rawX = 0;
    uint64_t effectWriteCount = 0;
    std::array<uint64_t, kVirtualCallCount> callCounts{};

    uint64_t calls(VirtualCall call) const { return callCounts[static_cast<std::size_t>(call)]; }
};

class VirtualWheelSystem
{
public:
    using WheelId = uint32_t;
    static constexpr int64_t kClockStartNs = 1'000'000'000;
    static constexpr std::size_t kWriteHistory = 1024;
    static constexpr int32_t kRawCentre = 32767;

    static VirtualWheelSystem& instance();

    // Detaches every wheel, forgets queued results and sets the fake clock to kClockStartNs.
    // Devices still open lose their wheels.
    void reset();

    // Two wheels may share an instance GUID; opening that GUID gives the first attached.
    WheelId attach(VirtualWheelSpec spec);
    void detach(WheelId wheel);

    // Raw X in 0..65535, or a position in -1..1 mapped onto that range.
    void setRawPosition(WheelId wheel, int32_t rawX);
    void setPosition(WheelId wheel, double position);

    // Every effect update of the wheel moves the fake clock on by this much.
    void setWriteLatencyNs(WheelId wheel, int64_t latencyNs);

    void queueResult(WheelId wheel, VirtualCall call, HResult result, int count = 1);
    void queueSystemResult(VirtualSystemCall call, HResult result, int count = 1);

    VirtualWheelState state(WheelId wheel) const;
    // The last kWriteHistory effect updates, oldest first.
    std::vector<VirtualEffectWrite> effectWrites(WheelId wheel) const;
    // Forgets the recorded updates, and so restarts effectWriteCount.
    void clearEffectWrites(WheelId wheel);

    FakeClock& clock() { return clock_; }

    // The DirectInput object handed out by directInput8Create.
    HResult createDirectInput(uint32_t version, const Guid& interfaceId, std::unique_ptr<DirectInput8>& out);

    struct Impl;

private:
    VirtualWheelSystem();

    FakeClock clock_{kClockStartNs};
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
