/*
 * Simulates force-feedback wheels behind DirectInput-style interfaces, with results, latency and
 * position set from outside. createDirectInput yields a VirtualDirectInput, which opens
 * VirtualDevice objects, which in turn create VirtualEffect objects. Devices and effects act on a
 * shared WheelRecord, the same one that the VirtualWheelSystem methods change or copy out, and one
 * mutex in Impl guards it all. Tokens decide which device holds a wheel and which effect is its
 * current one. A device needs a data format before it can be acquired, and its effects reach the
 * wheel only while it is acquired exclusively.
 */
#include "platform/virtual_wheel.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <utility>

namespace platform {

namespace {

using WheelId = VirtualWheelSystem::WheelId;

// One wheel's state, shared by the registry, the devices opened on it and their effects, so it
// outlives reset() while one of them still holds it. Once attached, it is read and changed under
// Impl::mutex.
struct WheelRecord
{
    WheelId id = 0;
    VirtualWheelSpec spec;
    bool attached = true;
    int32_t rawX = VirtualWheelSystem::kRawCentre;
    int64_t latencyNs = 0;
    // Scripted results for each kind of call, used up oldest first, one per call.
    std::array<std::deque<HResult>, kVirtualCallCount> queued;
    std::array<uint64_t, kVirtualCallCount> callCounts{};

    // 0 means that no device holds the wheel.
    uint64_t exclusiveOwner = 0; // token of the device holding exclusive access
    bool dataFormatSet = false;
    uint32_t cooperativeFlags = 0;
    NativeWindow cooperativeWindow = nullptr;
    std::optional<uint32_t> autoCenter;

    // Set by createEffect and cleared when that effect is destroyed. A newer effect overwrites it,
    // after which the older one no longer matches and cannot touch the wheel.
    uint64_t effectToken = 0; // the effect the wheel carries
    bool effectDownloaded = false;
    bool effectPlaying = false;
    VirtualEffectCreation effect;
    uint32_t startIterations = 0;
    uint32_t startFlags = 0;
    // The last applied force after clamping; state() reports it only while the effect plays.
    int32_t magnitude = 0;

    std::vector<VirtualEffectWrite> writes; // ring of kWriteHistory
    // Counts writes since attach or clearEffectWrites, not the entries kept; modulo the ring size
    // it gives the next slot.
    uint64_t writeCount = 0;

    // Leaves effectToken and magnitude alone: the effect still exists and can be started again
    // once its device holds the wheel exclusively.
    void dropEffectFromHardware()
    {
        effectDownloaded = false;
        effectPlaying = false;
    }
};

// Counts the call, even one that goes on to fail, and removes its next scripted result. The caller
// holds the mutex and calls this once per interface call. A queued failure is returned ahead of
// the call's own checks, while a queued success waits for finish().
std::optional<HResult> takeQueued(WheelRecord& wheel, VirtualCall call)
{
    const auto index = static_cast<std::size_t>(call);
    ++wheel.callCounts[index];
    auto& queue = wheel.queued[index];
    if (queue.empty())
        return std::nullopt;
    const HResult result = queue.front();
    queue.pop_front();
    return result;
}

// A queued success code replaces the call's own success code; a failure of the call stands.
HResult finish(std::optional<HResult> queued, HResult natural)
{
    // A success queued for Start is thus used up without effect when the wheel is detached and the
    // call ends in kDiErrInputLost.
    if (failed(natural) || !queued)
        return natural;
    return *queued;
}

// Builds an axis identifier from its position in spec.axes and its kind bits. enumObjects hands it
// out and findAxis rebuilds it for comparison, so both must keep using this function.
uint32_t objectType(const VirtualAxis& axis, std::size_t index)
{
    uint32_t bits = axis.absolute ? kObjAbsoluteAxis : kObjRelativeAxis;
    if (axis.forceFeedback)
        bits |= kObjFfActuator;
    return makeObjectType(static_cast<uint32_t>(index), bits);
}

// Compares the whole identifier, so a right index with the wrong kind bits finds nothing. The
// pointer leads into the wheel's own spec.
const VirtualAxis* findAxis(const WheelRecord& wheel, uint32_t type)
{
    for (std::size_t i = 0; i < wheel.spec.axes.size(); ++i) {
        if (objectType(wheel.spec.axes[i], i) == type)
            return &wheel.spec.axes[i];
    }
    return nullptr;
}

} // namespace

// The registry of wheels, plus the mutex that the interface objects also lock. They keep a plain
// reference to it, so it has to outlive them.
struct VirtualWheelSystem::Impl
{
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<WheelRecord>> wheels; // since the last reset, attach order
    std::array<std::deque<HResult>, kVirtualSystemCallCount> systemQueued;
    WheelId nextId = 1;       // never reused, so a stale id cannot reach a new wheel
    // Devices and effects draw from the same sequence, which starts at 1 so that 0 can stand for
    // none.
    uint64_t nextToken = 1;

