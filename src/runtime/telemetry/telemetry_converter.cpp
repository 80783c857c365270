/*
 * Converts one game record at a time into a telemetry sample, and separately into the UI's
 * summary. convert() first refuses an implausible record. It then compares the clock, the names,
 * the last impact and the steering with what it kept from earlier updates, and finally copies the
 * remaining values and converts the wheels. The order matters: a changed car or circuit, or a
 * clock that ran backwards, drops the kept impact time and steering before they are compared.
 * Records must therefore arrive in order through one converter. makeUiTelemetry() keeps no state
 * and does no plausibility check.
 */
#include "runtime/telemetry/telemetry_converter.h"

#include "runtime/telemetry/utf8_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace fp {
namespace {

constexpr double kStillSpeed = 2.0;          // m/s: above it a wheel cannot stand still...
constexpr double kStillGroundSpeed = 0.05;   // m/s: ...so ground velocities this small are not measured
constexpr double kMinTireLoad = 1e-6;        // N: below it the game gives no load
// These two surface types get a flag per wheel: the lower one in bits 0 to 3 of surfaceFlags, the
// higher one in bits 4 to 7.
constexpr uint8_t kSurfaceFlaggedLow = 5;    // bit i
constexpr uint8_t kSurfaceFlaggedHigh = 6;   // bit 4 + i

// Plausibility bounds of the values the conversion reads, each far beyond what a car on a track
// does, so that no real reading is ever refused; they exist to keep garbage out of the stages.
constexpr double kMaxPlausibleSpeed = 300.0;          // m/s per component; the fastest cars do ~110
constexpr double kMaxPlausibleAccel = 2000.0;         // m/s², ~200 g: the game's crash spikes fit
constexpr double kMaxPlausibleYawRate = 50.0;         // rad/s; a car spinning on ice does ~10
constexpr double kMaxPlausibleYawAccel = 2000.0;      // rad/s²
constexpr double kMaxPlausibleInput = 2.0;            // steering and pedals; the game's are -1..1 and 0..1
constexpr double kMaxPlausibleShaftTorque = 1000.0;   // N·m; road cars and prototypes stay below ~60
constexpr double kMaxPlausibleWheelForce = 200'000.0; // N per wheel; aero loads stay below ~30,000
constexpr double kMaxPlausibleWheelSpin = 5000.0;     // rad/s; 300 m/s on a 6 cm radius
constexpr double kMaxPlausibleToe = 3.2;              // rad, a half turn
constexpr double kMaxPlausibleBrakePressure = 1e5;    // 0..1 today; kPa in a later layout
constexpr double kMaxPlausibleTime = 1e7;             // s of session time, ~115 days
constexpr double kMaxPlausibleImpact = 1e9;           // impact magnitude; only its threshold matters

// Non-finite values pass: the conversion gives each its own meaning.
bool within(double value, double bound)
{
    return !std::isfinite(value) || std::fabs(value) <= bound;
}

bool within(const lmu::TelemetryVector& v, double bound)
{
    return within(v.x, bound) && within(v.y, bound) && within(v.z, bound);
}

// Both arrays must deduce the same N, so a stored name whose size differs from the game's field
// does not compile. The memcpy calls in convert() rely on that equality.
template <std::size_t N>
bool sameText(const char (&stored)[N], const char (&field)[N])
{
    return lmu::telemetryText(stored) == lmu::telemetryText(field);
}

// Removes a character that the end of a full field cut in half. It walks the sequences from the
// start, and malformed text is left as it is. With 30 bytes and the three-byte lead 0xE2 at index
// 28, the sequence would end at 31, so index 28 becomes the terminator.
void cutIncompleteUtf8Tail(char* text, int size)
{
    // A terminator inside the field means the text fitted, so nothing was cut.
    if (std::memchr(text, '\0', static_cast<std::size_t>(size)) != nullptr)
        return;
    int i = 0;
    while (i < size) {
        const auto lead = static_cast<uint8_t>(text[i]);
        const int length = sequenceLength(lead);
        if (length == 0)
            return;
        // Checks just the bytes inside the field; a sequence that is wrong already, and not merely
        // short, is not cut.
        for (int k = 1; k < length && i + k < size; ++k) {
            const auto byte = static_cast<uint8_t>(text[i + k]);
            if (k == 1 ? !validSecondByte(lead, byte) : !isContinuation(byte))
                return;
        }
        if (i + length > size) {
            text[i] = '\0';
            return;
        }
        i += length;
    }
}

void convertWheel(const lmu::WheelTelemetry& wheel, TelemetryWheelSample& out, double speed, bool layoutUnverified)
{
    const double longitudinal = wheel.mLongitudinalGroundVel;
    const double lateral = wheel.mLateralGroundVel;
    // At 30 m/s, ground velocities of 0.03 and 0.02 give 0.0013, below 0.0025, so the wheel counts
    // as unmeasured. A NaN speed fails the comparison and leaves the decision to the two finite
    // checks.
    const bool valid = std::isfinite(longitudinal) && std::isfinite(lateral)
        && !(speed > kStillSpeed
             && longitudinal * longitudinal + lateral * lateral < kStillGroundSpeed * kStillGroundSpeed);

    // The signs are flipped as for the car's own velocity in convert(), so wheel and car values
    // share one direction. An unmeasured wheel reports 0.
    out.longitudinalGroundVelocity = valid ? -longitudinal : 0.0;
    out.lateralGroundVelocity = valid ? -lateral : 0.0;
    out.toe = wheel.mToe;
    out.brakePressure = wheel.mBrakePressure;

    double load = 0.0;
    if (valid) {
        // A copy, not a reference: the game's records are packed and their doubles may be misaligned.
        const double suspensionForce = wheel.mSuspForce;
        // A NaN tire load fails the comparison and falls back to the suspension force, as a
        // missing load does. An infinite one is chosen here and becomes 0 below.
        load = wheel.mTireLoad > kMinTireLoad ? wheel.mTireLoad : std::max(suspensionForce, 0.0);
        if (!std::isfinite(load))
            load = 0.0;
    }
    out.tireLoad = load;

    // NaN means unknown, which keeps it apart from a locked wheel's real 0. A rotation of -80
    // rad/s on a 33 cm radius gives 26.4 m/s.
    out.rollingSpeed = std::nan("");
    if (valid && !layoutUnverified && wheel.mStaticUndeflectedRadius != 0) {
        // The radius is stored in whole centimetres.
        const double rolling = -wheel.mRotation * static_cast<double>(wheel.mStaticUndeflectedRadius) / 100.0;
        if (std::isfinite(rolling))
            out.rollingSpeed = rolling;
    }
}

} // namespace

