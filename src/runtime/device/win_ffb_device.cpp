/*
 * Drives one force-feedback wheel through DirectInput: it looks the wheel up by instance GUID in
 * the last enumerated list, takes it exclusively and keeps one constant-force effect whose
 * magnitude is changed by each force write. setForce() passes through writeMagnitude(), which
 * records the result and hands a failure to the handlers; these reacquire the wheel or rebuild
 * everything in recover(). When no wheel is bound, setForce() also drives the timed reconnect.
 * Binding, release and reacquisition must keep bound_, lastMagnitude_, restartNeeded_ and
 * generation_ in step, because the skip test, the effect restart and the test pulse rely on them.
 */
#include "runtime/device/win_ffb_device.h"

#include "app/core/logger.h"
#include "platform/text_conversion.h"
#include "runtime/device/direct_input_error.h"
#include "runtime/device/wheel_capability_log.h"

#include <algorithm>
#include <cmath>

namespace fp {

using namespace platform;

namespace {

std::string guidText(const Guid& guid)
{
    return utf16ToUtf8(stringFromClsid(guid));
}

// A zero GUID becomes an empty string, so a list entry without a product GUID does not show a row
// of zeros.
std::string productGuidText(const Guid& guid)
{
    return guid.isZero() ? std::string() : guidText(guid);
}

std::string errorText(HResult code)
{
    return directInputErrorText(code);
}

double clampedOrZero(double value)
{
    // The finite test has to come first, since std::clamp would let a NaN through and it would
    // reach the integer conversion in writeMagnitude().
    return std::isfinite(value) ? std::clamp(value, -1.0, 1.0) : 0.0;
}

FfbErrorClass errorClassOf(HResult code)
{
    // DirectInput defines this as a success code, so it must be tested before failed(); otherwise
    // a force that never reached the wheel would count as Success.
    if (code == kDiDownloadSkipped)
        return FfbErrorClass::NotDownloaded;
    if (!failed(code))
        return FfbErrorClass::Success;
    if (code == kDiErrInputLost || code == kDiErrNotAcquired)
        return FfbErrorClass::InputLost;
    if (code == kDiErrInvalidHandle || code == kDiErrDeviceNotReg)
        return FfbErrorClass::DeviceGone;
    if (code == kDiErrNotExclusiveAcquired || code == kDiErrOtherAppHasPrio)
        return FfbErrorClass::ExclusiveLost;
    return FfbErrorClass::OtherFailure;
}

// Force feedback needs exclusive access, and background mode keeps the wheel acquired while
// another window has the focus.
constexpr uint32_t kExclusiveBackground = kCoopExclusive | kCoopBackground;

} // namespace

WinFFBDevice::WinFFBDevice(platform::Clock& clock) : clock_(clock), records_(std::make_unique<FfbWriteRecordRing>()) {}

WinFFBDevice::~WinFFBDevice()
{
    shutdown();
}

// ---- Set-up, enumeration and choice of the device ----

void WinFFBDevice::initialize(NativeWindow window)
{
    cooperativeWindow_ = window;
    if (failed(createDirectInput()))
        logCritical("Initialize of FFB device failed");
    enumerateDevices();
    publishDeviceList();
}

void WinFFBDevice::setCooperativeWindow(NativeWindow window)
{
    if (window == cooperativeWindow_)
        return;
    cooperativeWindow_ = window;
    // Without a bound wheel it is enough to store the window; the next setupDevice() uses it.
    if (!bound_)
        return;
    logInfo("The FFB cooperative window changed; rebinding the wheel.");
    // Forgetting the last magnitude makes the next setForce() write even if the force has not
    // changed.
    lastMagnitude_.reset();
    if (reclaimExclusive())
        logInfo("The wheel is bound to the new cooperative window.");
}

void WinFFBDevice::shutdown()
{
    // Cleared before the release, so the state published there is Idle and a later setForce() does
    // not reconnect the wheel.
    wantedGuid_ = Guid{};
    setupFailed_ = false;
    releaseDevice();
    directInput_.reset();
    publishState();
}

DeviceSelectResult WinFFBDevice::setWantedDevice(std::string_view text, bool forceRebind)
{
    // wanted stays zero for empty, malformed or NUL-containing text. A zero GUID matches no
    // device, so such a call also releases the wheel that is bound now.
    Guid wanted;
    if (!text.empty() && text.find('\0') == std::string_view::npos) {
        std::u16string wide;
        wide.reserve(text.size());
        // Going through unsigned char keeps bytes above 0x7F from being sign-extended into other
        // characters. GUID text is plain ASCII, so widening byte by byte is enough.
        for (char c : text)
            wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        const auto parsed = iidFromString(wide);
        if (!parsed || parsed->isZero())
            logWarning("Ignoring invalid FFB device GUID '{}'.", text);
        else
            wanted = *parsed;
    }

    const Guid previous = wantedGuid_;
    wantedGuid_ = wanted;
    // lastWantedIdentity_ survives an empty selection: choosing A, then none, then A again counts
    // as one change and keeps the diagnostics, while going from A to B clears them.
    if (!wanted.isZero() && wanted != lastWantedIdentity_) {
        lastWantedIdentity_ = wanted;
        ++identityChanges_;
        resetDiagnostics();
    }

    const int index = findWantedDevice();
    if (!forceRebind && bound_ && index >= 0 && wanted == previous) {
        selectedIndex_ = index;
        setupFailed_ = false;
        return DeviceSelectResult::Unchanged;
    }

    // Must precede releaseDevice(), which publishes the state: an old setup failure would
    // otherwise show up as Error for the new choice.
    setupFailed_ = false;
    releaseDevice();
    // wantedGuid_ stays stored, so handleNotReady() can still bind the wheel once it is plugged
    // in.
    if (index < 0)
        return DeviceSelectResult::NotBound;

    logInfo("Stored wanted FFB device identity: index={} name='{}' guid='{}'.", index, devices_[index].productName,
            guidText(wantedGuid_));
    if (failed(setupDevice(index))) {
        setupFailed_ = true;
        publishState();
        return DeviceSelectResult::NotBound;
    }
    return DeviceSelectResult::Bound;
}

bool WinFFBDevice::setInvert(bool invert)
{
    const double factor = invert ? -1.0 : 1.0;
    // No write is needed here. lastMagnitude_ already includes the sign, so after a flip an
    // unchanged input of 0.5 is compared as -0.5 against 0.5 and differs by 1.0.
    const bool changed = factor != signFactor_;
    signFactor_ = factor;
    logInfo("new invert ffb value: {}", signFactor_);
    return changed;
}

void WinFFBDevice::setDeviceListCallback(DeviceListCallback callback)
{
    deviceListCallback_ = std::move(callback);
}

FfbDeviceState WinFFBDevice::status() const
{
    // Recovery outranks bound_, so the Ready state of a wheel set up inside recover() is not
    // published until the rebuild has ended. A wanted but unbound wheel counts as Recovering
    // unless its setup failed.
    if (recovering_)
        return FfbDeviceState::Recovering;
    if (bound_)
        return FfbDeviceState::Ready;
    if (!wantedGuid_.isZero())
        return setupFailed_ ? FfbDeviceState::Error : FfbDeviceState::Recovering;
    return FfbDeviceState::Idle;
}

void WinFFBDevice::refreshDeviceList()
{
    if (!directInput_)
        createDirectInput();
    const HResult result = enumerateDevices();
    // The list is published after a failure too: its entries are the old ones, but it is now
    // marked incomplete.
    if (failed(result))
        logWarning("Refresh: EnumDevices failed: {}; keeping the previous list.", errorText(result));
    publishDeviceList();
}

platform::HResult WinFFBDevice::createDirectInput()
{
    if (directInput_)
        return kDiOk;
    const HResult result = directInput8Create(nullptr, kDirectInputVersion, kIidDirectInput8W, directInput_);
    if (failed(result)) {
        directInput_.reset();
        logCritical("Failed to initialize DirectInput!!! There seems be some critical problem with setup ...");
    }
    return result;
}

bool WinFFBDevice::collectDevice(const DiDeviceInstance& device, void* context)
{
    auto* self = static_cast<WinFFBDevice*>(context);
    // Overflow is set when one more device arrives than fits, so a list that is exactly full still
    // counts as complete. Returning false ends the enumeration.
    if (self->scratchCount_ >= kMaxEnumeratedDevices) {
        self->scratchOverflow_ = true;
        return false;
    }
    self->scratch_[self->scratchCount_++] =
        DeviceEntry{device.instanceGuid, utf16ToUtf8(device.productName), device.productGuid};
    return true;
}

platform::HResult WinFFBDevice::enumerateDevices()
{
    if (!directInput_) {
        incomplete_ = true;
        return kDiErrGeneric;
    }
    // Results go to scratch_ first, and devices_ is replaced only after the enumeration succeeded,
    // so a failure leaves the previous list and selection usable.
    scratchCount_ = 0;
    scratchOverflow_ = false;
    const HResult result = directInput_->enumDevices(kDevClassGameController, &WinFFBDevice::collectDevice, this,
                                                     kEnumAttachedOnly | kEnumForceFeedback);
    if (scratchOverflow_)
        logWarning("FFB device enumeration stopped after {} entries (limit {}).", scratchCount_, kMaxEnumeratedDevices);
    if (failed(result)) {
        incomplete_ = true;
        return result;
    }

    // Copied before assign() overwrites devices_; the old index means nothing in the new list, so
    // the entry is found again by its instance GUID.
    std::optional<DeviceEntry> boundEntry;
    if (bound_ && selectedIndex_ >= 0 && selectedIndex_ < static_cast<int>(devices_.size()))
        boundEntry = devices_[selectedIndex_];
    devices_.assign(scratch_.begin(), scratch_.begin() + scratchCount_);
    incomplete_ = scratchOverflow_;
    selectedIndex_ = -1;
    if (boundEntry) {
        // The bound wheel stays listed and selected even when this enumeration missed it.
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const DeviceEntry& e) { return e.instanceGuid == boundEntry->instanceGuid; });
        if (it == devices_.end()) {
            devices_.push_back(*boundEntry);
            incomplete_ = true;
            it = devices_.end() - 1;
        }
        selectedIndex_ = static_cast<int32_t>(it - devices_.begin());
    }
    return result;
}

