#pragma once

// The seven transition tables of the calibration UI gate. Each is a fixed list of 5-byte records
// { from state, from-state-matters flag, event, kind, to state }; the first record whose event
// matches and whose from state matches (or does not matter) decides. Every table lists its
// state-specific records first and its any-state records after them, and has a record for every
// (state, event) pair; a pair without one counts as refused.

#include "calibration/calibration_ui_gate.h"

#include <cstdint>
#include <span>

namespace vantorel::calibration::ui {

enum class GateSubState : uint8_t
{
    Wheel = 0,
    Calibration = 1,
    Activity = 2,
    Refresh = 3,
    Output = 4,
    PolarityHold = 5,
    Prompt = 6,
};

inline constexpr size_t kGateSubStateCount = 7;

enum class TransitionKind : uint8_t
{
    Stay = 0,
    Go = 1,
    Refuse = 2,
};

struct TransitionRecord
{
    uint8_t from;
    uint8_t fromMatters;
    GateEvent event;
    TransitionKind kind;
    uint8_t to;
};
static_assert(sizeof(TransitionRecord) == 5);

struct TransitionDecision
{
    bool accepted = false;
    uint8_t to = 0; // the sub-state after the event (the current one for a stay)
};

std::span<const TransitionRecord> transitionTable(GateSubState subState);

// The table's answer for a sub-state in state `current`.
TransitionDecision decideTransition(GateSubState subState, uint8_t current, GateEvent event);

// "wheel", "calibration", "device activity", "refresh", "output", "polarity hold", "prompt".
const char* subStateName(GateSubState subState);
// The name of a sub-state's value, as stateName gives it.
const char* subStateValueName(GateSubState subState, uint8_t value);

} // namespace vantorel::calibration::ui
