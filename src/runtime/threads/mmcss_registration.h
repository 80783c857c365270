#pragma once

// The multimedia-scheduling helper of the game-input worker: registration with the task
// "Pro Audio" at critical priority while the game is connected, and its undoing. The operations
// are injected so the failure paths can be driven without the system.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/mmcss.h"

namespace fp {

struct MmcssOps
{
    // Each reports the system's error code through its out parameter when it fails.
    std::function<platform::MmcssHandle(uint32_t& taskIndex, uint32_t& error)> registerThread;
    std::function<bool(platform::MmcssHandle handle, uint32_t& error)> setPriority;
    std::function<bool(platform::MmcssHandle handle, uint32_t& error)> revert;
    bool available = false;
};

// "Pro Audio" at critical priority through the platform layer.
MmcssOps defaultMmcssOps();

inline constexpr uint32_t kMmcssStageRegistration = 0;
inline constexpr uint32_t kMmcssStagePriority = 1;

struct MmcssFailure
{
    uint32_t stage = kMmcssStageRegistration;
    uint32_t error = 0;
    std::optional<uint32_t> revertError; // only when the revert after a failed priority call failed too
};

class MmcssRegistration
{
public:
    platform::MmcssHandle handle() const { return handle_; }
    bool registered() const { return handle_ != nullptr; }
    // The task index while registered.
    std::optional<uint32_t> taskIndex() const;

private:
    friend std::optional<MmcssFailure> registerMmcss(MmcssRegistration&, const MmcssOps&);
    friend std::optional<uint32_t> revertMmcss(MmcssRegistration&, const MmcssOps&);

    platform::MmcssHandle handle_ = nullptr;
    uint32_t taskIndex_ = 0;
};

// Registers and raises the priority; nothing when already registered. A failed priority call
// undoes the registration. A missing operation counts as a failed call with error 0.
std::optional<MmcssFailure> registerMmcss(MmcssRegistration& registration, const MmcssOps& ops);

// Takes the registration back; returns the error of a failed revert.
std::optional<uint32_t> revertMmcss(MmcssRegistration& registration, const MmcssOps& ops);

} // namespace fp
