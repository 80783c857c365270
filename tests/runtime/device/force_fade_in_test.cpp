#include "runtime/device/force_fade_in.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1'000'000;

// Writes every gapNs from a fresh fade of lengthNs; returns the 1-based write that first gets
// factor 1.
int writesUntilFull(int64_t lengthNs, int64_t gapNs)
{
    fp::ForceFadeIn fade;
    fade.restart(lengthNs);
    int64_t now = 5'000 * kMs;
    for (int write = 1; write < 10000; ++write, now += gapNs) {
        const fp::ForceFadeIn::Step step = fade.next(now);
        if (write == 1) {
            EXPECT_EQ(step.factor, 0.0) << "the first write after a restart";
        }
        if (step.factor >= 1.0)
            return write;
        fade.commit(step);
    }
    return -1;
}

TEST(ForceFadeIn, ProgressFollowsTheTimeBetweenWritesButAtMost20MsPerWrite)
{
    struct Case
    {
        int64_t lengthNs;
        int64_t gapNs;
        int firstFullWrite;
    };
    const Case cases[] = {
        {fp::ForceFadeIn::kEnableNs, 2'500'000, 201}, // 500 ms of writes at 400 Hz
        {fp::ForceFadeIn::kEnableNs, 50 * kMs, 26},   // sparse frames: 20 ms per write
        {fp::ForceFadeIn::kChangeNs, 10 * kMs, 21},
        {fp::ForceFadeIn::kChangeNs, 20 * kMs, 11},
        {fp::ForceFadeIn::kChangeNs, 21 * kMs, 11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writesUntilFull(c.lengthNs, c.gapNs), c.firstFullWrite) << c.lengthNs << " / " << c.gapNs;
}

TEST(ForceFadeIn, AShortRestartDuringALongerFadeKeepsTheLongerLength)
{
    fp::ForceFadeIn fade;
    fade.restart(fp::ForceFadeIn::kEnableNs);
    fade.commit(fade.next(0));
    fade.commit(fade.next(10 * kMs));
    fade.restart(fp::ForceFadeIn::kChangeNs);
    EXPECT_EQ(fade.lengthNs(), fp::ForceFadeIn::kEnableNs);
    EXPECT_EQ(fade.next(20 * kMs).factor, 0.0) << "starts again from 0, no time carried over";

    // Once that fade is over a short restart takes its own length.
    fp::ForceFadeIn done;
    done.restart(fp::ForceFadeIn::kEnableNs);
    done.finish();
    EXPECT_FALSE(done.running());
    done.restart(fp::ForceFadeIn::kChangeNs);
    EXPECT_EQ(done.lengthNs(), fp::ForceFadeIn::kChangeNs);
}

TEST(ForceFadeIn, AClockThatStandsStillOrGoesBackMakesNoProgress)
{
    fp::ForceFadeIn fade;
    fade.restart(fp::ForceFadeIn::kChangeNs);
    fade.commit(fade.next(100 * kMs));
    fade.commit(fade.next(100 * kMs));
    EXPECT_EQ(fade.next(100 * kMs).factor, 0.0);
    fade.commit(fade.next(90 * kMs));
    // The reference stays at the latest time: only 10 ms count from 90 ms to 110 ms.
    EXPECT_DOUBLE_EQ(fade.next(110 * kMs).factor, 10.0 / 200.0);
}

} // namespace