    // Call with the mutex held, and drop the pointer before releasing it, since reset() may let go
    // of the record. A detached wheel is still found until then.
    WheelRecord* find(WheelId id) const
    {
        for (const auto& wheel : wheels) {
            if (wheel->id == id)
                return wheel.get();
        }
        return nullptr;
    }

    // The counterpart of takeQueued for calls made before a wheel is involved; it keeps no call
    // count.
    std::optional<HResult> takeSystemQueued(VirtualSystemCall call)
    {
        auto& queue = systemQueued[static_cast<std::size_t>(call)];
        if (queue.empty())
            return std::nullopt;
        const HResult result = queue.front();
        queue.pop_front();
        return result;
    }
};

namespace {

// An effect that touches the wheel only while two tokens match: the exclusive owner must be the
// device that created it, and the wheel's current effect must be this one. It stores the device's
// token rather than a pointer, so it may outlive the device; its calls then fail the owner check.
class VirtualEffect final : public DirectInputEffect
{
public:
    VirtualEffect(VirtualWheelSystem::Impl& impl, FakeClock& clock, std::shared_ptr<WheelRecord> wheel,
                  uint64_t deviceToken, uint64_t token)
        : impl_(impl), clock_(clock), wheel_(std::move(wheel)), deviceToken_(deviceToken), token_(token)
    {
    }

    ~VirtualEffect() override
    {
        std::lock_guard lock(impl_.mutex);
        // A newer effect may have taken the wheel over; its state must survive the end of this
        // one.
        if (wheel_->effectToken == token_) {
            wheel_->effectToken = 0;
            wheel_->dropEffectFromHardware();
        }
    }

    // Models a parameter write and logs it whatever the outcome. The first matching case decides
    // the result: a queued failure, a detached wheel, missing force data, lost ownership, then a
    // force beyond the limit, which is accepted but clamped.
    HResult setParameters(const DiEffect& effect, uint32_t paramFlags) override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::SetParameters);
        // The latency passes before the log entry is stamped, so the entry's time marks the end of
        // the write, and failed writes cost time too.
        clock_.advance(w.latencyNs);

        const int32_t magnitude = effect.constantForce != nullptr ? effect.constantForce->magnitude : 0;
        HResult result = kDiOk;
        if (queued && failed(*queued)) {
            result = *queued;
        } else if (!w.attached) {
            result = kDiErrInputLost;
        } else if ((paramFlags & kParamTypeSpecific) != 0 && effect.constantForce == nullptr) {
            result = kDiErrInvalidParam;
        } else if (w.exclusiveOwner != deviceToken_ || w.effectToken != token_) {
            result = kDiDownloadSkipped;
        } else {
            result = finish(queued, std::abs(magnitude) > kMaxMagnitude ? kDiTruncated : kDiOk);
        }

        // kDiDownloadSkipped does not count as a failure although nothing reached the wheel, hence
        // the second test.
        const bool applied = !failed(result) && result != kDiDownloadSkipped;
        if (applied) {
            if ((paramFlags & kParamTypeSpecific) != 0)
                w.magnitude = std::clamp(magnitude, -kMaxMagnitude, kMaxMagnitude);
            // An applied write counts as a download whatever its flags; playing begins only with
            // kParamStart.
            w.effectDownloaded = true;
            if ((paramFlags & kParamStart) != 0)
                w.effectPlaying = true;
        }
        VirtualEffectWrite& slot = w.writes[w.writeCount % VirtualWheelSystem::kWriteHistory];
        // The log keeps the magnitude as requested, not as clamped, or 0 when no force was given.
        slot = VirtualEffectWrite{clock_.nowNs(), result, paramFlags, magnitude, applied};
        ++w.writeCount;
        return result;
    }