// The speed bound holds per component, so a total of about 520 m/s (300 times the square root of
// 3) still passes. A further floating-point field read by the conversion needs a check here too.
bool TelemetryConverter::isPlausible(const lmu::VehicleTelemetry& vehicle)
{
    bool plausible = within(vehicle.mLocalVel, kMaxPlausibleSpeed) && within(vehicle.mLocalAccel, kMaxPlausibleAccel)
        && within(vehicle.mLocalRot.y, kMaxPlausibleYawRate) && within(vehicle.mLocalRotAccel.y, kMaxPlausibleYawAccel)
        && within(vehicle.mFilteredSteering, kMaxPlausibleInput)
        && within(vehicle.mUnfilteredSteering, kMaxPlausibleInput)
        && within(vehicle.mFilteredBrake, kMaxPlausibleInput) && within(vehicle.mFilteredThrottle, kMaxPlausibleInput)
        && within(vehicle.mSteeringShaftTorque, kMaxPlausibleShaftTorque)
        && within(vehicle.mElapsedTime, kMaxPlausibleTime) && within(vehicle.mLastImpactET, kMaxPlausibleTime)
        && within(vehicle.mLastImpactMagnitude, kMaxPlausibleImpact);
    for (const lmu::WheelTelemetry& wheel : vehicle.mWheel) {
        plausible = plausible && within(wheel.mLongitudinalGroundVel, kMaxPlausibleSpeed)
            && within(wheel.mLateralGroundVel, kMaxPlausibleSpeed) && within(wheel.mTireLoad, kMaxPlausibleWheelForce)
            && within(wheel.mSuspForce, kMaxPlausibleWheelForce) && within(wheel.mRotation, kMaxPlausibleWheelSpin)
            && within(wheel.mToe, kMaxPlausibleToe) && within(wheel.mBrakePressure, kMaxPlausibleBrakePressure);
    }
    return plausible;
}

