// The close negotiation with hooks that answer, ask the user, run event loops, restart or delete
// the coordinator, under a clock the test moves.

#include "updates/update_shutdown_coordinator.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using vantorel::updates::InstallerShutdownHooks;
using vantorel::updates::ShutdownApproval;
using vantorel::updates::UpdateShutdownCoordinator;
using State = UpdateShutdownCoordinator::State;

// Hooks that count their calls; approve answers from a script.
struct Hooks
{
    // Looked up at each call, so a test may replace the script after the coordinator has been
    // built.
    std::function<ShutdownApproval()> approve = [] { return ShutdownApproval::Approved; };
    // Read once, in make(), so it has to be set before that.
    bool withAskUser = true;
    int approveCalls = 0;
    int restoreCalls = 0;
    int quitCalls = 0;
    // The callback that the coordinator handed to askUser. A test plays the user by calling it
    // late, twice or after an abort.
    std::function<void(ShutdownApproval)> pendingAnswer;
    // Runs inside restoreUi, after the call has been counted.
    std::function<void()> onRestore;

    // The hooks capture this object's address, so it must outlive the coordinator and may not
    // move. Assigning a fresh Hooks to it is fine: the address stays, and the counters and scripts
    // start anew.
    InstallerShutdownHooks make()
    {
        InstallerShutdownHooks hooks;
        hooks.approve = [this] {
            // Counted before the script runs, so that a script can tell from approveCalls which
            // call it is in; the first one sees 1.
            ++approveCalls;
            return approve();
        };
        hooks.quit = [this] { ++quitCalls; };
        hooks.restoreUi = [this] {
            ++restoreCalls;
            if (onRestore)
                onRestore();
        };
        if (withAskUser)
            hooks.askUser = [this](std::function<void(ShutdownApproval)> answer) { pendingAnswer = std::move(answer); };
        return hooks;
    }
};

class CoordinatorTest : public ::testing::Test
{
protected:
    // Builds a coordinator on the test's clock and points the three spies at it. A second call
    // replaces the spies, so decision() then speaks of the newer coordinator only.
    std::unique_ptr<UpdateShutdownCoordinator> make(qint64 timeoutMs = 5000)
    {
        auto coordinator =
            std::make_unique<UpdateShutdownCoordinator>(hooks.make(), nullptr, timeoutMs, [this] { return nowMs; });
        completed = std::make_unique<QSignalSpy>(coordinator.get(), &UpdateShutdownCoordinator::completed);
        refused = std::make_unique<QSignalSpy>(coordinator.get(), &UpdateShutdownCoordinator::shutdownRefused);
        awaiting = std::make_unique<QSignalSpy>(coordinator.get(), &UpdateShutdownCoordinator::awaitingConfirmation);
        return coordinator;
    }

    // Runs the steps that the coordinator has queued. Without it neither approve nor quit is
    // called after start or proceedToQuit.
    static void settle() { QCoreApplication::processEvents(); }

    // The latest reported result, or nothing before the first report. An earlier result remains
    // visible while a new request runs, so tests also check the number of reports.
    std::optional<ShutdownApproval> decision() const
    {
        if (completed->isEmpty())
            return std::nullopt;
        return completed->last().at(0).value<ShutdownApproval>();
    }

    Hooks hooks;
    // Moves only when a test moves it, so a slow machine cannot bring on a deadline.
    qint64 nowMs = 1000;
    std::unique_ptr<QSignalSpy> completed;
    std::unique_ptr<QSignalSpy> refused;
    std::unique_ptr<QSignalSpy> awaiting;
};

TEST_F(CoordinatorTest, ApprovalRunsFromTheEventLoopAndTheQuitHookOnceAfterProceeding)
{
    auto coordinator = make();
    EXPECT_FALSE(coordinator->proceedToQuit()) << "nothing approved yet";
    coordinator->start();
    EXPECT_EQ(hooks.approveCalls, 0) << "never inside start";
    coordinator->start(); // already asking: nothing
    settle();
    EXPECT_EQ(hooks.approveCalls, 1);
    EXPECT_EQ(decision(), ShutdownApproval::Approved);
    EXPECT_EQ(coordinator->state(), State::Approved);
    ASSERT_TRUE(coordinator->proceedToQuit());
    EXPECT_EQ(hooks.quitCalls, 0) << "never inside proceedToQuit";
    EXPECT_FALSE(coordinator->proceedToQuit());
    settle();
    EXPECT_EQ(hooks.quitCalls, 1);
    EXPECT_EQ(coordinator->state(), State::Quitting);
    // Too late to withdraw: the state is already Quitting, so the window is not restored.
    coordinator->abort(); // final
    EXPECT_EQ(hooks.restoreCalls, 0);
}