void WinFFBDevice::publishDeviceList()
{
    if (!deviceListCallback_)
        return;
    FfbDeviceList list;
    list.devices.reserve(devices_.size());
    for (const auto& entry : devices_)
        list.devices.push_back(FfbDeviceInfo{entry.productName, guidText(entry.instanceGuid), productGuidText(entry.productGuid)});
    list.incomplete = incomplete_;
    deviceListCallback_(std::move(list));
}

int WinFFBDevice::findWantedDevice() const
{
    if (wantedGuid_.isZero())
        return -1;
    // The index returned holds until the next enumeration, which may reorder devices_.
    int found = -1;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].instanceGuid != wantedGuid_)
            continue;
        if (found >= 0)
            return -1; // two devices claim the GUID: neither is trusted
        found = static_cast<int>(i);
    }
    return found;
}

platform::DiEffect WinFFBDevice::effectParameters()
{
    // The structure points at members of this object, so constantForce_ and effectDirection_ must
    // hold their new values before it is passed to the driver. The duration is infinite, so the
    // force lasts until the next update or a stop.
    DiEffect effect;
    effect.flags = kEffectFlagCartesian | kEffectFlagObjectOffsets;
    effect.durationUs = kInfinite;
    effect.samplePeriodUs = 0;
    effect.gain = 10000;
    effect.triggerButton = kNoTrigger;
    effect.triggerRepeatIntervalUs = 0;
    effect.axisCount = 1;
    effect.axes = &effectAxis_;
    effect.direction = &effectDirection_;
    effect.envelope = nullptr;
    effect.constantForce = &constantForce_;
    effect.startDelayUs = 0;
    return effect;
}

