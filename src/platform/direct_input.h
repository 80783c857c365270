#pragma once

// Our stand-in for DirectInput 8: the calls the wheel device makes (create, enumerate force-
// feedback game controllers, create a device, data format, cooperative level, properties,
// acquire, poll, device state, object and effect listing, the constant-force effect), their
// result codes and the records they exchange. Result codes keep the platform's values, since
// they are logged and classified by value; the other constants are ours.
//
// directInput8Create hands out objects backed by the virtual wheel system (virtual_wheel.h).
// Every object belongs to the thread that uses it; none is shared.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/guid.h"
#include "platform/native_window.h"

namespace platform {

using HResult = int32_t;

constexpr HResult hresult(uint32_t code) { return static_cast<HResult>(code); }

// Success codes.
inline constexpr HResult kDiOk = 0x00000000;
inline constexpr HResult kDiNoEffect = 0x00000001; // also "not attached", "buffer overflow"
inline constexpr HResult kDiPolledDevice = 0x00000002;
inline constexpr HResult kDiDownloadSkipped = 0x00000003; // updated, not downloaded: not exclusive
inline constexpr HResult kDiEffectRestarted = 0x00000004;
inline constexpr HResult kDiTruncated = 0x00000008;
inline constexpr HResult kDiSettingsNotSaved = 0x0000000B;
inline constexpr HResult kDiTruncatedAndRestarted = 0x0000000C;
inline constexpr HResult kDiWriteProtect = 0x00000013;

// Failure codes.
inline constexpr HResult kDiErrPending = hresult(0x8000000A); // data not yet available
inline constexpr HResult kDiErrUnsupported = hresult(0x80004001);
inline constexpr HResult kDiErrNoInterface = hresult(0x80004002);
inline constexpr HResult kDiErrPointer = hresult(0x80004003);
inline constexpr HResult kDiErrGeneric = hresult(0x80004005);
inline constexpr HResult kDiErrNoAggregation = hresult(0x80040110);
inline constexpr HResult kDiErrDeviceNotReg = hresult(0x80040154);
inline constexpr HResult kDiErrDeviceFull = hresult(0x80040201);
inline constexpr HResult kDiErrMoreData = hresult(0x80040202);
inline constexpr HResult kDiErrNotDownloaded = hresult(0x80040203);
inline constexpr HResult kDiErrHasEffects = hresult(0x80040204);
inline constexpr HResult kDiErrNotExclusiveAcquired = hresult(0x80040205);
inline constexpr HResult kDiErrIncompleteEffect = hresult(0x80040206);
inline constexpr HResult kDiErrNotBuffered = hresult(0x80040207);
inline constexpr HResult kDiErrEffectPlaying = hresult(0x80040208);
inline constexpr HResult kDiErrUnplugged = hresult(0x80040209);
inline constexpr HResult kDiErrReportFull = hresult(0x8004020A);
inline constexpr HResult kDiErrMapFileFail = hresult(0x8004020B);
inline constexpr HResult kDiErrNotFound = hresult(0x80070002);
inline constexpr HResult kDiErrOtherAppHasPrio = hresult(0x80070005); // also "read only", "handle exists"
inline constexpr HResult kDiErrInvalidHandle = hresult(0x80070006);
inline constexpr HResult kDiErrNotAcquired = hresult(0x8007000C);
inline constexpr HResult kDiErrOutOfMemory = hresult(0x8007000E);
inline constexpr HResult kDiErrNotInitialized = hresult(0x80070015);
inline constexpr HResult kDiErrInputLost = hresult(0x8007001E);
inline constexpr HResult kDiErrInvalidParam = hresult(0x80070057);
inline constexpr HResult kDiErrBadDriverVersion = hresult(0x80070077);
inline constexpr HResult kDiErrAcquired = hresult(0x800700AA);
inline constexpr HResult kDiErrOldDirectInputVersion = hresult(0x8007047E);
inline constexpr HResult kDiErrBetaDirectInputVersion = hresult(0x80070481);
inline constexpr HResult kDiErrAlreadyInitialized = hresult(0x800704DF);

constexpr bool failed(HResult code) { return code < 0; }

inline constexpr uint32_t kDirectInputVersion = 0x0800;
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Enumeration.
inline constexpr uint32_t kDevClassAll = 0;
inline constexpr uint32_t kDevClassGameController = 4;
inline constexpr uint32_t kEnumAttachedOnly = 0x00000001;
inline constexpr uint32_t kEnumForceFeedback = 0x00000100;

// Cooperative levels.
inline constexpr uint32_t kCoopExclusive = 0x00000001;
inline constexpr uint32_t kCoopNonExclusive = 0x00000002;
inline constexpr uint32_t kCoopForeground = 0x00000004;
inline constexpr uint32_t kCoopBackground = 0x00000008;

// Object types (DIDFT): the instance number sits in bits 8-23.
inline constexpr uint32_t kObjRelativeAxis = 0x00000001;
inline constexpr uint32_t kObjAbsoluteAxis = 0x00000002;
inline constexpr uint32_t kObjAxis = kObjRelativeAxis | kObjAbsoluteAxis;
inline constexpr uint32_t kObjFfActuator = 0x01000000;
constexpr uint32_t objectInstance(uint32_t type) { return (type >> 8) & 0xFFFF; }
constexpr uint32_t makeObjectType(uint32_t instance, uint32_t typeBits) { return ((instance & 0xFFFF) << 8) | typeBits; }

// Object flags (DIDOI).
inline constexpr uint32_t kObjFlagFfActuator = 0x00000001;
inline constexpr uint32_t kObjFlagAspectPosition = 0x00000100;
inline constexpr uint32_t kObjFlagAspectVelocity = 0x00000200;
inline constexpr uint32_t kObjFlagAspectAcceleration = 0x00000300;
inline constexpr uint32_t kObjFlagAspectForce = 0x00000400;
inline constexpr uint32_t kObjFlagAspectMask = 0x00000F00;
inline constexpr uint32_t kObjFlagPolled = 0x00008000;

// Data-format offsets of the axes in DiJoyState2.
inline constexpr uint32_t kOffsetX = 0;
inline constexpr uint32_t kOffsetY = 4;
inline constexpr uint32_t kOffsetZ = 8;
inline constexpr uint32_t kOffsetRx = 12;
inline constexpr uint32_t kOffsetRy = 16;
inline constexpr uint32_t kOffsetRz = 20;
inline constexpr uint32_t kOffsetSlider0 = 24;
inline constexpr uint32_t kOffsetSlider1 = 28;

// Properties, addressed to the whole device or to one object by its type.
enum class DiProperty : uint32_t { Granularity, Range, DeadZone, Saturation, AutoCenter, LogicalRange, PhysicalRange };
inline constexpr uint32_t kPropHowDevice = 0;
inline constexpr uint32_t kPropHowById = 2;
inline constexpr uint32_t kAutoCenterOff = 0;
inline constexpr uint32_t kAutoCenterOn = 1;

// Effects.
inline constexpr uint32_t kEffectFlagObjectOffsets = 0x00000002;
inline constexpr uint32_t kEffectFlagCartesian = 0x00000010;
inline constexpr uint32_t kNoTrigger = 0xFFFFFFFFu;
inline constexpr uint32_t kEffectTypeAll = 0;
inline constexpr uint32_t kParamTypeSpecific = 0x00000100;
inline constexpr uint32_t kParamStart = 0x20000000;
inline constexpr uint32_t kStartSolo = 0x00000001;
inline constexpr int32_t kMaxMagnitude = 10000;

extern const Guid kIidDirectInput8W;
extern const Guid kGuidConstantForce;

struct DiDeviceInstance
{
    Guid instanceGuid;
    Guid productGuid;
    std::u16string instanceName;
    std::u16string productName;
};

struct DiDeviceObjectInstance
{
    Guid typeGuid;
    uint32_t offset = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    std::u16string name;
    uint32_t ffMaxForce = 0;
    uint32_t ffForceResolution = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
};

struct DiEffectInfo
{
    Guid guid;
    uint32_t effectType = 0;
    std::u16string name;
};

struct DiConstantForce
{
    int32_t magnitude = 0;
};

struct DiEffect
{
    uint32_t flags = 0;
    uint32_t durationUs = 0;
    uint32_t samplePeriodUs = 0;
    uint32_t gain = 0;
    uint32_t triggerButton = kNoTrigger;
    uint32_t triggerRepeatIntervalUs = 0;
    uint32_t axisCount = 0;
    const uint32_t* axes = nullptr;
    const int32_t* direction = nullptr;
    const void* envelope = nullptr;
    const DiConstantForce* constantForce = nullptr; // the type-specific parameters
    uint32_t startDelayUs = 0;
};

// The extended joystick state; x is the wheel axis.
struct DiJoyState2
{
    int32_t x = 0, y = 0, z = 0, rx = 0, ry = 0, rz = 0;
    int32_t sliders[2] = {};
    uint32_t povs[4] = {};
    uint8_t buttons[128] = {};
};

struct DiDataFormat
{
    uint32_t dataSize = 0;
    bool absoluteAxes = true;
};

// The standard extended joystick format, the only one the devices accept.
extern const DiDataFormat kDataFormatJoystick2;

struct DiRange
{
    int32_t min = 0;
    int32_t max = 0;
};

// Enumeration callbacks return true to continue and false to stop.
using EnumDevicesCallback = bool (*)(const DiDeviceInstance& device, void* context);
using EnumObjectsCallback = bool (*)(const DiDeviceObjectInstance& object, void* context);
using EnumEffectsCallback = bool (*)(const DiEffectInfo& effect, void* context);

class DirectInputEffect
{
public:
    virtual ~DirectInputEffect() = default;
    virtual HResult setParameters(const DiEffect& effect, uint32_t paramFlags) = 0;
    virtual HResult download() = 0;
    virtual HResult start(uint32_t iterations, uint32_t flags) = 0;
    virtual HResult stop() = 0;
};

class DirectInputDevice8
{
public:
    virtual ~DirectInputDevice8() = default;
    virtual HResult setDataFormat(const DiDataFormat& format) = 0;
    virtual HResult setCooperativeLevel(NativeWindow window, uint32_t flags) = 0;
    virtual HResult setProperty(DiProperty property, uint32_t how, uint32_t object, uint32_t value) = 0;
    virtual HResult getProperty(DiProperty property, uint32_t how, uint32_t object, uint32_t& value) = 0;
    virtual HResult getProperty(DiProperty property, uint32_t how, uint32_t object, DiRange& range) = 0;
    virtual HResult acquire() = 0;
    virtual HResult unacquire() = 0;
    virtual HResult poll() = 0;
    virtual HResult getDeviceState(DiJoyState2& state) = 0;
    virtual HResult enumObjects(EnumObjectsCallback callback, void* context, uint32_t typeFilter) = 0;
    virtual HResult enumEffects(EnumEffectsCallback callback, void* context, uint32_t effectType) = 0;
    virtual HResult createEffect(const Guid& effectGuid, const DiEffect& effect,
                                 std::unique_ptr<DirectInputEffect>& out) = 0;
};

class DirectInput8
{
public:
    virtual ~DirectInput8() = default;
    virtual HResult enumDevices(uint32_t deviceClass, EnumDevicesCallback callback, void* context, uint32_t flags) = 0;
    virtual HResult createDevice(const Guid& instanceGuid, std::unique_ptr<DirectInputDevice8>& out) = 0;
};

// The module handle is accepted for the platform's sake and not used.
HResult directInput8Create(void* module, uint32_t version, const Guid& interfaceId, std::unique_ptr<DirectInput8>& out);

} // namespace platform
