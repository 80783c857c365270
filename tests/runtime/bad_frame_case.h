#pragma once

// One bad frame in an otherwise good drive: up to three values of one game update replaced by
// anything at all (huge, tiny, NaN, infinite, plausible but wrong). Whatever they are, the force
// for the wheel must stay finite and within full scale, and be back where the drive without the
// bad frame has it within one smoothing window. The seeded random test and the fuzzer build
// cases in their own way and judge them here.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/game_chain_fixture.h"

namespace gamechain {

// A value of an update that a bad frame may replace.
struct UpdateField
{
    std::string name;
    std::function<void(Update&, double)> set;
};

inline const std::vector<UpdateField>& updateFields()
{
    static const std::vector<UpdateField> fields = [] {
        using V = lmu::VehicleTelemetry;
        auto record = [](const char* name, double V::*member) {
            return UpdateField{name, [member](Update& u, double v) { u.record.*member = v; }};
        };
        auto vector = [](const char* name, lmu::TelemetryVector V::*member, double lmu::TelemetryVector::*axis) {
            return UpdateField{name, [member, axis](Update& u, double v) { (u.record.*member).*axis = v; }};
        };
        std::vector<UpdateField> f = {
            {"force", [](Update& u, double v) { u.force = v; }},
            vector("mLocalVel.x", &V::mLocalVel, &lmu::TelemetryVector::x),
            vector("mLocalVel.y", &V::mLocalVel, &lmu::TelemetryVector::y),
            vector("mLocalVel.z", &V::mLocalVel, &lmu::TelemetryVector::z),
            vector("mLocalAccel.x", &V::mLocalAccel, &lmu::TelemetryVector::x),
            vector("mLocalAccel.z", &V::mLocalAccel, &lmu::TelemetryVector::z),
            vector("mLocalRot.y", &V::mLocalRot, &lmu::TelemetryVector::y),
            vector("mLocalRotAccel.y", &V::mLocalRotAccel, &lmu::TelemetryVector::y),
            record("mUnfilteredSteering", &V::mUnfilteredSteering),
            record("mFilteredSteering", &V::mFilteredSteering),
            record("mFilteredThrottle", &V::mFilteredThrottle),
            record("mFilteredBrake", &V::mFilteredBrake),
            record("mSteeringShaftTorque", &V::mSteeringShaftTorque),
            record("mElapsedTime", &V::mElapsedTime),
            record("mLastImpactET", &V::mLastImpactET),
            record("mLastImpactMagnitude", &V::mLastImpactMagnitude),
        };
        using W = lmu::WheelTelemetry;
        const std::pair<const char*, double W::*> wheelFields[] = {
            {"mLongitudinalGroundVel", &W::mLongitudinalGroundVel},
            {"mLateralGroundVel", &W::mLateralGroundVel},
            {"mTireLoad", &W::mTireLoad},
            {"mSuspForce", &W::mSuspForce},
            {"mRotation", &W::mRotation},
            {"mToe", &W::mToe},
            {"mBrakePressure", &W::mBrakePressure},
        };
        for (int w = 0; w < 4; ++w) {
            for (const auto& [name, member] : wheelFields) {
                f.push_back({"mWheel[" + std::to_string(w) + "]." + name,
                             [w, member](Update& u, double v) { u.record.mWheel[w].*member = v; }});
            }
            // The byte fields take the value's low bits.
            f.push_back({"mWheel[" + std::to_string(w) + "].mSurfaceType", [w](Update& u, double v) {
                             u.record.mWheel[w].mSurfaceType = static_cast<uint8_t>(std::isfinite(v) ? std::fmod(std::fabs(v), 256.0) : 0.0);
                         }});
        }
        return f;
    }();
    return fields;
}

struct Corruption
{
    std::size_t field = 0; // index into updateFields()
    double value = 0.0;
};

struct BadFrameCase
{
    SceneRun run;
    int at = 0; // the bad frame
    std::vector<Corruption> corruptions;

    std::string describe() const
    {
        std::string text = std::to_string(run.rateHz) + " Hz, " + (run.road == Road::Live ? "live" : "recorded")
            + ", scene " + std::to_string(static_cast<int>(run.scene)) + (run.slipCue ? " with cue" : "")
            + ", frame " + std::to_string(at) + ":";
        char value[64];
        for (const Corruption& c : corruptions) {
            std::snprintf(value, sizeof value, "%.17g", c.value);
            text += " " + updateFields()[c.field].name + "=" + value;
        }
        return text;
    }
};

// The forces of each drive without a bad frame, made once.
class References
{
public:
    const std::vector<double>& of(const SceneRun& run)
    {
        const auto key = std::make_tuple(run.rateHz, run.frames, static_cast<int>(run.road),
                                         static_cast<int>(run.scene), run.slipCue);
        auto it = forces_.find(key);
        if (it == forces_.end())
            it = forces_.emplace(key, runScene(run).forces).first;
        return it->second;
    }

private:
    std::map<std::tuple<int, int, int, int, bool>, std::vector<double>> forces_;
};

// Empty when the bad frame did no harm, else what it did.
inline std::string badFrameHarm(const BadFrameCase& c, References& references)
{
    const std::vector<double>& reference = references.of(c.run);
    const std::vector<UpdateField>& fields = updateFields();
    const SceneResult result = runScene(c.run, [&](int frame, Update& update) {
        if (frame == c.at) {
            for (const Corruption& corruption : c.corruptions)
                fields[corruption.field].set(update, corruption.value);
        }
    });
    for (std::size_t i = 0; i < result.forces.size(); ++i) {
        const double f = result.forces[i];
        if (!std::isfinite(f) || std::fabs(f) > 1.0)
            return c.describe() + " gave the force " + std::to_string(f) + " at frame " + std::to_string(i);
    }
    const double away = timeAway(reference, result.forces, c.at, 1.0 / c.run.rateHz);
    if (away > kSmoothingWindowS)
        return c.describe() + " kept the force away for " + std::to_string(away) + " s";
    return {};
}

} // namespace gamechain