    HResult download() override { return hardwareCall(VirtualCall::Download, [](WheelRecord& w) { w.effectDownloaded = true; }); }

    // Includes the download, so download() need not come first.
    HResult start(uint32_t iterations, uint32_t flags) override
    {
        return hardwareCall(VirtualCall::Start, [&](WheelRecord& w) {
            w.effectDownloaded = true;
            w.effectPlaying = true;
            w.startIterations = iterations;
            w.startFlags = flags;
        });
    }

    // The effect stays downloaded with its magnitude, so a later start() plays the same force
    // again.
    HResult stop() override { return hardwareCall(VirtualCall::Stop, [](WheelRecord& w) { w.effectPlaying = false; }); }

private:
    // Calls that need the effect on a wheel held exclusively by this effect's device.
    template <typename Apply>
    HResult hardwareCall(VirtualCall call, Apply&& apply)
    {
        // The lock spans the checks and the change, so ownership cannot move in between.
        // Attachment is checked first because detach() also clears the owner: the caller then sees
        // kDiErrInputLost and not kDiErrNotExclusiveAcquired.
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, call);
        if (queued && failed(*queued))
            return *queued;
        if (!w.attached)
            return kDiErrInputLost;
        if (w.exclusiveOwner != deviceToken_)
            return kDiErrNotExclusiveAcquired;
        if (w.effectToken != token_)
            return kDiErrNotDownloaded;
        apply(w);
        return finish(queued, kDiOk);
    }

    VirtualWheelSystem::Impl& impl_;
    FakeClock& clock_;
    std::shared_ptr<WheelRecord> wheel_;
    uint64_t deviceToken_;
    uint64_t token_;
};

// One opened handle on a wheel. Acquisition, level and data format belong to the handle, so
// several can be open on the same wheel, and exclusiveOwner arbitrates between them. The format
// and the cooperative level cannot change while the handle is acquired.
class VirtualDevice final : public DirectInputDevice8
{
public:
    VirtualDevice(VirtualWheelSystem::Impl& impl, FakeClock& clock, std::shared_ptr<WheelRecord> wheel, uint64_t token)
        : impl_(impl), clock_(clock), wheel_(std::move(wheel)), token_(token)
    {
    }

    // Gives up exclusive access if this device has it, so the wheel does not stay locked to a
    // token that nobody holds any more.
    ~VirtualDevice() override
    {
        std::lock_guard lock(impl_.mutex);
        releaseExclusive(*wheel_);
    }