bool TelemetryConverter::convert(const lmu::VehicleTelemetry& vehicle, TelemetrySample& sample, double periodSeconds,
                                 bool layoutUnverified)
{
    // Must stay ahead of every write to the sample or the members, because a refused record has to
    // leave both untouched.
    if (!isPlausible(vehicle))
        return false;
    const lmu::TelemetryVector& velocity = vehicle.mLocalVel;
    sample.speed = std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z);

    // An equal time means the game repeated an update, and a smaller one counts as a rewind. An
    // unknown time leaves the previous one in place, so 10.0, NaN, 10.0 marks the third update as
    // not advancing.
    const double elapsed = vehicle.mElapsedTime;
    const bool elapsedValid = std::isfinite(elapsed);
    // Kept to tell below whether this very update rewound the clock.
    const int32_t rewindsBefore = elapsedRewinds_;
    if (elapsedValid) {
        sample.timeNotAdvancing = haveElapsedTime_ && previousElapsedTime_ == elapsed;
        if (haveElapsedTime_ && elapsed < previousElapsedTime_)
            ++elapsedRewinds_;
        previousElapsedTime_ = elapsed;
        haveElapsedTime_ = true;
    } else {
        sample.timeNotAdvancing = true;
    }

    // Epoch 0 makes the first record a change even if its names equal the zeroed members, so a
    // converted sample carries an epoch of at least 1.
    const bool identityChanged = identityEpoch_ == 0 || !sameText(vehicleName_, vehicle.mVehicleName)
        || !sameText(trackName_, vehicle.mTrackName);
    if (identityChanged) {
        std::memcpy(vehicleName_, vehicle.mVehicleName, sizeof vehicleName_);
        std::memcpy(trackName_, vehicle.mTrackName, sizeof trackName_);
        ++identityEpoch_;
        // A new car or circuit: its first update has nothing to be compared with.
        haveElapsedTime_ = elapsedValid;
        // Overrides the comparison above, which was made against the previous car's clock.
        sample.timeNotAdvancing = !elapsedValid;
        haveImpactTime_ = false;
        haveSteering_ = false;
    } else if (elapsedRewinds_ != rewindsBefore) {
        // After a rewind the kept impact time and steering belong to a later point of the session;
        // the next values become new baselines.
        haveImpactTime_ = false;
        haveSteering_ = false;
    }

    const double impactTime = vehicle.mLastImpactET;
    // An impact shows up as a changed impact time and is reported in that one update. Times 0, 0,
    // 12.5, 12.5 with magnitude 800 give 0, 0, 800, 0. The first finite time after a reset or an
    // unknown one is just the baseline, so an old impact is not reported as new.
    sample.impactMagnitude = 0.0;
    if (!std::isfinite(impactTime)) {
        haveImpactTime_ = false;
    } else if (!haveImpactTime_ || previousImpactTime_ == impactTime) {
        previousImpactTime_ = impactTime;
        haveImpactTime_ = true;
    } else {
        previousImpactTime_ = impactTime;
        const double magnitude = vehicle.mLastImpactMagnitude;
        sample.impactMagnitude = std::isfinite(magnitude) && magnitude > 0.0 ? magnitude : 0.0;
    }

    // A repeated update gives rate 0 and keeps the old steering, so the next advancing update
    // measures the whole change. From 0.10 to 0.14 in 0.01 s the rate is 4 per second. A
    // non-finite steering value gives 0 now and again in the next comparison.
    sample.steeringRate = 0.0;
    if (!sample.timeNotAdvancing) {
        const double steering = vehicle.mFilteredSteering;
        if (haveSteering_ && periodSeconds > 0.0) {
            const double rate = std::abs(steering - previousSteering_) / periodSeconds;
            sample.steeringRate = std::isfinite(rate) ? rate : 0.0;
        }
        previousSteering_ = steering;
        haveSteering_ = true;
    }

    // Wheel 1 on type 5 and wheel 2 on type 6 set bits 1 and 6, giving flags 0x42 and a maximum of
    // 6.
    uint8_t maxSurface = 0;
    uint8_t surfaceFlags = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t surface = vehicle.mWheel[i].mSurfaceType;
        maxSurface = std::max(maxSurface, surface);
        if (surface == kSurfaceFlaggedLow)
            surfaceFlags |= static_cast<uint8_t>(1u << i);
        else if (surface == kSurfaceFlaggedHigh)
            surfaceFlags |= static_cast<uint8_t>(1u << (4 + i));
    }
    sample.maxSurfaceType = maxSurface;
    sample.surfaceFlags = surfaceFlags;

    sample.absActive = vehicle.mABS != 0 && vehicle.mABSActive != 0;
    // 0 stays for unknown, which includes a level above the car's maximum; 1 is a level of zero, 2
    // a level within the range.
    sample.absSetting = 0;
    if (!layoutUnverified) {
        if (vehicle.mABS == 0)
            sample.absSetting = 1;
        else if (vehicle.mABS <= vehicle.mABSMax)
            sample.absSetting = 2;
    }

    const lmu::TelemetryVector& accel = vehicle.mLocalAccel;
    sample.horizontalAccelSquared = accel.x * accel.x + accel.z * accel.z;
    sample.yawRate = vehicle.mLocalRot.y;
    sample.lateralAccel = -accel.x;
    sample.brake = vehicle.mFilteredBrake;
    sample.throttle = vehicle.mFilteredThrottle;
    // The unfiltered input, while steeringRate above comes from the filtered one.
    sample.steering = vehicle.mUnfilteredSteering;
    sample.steeringShaftTorque = vehicle.mSteeringShaftTorque;
    sample.periodSeconds = periodSeconds;
    sample.identityEpoch = identityEpoch_;
    sample.forwardVelocity = -velocity.z;
    sample.sidewaysVelocity = -velocity.x;
    // The vertical component is left out, so speed can be NaN while this is true.
    sample.velocityValid = std::isfinite(velocity.x) && std::isfinite(velocity.z);
    sample.yawAcceleration = vehicle.mLocalRotAccel.y;
    sample.elapsedRewinds = elapsedRewinds_;
    // Copied even when it is not finite; elapsedTimeValid tells whether it can be used.
    sample.elapsedTime = elapsed;
    sample.elapsedTimeValid = elapsedValid;
    // Needs sample.speed, set at the top, to recognise wheels that cannot be standing still.
    for (int i = 0; i < 4; ++i)
        convertWheel(vehicle.mWheel[i], sample.wheels[i], sample.speed, layoutUnverified);
    return true;
}

