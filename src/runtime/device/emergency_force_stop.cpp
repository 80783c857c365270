#include "runtime/device/emergency_force_stop.h"

#include <thread>

#include "diagnostics/crash/crash_handlers.h"
#include "runtime/core/doorbell.h"

namespace fp {

void EmergencyForceStop::arm(Doorbell* bell)
{
    doorbell.store(bell, std::memory_order_seq_cst);
    armed.store(1, std::memory_order_seq_cst);
}

bool EmergencyForceStop::request()
{
    requested.store(1, std::memory_order_seq_cst);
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

namespace {

// Constant-initialised, so a crash on any thread at any time finds it without a guard.
constinit EmergencyForceStop gInstance;

bool requestFromCrash()
{
    return gInstance.request();
}

bool acknowledgedToCrash()
{
    return gInstance.isAcknowledged();
}

constexpr crash::ForceStopHook kCrashHook{&requestFromCrash, &acknowledgedToCrash};

} // namespace

EmergencyForceStop& emergencyForceStop()
{
    // Crash capture cannot see the engine; the instance shows itself to it once someone uses it.
    // A crash before that finds no hook, just as it would find no armed worker.
    [[maybe_unused]] static const bool registered = (crash::setForceStopHook(&kCrashHook), true);
    return gInstance;
}

void resetEmergencyForceStopForTesting()
{
    gInstance.requested.store(0, std::memory_order_seq_cst);
    gInstance.acknowledged.store(0, std::memory_order_seq_cst);
    crash::resetFirstCrashForTesting();
}

} // namespace fp
