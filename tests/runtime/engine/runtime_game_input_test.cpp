// The program's whole force road in one process: the stand-in game publishes its telemetry, the
// runtime's own game-input worker reads it, and the game's force reaches the virtual wheel through
// the math processor and the device-driver worker.

#include "runtime_fixture.h"

#include "lmu/native_capture_registry.h"
#include "standin_game.h"
#include "support/game_names.h"

namespace fp::test {
namespace {

class GameInputRuntimeTest : public RuntimeTest
{
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        ASSERT_EQ(game.create(names), 0);
    }

    // A capture session that finds this process as the game.
    std::unique_ptr<lmu::LmuCaptureSession> session() { return standin::inProcessCaptureSession(names, registry); }

    // The runtime (stopped in TearDown) goes before the game and the registry its worker reads.
    standin::StandinNames names = uniqueGameNames();
    standin::StandinGame game;
    lmu::NativeCaptureRegistry registry;
};

TEST_F(GameInputRuntimeTest, TheGamesForceReachesTheWheel)
{
    game.setForceOverride(0.4f);
    startRuntime(makeGameInputWorker(*buffers, session()));
    ASSERT_NE(runtime->inputWakeSignal(), nullptr);
    bindWheel();
    setStages(kForceOnly);
    enableOutput();

    // The game at 400 Hz until its force is on the wheel at full strength.
    waitUntil(
        [&] {
            game.publishUpdate(k400HzNs);
            std::this_thread::sleep_for(std::chrono::nanoseconds(k400HzNs));
            pump();
            return !forceFrames.empty() && forceFrames.back().rawForce != 0.0
                && wheelAt(static_cast<int32_t>(std::lround(forceFrames.back().force * 10000.0)))();
        },
        "the game's force on the wheel");
    ASSERT_FALSE(forceFrames.empty());
    const ForceFrame newest = forceFrames.back();
    EXPECT_EQ(newest.force, newest.rawForce) << "the force-only stages pass the game's force on";
    EXPECT_NEAR(std::abs(newest.rawForce), 0.4, 1e-6);
    EXPECT_NEAR(wheels().state(wheel).magnitude, std::lround(newest.force * 10000.0), 1);
}

} // namespace
} // namespace fp::test