platform::HResult WinFFBDevice::setupDevice(int index)
{
    if (!directInput_)
        return kDiErrGeneric;
    if (index < 0 || index >= static_cast<int>(devices_.size()))
        return kDiErrInvalidParam;
    const DeviceEntry entry = devices_[index];
    const std::string productGuid = guidText(entry.productGuid);

    HResult result = directInput_->createDevice(entry.instanceGuid, device_);
    if (failed(result)) {
        device_.reset();
        logCritical("Failed to create DirectInput device");
        return result;
    }
    // The order matters to DirectInput: data format and cooperative level are set before
    // acquire(), and the effect is created on the acquired wheel. From here on a failure leaves
    // through failSetup(), which undoes the steps already taken.
    result = device_->setDataFormat(kDataFormatJoystick2);
    if (failed(result))
        return failSetup(result, "SetDataFormat on FFB device failed.");
    logWheelAxes(*device_, entry.productName, productGuid);
    result = device_->setCooperativeLevel(cooperativeWindow_, kExclusiveBackground);
    if (failed(result))
        return failSetup(result, "SetCooperativeLevel on FFB device failed.");
    turnOffAutoCenter();
    result = device_->acquire();
    if (failed(result))
        return failSetup(result, "Failed to acquire FFBdevice");
    logWheelEffects(*device_, entry.productName, productGuid);

    // The effect starts with magnitude 0, so binding a wheel does not move it.
    constantForce_.magnitude = 0;
    effectDirection_ = 1;
    result = device_->createEffect(kGuidConstantForce, effectParameters(), effect_);
    if (failed(result))
        return failSetup(result, "Cannot create initial force");
    result = effect_->download();
    if (failed(result))
        return failSetup(result, "Failed to download constant effect after creation");
    result = effect_->start(kInfinite, kStartSolo);
    if (failed(result))
        return failSetup(result, "Cannot start initial force effect.");

    // State changes to bound only after the effect has started. The new generation ends a running
    // test pulse, and restartNeeded_ makes the first force write carry the start flag as well.
    ++generation_;
    lastMagnitude_ = 0.0;
    selectedIndex_ = index;
    bound_ = true;
    reclaimAttempts_ = 0;
    restartNeeded_ = true;
    setupFailed_ = false;
    publishState();
    return kDiOk;
}

