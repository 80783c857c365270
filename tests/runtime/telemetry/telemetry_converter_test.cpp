/*
 * Feeds hand-built game telemetry records through the converter and checks the resulting samples,
 * then does the same for the copy made for the user interface. A base record of a car driving
 * straight is changed field by field, so a test shows the effect of a few inputs. The converter
 * remembers values of the last accepted record, such as steering and elapsed time, so the order of
 * calls on one converter matters, and loops over independent converter cases make a fresh one each
 * time. A record refused as implausible changes neither the output sample nor that memory.
 */
#include "runtime/telemetry/telemetry_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr double kPeriodS = 0.0025;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Clears the whole field before copying, so a shorter name leaves nothing of a longer one behind:
// Spa written over Sarthe would otherwise read Spathe. Text as long as the field, or longer, fills
// it without a closing NUL.
void setText(char* field, std::size_t size, const std::string& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// A car at 30 m/s straight ahead on a known circuit, its wheels rolling with the road.
lmu::VehicleTelemetry drivingCar()
{
    lmu::VehicleTelemetry car{};
    setText(car.mVehicleName, sizeof car.mVehicleName, "Oreca 07");
    setText(car.mTrackName, sizeof car.mTrackName, "Sarthe");
    car.mElapsedTime = 100.0;
    // Forward is negative z in the game's axes; the converter flips the sign, so this becomes a
    // forward velocity of +30.
    car.mLocalVel.z = -30.0;
    for (lmu::WheelTelemetry& wheel : car.mWheel) {
        wheel.mLongitudinalGroundVel = -30.0;
        wheel.mTireLoad = 4000.0;
        // The radius counts in centimetres: 90 rad/s times 0.33 m is 29.7 m/s, close to the 30 m/s
        // of the road.
        wheel.mStaticUndeflectedRadius = 33;
        wheel.mRotation = -90.0;
    }
    return car;
}

// The converter comes in by reference because it carries history from call to call, while the
// sample is new each time. The result flag is dropped here, so the tests about refusal call the
// converter directly.
fp::TelemetrySample convert(fp::TelemetryConverter& converter, const lmu::VehicleTelemetry& car,
                            bool layoutUnverified = false)
{
    fp::TelemetrySample sample;
    converter.convert(car, sample, kPeriodS, layoutUnverified);
    return sample;
}

TEST(TelemetryConverter, CarValuesAreTakenAsTheGameGivesThem)
{
    lmu::VehicleTelemetry car = drivingCar();
    // Speed is the length of the whole vector, sqrt(1 + 4 + 4) = 3, vertical part included.
    // Forward and sideways velocity are z and x with their signs flipped, hence 2 and -1.
    car.mLocalVel = {1.0, 2.0, -2.0};
    // The horizontal acceleration leaves out the vertical 7: 3 * 3 + 4 * 4 = 25. Lateral
    // acceleration is x with its sign flipped.
    car.mLocalAccel = {3.0, 7.0, 4.0};
    car.mLocalRot.y = 0.4;
    car.mLocalRotAccel.y = -1.5;
    car.mFilteredBrake = 0.2;
    car.mFilteredThrottle = 0.7;
    car.mUnfilteredSteering = -0.25;
    car.mSteeringShaftTorque = 12.5;
    // Surface 5 sets the bit numbered by the wheel and surface 6 the bit numbered 4 plus the
    // wheel, so wheels 1 and 2 give bits 1 and 6. Surface 2 on wheel 3 sets no bit, and the
    // maximum over the wheels is 6.
    car.mWheel[1].mSurfaceType = 5;
    car.mWheel[2].mSurfaceType = 6;
    car.mWheel[3].mSurfaceType = 2;
    car.mWheel[0].mToe = 0.01;
    car.mWheel[0].mBrakePressure = 0.6;

    fp::TelemetryConverter converter;
    const fp::TelemetrySample s = convert(converter, car);
    EXPECT_DOUBLE_EQ(s.speed, 3.0);
    EXPECT_DOUBLE_EQ(s.horizontalAccelSquared, 25.0);
    EXPECT_DOUBLE_EQ(s.lateralAccel, -3.0);
    EXPECT_DOUBLE_EQ(s.yawRate, 0.4);
    EXPECT_DOUBLE_EQ(s.yawAcceleration, -1.5);
    EXPECT_DOUBLE_EQ(s.forwardVelocity, 2.0);
    EXPECT_DOUBLE_EQ(s.sidewaysVelocity, -1.0);
    EXPECT_TRUE(s.velocityValid);
    EXPECT_DOUBLE_EQ(s.brake, 0.2);
    EXPECT_DOUBLE_EQ(s.throttle, 0.7);
    EXPECT_DOUBLE_EQ(s.steering, -0.25);
    EXPECT_DOUBLE_EQ(s.steeringShaftTorque, 12.5);
    EXPECT_DOUBLE_EQ(s.periodSeconds, kPeriodS);
    EXPECT_EQ(s.maxSurfaceType, 6);
    EXPECT_EQ(s.surfaceFlags, (1 << 1) | (1 << (4 + 2)));
    EXPECT_EQ(s.identityEpoch, 1);
    EXPECT_TRUE(s.elapsedTimeValid);
    EXPECT_DOUBLE_EQ(s.elapsedTime, 100.0);
    EXPECT_DOUBLE_EQ(s.wheels[0].toe, 0.01);
    EXPECT_DOUBLE_EQ(s.wheels[0].brakePressure, 0.6);

    // One component that is not a number is enough to make the velocity invalid, even though z is
    // still finite.
    car.mLocalVel.x = kNan;
    EXPECT_FALSE(convert(converter, car).velocityValid);
}

TEST(TelemetryConverter, WheelsStandingStillAtSpeedAreNotMeasured)
{
    lmu::VehicleTelemetry car = drivingCar();
    car.mLocalVel = {0.0, 0.0, -3.0};
    // Wheel 2 reports almost no ground speed while the car does 3 m/s, and wheel 3 has a lateral
    // value that is NaN. Both count as not measured, while wheel 0 moves with the car and keeps
    // its values.
    car.mWheel[2].mLongitudinalGroundVel = 0.01;
    car.mWheel[2].mLateralGroundVel = 0.02;
    car.mWheel[3].mLateralGroundVel = kNan;
    car.mWheel[0].mLongitudinalGroundVel = -3.0;
    car.mWheel[0].mLateralGroundVel = 0.5;

    fp::TelemetryConverter converter;
    fp::TelemetrySample s = convert(converter, car);
    for (int wheel : {2, 3}) {
        SCOPED_TRACE(wheel);
        EXPECT_EQ(s.wheels[wheel].longitudinalGroundVelocity, 0.0);
        EXPECT_EQ(s.wheels[wheel].lateralGroundVelocity, 0.0);
        // The record still holds a load of 4000 for these wheels, but an unmeasured wheel loses
        // its load along with its velocities. Rolling speed becomes NaN instead of zero, so it
        // cannot be mistaken for a locked wheel.
        EXPECT_EQ(s.wheels[wheel].tireLoad, 0.0);
        EXPECT_TRUE(std::isnan(s.wheels[wheel].rollingSpeed));
    }
    EXPECT_DOUBLE_EQ(s.wheels[0].longitudinalGroundVelocity, 3.0);
    EXPECT_DOUBLE_EQ(s.wheels[0].lateralGroundVelocity, -0.5);

    // Slower than 2 m/s a wheel may well stand still.
    car.mLocalVel.z = -1.5;
    // The record's elapsed time is the same as before, which does not matter here: ground velocity
    // and load come from the current record alone.
    s = convert(converter, car);
    EXPECT_DOUBLE_EQ(s.wheels[2].longitudinalGroundVelocity, -0.01);
    EXPECT_DOUBLE_EQ(s.wheels[2].tireLoad, 4000.0);
}

TEST(TelemetryConverter, TyreLoadFallsBackToTheSuspensionForce)
{
    struct Case
    {
        double tireLoad;
        double suspForce;
        double expected;
    };
    // A load of 1e-7 counts as none, so the suspension force of 2500 takes its place, as it does
    // for a NaN load. A negative or NaN force yields zero. An infinite load does not fall back:
    // the result is 0, not the force of 1.
    const Case cases[] = {
        {4000.0, 100.0, 4000.0}, {0.0, -50.0, 0.0}, {0.0, 3000.0, 3000.0},
        {1e-7, 2500.0, 2500.0},  {kNan, 700.0, 700.0}, {0.0, kNan, 0.0},
        {std::numeric_limits<double>::infinity(), 1.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tireLoad << " / " << c.suspForce);
        lmu::VehicleTelemetry car = drivingCar();
        car.mWheel[1].mTireLoad = c.tireLoad;
        car.mWheel[1].mSuspForce = c.suspForce;
        fp::TelemetryConverter converter;
        EXPECT_EQ(convert(converter, car).wheels[1].tireLoad, c.expected);
    }
}

TEST(TelemetryConverter, RollingSpeedNeedsTheRadiusAndAVerifiedLayout)
{
    lmu::VehicleTelemetry car = drivingCar();
    // Rolling speed is the rotation with its sign flipped times the radius in metres: 100 * 0.33 =
    // 33 m/s.
    car.mWheel[0].mRotation = -100.0;
    // A zero radius means the rolling speed is unknown, so NaN is expected and not a speed of
    // zero.
    car.mWheel[1].mStaticUndeflectedRadius = 0;
    fp::TelemetryConverter converter;
    fp::TelemetrySample s = convert(converter, car);
    EXPECT_DOUBLE_EQ(s.wheels[0].rollingSpeed, 33.0);
    EXPECT_TRUE(std::isnan(s.wheels[1].rollingSpeed));

    // An unverified layout withholds the rolling speed although rotation and radius are unchanged.
    // The ground velocity does not depend on that flag and stays at 30.
    s = convert(converter, car, true);
    EXPECT_TRUE(std::isnan(s.wheels[0].rollingSpeed));
    EXPECT_DOUBLE_EQ(s.wheels[0].longitudinalGroundVelocity, 30.0);
}

TEST(TelemetryConverter, SteeringRateNeedsAdvancingTime)
{
    lmu::VehicleTelemetry car = drivingCar();
    fp::TelemetryConverter converter;
    car.mFilteredSteering = 0.10;
    EXPECT_EQ(convert(converter, car).steeringRate, 0.0); // nothing to compare with yet

    car.mElapsedTime += kPeriodS;
    car.mFilteredSteering = 0.05;
    fp::TelemetrySample s = convert(converter, car);
    // The rate is the size of the change over the period, without a sign: steering falls from 0.10
    // to 0.05, yet the result is +20 per second.
    EXPECT_NEAR(s.steeringRate, 0.05 / kPeriodS, 1e-9);
    EXPECT_FALSE(s.timeNotAdvancing);

    // The same elapsed time again: the game did not step, so nothing changed.
    car.mFilteredSteering = 0.30;
    s = convert(converter, car);
    EXPECT_TRUE(s.timeNotAdvancing);
    EXPECT_EQ(s.steeringRate, 0.0);

    car.mElapsedTime += kPeriodS;
    // The update with stalled time must not replace the stored steering. The comparison is still
    // with 0.05, so 0.25 / 0.0025 = 100; had 0.30 been stored then, the rate would be zero.
    EXPECT_NEAR(convert(converter, car).steeringRate, 0.25 / kPeriodS, 1e-9);

    // A NaN time cannot be compared with the previous one, so it is reported both as invalid and
    // as not advancing, and no rate is formed.
    car.mElapsedTime = kNan;
    s = convert(converter, car);
    EXPECT_TRUE(s.timeNotAdvancing);
    EXPECT_FALSE(s.elapsedTimeValid);
    EXPECT_EQ(s.steeringRate, 0.0);
}

TEST(TelemetryConverter, NewCircuitOrRewindForgetsThePreviousUpdate)
{
    lmu::VehicleTelemetry car = drivingCar();
    car.mLastImpactET = 5.0;
    fp::TelemetryConverter converter;
    convert(converter, car);

    // Time advances and steering moves by 0.2, which on the same circuit would give a rate of 80.
    // The new track name alone must suppress it and raise the epoch.
    car.mElapsedTime += kPeriodS;
    car.mFilteredSteering = 0.2;
    setText(car.mTrackName, sizeof car.mTrackName, "Spa");
    car.mLastImpactET = 6.0;
    car.mLastImpactMagnitude = 900.0;
    fp::TelemetrySample s = convert(converter, car);
    EXPECT_EQ(s.identityEpoch, 2);
    EXPECT_EQ(s.steeringRate, 0.0);
    EXPECT_EQ(s.impactMagnitude, 0.0); // the new car's impact time is its first

    // The update after the change has a previous one again, so 0.2 to 0.3 gives 40 and the epoch
    // stays at 2.
    car.mElapsedTime += kPeriodS;
    car.mFilteredSteering = 0.3;
    s = convert(converter, car);
    EXPECT_EQ(s.identityEpoch, 2);
    EXPECT_NEAR(s.steeringRate, 0.1 / kPeriodS, 1e-9);

    car.mElapsedTime = 1.0; // the session restarted
    car.mFilteredSteering = 0.0;
    // Time falls from just over 100 s to 1 s. That counts as a rewind, not as stalled time, and
    // the steering step from 0.3 to 0 yields no rate. The epoch stays because the circuit is the
    // same.
    s = convert(converter, car);
    EXPECT_EQ(s.elapsedRewinds, 1);
    EXPECT_FALSE(s.timeNotAdvancing);
    EXPECT_EQ(s.steeringRate, 0.0);
    EXPECT_EQ(s.identityEpoch, 2);
}

TEST(TelemetryConverter, ImpactIsReportedOnTheUpdateItsTimeChanges)
{
    lmu::VehicleTelemetry car = drivingCar();
    car.mLastImpactET = 5.0;
    car.mLastImpactMagnitude = 400.0;
    fp::TelemetryConverter converter;
    // The first record only sets the impact time to compare with; its 400 may stem from an impact
    // long past.
    EXPECT_EQ(convert(converter, car).impactMagnitude, 0.0);

    car.mElapsedTime += kPeriodS;
    car.mLastImpactET = 7.0;
    car.mLastImpactMagnitude = 1200.0;
    EXPECT_EQ(convert(converter, car).impactMagnitude, 1200.0);

    car.mElapsedTime += kPeriodS;
    // The record still carries the 1200, but its impact time of 7 is unchanged, so the same impact
    // is not reported twice.
    EXPECT_EQ(convert(converter, car).impactMagnitude, 0.0);

    car.mElapsedTime += kPeriodS;
    car.mLastImpactET = 8.0;
    // The impact time is new, yet a negative magnitude is reported as zero.
    car.mLastImpactMagnitude = -3.0;
    EXPECT_EQ(convert(converter, car).impactMagnitude, 0.0);
}

TEST(TelemetryConverter, AbsSettingFollowsTheCarsRange)
{
    struct Case
    {
        uint8_t abs;
        uint8_t absMax;
        uint8_t absActive;
        bool layoutUnverified;
        uint8_t setting;
        bool active;
    };
    // A value of 0 gives setting 1 and is never active, even when the game's flag is set. Values 2
    // and 4 of 4 both give setting 2. A value above its maximum, such as 3 of 2, or an unverified
    // layout gives 0, and the game's active flag is then still passed on.
    const Case cases[] = {
        {0, 4, 1, false, 1, false}, {2, 4, 1, false, 2, true}, {4, 4, 0, false, 2, false},
        {3, 2, 1, false, 0, true},  {2, 4, 1, true, 0, true},
    };
    for (const Case& c : cases) {
        // The casts make the stream print numbers; uint8_t values would come out as characters.
        SCOPED_TRACE(testing::Message() << int(c.abs) << "/" << int(c.absMax) << " unverified " << c.layoutUnverified);
        lmu::VehicleTelemetry car = drivingCar();
        car.mABS = c.abs;
        car.mABSMax = c.absMax;
        car.mABSActive = c.absActive;
        fp::TelemetryConverter converter;
        const fp::TelemetrySample s = convert(converter, car, c.layoutUnverified);
        EXPECT_EQ(s.absSetting, c.setting);
        EXPECT_EQ(s.absActive, c.active);
    }
}

TEST(TelemetryConverter, RecordsBeyondWhatACarCanDoAreRefusedUntouched)
{
    using Change = void (*)(lmu::VehicleTelemetry&);
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        Change change;
    };
    // Each entry pushes a single field out of range with a finite number. NaN and infinity follow
    // other rules, which the next test covers.
    const Case absurd[] = {
        {"steering", [](lmu::VehicleTelemetry& c) { c.mUnfilteredSteering = 1e4; }},
        {"filtered steering", [](lmu::VehicleTelemetry& c) { c.mFilteredSteering = -1e300; }},
        {"speed", [](lmu::VehicleTelemetry& c) { c.mLocalVel.z = -3.4e38; }},
        {"lateral acceleration", [](lmu::VehicleTelemetry& c) { c.mLocalAccel.x = 1e6; }},
        {"yaw rate", [](lmu::VehicleTelemetry& c) { c.mLocalRot.y = 1e3; }},
        {"yaw acceleration", [](lmu::VehicleTelemetry& c) { c.mLocalRotAccel.y = -1e5; }},
        {"brake", [](lmu::VehicleTelemetry& c) { c.mFilteredBrake = 50.0; }},
        {"throttle", [](lmu::VehicleTelemetry& c) { c.mFilteredThrottle = -50.0; }},
        {"shaft torque", [](lmu::VehicleTelemetry& c) { c.mSteeringShaftTorque = 1e5; }},
        {"elapsed time", [](lmu::VehicleTelemetry& c) { c.mElapsedTime = 1e30; }},
        {"impact time", [](lmu::VehicleTelemetry& c) { c.mLastImpactET = -1e30; }},
        {"impact", [](lmu::VehicleTelemetry& c) { c.mLastImpactMagnitude = 1e20; }},
        {"ground speed", [](lmu::VehicleTelemetry& c) { c.mWheel[2].mLateralGroundVel = 1e4; }},
        {"tyre load", [](lmu::VehicleTelemetry& c) { c.mWheel[1].mTireLoad = 1e9; }},
        {"suspension force", [](lmu::VehicleTelemetry& c) { c.mWheel[3].mSuspForce = -1e9; }},
        {"wheel spin", [](lmu::VehicleTelemetry& c) { c.mWheel[0].mRotation = 1e6; }},
        {"toe", [](lmu::VehicleTelemetry& c) { c.mWheel[0].mToe = 100.0; }},
    };
    for (const Case& c : absurd) {
        SCOPED_TRACE(c.what);
        fp::TelemetryConverter converter;
        lmu::VehicleTelemetry car = drivingCar();
        car.mFilteredSteering = 0.1;
        fp::TelemetrySample sample;
        // This good record is the baseline for the steering check at the end. Without it the later
        // steps prove nothing, so a failure here ends the test.
        ASSERT_TRUE(converter.convert(car, sample, kPeriodS, false));

        lmu::VehicleTelemetry bad = car;
        bad.mElapsedTime += kPeriodS;
        // If this steering were stored, the next rate would be 0.15 / 0.0025 = 60 instead of the
        // expected 20.
        bad.mFilteredSteering = 0.3;
        c.change(bad);
        EXPECT_FALSE(fp::TelemetryConverter::isPlausible(bad));
        fp::TelemetrySample untouched;
        // Speed is a vector length and so is never negative, which makes -7 a sure sign that the
        // sample was not written.
        untouched.speed = -7.0;
        EXPECT_FALSE(converter.convert(bad, untouched, kPeriodS, false));
        EXPECT_EQ(untouched.speed, -7.0);

        // The next good record follows the one before the bad one, as if it had never come.
        car.mElapsedTime += 2 * kPeriodS;
        car.mFilteredSteering = 0.15;
        ASSERT_TRUE(converter.convert(car, sample, kPeriodS, false));
        EXPECT_EQ(sample.elapsedRewinds, 0);
        EXPECT_EQ(sample.identityEpoch, 1);
        // Steering goes from 0.10 to 0.15. The divisor is the period passed in, not the two
        // periods of elapsed time, so the rate is 20. The tolerance is wider than in the other
        // rate checks.
        EXPECT_NEAR(sample.steeringRate, 0.05 / kPeriodS, 1e-6);
    }
}