TEST_F(CoordinatorTest, AnswersOtherThanApprovalAreRefusals)
{
    struct Case
    {
        const char* what;
        std::function<ShutdownApproval()> approve;
        bool withAskUser;
    };
    const std::vector<Case> cases = {
        {"refused", [] { return ShutdownApproval::Refused; }, true},
        {"an unknown value", [] { return static_cast<ShutdownApproval>(7); }, true},
        {"needs confirmation without askUser", [] { return ShutdownApproval::NeedsConfirmation; }, false},
        {"no approve hook", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroes the counters for this row. The previous row's coordinator is already gone, so
        // nothing still uses the old scripts.
        hooks = Hooks();
        hooks.withAskUser = c.withAskUser;
        if (c.approve)
            hooks.approve = c.approve;
        auto made = hooks.make();
        // make() always wraps the script in a function, so a missing hook can only be produced by
        // clearing the finished one.
        if (!c.approve)
            made.approve = nullptr;
        // Built here and not through the fixture, because the hooks may have been altered after
        // make().
        UpdateShutdownCoordinator coordinator(made, nullptr, 5000, [this] { return nowMs; });
        QSignalSpy done(&coordinator, &UpdateShutdownCoordinator::completed);
        QSignalSpy refusedSpy(&coordinator, &UpdateShutdownCoordinator::shutdownRefused);
        coordinator.start();
        settle();
        ASSERT_EQ(done.size(), 1);
        EXPECT_EQ(done.at(0).at(0).value<ShutdownApproval>(), ShutdownApproval::Refused);
        EXPECT_EQ(refusedSpy.size(), 1);
        EXPECT_EQ(hooks.restoreCalls, 1);
        EXPECT_EQ(coordinator.state(), State::Idle);

        // A refusal leaves it ready for a new request.
        hooks.approve = [] { return ShutdownApproval::Approved; };
        coordinator.start();
        settle();
        // The row without an approve hook is left out: its coordinator holds its own copy of the
        // hooks, which the new script does not reach.
        if (c.approve) {
            EXPECT_EQ(done.last().at(0).value<ShutdownApproval>(), ShutdownApproval::Approved);
        }
    }
}

TEST_F(CoordinatorTest, TheUserDecidesWithoutADeadlineAndTheProgramIsAskedAgain)
{
    int round = 0;
    hooks.approve = [&] { return ++round == 1 ? ShutdownApproval::NeedsConfirmation : ShutdownApproval::Approved; };
    auto coordinator = make();
    coordinator->start();
    settle();
    EXPECT_EQ(awaiting->size(), 1);
    EXPECT_EQ(coordinator->state(), State::AwaitingConfirmation);
    ASSERT_TRUE(hooks.pendingAnswer);
    // Far beyond the time-out of 5000 ms. The first request began at 1000, so a deadline carried
    // over would lie at 6000 and, with the clock at 3601000, turn the second approval into a
    // refusal.
    nowMs += 3600000; // an hour later
    hooks.pendingAnswer(ShutdownApproval::Approved);
    // Nothing is settled between the answer and this check, so the second approve ran inside the
    // answer call, unlike the first, which was queued.
    EXPECT_EQ(hooks.approveCalls, 2) << "asked again at once";
    EXPECT_EQ(decision(), ShutdownApproval::Approved);
    hooks.pendingAnswer(ShutdownApproval::Approved); // a second answer is ignored
    EXPECT_EQ(completed->size(), 1);
}

TEST_F(CoordinatorTest, AWithdrawnConfirmationIsCancelledAndNoRefusal)
{
    hooks.approve = [] { return ShutdownApproval::NeedsConfirmation; };
    auto coordinator = make();
    coordinator->start();
    settle();
    ASSERT_TRUE(hooks.pendingAnswer);
    hooks.pendingAnswer(ShutdownApproval::Cancelled);
    EXPECT_EQ(decision(), ShutdownApproval::Cancelled);
    // A withdrawal still restores the window and reports completion, but does not emit
    // shutdownRefused.
    EXPECT_TRUE(refused->isEmpty());
    EXPECT_EQ(hooks.restoreCalls, 1);

    coordinator->start();
    settle();
    // This answer, unlike Cancelled, ends as a refusal and emits shutdownRefused; the count of 1
    // comes from this round alone.
    hooks.pendingAnswer(static_cast<ShutdownApproval>(0));
    EXPECT_EQ(decision(), ShutdownApproval::Refused);
    EXPECT_EQ(refused->size(), 1);
}

TEST_F(CoordinatorTest, AbortWithdrawsTheRequestAndLaterAnswersAreIgnored)
{
    hooks.approve = [] { return ShutdownApproval::NeedsConfirmation; };
    auto coordinator = make();
    coordinator->start();
    settle();
    // Keeps this request's callback, so that it can be called after the abort has ended the
    // request.
    const auto answer = hooks.pendingAnswer;
    coordinator->abort();
    EXPECT_EQ(decision(), ShutdownApproval::Cancelled);
    EXPECT_EQ(hooks.restoreCalls, 1);
    // The late approval changes nothing: there is no second report, and approve is not asked
    // again.
    answer(ShutdownApproval::Approved);
    EXPECT_EQ(completed->size(), 1);
    EXPECT_EQ(hooks.approveCalls, 1);

    // After approval an abort restores the window without a report.
    hooks.approve = [] { return ShutdownApproval::Approved; };
    coordinator->start();
    settle();
    ASSERT_EQ(decision(), ShutdownApproval::Approved);
    // The approval was already reported, so the count stays at 2: one Cancelled and one Approved.
    coordinator->abort();
    EXPECT_EQ(hooks.restoreCalls, 2);
    EXPECT_EQ(completed->size(), 2);
    coordinator->abort(); // idle: nothing
    EXPECT_EQ(hooks.restoreCalls, 2);

    // A silent abort reports nothing, and an abort before the queued step leaves approve unasked.
    coordinator->start();
    // The step queued by start has not run yet. When settle reaches it the request is gone, so
    // approve stays at the two calls made by the earlier requests.
    coordinator->abort(true);
    settle();
    EXPECT_EQ(completed->size(), 2);
    EXPECT_EQ(hooks.approveCalls, 2);
}

TEST_F(CoordinatorTest, TheDeadlineRefusesASlowApprovalAndTheLargestTimeOutNeverExpires)
{
    // The clock goes from 1000 to 6000 while approve runs, exactly the 5000 ms allowed. Reaching
    // the deadline already counts as missing it, so the approval becomes a refusal.
    hooks.approve = [&] {
        nowMs += 5000;
        return ShutdownApproval::Approved;
    };
    auto coordinator = make(5000);
    coordinator->start();
    settle();
    EXPECT_EQ(decision(), ShutdownApproval::Refused);
    EXPECT_EQ(refused->size(), 1);
    EXPECT_EQ(hooks.restoreCalls, 1);

    hooks.approve = [&] {
        // The clock jumps to one below the largest qint64, later than any ordinary deadline, and
        // the approval must still count.
        nowMs = std::numeric_limits<qint64>::max() - 1;
        return ShutdownApproval::Approved;
    };
    auto patient = make(UpdateShutdownCoordinator::kNoDeadline);
    patient->start();
    settle();
    EXPECT_EQ(decision(), ShutdownApproval::Approved);
}

TEST_F(CoordinatorTest, HooksMayDeleteTheCoordinator)
{
    // Inside approve.
    std::unique_ptr<UpdateShutdownCoordinator> coordinator;
    // Destroys the coordinator while its own step is still on the stack, so that step may not
    // touch the object once approve returns.
    hooks.approve = [&] {
        coordinator.reset();
        return ShutdownApproval::Approved;
    };
    coordinator = make();
    // Turns null when the object itself is destroyed, whoever deletes it.
    QPointer<UpdateShutdownCoordinator> watched = coordinator.get();
    coordinator->start();
    settle();
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(hooks.approveCalls, 1);

    // Inside restoreUi, after a refusal: no signal follows.
    hooks = Hooks();
    hooks.approve = [] { return ShutdownApproval::Refused; };
    hooks.onRestore = [&] { coordinator.reset(); };
    coordinator = make();
    // The window is restored before either signal goes out, so a coordinator deleted during the
    // restore leaves both uncounted.
    int emitted = 0;
    QObject::connect(coordinator.get(), &UpdateShutdownCoordinator::shutdownRefused, [&] { ++emitted; });
    QObject::connect(coordinator.get(), &UpdateShutdownCoordinator::completed, [&] { ++emitted; });
    coordinator->start();
    settle();
    EXPECT_EQ(coordinator, nullptr);
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(hooks.restoreCalls, 1);
}

// approve restarts the request and runs a local event loop: the restarted step does not nest into
// approve, the stale approval is undone, and the new request is asked afterwards.
TEST_F(CoordinatorTest, AnApproveThatRestartsTheRequestInsideALocalEventLoopIsNotNested)
{
    std::unique_ptr<UpdateShutdownCoordinator> coordinator;
    int depth = 0;
    int deepest = 0;
    hooks.approve = [&] {
        // A step nested into a running approve would raise depth to 2, and deepest would keep that
        // value.
        deepest = std::max(deepest, ++depth);
        // Only the first call restarts. The silent abort ends the running request, start queues a
        // new one, and the event loop then offers that step while this call is still active.
        if (hooks.approveCalls == 1) {
            coordinator->abort(true);
            coordinator->start();
            QCoreApplication::processEvents();
        }
        --depth;
        return ShutdownApproval::Approved;
    };
    coordinator = make();
    coordinator->start();
    settle();
    // The new request's step was put off while approve ran, so it may need a further pass.
    settle();
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(hooks.approveCalls, 2);
    EXPECT_EQ(hooks.restoreCalls, 2) << "the abort, then the stale approval";
    EXPECT_EQ(decision(), ShutdownApproval::Approved);
    // Only the restarted request reports; neither the silent abort nor the stale approval does.
    EXPECT_EQ(completed->size(), 1);
}

} // namespace
