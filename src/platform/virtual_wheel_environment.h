#pragma once

// How the program gets a wheel on a machine without a device layer: with VANTOREL_VIRTUAL_WHEEL
// set (to anything but "" or "0") start-up attaches one virtual wheel before the wheel device
// looks for controllers, so the program enumerates, binds and drives it like a real one. The
// wheel keeps one instance GUID from run to run, so a saved wheel choice finds it again.
//
// With VANTOREL_VIRTUAL_WHEEL_CONTROL naming a named pipe (FIFO) that this user owns and no one
// else may write, a script handles that wheel while the program runs, one command a line:
//   turn <position>   the steering axis at a position in -1..1 (0 is the centre)
//   unplug            the wheel drops out, as a pulled USB cable does, and the HID interface's
//                     removal is broadcast
//   plug              it comes back, with the same instance GUID and position, and its arrival
//                     is broadcast

#include "platform/guid.h"
#include "platform/virtual_wheel.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

inline constexpr const char* kVirtualWheelEnvironmentVariable = "VANTOREL_VIRTUAL_WHEEL";
inline constexpr const char* kVirtualWheelControlVariable = "VANTOREL_VIRTUAL_WHEEL_CONTROL";

// The instance GUID of the wheel attached from the environment.
inline constexpr Guid kEnvironmentWheelInstanceGuid{
    0x5A17E0C4, 0x2B6D, 0x4F3E, {0x9A, 0x51, 0x7C, 0x0D, 0x36, 0xE2, 0x84, 0xB9}};

// Attaches the wheel when the variable asks for one; the wheel's id, or nothing.
std::optional<VirtualWheelSystem::WheelId> attachVirtualWheelFromEnvironment();

// Reads the commands of the control pipe on a thread of its own until it is destroyed.
class VirtualWheelControl
{
public:
    // Takes the pipe's descriptor, open for reading.
    VirtualWheelControl(int pipe, VirtualWheelSystem::WheelId wheel);
    ~VirtualWheelControl();
    VirtualWheelControl(const VirtualWheelControl&) = delete;
    VirtualWheelControl& operator=(const VirtualWheelControl&) = delete;

private:
    void run();
    void execute(std::string_view line);

    int pipe_;
    int keepOpen_ = -1; // a writer of our own, so that a script closing the pipe ends no read
    int wake_[2] = {-1, -1};
    VirtualWheelSystem::WheelId wheel_;
    bool plugged_ = true;
    double position_ = 0.0;
    std::thread thread_;
};

struct VirtualWheelControlStart
{
    std::unique_ptr<VirtualWheelControl> control; // null without the variable or on error
    std::string error;                            // why the pipe was refused, in words
};

// Starts the control of the given wheel when VANTOREL_VIRTUAL_WHEEL_CONTROL is set.
VirtualWheelControlStart startVirtualWheelControlFromEnvironment(VirtualWheelSystem::WheelId wheel);

} // namespace platform
