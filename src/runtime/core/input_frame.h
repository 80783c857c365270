#pragma once

// What the game-input worker hands to the math processor: one entry of the inputFrames ring.
// Plain values, copied by value through the ring; a frame never points into the worker's state.

#include <cmath>
#include <cstdint>

namespace fp {

// The update timing a frame belongs to. valid says whether the worker has locked a period;
// isValid() is the test that the values can drive the pipeline at all.
struct FrameTiming
{
    int64_t periodNs = 0;          // 10'000'000, 5'000'000 or 2'500'000 at the game's rates
    int64_t telemetryPeriodNs = 0; // period of the telemetry derivatives; the live path uses periodNs
    double maxFrequencyHz = 0.0;   // the EQ's upper frequency at this rate: 48, 96 or 192 Hz
    bool valid = false;            // the period is locked; false before that

    // Both periods positive and the upper frequency finite, positive and below the Nyquist
    // frequency of the force samples.
    bool isValid() const
    {
        return periodNs > 0 && telemetryPeriodNs > 0 && std::isfinite(maxFrequencyHz) && maxFrequencyHz > 0.0
            && maxFrequencyHz < 0.5 / (static_cast<double>(periodNs) / 1e9);
    }

    bool operator==(const FrameTiming&) const = default;
};

// One wheel of a telemetry sample, wheels 0 and 1 the front axle. Ground velocities are the
// game's negated; both are 0 when the wheel is not measured.
struct TelemetryWheelSample
{
    double longitudinalGroundVelocity = 0.0; // m/s
    double lateralGroundVelocity = 0.0;      // m/s
    double toe = 0.0;                        // rad
    double brakePressure = 0.0;
    double tireLoad = 0.0;     // N; the suspension force when the game gives no load, at least 0
    double rollingSpeed = 0.0; // m/s; NaN when the radius or layout is unknown
};

struct TelemetrySample
{
    int64_t receiptNs = 0; // monotonic time the telemetry block was read
    TelemetryWheelSample wheels[4]{};
    double speed = 0.0;                  // m/s, length of the local velocity
    double horizontalAccelSquared = 0.0; // (m/s²)², lateral² + longitudinal²
    double yawRate = 0.0;                // rad/s
    double lateralAccel = 0.0;           // m/s²
    double brake = 0.0;                  // filtered, 0..1
    double throttle = 0.0;               // filtered, 0..1
    double steeringRate = 0.0;           // |change of filtered steering| per second; 0 when not measurable
    double steering = 0.0;               // unfiltered, -1..1
    double steeringShaftTorque = 0.0;    // N·m
    double periodSeconds = 0.0;          // telemetryPeriodNs / 1e9
    uint8_t maxSurfaceType = 0;          // largest surface type of the four wheels
    uint8_t surfaceFlags = 0;            // bit i: wheel i on type 5; bit 4 + i: on type 6
    int32_t identityEpoch = 0;           // counts changes of vehicle or circuit name
    double forwardVelocity = 0.0;        // m/s
    double sidewaysVelocity = 0.0;       // m/s
    bool velocityValid = false;
    double yawAcceleration = 0.0; // rad/s²
    int32_t elapsedRewinds = 0;   // how often the game's elapsed time went back
    bool timeNotAdvancing = false;
    double impactMagnitude = 0.0; // the game's last impact magnitude on the update it changed, else 0
    double elapsedTime = 0.0;     // s, meaningful only when elapsedTimeValid
    bool elapsedTimeValid = false;
    bool absActive = false;
    uint8_t absSetting = 0; // 0 unknown, 1 ABS off, 2 ABS on within its range
};

// A frame with neither telemetry nor force is an epoch frame: it only announces inputEpoch,
// timing and inputEndCount.
struct InputFrame
{
    uint64_t inputEpoch = 0; // a new value starts a new input session
    FrameTiming timing;
    uint64_t inputEndCount = 0; // how often input ended while a period was locked; the source epoch
    TelemetrySample telemetry;  // valid when hasTelemetry
    uint32_t telemetrySourceSequence = 0;
    bool hasTelemetrySourceSequence = false;
    bool telemetryDiscontinuity = false;
    bool hasTelemetry = false;
    int64_t forceReceiptNs = 0; // monotonic time the force value was read
    double force = 0.0;         // the game's force, normalised to full scale 1.0
    uint32_t forceSourceSequence = 0;
    bool hasForceSourceSequence = false;
    bool synthetic = false; // a zero force inserted by the worker (heartbeat), not a game value
    bool forceDiscontinuity = false;
    bool hasForce = false;
};

} // namespace fp
