/*
 * Tracks in changed whether a decision is due and holds it back with retryPending after a failure,
 * until takePending, a new identity or a mode change lets it through.
 */
#include "settings/auto_profile_trigger.h"

bool AutoProfileTrigger::updateContext(const std::optional<AutoProfileCarIdentity>& identity)
{
    // An empty identity leaves the last one standing, so losing it and then getting the same one
    // back makes nothing due.
    if (identity && (!context || *identity != *context)) {
        context = identity;
        changed = true;
        retryPending = false;
    }
    return changed && !retryPending && mode != AutoProfileMode::Manual;
}

bool AutoProfileTrigger::setMode(AutoProfileMode newMode)
{
    mode = newMode;
    retryPending = false;
    changed = context.has_value() && mode != AutoProfileMode::Manual;
    return changed;
}

bool AutoProfileTrigger::takePending()
{
    if (!retryPending)
        return false;
    retryPending = false;
    return changed && mode != AutoProfileMode::Manual;
}

void AutoProfileTrigger::settle()
{
    changed = false;
    retryPending = false;
}

void AutoProfileTrigger::handleOutcome(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Done:
        settle();
        break;
    case Outcome::Failed:
        retryPending = true;
        break;
    // changed stays set, so updateContext keeps answering true outside Manual.
    case Outcome::Waiting:
        break;
    }
}
