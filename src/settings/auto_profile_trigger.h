#pragma once

// When the automatic profile choice decides: the mode, the last reported identity, whether a
// decision is due for it, and whether a failed decision waits for its retry. Plain state; the
// controller runs the decisions.

#include "settings/auto_profile_identity.h"

#include <cstdint>
#include <optional>

class AutoProfileTrigger
{
public:
    enum class Outcome : quint8
    {
        Done = 0,
        Waiting = 1,
        Failed = 2,
    };

    // A new identity is due for a decision; answers whether one should run now.
    bool updateContext(const std::optional<AutoProfileCarIdentity>& identity);
    // Answers whether a decision is due in the new mode.
    bool setMode(AutoProfileMode newMode);
    // Consumes a pending retry; answers whether it should decide now.
    bool takePending();
    void settle();
    void handleOutcome(Outcome outcome);

    AutoProfileMode mode = kDefaultAutoProfileMode;
    std::optional<AutoProfileCarIdentity> context;
    bool changed = false;
    bool retryPending = false;
};