platform::HResult WinFFBDevice::failSetup(HResult code, const char* text)
{
    logCritical("{}", text);
    releaseDevice();
    return code;
}

void WinFFBDevice::releaseDevice()
{
    // The generation changes even when nothing was bound, which tells runTest() that the wheel it
    // started on is no longer the current one.
    ++generation_;
    restartNeeded_ = true;
    // The effect belongs to the device, so it is stopped and dropped while the device still exists
    // and is acquired.
    if (effect_) {
        effect_->stop();
        effect_.reset();
    }
    if (device_) {
        device_->unacquire();
        device_.reset();
    }
    selectedIndex_ = -1;
    bound_ = false;
    lastMagnitude_.reset();
    publishState();
}

void WinFFBDevice::turnOffAutoCenter()
{
    // The callers do this before acquire(). A wheel that refuses the setting is still used, so the
    // failure is just logged.
    const HResult result = device_->setProperty(DiProperty::AutoCenter, kPropHowDevice, 0, kAutoCenterOff);
    if (failed(result))
        logWarning("Could not turn off the wheel's auto-center spring: {}", errorText(result));
}

// ---- Force output ----

ForceWriteResult WinFFBDevice::setForce(double, double force)
{
    // A force of 1.7 on an inverted wheel becomes 1.0 and then -1.0; NaN becomes 0.
    const double f = clampedOrZero(clampedOrZero(force) * signFactor_);
    // Even if the reconnect succeeds, this force is dropped; the next call writes to the new
    // wheel.
    if (!deviceReady()) {
        handleNotReady();
        return ForceWriteResult::NotWritten;
    }
    // The comparison is with the last value written, not the last one requested, so slow changes
    // add up. With a threshold of 0.01 and 0.5 written, 0.504 and 0.508 are skipped and 0.512 is
    // written.
    if (lastMagnitude_ && std::abs(f - *lastMagnitude_) < changeThreshold_)
        return ForceWriteResult::Skipped;
    if (writeMagnitude(f)) {
        lastMagnitude_ = f;
        return ForceWriteResult::Written;
    }
    // writeMagnitude() may have rebound the wheel and left 0.0 here, so this reset comes after it
    // and forces the next call to write.
    lastMagnitude_.reset();
    return ForceWriteResult::NotWritten;
}