TEST(TelemetryConverter, HardDrivingAndUnknownValuesAreStillTaken)
{
    // These values are extreme but possible, so the limits in isPlausible must stay wider than
    // every one of them.
    lmu::VehicleTelemetry car = drivingCar();
    car.mLocalVel = {-8.0, 1.0, -110.0}; // 400 km/h, sliding
    car.mLocalAccel = {-60.0, 20.0, 45.0};
    car.mLocalRot.y = 6.0;
    car.mLocalRotAccel.y = -80.0;
    car.mUnfilteredSteering = -1.0;
    car.mFilteredSteering = 1.0;
    car.mFilteredBrake = 1.0;
    car.mSteeringShaftTorque = -60.0;
    car.mLastImpactMagnitude = 25'000.0;
    car.mElapsedTime = 86'400.0;
    car.mWheel[0].mTireLoad = 30'000.0;
    car.mWheel[1].mRotation = -400.0;
    car.mWheel[2].mLateralGroundVel = kNan; // not measured: the wheel's own rule
    car.mWheel[3].mSuspForce = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(fp::TelemetryConverter::isPlausible(car));
    fp::TelemetryConverter converter;
    fp::TelemetrySample sample;
    ASSERT_TRUE(converter.convert(car, sample, kPeriodS, false));
    // The two steering inputs have opposite signs here, which shows that the sample takes the
    // unfiltered one; the filtered one feeds the rate.
    EXPECT_EQ(sample.steering, -1.0);
    EXPECT_EQ(sample.wheels[2].lateralGroundVelocity, 0.0);
}