    HResult setDataFormat(const DiDataFormat& format) override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::SetDataFormat);
        if (queued && failed(*queued))
            return *queued;
        if (acquired_)
            return kDiErrAcquired;
        if (format.dataSize != sizeof(DiJoyState2) || !format.absoluteAxes)
            return kDiErrInvalidParam;
        // The device's own flag is the one acquire() checks; the wheel's copy feeds state().
        dataFormatSet_ = true;
        w.dataFormatSet = true;
        return finish(queued, kDiOk);
    }

    HResult setCooperativeLevel(NativeWindow window, uint32_t flags) override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::SetCooperativeLevel);
        if (queued && failed(*queued))
            return *queued;
        if (acquired_)
            return kDiErrAcquired;
        if (window == nullptr)
            return kDiErrInvalidHandle;
        const bool exclusive = (flags & kCoopExclusive) != 0;
        const bool nonExclusive = (flags & kCoopNonExclusive) != 0;
        const bool foreground = (flags & kCoopForeground) != 0;
        const bool background = (flags & kCoopBackground) != 0;
        // Equality rejects both flags of a pair as well as neither: exactly one of exclusive and
        // non-exclusive, and one of foreground and background, must be given.
        if (exclusive == nonExclusive || foreground == background)
            return kDiErrInvalidParam;
        // Takes effect at the next acquire().
        exclusiveLevel_ = exclusive;
        w.cooperativeFlags = flags;
        w.cooperativeWindow = window;
        return finish(queued, kDiOk);
    }

    HResult setProperty(DiProperty property, uint32_t how, uint32_t, uint32_t value) override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::SetProperty);
        if (queued && failed(*queued))
            return *queued;
        if (property != DiProperty::AutoCenter || how != kPropHowDevice)
            return kDiErrUnsupported;
        if (value != kAutoCenterOff && value != kAutoCenterOn)
            return kDiErrInvalidParam;
        if (!w.attached)
            return kDiErrUnplugged;
        // An optional, so that state() can tell a value that was set from one that never was;
        // getProperty() answers kAutoCenterOn until then.
        w.autoCenter = value;
        return finish(queued, kDiOk);
    }

    // Answers the single-number properties: auto-centre for the whole device, and dead zone,
    // saturation and granularity per axis. The output is written only on success, and a detached
    // wheel still answers.
    HResult getProperty(DiProperty property, uint32_t how, uint32_t object, uint32_t& value) override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::GetProperty);
        if (queued && failed(*queued))
            return *queued;
        std::optional<uint32_t> found;
        if (how == kPropHowDevice) {
            if (property == DiProperty::AutoCenter)
                found = w.autoCenter.value_or(kAutoCenterOn);
        } else if (how == kPropHowById) {
            const VirtualAxis* axis = findAxis(w, object);
            if (axis == nullptr)
                return kDiErrNotFound;
            if (property == DiProperty::DeadZone)
                found = axis->deadZone;
            else if (property == DiProperty::Saturation)
                found = axis->saturation;
            else if (property == DiProperty::Granularity)
                found = axis->granularity;
        }
        // Still empty when property and addressing do not go together, such as DeadZone asked of
        // the whole device.
        if (!found)
            return kDiErrUnsupported;
        value = *found;
        return finish(queued, kDiOk);
    }

    // The range-valued properties, which exist per axis only. It shares the GetProperty queue and
    // count with the overload above, so a result queued for one may be used up by the other.
    HResult getProperty(DiProperty property, uint32_t how, uint32_t object, DiRange& range) override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::GetProperty);
        if (queued && failed(*queued))
            return *queued;
        if (how != kPropHowById)
            return kDiErrUnsupported;
        const VirtualAxis* axis = findAxis(w, object);
        if (axis == nullptr)
            return kDiErrNotFound;
        std::optional<DiRange> found;
        if (property == DiProperty::Range)
            found = axis->range;
        else if (property == DiProperty::LogicalRange)
            found = axis->logicalRange;
        else if (property == DiProperty::PhysicalRange)
            found = axis->physicalRange;
        if (!found)
            return kDiErrUnsupported;
        range = *found;
        return finish(queued, kDiOk);
    }

    // Requires an attached wheel and a format set through this same device. Acquiring twice is
    // harmless and reports kDiNoEffect unless a queued success replaces that.
    HResult acquire() override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::Acquire);
        if (queued && failed(*queued))
            return *queued;
        if (!w.attached)
            return kDiErrUnplugged;
        if (!dataFormatSet_)
            return kDiErrInvalidParam;
        if (acquired_)
            return finish(queued, kDiNoEffect);
        // A non-exclusive device leaves the owner alone: it can be acquired while another device
        // holds the wheel, but its effects stay shut out.
        if (exclusiveLevel_) {
            if (w.exclusiveOwner != 0 && w.exclusiveOwner != token_)
                return kDiErrOtherAppHasPrio;
            w.exclusiveOwner = token_;
        }
        acquired_ = true;
        return finish(queued, kDiOk);
    }

    // Works on a detached wheel too. Losing exclusive access also unloads the effect, so it has to
    // be downloaded or started again after the next acquire().
    HResult unacquire() override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::Unacquire);
        if (queued && failed(*queued))
            return *queued;
        if (!acquired_)
            return finish(queued, kDiNoEffect);
        acquired_ = false;
        releaseExclusive(w);
        return finish(queued, kDiOk);
    }

    // Fetches nothing, since rawX is current as soon as it is set; the result just tells whether
    // getDeviceState() would have input to give.
    HResult poll() override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::Poll);
        if (queued && failed(*queued))
            return *queued;
        return finish(queued, inputStatus(w));
    }

    HResult getDeviceState(DiJoyState2& state) override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::GetDeviceState);
        if (queued && failed(*queued))
            return *queued;
        const HResult status = inputStatus(w);
        if (failed(status))
            return status;
        // The steering axis is the one that moves: y and z rest at the raw centre, whatever axes
        // the spec lists.
        state = DiJoyState2{};
        state.x = w.rawX;
        state.y = VirtualWheelSystem::kRawCentre;
        state.z = VirtualWheelSystem::kRawCentre;
        return finish(queued, kDiOk);
    }

    // Copies the matching axes under the lock, then reports them in spec order until a callback
    // returns false. A queued success is used up but not returned.
    HResult enumObjects(EnumObjectsCallback callback, void* context, uint32_t typeFilter) override
    {
        std::vector<DiDeviceObjectInstance> objects;
        {
            std::lock_guard lock(impl_.mutex);
            WheelRecord& w = *wheel_;
            const auto queued = takeQueued(w, VirtualCall::EnumObjects);
            if (queued && failed(*queued))
                return *queued;
            for (std::size_t i = 0; i < w.spec.axes.size(); ++i) {
                const VirtualAxis& axis = w.spec.axes[i];
                const uint32_t kind = axis.absolute ? kObjAbsoluteAxis : kObjRelativeAxis;
                // A filter with neither axis bit gives no callbacks and still kDiOk.
                if ((typeFilter & kind) == 0)
                    continue;
                DiDeviceObjectInstance object;
                object.offset = axis.offset;
                object.type = objectType(axis, i);
                object.flags = axis.aspect | (axis.polled ? kObjFlagPolled : 0u)
                               | (axis.forceFeedback ? kObjFlagFfActuator : 0u);
                object.name = axis.name;
                object.ffMaxForce = axis.ffMaxForce;
                object.ffForceResolution = axis.ffForceResolution;
                object.usagePage = axis.usagePage;
                object.usage = axis.usage;
                objects.push_back(std::move(object));
            }
        }
        // Called without the lock, so a callback may use the device.
        for (const auto& object : objects) {
            if (!callback(object, context))
                break;
        }
        return kDiOk;
    }

    // Works as enumObjects does, with callbacks made from a copy after the lock is released; the
    // mutex is not recursive, so a callback using the device would otherwise block itself.
    HResult enumEffects(EnumEffectsCallback callback, void* context, uint32_t) override
    {
        std::vector<DiEffectInfo> effects;
        {
            std::lock_guard lock(impl_.mutex);
            WheelRecord& w = *wheel_;
            const auto queued = takeQueued(w, VirtualCall::EnumEffects);
            if (queued && failed(*queued))
                return *queued;
            for (const auto& name : w.spec.effects) {
                DiEffectInfo info;
                // The name must match exactly; effects with other names share the default Guid,
                // and createEffect refuses those.
                info.guid = name == u"Constant Force" ? kGuidConstantForce : Guid{};
                info.name = name;
                effects.push_back(std::move(info));
            }
        }
        for (const auto& effect : effects) {
            if (!callback(effect, context))
                break;
        }
        return kDiOk;
    }

    // Records the creation parameters and makes the new effect the wheel's current one. An earlier
    // effect is displaced, not destroyed, and its calls fail from then on. Acquisition is not
    // needed here, only for the calls that reach the wheel.
    HResult createEffect(const Guid& effectGuid, const DiEffect& effect, std::unique_ptr<DirectInputEffect>& out) override
    {
        std::lock_guard lock(impl_.mutex);
        WheelRecord& w = *wheel_;
        const auto queued = takeQueued(w, VirtualCall::CreateEffect);
        if (queued && failed(*queued))
            return *queued;
        if (!w.attached)
            return kDiErrUnplugged;
        if (effectGuid != kGuidConstantForce)
            return kDiErrUnsupported;
        if (effect.axisCount == 0 || effect.axes == nullptr || effect.direction == nullptr
            || effect.constantForce == nullptr) {
            return kDiErrIncompleteEffect;
        }
        VirtualEffectCreation created;
        created.effectGuid = effectGuid;
        created.flags = effect.flags;
        created.durationUs = effect.durationUs;
        created.samplePeriodUs = effect.samplePeriodUs;
        created.gain = effect.gain;
        created.triggerButton = effect.triggerButton;
        created.triggerRepeatIntervalUs = effect.triggerRepeatIntervalUs;
        // The effect merely points at the caller's arrays, so they are copied; both are read for
        // axisCount entries.
        created.axes.assign(effect.axes, effect.axes + effect.axisCount);
        created.direction.assign(effect.direction, effect.direction + effect.axisCount);
        created.hasEnvelope = effect.envelope != nullptr;
        created.magnitude = effect.constantForce->magnitude;
        created.startDelayUs = effect.startDelayUs;

        const uint64_t token = impl_.nextToken++;
        w.effectToken = token;
        w.effect = std::move(created);
        w.effectDownloaded = false;
        w.effectPlaying = false;
        // The magnitude given at creation is kept in w.effect alone; the wheel's force stays 0
        // until a setParameters() call with kParamTypeSpecific is applied.
        w.magnitude = 0;
        out = std::make_unique<VirtualEffect>(impl_, clock_, wheel_, token_, token);
        return finish(queued, kDiOk);
    }

