#pragma once

// The crash-time force stop: a crashing thread asks the device-driver worker to take the force
// off the wheel. One process-wide instance (emergencyForceStop()), which registers itself as
// crash capture's force-stop hook when first asked for.
//
// Writers and readers:
// - the device-driver worker arms it at start (doorbell, then armed), polls requested at every
//   wake, sets acknowledged once the force is zero and disarms it at exit;
// - any thread (a crashing one, inside a signal handler) calls request(), which neither
//   allocates nor blocks, and then polls acknowledged.
// request() counts itself in inFlight before it reads armed, and disarm() clears armed before
// it waits for inFlight to reach 0 (all seq_cst). So either disarm() sees the request in flight
// and waits for it, or the request sees armed cleared and leaves the doorbell alone: the
// doorbell is never rung after disarm() returned.

#include <atomic>
#include <cstdint>

namespace fp {

class Doorbell;

class EmergencyForceStop
{
public:
    void arm(Doorbell* doorbell);
    // Returns true when a device-driver worker was armed (and its doorbell rung).
    bool request();
    void acknowledge();
    void disarm();


    bool isRequested() const { return requested.load(std::memory_order_acquire) != 0; }
    bool isAcknowledged() const { return acknowledged.load(std::memory_order_acquire) != 0; }

    std::atomic<int32_t> armed{0};
    std::atomic<int32_t> inFlight{0};
    std::atomic<uint8_t> requested{0};
    std::atomic<uint8_t> acknowledged{0};
    std::atomic<Doorbell*> doorbell{nullptr};
};

EmergencyForceStop& emergencyForceStop();

// Tests only: the process-wide force stop forgets a request and its acknowledgement, and crash
// capture counts the next crash as the first again, so that a test that fired them leaves them
// fresh for the next. Call with no worker armed and no request in flight. The program never
// calls it: one request per process.
void resetEmergencyForceStopForTesting();

} // namespace fp
