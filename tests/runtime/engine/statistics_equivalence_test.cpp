// The grip learner computes its medians over sliding windows and its regression from running
// sums. It must learn exactly what the learner that sorted and summed everything on every frame
// learned (reference_grip_learner.h): the same results, within 1e-12, on a long drive,
// on the scenes of the seeded bad-frame test with bad values in them, and on random input with
// resets, glitches and rate changes.

#include "runtime/engine/bad_frame_case.h"
#include "runtime/engine/reference_grip_learner.h"
#include "runtime/pipeline/grip_learner.h"
#include "runtime/pipeline/slip_angles.h"
#include "runtime/telemetry/telemetry_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

namespace {

constexpr double kTolerance = 1e-12;

bool agree(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b || std::fabs(a - b) <= kTolerance * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// The rewritten learner and the reference, fed the same samples.
class LearnerPair
{
public:
    void configure(double periodS)
    {
        rewritten.configure(periodS);
        original.configure(periodS);
    }
    void reset()
    {
        rewritten.reset();
        original.reset();
    }
    void resetShortTerm()
    {
        rewritten.resetShortTerm();
        original.resetShortTerm();
    }

    // Empty when both learners agree after the sample, else the first difference.
    std::string update(const fp::TelemetrySample& sample)
    {
        const fp::SlipAngles angles = fp::computeSlipAngles(sample);
        rewritten.update(sample, angles);
        original.update(sample, angles);
        ++samples;
        const fp::GripResult a = rewritten.result(angles);
        const fp::reference::GripResult b = original.result(angles);
        learned = learned || a.valid;
        detected = detected || rewritten.detectorState() != fp::BalanceDetector::None;
        std::string difference;
        auto check = [&](const char* what, double x, double y) {
            if (difference.empty() && !agree(x, y))
                difference = std::string(what) + ": " + std::to_string(x) + " against " + std::to_string(y);
        };
        check("valid", a.valid, b.valid);
        check("P", a.oversteer, b.oversteer);
        check("R", a.understeer, b.understeer);
        check("detector state", rewritten.detectorState(), original.detectorState());
        check("yaw gain", rewritten.detector().yawGain(), original.detector().yawGain());
        check("front share", rewritten.frontShare(), original.frontShare());
        check("median yaw acceleration", rewritten.medianYawAccel(), original.medianYawAccel());
        const fp::AxleGripLearner* axles[] = {&rewritten.front(), &rewritten.rear()};
        const fp::reference::AxleGripLearner* references[] = {&original.front(), &original.rear()};
        for (int i = 0; i < 2; ++i) {
            check("stiffness", axles[i]->linearStiffness(), references[i]->linearStiffness());
            check("60 % angle", axles[i]->angle60Known() ? axles[i]->angle60Deg() : -1.0,
                  references[i]->angle60Known() ? references[i]->angle60Deg() : -1.0);
            check("25 % angle", axles[i]->angle25Known() ? axles[i]->angle25Deg() : -1.0,
                  references[i]->angle25Known() ? references[i]->angle25Deg() : -1.0);
            check("grip ratio", axles[i]->gripRatio(), references[i]->gripRatio());
        }
        if (!difference.empty())
            difference = "sample " + std::to_string(samples) + ", " + difference;
        return difference;
    }

    fp::GripLearner rewritten;
    fp::reference::GripLearner original;
    int64_t samples = 0;
    bool learned = false;  // the result became valid at some point
    bool detected = false; // the detector read over- or understeer at some point
};

// The game's record of the player's car as the input worker turns it into a telemetry sample.
struct Converter
{
    fp::TelemetryConverter converter;
    int64_t receiptNs = 0;

    bool sample(const lmu::VehicleTelemetry& record, double periodS, fp::TelemetrySample& out)
    {
        receiptNs += static_cast<int64_t>(std::llround(periodS * 1e9));
        out = fp::TelemetrySample{};
        out.receiptNs = receiptNs;
        return converter.convert(record, out, periodS, false);
    }
};

// A car lapping at 25 to 45 m/s: long corners both ways with slip that builds past the grip
// limit (the rear more than the front at times), braking zones, kerbs, and now and then a snap
// of the rear or a push of the front that the yaw response shows.
fp::TelemetrySample lapSample(double t, double periodS)
{
    const double corner = std::sin(t * 0.8);
    const double speed = 35.0 + 10.0 * std::cos(t * 0.3);
    const double slip = 3.0 * corner + 0.3 * std::sin(t * 7.0);
    const double rearSlip = slip * (1.0 + 0.4 * std::max(0.0, std::sin(t * 0.5)));
    const double event = std::fmod(t, 17.0);
    const double snap = event < 0.6 ? 2.0 * event : 0.0;             // oversteer: the yaw runs ahead
    const double push = event > 8.0 && event < 8.6 ? 8.0 - event : 0.0; // understeer: it falls behind
    fp::TelemetrySample s;
    s.periodSeconds = periodS;
    s.speed = speed;
    s.forwardVelocity = speed;
    s.velocityValid = true;
    s.lateralAccel = 14.0 * std::tanh(slip / 2.0);
    s.yawRate = (0.25 + snap + push) * corner;
    s.yawAcceleration = 0.2 * std::cos(t * 0.8) + (snap > 0.0 ? 2.0 : 0.0);
    s.steering = 0.2 * corner;
    s.brake = std::max(0.0, std::sin(t * 0.4)) > 0.8 ? 0.9 : 0.0;
    s.surfaceFlags = static_cast<int>(t / 1.0) % 5 == 0 ? 0x01 : 0;
    for (int w = 0; w < 4; ++w) {
        const double a = (w < 2 ? -slip : -rearSlip) * std::numbers::pi / 180.0;
        s.wheels[w].longitudinalGroundVelocity = speed;
        s.wheels[w].lateralGroundVelocity = speed * std::tan(a);
        s.wheels[w].tireLoad = 3500.0 + 800.0 * (w % 2 == 0 ? corner : -corner);
        s.wheels[w].rollingSpeed = speed * (s.brake > 0.5 && w < 2 ? 0.85 : 1.0);
    }
    return s;
}

// Ten minutes of laps at each of the game's rates.
TEST(StatisticsEquivalenceTest, ALongDrive)
{
    for (const int rateHz : {100, 200, 400}) {
        SCOPED_TRACE(rateHz);
        const double periodS = 1.0 / rateHz;
        LearnerPair pair;
        pair.configure(periodS);
        for (int i = 0; i < 600 * rateHz; ++i) {
            fp::TelemetrySample sample = lapSample(static_cast<double>(i) * periodS, periodS);
            sample.receiptNs = 7'000'000'000 + static_cast<int64_t>(i) * (1'000'000'000 / rateHz);
            const std::string difference = pair.update(sample);
            ASSERT_TRUE(difference.empty()) << difference;
        }
        EXPECT_TRUE(pair.learned) << "the drive never taught the learner both axles and the yaw gain";
        EXPECT_TRUE(pair.detected) << "the detector never read the car's balance";
    }
}

// The scenes of the seeded bad-frame test, each value of a frame now and then replaced by
// something huge, tiny, non-finite or merely wrong; what the converter still takes reaches both.
TEST(StatisticsEquivalenceTest, TheBadFrameScenes)
{
    const std::vector<gamechain::UpdateField>& fields = gamechain::updateFields();
    const double kinds[] = {0.0, -0.0, 1e-300, 5e-324, -1e6, 3.4e38, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 25.0, -3.0};
    std::mt19937_64 random(35);
    for (const int rateHz : {100, 400}) {
        for (const gamechain::Scene scene : gamechain::kScenes) {
            SCOPED_TRACE(testing::Message() << rateHz << " Hz, scene " << static_cast<int>(scene));
            const double periodS = 1.0 / rateHz;
            LearnerPair pair;
            pair.configure(periodS);
            Converter convert;
            for (int i = 0; i < 60 * rateHz; ++i) {
                gamechain::Update update;
                update.record = gamechain::sceneRecord(scene, static_cast<double>(i) * periodS, periodS);
                if (random() % 40 == 0) {
                    for (int k = 0; k < 3; ++k)
                        fields[random() % fields.size()].set(update, kinds[random() % std::size(kinds)]);
                }
                fp::TelemetrySample sample;
                if (!convert.sample(update.record, periodS, sample))
                    continue;
                const std::string difference = pair.update(sample);
                ASSERT_TRUE(difference.empty()) << difference;
            }
        }
    }
}

// The lapping car with random noise on every value, values that now and then are not numbers or
// absurd, time that stalls, skips or goes back, and the analysis's resets and rate changes.
TEST(StatisticsEquivalenceTest, RandomInput)
{
    for (const uint64_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        auto chance = [&](double p) { return unit(random) < p; };
        auto noise = [&](double size) { return (unit(random) - 0.5) * size; };
        const double periods[] = {0.0025, 0.005, 0.01};
        double periodS = periods[seed % 3];
        LearnerPair pair;
        pair.configure(periodS);
        int64_t receiptNs = 3'000'000'000;
        double t = 0.0;
        for (int i = 0; i < 300'000; ++i) {
            t += periodS;
            fp::TelemetrySample s = lapSample(t, periodS);
            s.speed += noise(2.0);
            s.forwardVelocity = s.speed + noise(0.5);
            s.yawRate += noise(0.05);
            s.yawAcceleration += noise(chance(0.01) ? 40.0 : 1.0);
            s.lateralAccel += noise(2.0);
            s.steering += noise(0.02);
            for (fp::TelemetryWheelSample& wheel : s.wheels) {
                wheel.lateralGroundVelocity += noise(0.3);
                wheel.tireLoad += noise(1500.0);
            }
            s.velocityValid = !chance(0.005);
            if (chance(0.002)) {
                double* values[] = {&s.speed, &s.yawAcceleration, &s.lateralAccel, &s.yawRate, &s.steering,
                                    &s.forwardVelocity, &s.wheels[random() % 4].tireLoad,
                                    &s.wheels[random() % 4].lateralGroundVelocity};
                const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(), -1e308, 0.0, 1e-310, 1e12};
                *values[random() % std::size(values)] = bad[random() % std::size(bad)];
            }
            receiptNs += chance(0.0005)  ? -static_cast<int64_t>(periodS * 5e9)
                         : chance(0.005) ? 0
                                         : static_cast<int64_t>(periodS * 1e9 * (chance(0.01) ? 3 : 1));
            s.receiptNs = receiptNs;
            if (chance(0.00005)) {
                periodS = periods[random() % 3];
                pair.configure(periodS);
            } else if (chance(0.00005)) {
                pair.reset();
            } else if (chance(0.001)) {
                pair.resetShortTerm();
            }
            const std::string difference = pair.update(s);
            ASSERT_TRUE(difference.empty()) << difference;
        }
        EXPECT_TRUE(pair.learned);
        EXPECT_TRUE(pair.detected);
    }
}

} // namespace
