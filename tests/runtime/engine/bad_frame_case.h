#pragma once

// One bad frame in an otherwise good drive: up to three values of one game update replaced by
// anything at all (huge, tiny, NaN, infinite, plausible but wrong). Whatever they are, the force
// for the wheel must stay finite and within full scale, and be back where the drive without the
// bad frame has it within one smoothing window. The seeded random test and the fuzzer build
// cases in their own way and judge them here.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/engine/game_chain_fixture.h"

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
        using W = lmu::WheelTelemetry;
        using T = lmu::TelemetryVector;
        // The game's record is packed: its doubles are written by offset, never through a
        // possibly misaligned reference.
        auto at = [](std::string name, std::size_t offset) {
            return UpdateField{std::move(name), [offset](Update& u, double v) {
                                   std::memcpy(reinterpret_cast<char*>(&u.record) + offset, &v, sizeof v);
                               }};
        };
        std::vector<UpdateField> f = {
            {"force", [](Update& u, double v) { u.force = v; }},
            at("mLocalVel.x", offsetof(V, mLocalVel) + offsetof(T, x)),
            at("mLocalVel.y", offsetof(V, mLocalVel) + offsetof(T, y)),
            at("mLocalVel.z", offsetof(V, mLocalVel) + offsetof(T, z)),
            at("mLocalAccel.x", offsetof(V, mLocalAccel) + offsetof(T, x)),
            at("mLocalAccel.z", offsetof(V, mLocalAccel) + offsetof(T, z)),
            at("mLocalRot.y", offsetof(V, mLocalRot) + offsetof(T, y)),
            at("mLocalRotAccel.y", offsetof(V, mLocalRotAccel) + offsetof(T, y)),
            at("mUnfilteredSteering", offsetof(V, mUnfilteredSteering)),
            at("mFilteredSteering", offsetof(V, mFilteredSteering)),
            at("mFilteredThrottle", offsetof(V, mFilteredThrottle)),
            at("mFilteredBrake", offsetof(V, mFilteredBrake)),
            at("mSteeringShaftTorque", offsetof(V, mSteeringShaftTorque)),
            at("mElapsedTime", offsetof(V, mElapsedTime)),
            at("mLastImpactET", offsetof(V, mLastImpactET)),
            at("mLastImpactMagnitude", offsetof(V, mLastImpactMagnitude)),
        };
        const std::pair<const char*, std::size_t> wheelFields[] = {
            {"mLongitudinalGroundVel", offsetof(W, mLongitudinalGroundVel)},
            {"mLateralGroundVel", offsetof(W, mLateralGroundVel)},
            {"mTireLoad", offsetof(W, mTireLoad)},
            {"mSuspForce", offsetof(W, mSuspForce)},
            {"mRotation", offsetof(W, mRotation)},
            {"mToe", offsetof(W, mToe)},
            {"mBrakePressure", offsetof(W, mBrakePressure)},
        };
        for (int w = 0; w < 4; ++w) {
            const std::string wheel = "mWheel[" + std::to_string(w) + "].";
            const std::size_t base = offsetof(V, mWheel) + static_cast<std::size_t>(w) * sizeof(W);
            for (const auto& wheelField : wheelFields)
                f.push_back(at(wheel + wheelField.first, base + wheelField.second));
            // The byte fields take the value's low bits.
            f.push_back({wheel + "mSurfaceType", [w](Update& u, double v) {
                             u.record.mWheel[w].mSurfaceType =
                                 static_cast<uint8_t>(std::isfinite(v) ? std::fmod(std::fabs(v), 256.0) : 0.0);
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
