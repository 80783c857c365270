#include "runtime/pipeline/balance_detector.h"

#include <gtest/gtest.h>

using fp::BalanceDetector;

namespace {

constexpr double kYawGain = 0.2;
constexpr double kSteering = 0.1;
constexpr double kSpeed = 30.0;

// A detector at 100 Hz that has learned the yaw gain 0.2 from a second of steady cornering.
class BalanceDetectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        detector.configure(*fp::rateWindowsFor(0.01));
        for (int i = 0; i < 100; ++i)
            add(0.0, 5.0);
        detector.refresh();
    }

    void add(double residual, double lateralAccel)
    {
        BalanceDetector::Sample s;
        s.timeS = 0.01 * static_cast<double>(n++);
        s.yawRate = (kYawGain * kSteering * kSpeed + residual) * (lateralAccel < 0.0 ? -1.0 : 1.0);
        s.forwardSpeed = kSpeed;
        s.steering = kSteering * (lateralAccel < 0.0 ? -1.0 : 1.0);
        s.lateralAccel = lateralAccel;
        s.steady = true;
        s.axlesValid = true;
        s.fast = true;
        detector.addSample(s);
    }

    // Frames of a residual yaw rate and a lateral acceleration changing at the given rates (per
    // second) until the state reads `expected`; -1 when it never does within limit frames.
    int framesUntil(double residualSlope, double accelSlope, BalanceDetector::Reading expected, double side = 1.0,
                    int limit = 150)
    {
        for (int i = 1; i <= limit; ++i) {
            residual += residualSlope * 0.01;
            accel += accelSlope * 0.01;
            add(residual, side * accel);
            if (detector.state() == expected)
                return i;
        }
        return -1;
    }

    BalanceDetector detector;
    int64_t n = 0;
    double residual = 0.0;
    double accel = 5.0;
};

TEST_F(BalanceDetectorTest, GrowingResidualReadsOversteerAndLapses)
{
    ASSERT_TRUE(detector.gainKnown());
    EXPECT_NEAR(detector.yawGain(), kYawGain, 1e-12);
    // The regression needs 200 ms of points, then the reading must repeat for 30 ms.
    EXPECT_EQ(framesUntil(1.0, 0.0, BalanceDetector::Oversteer), 20 + 2);
    // Once the residual holds, the state lapses 100 ms (10 frames) after the last confirming
    // reading, which comes while the regression span still holds part of the rise.
    const int lapse = framesUntil(0.0, 0.0, BalanceDetector::None);
    EXPECT_GT(lapse, 10);
    EXPECT_LE(lapse, 20 + 11);
}

TEST_F(BalanceDetectorTest, Readings)
{
    struct Case
    {
        double residualSlope;
        double accelSlope;
        double side;
        BalanceDetector::Reading expected;
    };
    const Case cases[] = {
        {-1.0, 0.0, 1.0, BalanceDetector::Understeer},
        {-1.0, 0.0, -1.0, BalanceDetector::Understeer},
        {1.0, 0.0, -1.0, BalanceDetector::Oversteer},
        {1.0, -1.0, 1.0, BalanceDetector::None},  // the car runs wide: not oversteer
        {0.2, 0.0, 1.0, BalanceDetector::None},   // below the threshold
    };
    for (const Case& c : cases) {
        SetUp();
        residual = 0.0;
        accel = 5.0;
        const int frames = framesUntil(c.residualSlope, c.accelSlope, c.expected == BalanceDetector::None
                                           ? BalanceDetector::Oversteer : c.expected, c.side, 60);
        EXPECT_EQ(frames, c.expected == BalanceDetector::None ? -1 : 22) << c.residualSlope << " " << c.side;
    }
}

} // namespace