// With a period of 1 s steeringRate holds the plain steering change, so 0.04 becomes 4 for 0.01 s.
// Calling this twice on one sample would divide twice.
void TelemetryConverter::applyPeriod(TelemetrySample& sample, double periodSeconds)
{
    const double rate = sample.steeringRate / periodSeconds;
    sample.steeringRate = std::isfinite(rate) ? rate : 0.0;
    sample.periodSeconds = periodSeconds;
}

ToUiTelemetry makeUiTelemetry(const lmu::VehicleTelemetry& vehicle, int64_t receiptNs)
{
    ToUiTelemetry ui;
    ui.receiptNs = receiptNs;
    ui.valid = true;
    ui.deltaTime = vehicle.mDeltaTime;
    ui.elapsedTime = vehicle.mElapsedTime;
    ui.lapNumber = vehicle.mLapNumber;
    ui.lapStartTime = vehicle.mLapStartET;
    // The two names have the game's size and give up their last byte to the terminator. The model
    // has one byte more, so all of the game's bytes fit before it.
    static_assert(sizeof ui.vehicleName == sizeof vehicle.mVehicleName);
    static_assert(sizeof ui.trackName == sizeof vehicle.mTrackName);
    static_assert(sizeof ui.vehicleModel == sizeof vehicle.mVehicleModel + 1);
    std::memcpy(ui.vehicleName, vehicle.mVehicleName, sizeof ui.vehicleName);
    ui.vehicleName[sizeof ui.vehicleName - 1] = '\0';
    std::memcpy(ui.trackName, vehicle.mTrackName, sizeof ui.trackName);
    ui.trackName[sizeof ui.trackName - 1] = '\0';
    std::memcpy(ui.vehicleModel, vehicle.mVehicleModel, sizeof vehicle.mVehicleModel);
    ui.vehicleModel[sizeof vehicle.mVehicleModel] = '\0';
    // Must see the game's bytes alone: the added terminator lies outside the size passed, so a
    // full field is still recognised as full.
    cutIncompleteUtf8Tail(ui.vehicleModel, static_cast<int>(sizeof vehicle.mVehicleModel));
    ui.filteredSteering = vehicle.mFilteredSteering;
    ui.filteredThrottle = vehicle.mFilteredThrottle;
    ui.filteredBrake = vehicle.mFilteredBrake;
    return ui;
}

} // namespace fp