private:
    // Attachment comes first because detach() does not reach into devices: acquired_ stays true
    // there until unacquire().
    HResult inputStatus(const WheelRecord& w) const
    {
        if (!w.attached)
            return kDiErrInputLost;
        if (!acquired_)
            return kDiErrNotAcquired;
        return kDiOk;
    }

    // Does nothing for a device that is not the owner, so closing a non-exclusive one leaves the
    // holder's effect playing. The caller holds the mutex.
    void releaseExclusive(WheelRecord& w)
    {
        if (w.exclusiveOwner != token_)
            return;
        w.exclusiveOwner = 0;
        w.dropEffectFromHardware();
    }

    VirtualWheelSystem::Impl& impl_;
    FakeClock& clock_;
    std::shared_ptr<WheelRecord> wheel_;
    uint64_t token_;
    bool acquired_ = false;
    bool exclusiveLevel_ = false;
    bool dataFormatSet_ = false;
};

// Keeps no state of its own, so all instances see the same wheels.
class VirtualDirectInput final : public DirectInput8
{
public:
    VirtualDirectInput(VirtualWheelSystem::Impl& impl, FakeClock& clock) : impl_(impl), clock_(clock) {}

    // Lists the attached wheels in attach order. A class other than all or game controllers gives
    // no callbacks and kDiOk. The callbacks run without the lock, so one may call createDevice().
    HResult enumDevices(uint32_t deviceClass, EnumDevicesCallback callback, void* context, uint32_t) override
    {
        std::vector<DiDeviceInstance> devices;
        {
            std::lock_guard lock(impl_.mutex);
            if (auto queued = impl_.takeSystemQueued(VirtualSystemCall::EnumDevices); queued && failed(*queued))
                return *queued;
            if (deviceClass != kDevClassAll && deviceClass != kDevClassGameController)
                return kDiOk;
            for (const auto& wheel : impl_.wheels) {
                if (!wheel->attached)
                    continue;
                DiDeviceInstance device;
                device.instanceGuid = wheel->spec.instanceGuid;
                device.productGuid = wheel->spec.productGuid;
                device.instanceName = wheel->spec.name;
                device.productName = wheel->spec.name;
                devices.push_back(std::move(device));
            }
        }
        for (const auto& device : devices) {
            if (!callback(device, context))
                break;
        }
        return kDiOk;
    }