void WinFFBDevice::zeroForce()
{
    // The check keeps a request for zero from starting a reconnect through setForce().
    if (deviceReady())
        setForce(0.0, 0.0);
}

bool WinFFBDevice::rewriteZero()
{
    // With no wheel ready there is nothing to zero, which counts as success. Unlike zeroForce(),
    // the write below bypasses the change threshold, so a small remaining force is cleared too.
    if (!deviceReady())
        return true;
    if (writeMagnitude(0.0)) {
        lastMagnitude_ = 0.0;
        return true;
    }
    lastMagnitude_.reset();
    return false;
}

bool WinFFBDevice::stopEffect()
{
    if (!effect_)
        return true;
    if (failed(effect_->stop()))
        return false;
    lastMagnitude_.reset();
    return true;
}

bool WinFFBDevice::writeMagnitude(double magnitude)
{
    if (!deviceReady())
        return false;
    // The sign of the magnitude carries the direction of the force, while effectDirection_ stays
    // at 1. Rounding treats left and right alike.
    constantForce_.magnitude = static_cast<int32_t>(std::lround(magnitude * kMaxMagnitude));
    effectDirection_ = 1;
    DiEffect effect = effectParameters();
    effect.triggerButton = 0; // not applied: only the type-specific parameters go to the driver
    // The start flag is sent until one write succeeds and then left out, so normal updates change
    // the running effect without starting it over.
    const uint32_t flags = kParamTypeSpecific | (restartNeeded_ ? kParamStart : 0u);

    const int64_t startNs = clock_.nowNs();
    const HResult result = effect_->setParameters(effect, flags);
    const int64_t endNs = clock_.nowNs();
    // Recorded before the failure is handled, so the failed write comes ahead of the state records
    // that recovery produces.
    recordWrite(result, std::max<int64_t>(0, (endNs - startNs) / 1000), magnitude, endNs);

    if (result == kDiDownloadSkipped) {
        // Updated but not downloaded: the wheel is not ours exclusively any more.
        handleExclusiveLost(kDiErrNotExclusiveAcquired);
        return false;
    }
    if (!failed(result)) {
        reclaimAttempts_ = 0;
        restartNeeded_ = false;
        return true;
    }
    handleFailure(result, "effect magnitude update");
    return false;
}

void WinFFBDevice::recordWrite(HResult code, int64_t us, double magnitude, int64_t nowNs)
{
    lastResultCode_ = code;
    // Failed and skipped writes stay out of the median latency, but they can still mark a stall
    // below, since a slow failure holds up the caller just as long.
    const bool succeeded = !failed(code) && code != kDiDownloadSkipped;
    if (succeeded)
        latency_.add(us);
    if (statsOn_) {
        ++stats_.writes;
        if (succeeded)
            ++stats_.successfulWrites;
    }
    stalled_ = us > kStallUs;
    if (stalled_)
        lastStallNs_ = nowNs;
    pushRecord(code, magnitude, false, nowNs);
    if (stalled_)
        logWarning("DX stall ({} µs) observed: {}", us, errorText(code));
}

void WinFFBDevice::pushRecord(HResult code, double magnitude, bool stateOnly, int64_t nowNs)
{
    FfbWriteRecord record;
    record.sequence = ++recordSequence_;
    record.resultCode = code;
    record.magnitude = magnitude;
    record.medianWriteUs = latency_.medianUs();
    record.stalled = stalled_ ? 1 : 0;
    record.bound = bound_ ? 1 : 0;
    record.consecutiveFailures = consecutiveFailures_;
    record.lastStallNs = lastStallNs_;
    record.state = static_cast<int32_t>(status());
    record.errorClass = static_cast<uint8_t>(errorClassOf(code));
    record.identityChanges = identityChanges_;
    record.timeNs = nowNs;
    record.stateOnly = stateOnly ? 1 : 0;
    // If the ring takes no record, lastPublishedState_ keeps its old value and the next
    // publishState() tries again. The sequence number has moved on already, so a reader can notice
    // the gap.
    if (records_->tryPush(record))
        lastPublishedState_ = record.state;
}

