/*
 * Carries a stop request through atomic flags and wakes the waiter on the armed doorbell; disarm
 * waits out running requests, so none of them still uses the bell afterwards.
 */
#include "runtime/emergency_force_stop.h"

#include <thread>

#include "runtime/doorbell.h"

namespace fp {

void EmergencyForceStop::arm(Doorbell* bell)
{
    // The bell is stored before armed, so a request that sees armed set also finds the bell.
    doorbell.store(bell, std::memory_order_seq_cst);
    armed.store(1, std::memory_order_seq_cst);
}

bool EmergencyForceStop::request()
{
    requested.store(1, std::memory_order_seq_cst);
    // Counted before armed is read: either disarm sees the count and waits, or this call sees
    // armed cleared and leaves the bell alone.
    inFlight.fetch_add(1, std::memory_order_seq_cst);
    const bool wasArmed = armed.load(std::memory_order_seq_cst) != 0;
    Doorbell* bell = doorbell.load(std::memory_order_seq_cst);
    if (wasArmed && bell != nullptr)
        bell->ring(); // counter only: the worker finds requested set when it wakes
    inFlight.fetch_sub(1, std::memory_order_seq_cst);
    return wasArmed;
}

void EmergencyForceStop::acknowledge()
{
    acknowledged.store(1, std::memory_order_release);
}

void EmergencyForceStop::disarm()
{
    armed.store(0, std::memory_order_seq_cst);
    while (inFlight.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    doorbell.store(nullptr, std::memory_order_seq_cst);
}

void EmergencyForceStop::resetForTesting()
{
    requested.store(0, std::memory_order_seq_cst);
    acknowledged.store(0, std::memory_order_seq_cst);
}

EmergencyForceStop& emergencyForceStop()
{
    static EmergencyForceStop instance;
    return instance;
}

} // namespace fp