    // Opens the first attached wheel with this GUID. Detached records are passed over, so a wheel
    // attached again under the same GUID is reached through its new record. Queued results sit on
    // the wheel, so an unknown GUID uses none up.
    HResult createDevice(const Guid& instanceGuid, std::unique_ptr<DirectInputDevice8>& out) override
    {
        std::lock_guard lock(impl_.mutex);
        for (const auto& wheel : impl_.wheels) {
            if (!wheel->attached || wheel->spec.instanceGuid != instanceGuid)
                continue;
            const auto queued = takeQueued(*wheel, VirtualCall::CreateDevice);
            if (queued && failed(*queued))
                return *queued;
            out = std::make_unique<VirtualDevice>(impl_, clock_, wheel, impl_.nextToken++);
            return finish(queued, kDiOk);
        }
        return kDiErrDeviceNotReg;
    }

private:
    VirtualWheelSystem::Impl& impl_;
    FakeClock& clock_;
};

} // namespace

// Each axis starts as a copy of the one before, so a value changed on steering carries over to the
// pedals unless they set it themselves. The order matters too: the position in the list becomes
// part of an axis's identifier.
std::vector<VirtualAxis> defaultWheelAxes()
{
    VirtualAxis steering;
    steering.offset = kOffsetX;
    steering.name = u"Wheel Axis";
    steering.usage = 0x30;
    steering.forceFeedback = true;
    steering.ffMaxForce = 10000;
    steering.ffForceResolution = 1;
    steering.range = DiRange{0, 65535};
    steering.logicalRange = DiRange{0, 65535};
    steering.physicalRange = DiRange{0, 65535};
    steering.deadZone = 0;
    steering.saturation = 10000;
    steering.granularity = 1;

    VirtualAxis throttle = steering;
    throttle.offset = kOffsetY;
    throttle.name = u"Accelerator";
    throttle.usage = 0x31;
    throttle.forceFeedback = false;
    throttle.ffMaxForce = 0;
    throttle.ffForceResolution = 0;

    VirtualAxis brake = throttle;
    brake.offset = kOffsetRz;
    brake.name = u"Brake";
    brake.usage = 0x35;
    return {steering, throttle, brake};
}