void WinFFBDevice::publishState()
{
    // State records repeat the last result code and magnitude and are marked stateOnly, so they
    // are not mistaken for a new write.
    if (static_cast<int32_t>(status()) != lastPublishedState_)
        pushRecord(lastResultCode_, lastMagnitude_.value_or(0.0), true, clock_.nowNs());
}

void WinFFBDevice::resetDiagnostics()
{
    consecutiveFailures_ = 0;
    lastStallNs_ = 0;
    stalled_ = false;
    latency_.clear();
    lastResultCode_ = 0;
}

void WinFFBDevice::startStats()
{
    stats_ = FfbDeviceStats{};
    statsOn_ = true;
}

FfbDeviceStats WinFFBDevice::takeStats()
{
    // Taking the numbers ends the collection; without a startStats() before it, the result is all
    // zeros.
    const FfbDeviceStats taken = statsOn_ ? stats_ : FfbDeviceStats{};
    statsOn_ = false;
    return taken;
}

// ---- Wheel position and test pulse ----

std::optional<double> WinFFBDevice::readWheelPosition()
{
    if (!device_)
        return std::nullopt;
    HResult result = device_->poll();
    if (failed(result)) {
        handleReadFailure(result, "Poll wheel position");
        return std::nullopt;
    }
    DiJoyState2 state;
    result = device_->getDeviceState(state);
    if (failed(result)) {
        handleReadFailure(result, "GetDeviceState wheel position");
        return std::nullopt;
    }
    // A good reading arms the no-position warning again. In the formula below, x = 0 gives -1,
    // 65535 gives 1 and 32768 gives about 0.000015, as no whole number hits the centre.
    positionPendingWarned_ = false;
    // The axis range is never set, so the driver's default 0..65535 applies.
    return std::clamp(2.0 * (state.x - 32767.5) / 65535.0, -1.0, 1.0);
}

// Blocks the caller until the time is up, a flag is set or the wheel is rebound, and then asks for
// zero force. Either flag may be null, which counts as not set.
void WinFFBDevice::runTest(double amplitude, int32_t waveform, int64_t seconds, const std::atomic<uint8_t>* stop,
                           const std::atomic<uint8_t>* abort)
{
    const auto flagSet = [](const std::atomic<uint8_t>* flag) {
        return flag != nullptr && flag->load(std::memory_order_acquire) != 0;
    };
    if (!std::isfinite(amplitude) || amplitude < 0.0 || amplitude > 1.0 || seconds < 1 || seconds > 30) {
        if (deviceReady())
            setForce(0.0, 0.0);
        return;
    }
    // A release or reacquisition during the pulse changes generation_, and the loop then ends
    // instead of carrying on with the freshly bound wheel.
    const uint64_t startGeneration = generation_;
    const int64_t deadlineNs = clock_.nowNs() + seconds * 1'000'000'000;
    constexpr float kPhaseStep = 0.18849556f; // 2 pi x 0.03: about 3 Hz at 10 ms steps
    constexpr float kTwoPi = 6.2831855f;
    float phase = 0.0f;
    if (!flagSet(stop)) {
        for (;;) {
            if (flagSet(abort) || clock_.nowNs() >= deadlineNs)
                break;
            // setForce() applies signFactor_ again, so for the constant waveform the two signs
            // cancel: with inversion on, -1 times -1 gives the same push as without it. The sine
            // follows the inversion.
            const double level = waveform == kTestWaveformConstant ? signFactor_ : static_cast<double>(std::sin(phase));
            setForce(amplitude * level, amplitude * level);
            if (generation_ != startGeneration)
                break;
            phase += kPhaseStep;
            // Subtracting keeps the remainder, so the wave runs on smoothly: the 34th step reaches
            // about 6.409 and continues from 0.126.
            if (phase >= kTwoPi)
                phase -= kTwoPi;
            // The sleep is cut at the deadline, so the last step does not lengthen the test.
            clock_.sleepUntilNs(std::min(clock_.nowNs() + kTestStepNs, deadlineNs));
            if (flagSet(stop))
                break;
        }
    }
    setForce(0.0, 0.0);
}