TEST(UiTelemetry, NamesEndInANulAndTheModelIsCutBeforeABrokenCharacter)
{
    lmu::VehicleTelemetry car = drivingCar();
    // Fills the field to its last byte, so the source has no NUL. The copy must end by itself,
    // after 63 characters.
    std::memset(car.mVehicleName, 'V', sizeof car.mVehicleName);
    car.mDeltaTime = 0.0025;
    car.mLapNumber = 3;
    car.mFilteredSteering = -0.4;

    const fp::ToUiTelemetry ui = fp::makeUiTelemetry(car, 1234);
    EXPECT_TRUE(ui.valid);
    EXPECT_EQ(ui.receiptNs, 1234);
    EXPECT_EQ(std::string(ui.vehicleName), std::string(63, 'V'));
    EXPECT_EQ(std::string(ui.trackName), "Sarthe");
    EXPECT_EQ(ui.lapNumber, 3);
    EXPECT_DOUBLE_EQ(ui.deltaTime, 0.0025);
    EXPECT_DOUBLE_EQ(ui.filteredSteering, -0.4);

    struct Case
    {
        std::string model; // exactly the 30 bytes of the game's field
        std::string shown;
    };
    const std::string ascii29(29, 'a');
    const std::string ascii28(28, 'a');
    // The last character is dropped only if its bytes are a correct beginning that the field's end
    // cut off. Bytes that could never start a valid character stay as they are. A complete
    // character ending on byte 30 is kept, so the copy needs room for 30 bytes and a NUL.
    const Case cases[] = {
        {ascii29 + "\xC3", ascii29},                         // a 2-byte character begun in the last byte
        {ascii28 + "\xE2\x82", ascii28},                     // a 3-byte character (the euro sign) cut short
        {ascii28 + "\xC3\xA9", ascii28 + "\xC3\xA9"},        // complete: kept
        {ascii28 + "\xED\xA0", ascii28 + "\xED\xA0"},        // a surrogate is not UTF-8: left alone
        {ascii28 + "\xE0\x80", ascii28 + "\xE0\x80"},        // overlong: left alone
        {"\xC0" + ascii29, "\xC0" + ascii29},                 // an impossible lead byte: left alone
        {std::string("short\0", 6) + std::string(24, 'x'), "short"}, // ends at its NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The copy below reads as many bytes as the field holds, so a model of another length must
        // stop the test first.
        ASSERT_EQ(c.model.size(), sizeof car.mVehicleModel);
        std::memcpy(car.mVehicleModel, c.model.data(), sizeof car.mVehicleModel);
        EXPECT_EQ(std::string(fp::makeUiTelemetry(car, 1).vehicleModel), c.shown);
    }
}

} // namespace