VirtualWheelSystem& VirtualWheelSystem::instance()
{
    // Never destroyed: devices may outlive static destruction order.
    static VirtualWheelSystem* system = new VirtualWheelSystem;
    return *system;
}

VirtualWheelSystem::VirtualWheelSystem() : impl_(std::make_unique<Impl>()) {}

// Marks the wheels detached before letting go of them, because open devices share the records and
// must see the loss. Ids and tokens go on counting; the system queues are emptied and the clock
// returns to its start.
void VirtualWheelSystem::reset()
{
    std::lock_guard lock(impl_->mutex);
    for (auto& wheel : impl_->wheels)
        wheel->attached = false;
    impl_->wheels.clear();
    for (auto& queue : impl_->systemQueued)
        queue.clear();
    clock_.set(kClockStartNs);
}

// Sizes the write ring before the wheel is published, since setParameters() indexes it without a
// check.
VirtualWheelSystem::WheelId VirtualWheelSystem::attach(VirtualWheelSpec spec)
{
    auto wheel = std::make_shared<WheelRecord>();
    wheel->spec = std::move(spec);
    wheel->writes.resize(kWriteHistory);
    std::lock_guard lock(impl_->mutex);
    wheel->id = impl_->nextId++;
    impl_->wheels.push_back(wheel);
    return wheel->id;
}

// Unplugs the wheel but keeps it listed, so state() and effectWrites() go on answering for the id
// until reset(). Clearing the owner and the effect here makes the snapshot right at once, before a
// device notices.
void VirtualWheelSystem::detach(WheelId id)
{
    std::lock_guard lock(impl_->mutex);
    if (WheelRecord* wheel = impl_->find(id)) {
        wheel->attached = false;
        wheel->exclusiveOwner = 0;
        wheel->dropEffectFromHardware();
    }
}

void VirtualWheelSystem::setRawPosition(WheelId id, int32_t rawX)
{
    std::lock_guard lock(impl_->mutex);
    if (WheelRecord* wheel = impl_->find(id))
        wheel->rawX = std::clamp(rawX, 0, 65535);
}

// Maps -1 to 0, 0 to 32768 (32767.5 rounded away from zero) and 1 to 65535. NaN and the infinities
// count as centre. It takes no lock, because setRawPosition() does.
void VirtualWheelSystem::setPosition(WheelId id, double position)
{
    const double p = std::isfinite(position) ? std::clamp(position, -1.0, 1.0) : 0.0;
    setRawPosition(id, static_cast<int32_t>(std::lround((p + 1.0) * 0.5 * 65535.0)));
}