// ---- Failures and recovery ----

void WinFFBDevice::handleFailure(HResult code, std::string_view reason)
{
    // The error decides how much is rebuilt: a vanished device or an unknown error goes to
    // recover(), while lost exclusivity and lost input first try to reacquire the existing device.
    if (code == kDiErrDeviceNotReg || code == kDiErrInvalidHandle) {
        lastMagnitude_.reset();
        bound_ = false;
        publishState();
        recover(code, "Device vanished from UpdateFFB");
    } else if (code == kDiErrNotExclusiveAcquired || code == kDiErrOtherAppHasPrio) {
        handleExclusiveLost(code);
    } else if (code == kDiErrNotAcquired || code == kDiErrInputLost) {
        handleTransientInputLoss(code);
    } else {
        recover(code, reason);
    }
}

void WinFFBDevice::handleReadFailure(HResult code, std::string_view operation)
{
    if (code != kDiErrPending) {
        handleFailure(code, operation);
        return;
    }
    // Some drivers report no position for a while after acquisition; say so once per stretch.
    if (positionPendingWarned_)
        return;
    positionPendingWarned_ = true;
    logCritical("{} failed: {}. The wheel driver has no position data yet, so this reading is skipped and force "
                "feedback keeps running. While it lasts, the Vehicle gauge and calibration captures get no wheel "
                "position.",
                operation, errorText(code));
}

bool WinFFBDevice::takeReclaimAttempt(HResult code)
{
    // A successful effect write sets the counter back to 0, but a successful acquire() does not.
    // So a wheel that can be reacquired yet keeps refusing writes ends up in recover() after
    // kReclaimLimit attempts. On false, recover() has already been called.
    if (reclaimAttempts_ < kReclaimLimit) {
        ++reclaimAttempts_;
        return true;
    }
    recover(code, "Reacquisition did not restore effect writes");
    return false;
}

void WinFFBDevice::handleExclusiveLost(HResult code)
{
    lastMagnitude_.reset();
    logWarning("Exclusive mode lost: {}. Attempting to reclaim.", errorText(code));
    if (!bound_ || !device_ || selectedIndex_ < 0) {
        recover(code, "HandleExclusiveLost but no device");
        return;
    }
    if (takeReclaimAttempt(code) && reclaimExclusive())
        logInfo("Exclusive mode reclaimed successfully.");
}

bool WinFFBDevice::reclaimExclusive()
{
    // device_ must be set. The device is unacquired first because DirectInput does not accept a
    // new cooperative level while it is acquired.
    device_->unacquire();
    HResult result = device_->setCooperativeLevel(cooperativeWindow_, kExclusiveBackground);
    if (failed(result)) {
        recover(result, "SetCooperativeLevel failed while reclaiming exclusive access");
        return false;
    }
    turnOffAutoCenter();
    result = device_->acquire();
    if (failed(result)) {
        recover(result, "Acquire failed while reclaiming exclusive access");
        return false;
    }
    bound_ = true;
    // The device and effect objects are kept, but the effect can no longer be assumed to be
    // playing, so the next write has to start it.
    ++generation_;
    restartNeeded_ = true;
    publishState();
    return true;
}

