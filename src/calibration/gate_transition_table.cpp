/*
 * Builds seven constant tables at compile time and answers from them whether an event is accepted
 * in one sub-state and which state follows. Each table is written as a grid, one row per event and
 * one column per current state, which `table` flattens into the records that `decideTransition`
 * scans in order. A decision looks at one sub-state only: the same event can be accepted by one
 * table and refused by another, and combining the answers is left to the caller. Nothing here
 * holds changeable state, so the caller keeps the current values and passes them in.
 */
#include "calibration/gate_transition_table.h"

#include <array>

namespace vantorel::calibration::ui {
namespace {

using E = GateEvent;

// One cell of a table row: what the event does in one current state.
struct Cell
{
    // Stay accepts the event without a change, while Refuse rejects it; both leave the state
    // alone, and only the accepted flag of the decision tells them apart.
    TransitionKind kind;
    uint8_t to;
};

// The 0 in `stay` and `refused` is a filler, not a target state: `table` reads a cell's target
// only when its kind is Go.
constexpr Cell stay{TransitionKind::Stay, 0};
constexpr Cell refused{TransitionKind::Refuse, 0};

// Takes a value of whichever enumeration it is given, so the compiler does not check that the
// target belongs to the table's own sub-state. A W:: value placed in the calibration table would
// compile and be stored as its bare number.
template <typename State>
constexpr Cell to(State state)
{
    return {TransitionKind::Go, static_cast<uint8_t>(state)};
}

template <size_t States>
struct Row
{
    GateEvent event;
    // A row written with too few cells still compiles: the missing ones are zero-initialised,
    // which makes them Stay. The total checked by the static_assert does not change either, so
    // count the cells when adding a state.
    std::array<Cell, States> cells; // by current state, in enumeration order
};

// A row becomes one record per state, in state order; the events that never change the
// sub-state follow as any-state stay records.
template <size_t States, size_t Rows, size_t Others>
constexpr std::array<TransitionRecord, States * Rows + Others> table(const Row<States> (&rows)[Rows],
                                                                     const GateEvent (&others)[Others])
{
    // The size follows from the lists: Rows and Others are deduced from their lengths, while
    // States is given explicitly at each use.
    std::array<TransitionRecord, States * Rows + Others> records{};
    size_t at = 0;
    for (const Row<States>& row : rows) {
        for (size_t state = 0; state < States; ++state) {
            const Cell cell = row.cells[state];
            // The column index itself becomes the from state, so the columns must follow the
            // numeric order of the state enumeration, starting at 0. Reordering an enumeration
            // means reordering the cells of every row in its table.
            const uint8_t from = static_cast<uint8_t>(state);
            // Row r and state s land at index r * States + s. In the wheel table WheelReady is row
            // 3, so its cell for Activating (column 1) is record 3 * 5 + 1 = 16, a Go to Ready.
            // Stay and Refuse records carry the from state as their target.
            records[at++] = {from, 1, row.event, cell.kind, cell.kind == TransitionKind::Go ? cell.to : from};
        }
    }
    // These records have fromMatters 0, so one covers all the states of the table. Their target 0
    // means nothing, and a reader of the raw records must not take it as a state;
    // `decideTransition` returns the current state instead.
    for (const GateEvent event : others)
        records[at++] = {0, 0, event, TransitionKind::Stay, 0};
    return records;
}

using W = WheelState;
// Selecting or changing a wheel restarts at Activating even from Ready. LutFailed refuses
// WheelReady: LutActivated must first lead back to Activating, and only a WheelReady after that
// reaches Ready. Tests and captures are accepted in Ready alone. RuntimeStopped takes Ready and
// NotReady back to Activating, so readiness has to be reported again.
constexpr auto kWheel = table<5>(
    {
        // NoWheel, Activating, Ready, NotReady, LutFailed
        {E::UserSelectWheel, {to(W::Activating), to(W::Activating), to(W::Activating), to(W::Activating), to(W::Activating)}},
        {E::AutomaticWheelChange, {to(W::Activating), to(W::Activating), to(W::Activating), to(W::Activating), to(W::Activating)}},
        {E::WheelCleared, {stay, to(W::NoWheel), to(W::NoWheel), to(W::NoWheel), to(W::NoWheel)}},
        {E::WheelReady, {refused, to(W::Ready), stay, to(W::Ready), refused}},
        {E::WheelNotReady, {stay, to(W::NotReady), to(W::NotReady), stay, stay}},
        {E::LutActivationFailed, {refused, to(W::LutFailed), to(W::LutFailed), to(W::LutFailed), stay}},
        {E::LutActivated, {refused, stay, stay, stay, to(W::Activating)}},
        {E::DialogOpened, {refused, stay, stay, stay, stay}},
        {E::TestAccepted, {refused, refused, stay, refused, refused}},
        {E::CaptureStarted, {refused, refused, stay, refused, refused}},
        {E::RefreshRequested, {stay, refused, stay, stay, stay}},
        {E::RuntimeStopped, {stay, stay, to(W::Activating), to(W::Activating), stay}},
    },
    {E::DialogClosed, E::ReconnectAttempt, E::WheelUnreachable, E::TryAgain, E::TestFinished, E::StaleTestFinished,
     E::CaptureFinished, E::DeviceListPublished, E::OwnerAcquired, E::OwnerReleased, E::LastOwnerReleased,
     E::SuspendConfirmed, E::ResumeConfirmed, E::PolarityHeld, E::PolarityHoldEnded, E::OverrideConfirmationShown,
     E::FileChooserShown, E::PromptClosed, E::RuntimeStarted});

using C = CalibrationState;
// A lost wheel runs Open, Reconnecting (ReconnectAttempt), Lost (WheelUnreachable), Reconnecting
// (TryAgain), Open (WheelReady). WheelReady in Lost changes nothing, so only TryAgain or
// DialogClosed leads out of it. Selecting a wheel and refreshing are refused unless the state is
// Closed, while a capture needs Open and a test passes in Closed or Open.
constexpr auto kCalibration = table<4>(
    {
        // Closed, Open, Reconnecting, Lost
        {E::DialogOpened, {to(C::Open), refused, refused, refused}},
        {E::DialogClosed, {stay, to(C::Closed), to(C::Closed), to(C::Closed)}},
        {E::ReconnectAttempt, {stay, to(C::Reconnecting), stay, stay}},
        {E::WheelUnreachable, {stay, to(C::Lost), to(C::Lost), stay}},
        {E::TryAgain, {refused, refused, refused, to(C::Reconnecting)}},
        {E::WheelReady, {stay, stay, to(C::Open), stay}},
        {E::UserSelectWheel, {stay, refused, refused, refused}},
        {E::RefreshRequested, {stay, refused, refused, refused}},
        {E::TestAccepted, {stay, stay, refused, refused}},
        {E::CaptureStarted, {refused, stay, refused, refused}},
        {E::OverrideConfirmationShown, {refused, stay, stay, stay}},
        {E::FileChooserShown, {refused, stay, stay, stay}},
    },
    {E::AutomaticWheelChange, E::WheelCleared, E::WheelNotReady, E::LutActivationFailed, E::LutActivated,
     E::TestFinished, E::StaleTestFinished, E::CaptureFinished, E::DeviceListPublished, E::OwnerAcquired,
     E::OwnerReleased, E::LastOwnerReleased, E::SuspendConfirmed, E::ResumeConfirmed, E::PolarityHeld,
     E::PolarityHoldEnded, E::PromptClosed, E::RuntimeStopped, E::RuntimeStarted});

using A = DeviceActivity;
// Test and capture exclude each other, since each starts from Idle only. A wheel change, a lost
// wheel or a closed dialog ends a capture at once, but a torque test stays until TestFinished or
// RuntimeStopped. A CaptureFinished that arrives after such an early end finds Idle and is
// refused. StaleTestFinished is refused in every state, so it can never end a running test.
constexpr auto kActivity = table<3>(
    {
        // Idle, TorqueTest, Capturing
        {E::UserSelectWheel, {stay, refused, refused}},
        {E::AutomaticWheelChange, {stay, stay, to(A::Idle)}},
        {E::TestAccepted, {to(A::TorqueTest), refused, refused}},
        {E::TestFinished, {refused, to(A::Idle), refused}},
        {E::StaleTestFinished, {refused, refused, refused}},
        {E::CaptureStarted, {to(A::Capturing), refused, refused}},
        {E::CaptureFinished, {refused, refused, to(A::Idle)}},
        {E::RefreshRequested, {stay, refused, refused}},
        {E::WheelNotReady, {stay, stay, to(A::Idle)}},
        {E::ReconnectAttempt, {stay, stay, to(A::Idle)}},
        {E::WheelUnreachable, {stay, stay, to(A::Idle)}},
        {E::DialogClosed, {stay, stay, to(A::Idle)}},
        {E::RuntimeStopped, {stay, to(A::Idle), to(A::Idle)}},
    },
    {E::WheelCleared, E::WheelReady, E::LutActivationFailed, E::LutActivated, E::DialogOpened, E::TryAgain,
     E::DeviceListPublished, E::OwnerAcquired, E::OwnerReleased, E::LastOwnerReleased, E::SuspendConfirmed,
     E::ResumeConfirmed, E::PolarityHeld, E::PolarityHoldEnded, E::OverrideConfirmationShown, E::FileChooserShown,
     E::PromptClosed, E::RuntimeStarted});

using R = RefreshState;
// A second request is refused while one is in progress. A device list published without a request
// is accepted and changes nothing, and RuntimeStopped ends a refresh whose list never came.
constexpr auto kRefresh = table<2>(
    {
        // Idle, InProgress
        {E::RefreshRequested, {to(R::InProgress), refused}},
        {E::DeviceListPublished, {stay, to(R::Idle)}},
        {E::RuntimeStopped, {stay, to(R::Idle)}},
    },
    {E::UserSelectWheel, E::AutomaticWheelChange, E::WheelCleared, E::WheelReady, E::WheelNotReady,
     E::LutActivationFailed, E::LutActivated, E::DialogOpened, E::DialogClosed, E::ReconnectAttempt,
     E::WheelUnreachable, E::TryAgain, E::TestAccepted, E::TestFinished, E::StaleTestFinished, E::CaptureStarted,
     E::CaptureFinished, E::OwnerAcquired, E::OwnerReleased, E::LastOwnerReleased, E::SuspendConfirmed,
     E::ResumeConfirmed, E::PolarityHeld, E::PolarityHoldEnded, E::OverrideConfirmationShown, E::FileChooserShown,
     E::PromptClosed, E::RuntimeStarted});

using O = OutputState;
// The table does not count owners; the caller must send LastOwnerReleased for the final release
// and OwnerReleased for the others. Changing direction midway makes the old confirmation invalid:
// an owner acquired in Resuming leads to Suspending, where ResumeConfirmed is refused.
// RuntimeStarted goes from Suspended to Suspending, not Live, so output returns only after a last
// release and a confirmed resume.
constexpr auto kOutput = table<4>(
    {
        // Live, Suspending, Suspended, Resuming
        {E::OwnerAcquired, {to(O::Suspending), stay, stay, to(O::Suspending)}},
        {E::OwnerReleased, {refused, stay, stay, refused}},
        {E::LastOwnerReleased, {refused, to(O::Resuming), to(O::Resuming), refused}},
        {E::SuspendConfirmed, {refused, to(O::Suspended), stay, refused}},
        {E::ResumeConfirmed, {refused, refused, refused, to(O::Live)}},
        {E::RuntimeStopped, {to(O::Suspended), to(O::Suspended), stay, to(O::Suspended)}},
        {E::RuntimeStarted, {refused, refused, to(O::Suspending), refused}},
    },
    {E::UserSelectWheel, E::AutomaticWheelChange, E::WheelCleared, E::WheelReady, E::WheelNotReady,
     E::LutActivationFailed, E::LutActivated, E::DialogOpened, E::DialogClosed, E::ReconnectAttempt,
     E::WheelUnreachable, E::TryAgain, E::TestAccepted, E::TestFinished, E::StaleTestFinished, E::CaptureStarted,
     E::CaptureFinished, E::RefreshRequested, E::DeviceListPublished, E::PolarityHeld, E::PolarityHoldEnded,
     E::OverrideConfirmationShown, E::FileChooserShown, E::PromptClosed});

using H = PolarityHoldState;
// A wheel chosen by the user ends the hold, while an automatic change leaves it in place, as does
// stopping the runtime. The AutomaticWheelChange row takes two records where an any-state entry
// would take one, which counts towards the total of 35.
constexpr auto kPolarityHold = table<2>(
    {
        // None, Held
        {E::PolarityHeld, {to(H::Held), stay}},
        {E::PolarityHoldEnded, {stay, to(H::None)}},
        {E::UserSelectWheel, {stay, to(H::None)}},
        {E::AutomaticWheelChange, {stay, stay}},
    },
    {E::WheelCleared, E::WheelReady, E::WheelNotReady, E::LutActivationFailed, E::LutActivated, E::DialogOpened,
     E::DialogClosed, E::ReconnectAttempt, E::WheelUnreachable, E::TryAgain, E::TestAccepted, E::TestFinished,
     E::StaleTestFinished, E::CaptureStarted, E::CaptureFinished, E::RefreshRequested, E::DeviceListPublished,
     E::OwnerAcquired, E::OwnerReleased, E::LastOwnerReleased, E::SuspendConfirmed, E::ResumeConfirmed,
     E::OverrideConfirmationShown, E::FileChooserShown, E::PromptClosed, E::RuntimeStopped, E::RuntimeStarted});

using P = PromptState;
// One prompt at a time: showing either is refused while one is up, even the same one again.
// PromptClosed is the only way back to None; closing the dialog or stopping the runtime does not
// clear the prompt here.
constexpr auto kPrompt = table<3>(
    {
        // None, OverrideConfirmation, FileChooser
        {E::OverrideConfirmationShown, {to(P::OverrideConfirmation), refused, refused}},
        {E::FileChooserShown, {to(P::FileChooser), refused, refused}},
        {E::PromptClosed, {stay, to(P::None), to(P::None)}},
    },
    {E::UserSelectWheel, E::AutomaticWheelChange, E::WheelCleared, E::WheelReady, E::WheelNotReady,
     E::LutActivationFailed, E::LutActivated, E::DialogOpened, E::DialogClosed, E::ReconnectAttempt,
     E::WheelUnreachable, E::TryAgain, E::TestAccepted, E::TestFinished, E::StaleTestFinished, E::CaptureStarted,
     E::CaptureFinished, E::RefreshRequested, E::DeviceListPublished, E::OwnerAcquired, E::OwnerReleased,
     E::LastOwnerReleased, E::SuspendConfirmed, E::ResumeConfirmed, E::PolarityHeld, E::PolarityHoldEnded,
     E::RuntimeStopped, E::RuntimeStarted});

// Each total is rows * states + any-state events, for example 12 * 5 + 19 = 79 for the wheel, and
// rows plus any-state events make 31 in each table. A new event therefore needs an entry in all
// seven, adding the number of states as a row or 1 as an any-state event.
static_assert(kWheel.size() == 79 && kCalibration.size() == 67 && kActivity.size() == 57 && kRefresh.size() == 34
              && kOutput.size() == 52 && kPolarityHold.size() == 35 && kPrompt.size() == 37);

} // namespace

// The spans view constants with static storage, so they stay valid for the whole run. A value
// outside the enumeration gives an empty span, which `decideTransition` turns into a refusal.
std::span<const TransitionRecord> transitionTable(GateSubState subState)
{
    switch (subState) {
    case GateSubState::Wheel:
        return kWheel;
    case GateSubState::Calibration:
        return kCalibration;
    case GateSubState::Activity:
        return kActivity;
    case GateSubState::Refresh:
        return kRefresh;
    case GateSubState::Output:
        return kOutput;
    case GateSubState::PolarityHold:
        return kPolarityHold;
    case GateSubState::Prompt:
        return kPrompt;
    }
    return {};
}

TransitionDecision decideTransition(GateSubState subState, uint8_t current, GateEvent event)
{
    // The first matching record decides, so an event listed both as a row and as an any-state
    // event would follow its row.
    for (const TransitionRecord& record : transitionTable(subState)) {
        // An any-state record matches whatever `current` holds, even a number beyond the table's
        // states; such a number matches no row record and is refused there.
        if (record.event != event || (record.fromMatters != 0 && record.from != current))
            continue;
        switch (record.kind) {
        case TransitionKind::Stay:
            return {true, current};
        case TransitionKind::Go:
            return {true, record.to};
        case TransitionKind::Refuse:
            return {false, current};
        }
    }
    // Reached when no record matches; the state is handed back unchanged, as for an explicit
    // refusal.
    return {false, current};
}

const char* subStateName(GateSubState subState)
{
    switch (subState) {
    case GateSubState::Wheel:
        return "wheel";
    case GateSubState::Calibration:
        return "calibration";
    case GateSubState::Activity:
        return "device activity";
    case GateSubState::Refresh:
        return "refresh";
    case GateSubState::Output:
        return "output";
    case GateSubState::PolarityHold:
        return "polarity hold";
    case GateSubState::Prompt:
        return "prompt";
    }
    return "";
}

// The same number names a different state in each sub-state, so the value is cast to the
// enumeration of its own sub-state before `stateName` is chosen by type. The value itself is not
// range-checked here.
const char* subStateValueName(GateSubState subState, uint8_t value)
{
    switch (subState) {
    case GateSubState::Wheel:
        return stateName(static_cast<WheelState>(value));
    case GateSubState::Calibration:
        return stateName(static_cast<CalibrationState>(value));
    case GateSubState::Activity:
        return stateName(static_cast<DeviceActivity>(value));
    case GateSubState::Refresh:
        return stateName(static_cast<RefreshState>(value));
    case GateSubState::Output:
        return stateName(static_cast<OutputState>(value));
    case GateSubState::PolarityHold:
        return stateName(static_cast<PolarityHoldState>(value));
    case GateSubState::Prompt:
        return stateName(static_cast<PromptState>(value));
    }
    return "?";
}

} // namespace vantorel::calibration::ui