void VirtualWheelSystem::setWriteLatencyNs(WheelId id, int64_t latencyNs)
{
    std::lock_guard lock(impl_->mutex);
    // A negative latency becomes 0, so a write cannot turn the clock back.
    if (WheelRecord* wheel = impl_->find(id))
        wheel->latencyNs = std::max<int64_t>(0, latencyNs);
}

// Scripts the next count calls of this kind on the wheel, whichever device makes them, after the
// results already waiting. A count of 0 or less adds nothing, and an unknown id is ignored.
void VirtualWheelSystem::queueResult(WheelId id, VirtualCall call, HResult result, int count)
{
    std::lock_guard lock(impl_->mutex);
    if (WheelRecord* wheel = impl_->find(id)) {
        for (int i = 0; i < count; ++i)
            wheel->queued[static_cast<std::size_t>(call)].push_back(result);
    }
}

void VirtualWheelSystem::queueSystemResult(VirtualSystemCall call, HResult result, int count)
{
    std::lock_guard lock(impl_->mutex);
    for (int i = 0; i < count; ++i)
        impl_->systemQueued[static_cast<std::size_t>(call)].push_back(result);
}

// Copies everything under one lock, so the fields belong to the same moment. An unknown id gives a
// default state.
VirtualWheelState VirtualWheelSystem::state(WheelId id) const
{
    std::lock_guard lock(impl_->mutex);
    VirtualWheelState state;
    const WheelRecord* wheel = impl_->find(id);
    if (wheel == nullptr)
        return state;
    state.attached = wheel->attached;
    state.exclusivelyAcquired = wheel->exclusiveOwner != 0;
    state.dataFormatSet = wheel->dataFormatSet;
    state.cooperativeFlags = wheel->cooperativeFlags;
    state.cooperativeWindow = wheel->cooperativeWindow;
    state.autoCenter = wheel->autoCenter;
    state.effectCreated = wheel->effectToken != 0;
    state.effectDownloaded = wheel->effectDownloaded;
    state.effectPlaying = wheel->effectPlaying;
    state.effect = wheel->effect;
    state.startIterations = wheel->startIterations;
    state.startFlags = wheel->startFlags;
    state.magnitude = wheel->effectPlaying ? wheel->magnitude : 0;
    state.rawX = wheel->rawX;
    state.effectWriteCount = wheel->writeCount;
    state.callCounts = wheel->callCounts;
    return state;
}

// Returns the kept writes, oldest first. With a history of 4 and 10 writes made, i runs from 6 to
// 9 and reads slots 2, 3, 0 and 1.
std::vector<VirtualEffectWrite> VirtualWheelSystem::effectWrites(WheelId id) const
{
    std::lock_guard lock(impl_->mutex);
    std::vector<VirtualEffectWrite> writes;
    const WheelRecord* wheel = impl_->find(id);
    if (wheel == nullptr)
        return writes;
    const uint64_t kept = std::min<uint64_t>(wheel->writeCount, kWriteHistory);
    for (uint64_t i = wheel->writeCount - kept; i < wheel->writeCount; ++i)
        writes.push_back(wheel->writes[i % kWriteHistory]);
    return writes;
}

// Resetting the count is enough: readers go by it, and the old slots are overwritten as new writes
// come in.
void VirtualWheelSystem::clearEffectWrites(WheelId id)
{
    std::lock_guard lock(impl_->mutex);
    if (WheelRecord* wheel = impl_->find(id))
        wheel->writeCount = 0;
}

// A queued failure comes first, then the version, then the interface. The version must match
// exactly, with separate codes for too old and too new, and out is left alone on failure.
HResult VirtualWheelSystem::createDirectInput(uint32_t version, const Guid& interfaceId, std::unique_ptr<DirectInput8>& out)
{
    std::lock_guard lock(impl_->mutex);
    if (auto queued = impl_->takeSystemQueued(VirtualSystemCall::Create); queued && failed(*queued))
        return *queued;
    if (version < kDirectInputVersion)
        return kDiErrOldDirectInputVersion;
    if (version > kDirectInputVersion)
        return kDiErrBetaDirectInputVersion;
    if (interfaceId != kIidDirectInput8W)
        return kDiErrNoInterface;
    out = std::make_unique<VirtualDirectInput>(*impl_, clock_);
    return kDiOk;
}

} // namespace platform
