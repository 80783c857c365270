#pragma once

// The command envelope of the math processor's and the device worker's command rings: a kind
// and the payload of that kind, 920 bytes whatever the kind, so every ring slot holds a whole
// envelope. Every payload begins with a 16-bit type equal to its kind and a 64-bit stamp (the
// device-command number for the device worker, 0 for the math processor).
//
// The payload of a DeviceSettings command owns its GUID string. The consumer destroys each
// envelope it pops once handled, so the string is released on the consumer's thread; every
// other payload is plain data.

#include <cstdint>

#include "runtime/core/device_settings.h"
#include "runtime/core/msg_set_params.h"
#include "runtime/core/stage_bits.h"
#include "runtime/core/stale_data_policy.h"

namespace fp {

// Kinds 3, 4 and 6 are reserved: no sender builds them.
enum class CmdKind : uint16_t {
    Empty = 0, // an envelope that holds no command
    SetParams = 1,
    SetStageBits = 2,
    Stop = 5,
    SetStaleDataPolicy = 7,
    DeviceSettings = 8,
    SetOutputEnabled = 9,
    CheckDevice = 10,
    RefreshDeviceList = 11,
    TorqueTest = 12,
    SetCooperativeWindow = 13,
    SetForceCount = 14,
};

// Kinds 1 to 14 are the ones a device worker takes (and whose stamps it acknowledges).
constexpr bool isDeviceCommandKind(uint16_t kind)
{
    return kind >= 1 && kind <= static_cast<uint16_t>(CmdKind::SetForceCount);
}

// The payload of the kinds that carry nothing after the header (Empty, Stop, CheckDevice,
// RefreshDeviceList and any kind without a payload of its own).
struct MsgHeader
{
    uint16_t type = 0;
    uint64_t stamp = 0;
};

struct MsgSetStageBits
{
    uint16_t type = static_cast<uint16_t>(CmdKind::SetStageBits);
    uint64_t stamp = 0;
    StageBits bits;
    int32_t lutSlot = 0;
    uint8_t switchLutSlot = 0; // 1: the math processor's own LUT submission switches to lutSlot
    int32_t reserved = 0;
};

struct MsgSetStaleDataPolicy
{
    uint16_t type = static_cast<uint16_t>(CmdKind::SetStaleDataPolicy);
    uint64_t stamp = 0;
    StaleDataPolicy policy;
};

struct MsgDeviceSettings
{
    uint16_t type = static_cast<uint16_t>(CmdKind::DeviceSettings);
    uint64_t stamp = 0;
    DeviceSettings settings;
};

struct MsgSetOutputEnabled
{
    uint16_t type = static_cast<uint16_t>(CmdKind::SetOutputEnabled);
    uint64_t stamp = 0;
    uint8_t enable = 0; // 0 holds the output at zero, anything else enables it
};

struct MsgTorqueTest
{
    uint16_t type = static_cast<uint16_t>(CmdKind::TorqueTest);
    uint64_t stamp = 0;
    float amplitude = 0.0f;
    uint32_t waveform = 0;
    uint64_t seconds = 0;
};

struct MsgSetCooperativeWindow
{
    uint16_t type = static_cast<uint16_t>(CmdKind::SetCooperativeWindow);
    uint64_t stamp = 0;
    uint64_t window = 0; // native window handle
};

enum class ForceCountAction : uint8_t { Start = 0, StopAndPublish = 1 };

struct MsgSetForceCount
{
    uint16_t type = static_cast<uint16_t>(CmdKind::SetForceCount);
    uint64_t stamp = 0;
    uint8_t action = 0; // ForceCountAction; other values do nothing
};

class RuntimeCommand
{
public:
    RuntimeCommand() noexcept;
    // The default payload of kind, with the header {kind, stamp}; any value of kind is accepted,
    // the reserved and unknown ones carry only the header. A SetParams envelope built this way
    // holds an empty message (type 0).
    RuntimeCommand(CmdKind kind, uint64_t stamp) noexcept;
    RuntimeCommand(const MsgSetParams& payload) noexcept;
    RuntimeCommand(const MsgSetStageBits& payload) noexcept;
    RuntimeCommand(const MsgSetStaleDataPolicy& payload) noexcept;
    RuntimeCommand(const MsgDeviceSettings& payload);
    RuntimeCommand(MsgDeviceSettings&& payload) noexcept;
    RuntimeCommand(const MsgSetOutputEnabled& payload) noexcept;
    RuntimeCommand(const MsgTorqueTest& payload) noexcept;
    RuntimeCommand(const MsgSetCooperativeWindow& payload) noexcept;
    RuntimeCommand(const MsgSetForceCount& payload) noexcept;

    RuntimeCommand(const RuntimeCommand& other);
    RuntimeCommand(RuntimeCommand&& other) noexcept;
    RuntimeCommand& operator=(const RuntimeCommand& other);
    RuntimeCommand& operator=(RuntimeCommand&& other) noexcept;
    ~RuntimeCommand();

    CmdKind kind() const { return kind_; }
    uint16_t type() const;
    uint64_t stamp() const;
    void setStamp(uint64_t stamp);

    // The payload when the kind matches, else nullptr.
    const MsgSetParams* asSetParams() const { return kind_ == CmdKind::SetParams ? &payload_.setParams : nullptr; }
    MsgSetParams* asSetParams() { return kind_ == CmdKind::SetParams ? &payload_.setParams : nullptr; }
    const MsgSetStageBits* asStageBits() const { return kind_ == CmdKind::SetStageBits ? &payload_.stageBits : nullptr; }
    const MsgSetStaleDataPolicy* asStaleDataPolicy() const
    {
        return kind_ == CmdKind::SetStaleDataPolicy ? &payload_.staleDataPolicy : nullptr;
    }
    const MsgDeviceSettings* asDeviceSettings() const
    {
        return kind_ == CmdKind::DeviceSettings ? &payload_.deviceSettings : nullptr;
    }
    const MsgSetOutputEnabled* asOutputEnabled() const
    {
        return kind_ == CmdKind::SetOutputEnabled ? &payload_.outputEnabled : nullptr;
    }
    const MsgTorqueTest* asTorqueTest() const { return kind_ == CmdKind::TorqueTest ? &payload_.torqueTest : nullptr; }
    const MsgSetCooperativeWindow* asCooperativeWindow() const
    {
        return kind_ == CmdKind::SetCooperativeWindow ? &payload_.cooperativeWindow : nullptr;
    }
    const MsgSetForceCount* asForceCount() const
    {
        return kind_ == CmdKind::SetForceCount ? &payload_.forceCount : nullptr;
    }

private:
    union Payload {
        Payload() noexcept : header() {}
        ~Payload() {}

        MsgHeader header;
        MsgSetParams setParams;
        MsgSetStageBits stageBits;
        MsgSetStaleDataPolicy staleDataPolicy;
        MsgDeviceSettings deviceSettings;
        MsgSetOutputEnabled outputEnabled;
        MsgTorqueTest torqueTest;
        MsgSetCooperativeWindow cooperativeWindow;
        MsgSetForceCount forceCount;
    };

    void copyFrom(const RuntimeCommand& other);
    void moveFrom(RuntimeCommand&& other) noexcept;
    void destroy() noexcept;

    Payload payload_;
    CmdKind kind_ = CmdKind::Empty;
};

static_assert(sizeof(RuntimeCommand) == 920, "the command envelope is 920 bytes");

} // namespace fp
