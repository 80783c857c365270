#pragma once

// The road of a game update from the reader's snapshot to the force for the wheel, on one
// thread and a fake clock: the input worker's frame path (InputFrameProducer) feeding a force
// pipeline through the math processor's own frame step (MathFrameStep). The game's updates come
// from driving scenes (sceneRecord, sceneForce), so that smoothing, feed-forward, effects, EQ and
// the slip cue all have work to do.

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "lmu/lmu_capture_session.h"
#include "lmu/vehicle_telemetry.h"
#include "runtime/engine/math_processor.h"
#include "runtime/pipeline/force_pipeline.h"
#include "runtime/input/input_frame_producer.h"
#include "runtime/pipeline/kernel_block.h"

namespace gamechain {

inline constexpr int64_t kStartNs = 5'000'000'000;

// What the car does: a fast left-right sweep (feed-forward and slip cue at work), hard braking
// with ABS working, braking into a front-wheel lock-up without ABS, or riding over kerbs.
enum class Scene { Sweep, AbsBraking, LockUp, Kerbs };
inline constexpr Scene kScenes[] = {Scene::Sweep, Scene::AbsBraking, Scene::LockUp, Scene::Kerbs};

// The game's record of the player's car at time t (s) of the scene.
inline lmu::VehicleTelemetry sceneRecord(Scene scene, double t, double periodS)
{
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    lmu::VehicleTelemetry car{};
    car.mID = 7;
    car.mDeltaTime = periodS;
    car.mElapsedTime = 100.0 + t;
    std::strcpy(car.mVehicleName, "Test car #7");
    std::strcpy(car.mTrackName, "Test circuit");
    const double speed = scene == Scene::Sweep ? 55.0 : scene == Scene::Kerbs ? 40.0 : 35.0 - 5.0 * t / 3.0;
    const double steering = (scene == Scene::Sweep ? 0.25 : 0.05) * std::sin(kTwoPi * 1.0 * t);
    const double steeringRate = (scene == Scene::Sweep ? 0.25 : 0.05) * kTwoPi * std::cos(kTwoPi * 1.0 * t);
    const bool braking = scene == Scene::AbsBraking || scene == Scene::LockUp;
    car.mLocalVel.z = -speed;
    car.mLocalVel.x = -0.02 * steering * speed;
    car.mLocalAccel.x = -9.81 * 8.0 * steering;
    car.mLocalAccel.z = braking ? 25.0 : -2.0;
    car.mLocalRot.y = 1.5 * steering;
    car.mLocalRotAccel.y = 1.5 * steeringRate;
    car.mUnfilteredSteering = steering;
    car.mFilteredSteering = steering;
    car.mFilteredThrottle = braking ? 0.0 : 0.8;
    car.mFilteredBrake = braking ? 0.9 : 0.0;
    car.mSteeringShaftTorque = 25.0 * std::sin(kTwoPi * 1.0 * t);
    car.mLastImpactET = 10.0;
    car.mLastImpactMagnitude = 300.0;
    car.mABS = scene == Scene::LockUp ? 0 : 2;
    car.mABSMax = 4;
    car.mABSActive = scene == Scene::AbsBraking ? 1 : 0;
    const bool onKerb = scene == Scene::Kerbs && std::fmod(t, 0.6) < 0.3;
    for (int i = 0; i < 4; ++i) {
        lmu::WheelTelemetry& wheel = car.mWheel[i];
        const bool front = i < 2;
        // The rear lets go more than the front at the ends of the sweep: an oversteer cue.
        const double slipDeg = (front ? 2.0 : 2.0 + 3.0 * std::fabs(steering) / 0.25) * (steering >= 0 ? 1.0 : -1.0);
        wheel.mLongitudinalGroundVel = speed;
        wheel.mLateralGroundVel = speed * std::tan(slipDeg * std::numbers::pi / 180.0);
        wheel.mTireLoad = 4000.0 + (i % 2 == 0 ? 1200.0 : -1200.0) * steering / 0.25 + (front && braking ? 1500.0 : 0.0);
        wheel.mSuspForce = wheel.mTireLoad;
        wheel.mStaticUndeflectedRadius = 33;
        const double rolling = scene == Scene::LockUp && front ? 0.7 * speed : speed;
        wheel.mRotation = -rolling / 0.33;
        wheel.mToe = 0.002;
        wheel.mBrakePressure = braking ? 0.9 : 0.0;
        wheel.mSurfaceType = onKerb && i % 2 == 0 ? 5 : 0;
    }
    return car;
}

// The game's force at time t (s) of the scene: what the steering asks for, with some texture.
inline double sceneForce(Scene scene, double t)
{
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    switch (scene) {
    case Scene::Sweep:
        return 0.6 * std::sin(kTwoPi * 1.0 * t) + 0.03 * std::sin(kTwoPi * 23.0 * t);
    case Scene::Kerbs:
        return 0.3 * std::sin(kTwoPi * 1.0 * t) + 0.15 * std::sin(kTwoPi * 31.0 * t);
    default:
        return 0.25 + 0.08 * std::sin(kTwoPi * 17.0 * t);
    }
}

// One update of the scene, as the capture session hands it over.
struct Update
{
    lmu::VehicleTelemetry record;
    double force = 0.0; // the live path carries it as the game's float
};

class GameChain
{
public:
    explicit GameChain(int rateHz, Scene scene = Scene::Sweep)
        : scene_(scene)
        , periodNs_(1'000'000'000 / rateHz)
        , pipeline_(std::make_unique<fp::ForcePipeline>(400.0, [this] { return nowNs_; }))
    {
        fp::buildKernelBlock(*block_, periodNs_);
        producer_.sources().capture.state = lmu::CaptureState::Connected;
    }

    int64_t periodNs() const { return periodNs_; }
    double periodS() const { return static_cast<double>(periodNs_) / 1e9; }
    double timeS(int frame) const { return static_cast<double>(frame) * periodS(); }
    Update sceneUpdate(int frame) const
    {
        return {sceneRecord(scene_, timeS(frame), periodS()), sceneForce(scene_, timeS(frame))};
    }

    // One live update read now; the forces the pipeline made of what it pushed.
    std::vector<double> live(const Update& update)
    {
        nowNs_ += periodNs_;
        lmu::CaptureResult result;
        result.kind = lmu::CaptureResultKind::Snapshot;
        result.sessionChanged = first_;
        first_ = false;
        lmu::CaptureSnapshot& s = result.snapshot;
        s.forceUpdated = true;
        s.telemetryUpdated = true;
        s.hasTelemetry = true;
        s.force = static_cast<float>(update.force);
        s.forceValid = std::isfinite(s.force);
        s.forceReceiptNs = nowNs_;
        s.telemetryReceiptNs = nowNs_;
        s.gameVersion = 1;
        s.playerTelemetry = update.record;
        producer_.toInputFrame(result, nowNs_);
        return drain();
    }

    // One recorded frame (a force as a double, telemetry converted as the loader would).
    std::vector<double> recorded(const Update& update)
    {
        nowNs_ += periodNs_;
        if (!producer_.periodLocked())
            producer_.adoptTiming({periodNs_, periodNs_, maxFrequencyHz(), true});
        fp::InputFrame frame;
        frame.forceReceiptNs = nowNs_;
        frame.force = update.force;
        frame.hasForce = true;
        if (recordConverter_.convert(update.record, frame.telemetry, periodS(), false)) {
            frame.telemetry.receiptNs = nowNs_;
            frame.hasTelemetry = true;
        }
        producer_.emitFrame(frame, nullptr, nowNs_, first_);
        first_ = false;
        return drain();
    }

    fp::ForcePipeline& pipeline() { return *pipeline_; }
    fp::InputFrameProducer& producer() { return producer_; }

    // The stats the producer published last.
    fp::UiInputStats stats()
    {
        producer_.publishStats(nowNs_);
        return stats_.read();
    }

private:
    double rateHz() const { return 1e9 / static_cast<double>(periodNs_); }
    double maxFrequencyHz() const { return rateHz() * 0.48; }

    // What the math processor does with the frames the producer pushed.
    std::vector<double> drain()
    {
        std::vector<double> forces;
        frames_->popBatch(64, [&](fp::InputFrame& frame) {
            if (const std::optional<fp::ForceStageResult> result = frameStep_.process(frame).force)
                forces.push_back(result->force);
        });
        return forces;
    }

    Scene scene_;
    int64_t periodNs_;
    int64_t nowNs_ = kStartNs;
    bool first_ = true;
    std::unique_ptr<fp::KernelBlock> block_ = std::make_unique<fp::KernelBlock>();
    fp::Doorbell doorbell_;
    std::unique_ptr<fp::InputFrameRing> frames_ = std::make_unique<fp::InputFrameRing>();
    fp::UiTelemetryRing uiTelemetry_;
    fp::UiSnapshot<fp::UiInputStats> stats_;
    std::atomic<uint8_t> workerState_{2};
    fp::InputFrameProducer producer_{doorbell_, *frames_, uiTelemetry_, stats_, workerState_, nullptr};
    fp::TelemetryConverter recordConverter_;
    std::unique_ptr<fp::ForcePipeline> pipeline_;
    fp::MathFrameStep frameStep_{*pipeline_, block_.get(), 1};
};

enum class Road { Live, Recorded };

struct SceneRun
{
    int rateHz = 100;
    int frames = 0;
    Road road = Road::Live;
    Scene scene = Scene::Sweep;
    bool slipCue = false; // under- and oversteer cues switched on (the pipeline starts without)
};

struct SceneResult
{
    std::vector<double> forces; // one per frame
    uint64_t forceRejects = 0;
    uint64_t telemetryRejects = 0;
};

// The force a run of the scene makes, one value per frame; `change` may alter the update of
// any frame first (a spike). A frame that makes no force leaves the wheel where the one before
// put it (0 at first).
inline SceneResult runScene(const SceneRun& run, const std::function<void(int frame, Update&)>& change = {})
{
    GameChain chain(run.rateHz, run.scene);
    if (run.slipCue) {
        fp::UnderOversteerConfig cue;
        cue.slipReferenceDeg = 4.0;
        cue.understeerStrength = 1.0;
        cue.understeerShape = 2.0;
        cue.oversteerStrength = 1.0;
        cue.oversteerShape = 2.0;
        cue.speedRampMps = 15.0;
        chain.pipeline().setUnderOversteerConfig(cue);
    }
    SceneResult result;
    result.forces.reserve(static_cast<std::size_t>(run.frames));
    for (int i = 0; i < run.frames; ++i) {
        Update update = chain.sceneUpdate(i);
        if (change)
            change(i, update);
        const std::vector<double> forces = run.road == Road::Live ? chain.live(update) : chain.recorded(update);
        const double last = result.forces.empty() ? 0.0 : result.forces.back();
        result.forces.push_back(forces.empty() ? last : forces.back());
    }
    const fp::UiInputStats stats = chain.stats();
    result.forceRejects = stats.forceRejects;
    result.telemetryRejects = stats.telemetryRejects;
    return result;
}

// One smoothing window: the longest a bad frame may keep the force away from where it would
// have been. 200 ms is how long the default pipeline takes to settle a full swing of the
// game's own force (-1 to +1) to within 1 % (150 to 170 ms at 100 to 400 Hz), rounded up.
inline constexpr double kSmoothingWindowS = 0.2;
// "Away" means more than 1 % of full scale off.
inline constexpr double kAwayTolerance = 0.01;

// How long (s) the output stays away from the reference from frame `from` on: the time from
// that frame to the end of the last frame that differs. A force of exactly 0 does not count as
// away: the crash hold takes the force off the wheel on purpose, and no force is safe.
inline double timeAway(const std::vector<double>& reference, const std::vector<double>& changed, int from,
                       double periodS)
{
    int last = -1;
    for (std::size_t i = static_cast<std::size_t>(from); i < reference.size() && i < changed.size(); ++i) {
        if (!(std::fabs(changed[i] - reference[i]) <= kAwayTolerance) && changed[i] != 0.0)
            last = static_cast<int>(i);
    }
    return last < 0 ? 0.0 : static_cast<double>(last - from + 1) * periodS;
}

} // namespace gamechain