void WinFFBDevice::handleTransientInputLoss(HResult code)
{
    lastMagnitude_.reset();
    if (!device_)
        return;
    if (!takeReclaimAttempt(code))
        return;
    // The wait blocks the force write or position read that met the loss. The statistics add the
    // time that really passed, which may be longer than requested.
    const int64_t waitStartNs = clock_.nowNs();
    clock_.sleepUntilNs(waitStartNs + kTransientLossWaitNs);
    if (statsOn_) {
        ++stats_.transientLossWaits;
        stats_.transientLossWaitNs += static_cast<uint64_t>(std::max<int64_t>(0, clock_.nowNs() - waitStartNs));
    }
    HResult result = device_->unacquire();
    if (failed(result))
        logWarning("Unacquire reported {} while handling transient input loss.", errorText(result));
    turnOffAutoCenter();
    result = device_->acquire();
    if (failed(result)) {
        recover(result, "Reacquire after input loss failed");
        return;
    }
    bound_ = true;
    ++generation_;
    restartNeeded_ = true;
    logInfo("FFB device reacquired after transient loss: {}.", errorText(code));
    publishState();
}

void WinFFBDevice::recover(HResult code, std::string_view reason)
{
    // Success codes are turned away here, which is why writeMagnitude() passes
    // kDiErrNotExclusiveAcquired on instead of kDiDownloadSkipped.
    if (!failed(code))
        return;
    ++consecutiveFailures_;
    ++retryCount_;
    // A call that arrives during a rebuild is counted but does not start a second one inside the
    // first.
    if (recovering_)
        return;
    recovering_ = true;
    setupFailed_ = false;
    publishState();
    logCritical("{}: {}", reason, errorText(code));

    // The release must come before the enumeration: with bound_ still set, enumerateDevices()
    // would put a vanished wheel back into the list.
    releaseDevice();
    directInput_.reset();
    const HResult init = createDirectInput();
    if (failed(init))
        logCritical("Failed to Initialize() during retry: {}", errorText(init));
    const HResult enumeration = enumerateDevices();
    publishDeviceList();
    if (!failed(init)) {
        if (failed(enumeration)) {
            // If the wheel is not listed, wantedGuid_ stays set and handleNotReady() goes on
            // looking for it.
            logCritical("Failed to EnumerateDevices() during retry: {}", errorText(enumeration));
        } else if (const int index = findWantedDevice(); index >= 0) {
            const HResult setup = setupDevice(index);
            setupFailed_ = failed(setup);
            if (setupFailed_) {
                logCritical("Retry of device failed: {}", errorText(setup));
                publishState();
            } else {
                logInfo("FFB retry succeeded.");
            }
        }
    }
    // From here status() shows the outcome: Ready, Error after a failed setup, or still Recovering
    // if the wheel was not found.
    recovering_ = false;
    publishState();
}

void WinFFBDevice::handleNotReady()
{
    if (bound_ || wantedGuid_.isZero())
        return;
    const int64_t nowNs = clock_.nowNs();
    if (nowNs < nextReconnectNs_) {
        if (statsOn_)
            ++stats_.notDueReconnects;
        return;
    }
    // Set before the attempt, so a failed one also waits for the full interval and frequent force
    // writes do not enumerate devices each time.
    nextReconnectNs_ = nowNs + kReconnectIntervalNs;
    ++retryCount_;

    if (!directInput_) {
        const HResult init = createDirectInput();
        if (failed(init))
            logWarning("Reconnect poll: DirectInput init failed: {}.", errorText(init));
    }
    const HResult enumeration = enumerateDevices();
    publishDeviceList();
    if (failed(enumeration)) {
        logWarning("Reconnect poll: EnumDevices failed: {}.", errorText(enumeration));
        return;
    }
    const int index = findWantedDevice();
    if (index < 0)
        return;
    logInfo("Auto-reconnect matched GUID: wanted guid='{}' -> selected(index={}, name='{}', guid='{}').",
            guidText(wantedGuid_), index, devices_[index].productName, guidText(devices_[index].instanceGuid));
    // Shows Recovering while the setup runs. setupDevice() does not set setupFailed_ on failure,
    // so the branch below sets it and publishes Error.
    setupFailed_ = false;
    publishState();
    const HResult setup = setupDevice(index);
    if (failed(setup)) {
        setupFailed_ = true;
        logWarning("Device found but setup failed: {}", errorText(setup));
        publishState();
    } else {
        logInfo("Device reconnected successfully by GUID.");
    }
}

} // namespace fp
