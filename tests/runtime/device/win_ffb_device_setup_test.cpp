// Enumeration, device choice, set-up and tear-down of the wheel device on virtual wheels.

#include "wheel_device_fixture.h"

#include "runtime/device/direct_input_error.h"

namespace fp::test {
namespace {

using platform::VirtualCall;
using platform::VirtualSystemCall;

// Names arrive as UTF-16 and are published as UTF-8. A name that cannot be converted becomes
// empty, but the wheel stays in the list, because its GUID is enough to select it.
TEST_F(WheelDeviceTest, ListsTheAttachedWheelsWithTheirTexts)
{
    attachWheel(1, u"Lenkrad Gr\u00f6\u00dfe");
    // Built by hand because attachWheel would fill in a product GUID.
    platform::VirtualWheelSpec noProduct;
    noProduct.instanceGuid = wheelGuid(2);
    noProduct.name = u"Bad \xD800 name"; // an unpaired surrogate cannot be converted
    wheels().attach(noProduct);
    makeDevice();

    ASSERT_EQ(lists.size(), 1u);
    const FfbDeviceList& list = lists.back();
    EXPECT_FALSE(list.incomplete);
    ASSERT_EQ(list.devices.size(), 2u);
    // The literal is split before the last letter because e is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(list.devices[0].name, "Lenkrad Gr\xc3\xb6\xc3\x9f" "e");
    EXPECT_EQ(list.devices[0].guid, "{A0000001-1111-2222-3344-556677889901}");
    EXPECT_EQ(list.devices[0].productGuid, "{B0000001-0ABC-0DEF-0000-000000000000}");
    EXPECT_EQ(list.devices[1].name, "");
    EXPECT_EQ(list.devices[1].productGuid, "") << "an all-zero product GUID is listed as empty";
}

TEST_F(WheelDeviceTest, EnumerationStopsAtThirtyTwoAndMarksTheListIncomplete)
{
    // The letters repeat after 26 wheels (wheel 27 is A again), so the GUID and not the name tells
    // the wheels apart.
    for (uint32_t n = 1; n <= 32; ++n)
        attachWheel(n, u"Wheel " + std::u16string(1, static_cast<char16_t>(u'A' + (n - 1) % 26)));
    makeDevice();
    ASSERT_EQ(lists.back().devices.size(), 32u);
    EXPECT_FALSE(lists.back().incomplete) << "exactly 32 devices still fit";

    // The list is marked incomplete only when a wheel is left out, not when the limit is just
    // reached. Number 33 is dropped and the earlier ones keep their places, so the last entry is
    // still wheel 32.
    attachWheel(33);
    takeLog();
    device->refreshDeviceList();
    ASSERT_EQ(lists.back().devices.size(), 32u);
    EXPECT_TRUE(lists.back().incomplete);
    EXPECT_EQ(lists.back().devices.back().guid, text(wheelGuid(32)));
    EXPECT_EQ(count(takeLog(), kLogWarning, "FFB device enumeration stopped after 32 entries (limit 32)."), 1);
}

// A refresh does not release the bound wheel, even when enumeration no longer finds it. The entry
// is kept so that the selection still points at something, and the incomplete mark shows that the
// list is more than the plain result of the enumeration. The state stays Ready until a call to the
// wheel itself fails.
TEST_F(WheelDeviceTest, BoundWheelMissingFromANewListStaysLastAndSelected)
{
    const WheelId bound = bindWheel(1);
    attachWheel(2);
    wheels().detach(bound);
    device->refreshDeviceList();

    const FfbDeviceList& list = lists.back();
    ASSERT_EQ(list.devices.size(), 2u);
    EXPECT_EQ(list.devices[0].guid, text(wheelGuid(2)));
    EXPECT_EQ(list.devices[1].guid, text(wheelGuid(1)));
    EXPECT_TRUE(list.incomplete);
    EXPECT_EQ(device->status(), FfbDeviceState::Ready);
    EXPECT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::Unchanged)
        << "the kept entry is still the selected one";
}

TEST_F(WheelDeviceTest, FailedEnumerationKeepsThePreviousListMarkedIncomplete)
{
    attachWheel(1);
    makeDevice();
    // Attached after the first list was made. A fresh enumeration would give two entries, so the
    // single one found below proves that the old list was kept.
    attachWheel(2);
    takeLog();
    wheels().queueSystemResult(VirtualSystemCall::EnumDevices, platform::kDiErrGeneric);
    device->refreshDeviceList();

    ASSERT_EQ(lists.size(), 2u) << "the list is published even when enumeration failed";
    EXPECT_EQ(lists.back().devices.size(), 1u);
    EXPECT_TRUE(lists.back().incomplete);
    EXPECT_EQ(count(takeLog(), kLogWarning,
                    "Refresh: EnumDevices failed: Undetermined error (E_FAIL/DIERR_GENERIC) (0x80004005); keeping the "
                    "previous list."),
              1);
}

TEST_F(WheelDeviceTest, FailedInitializationPublishesAnEmptyIncompleteList)
{
    attachWheel(1);
    // Queued before makeDevice, because initialize is what creates the DirectInput object. The
    // failure is not final: a list is still published, empty and incomplete, and a later refresh
    // tries the creation again.
    wheels().queueSystemResult(VirtualSystemCall::Create, platform::kDiErrOutOfMemory);
    makeDevice();

    const auto log = takeLog();
    EXPECT_EQ(count(log, kLogCritical,
                    "Failed to initialize DirectInput!!! There seems be some critical problem with setup ..."),
              1);
    EXPECT_EQ(count(log, kLogCritical, "Initialize of FFB device failed"), 1);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_TRUE(lists.back().devices.empty());
    EXPECT_TRUE(lists.back().incomplete);

    device->refreshDeviceList(); // creates the missing DirectInput object
    EXPECT_EQ(lists.back().devices.size(), 1u);
    EXPECT_FALSE(lists.back().incomplete);
}

// With two matches the device takes neither, since it cannot tell which one is meant. The wish
// itself is kept, hence Recovering and not Idle.
TEST_F(WheelDeviceTest, TwoWheelsWithOneGuidMatchNothing)
{
    attachWheel(1);
    attachWheel(1, u"Twin");
    makeDevice();
    device->setInvert(false);
    EXPECT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::NotBound);
    EXPECT_EQ(device->status(), FfbDeviceState::Recovering) << "wanted but not bound";
}

TEST_F(WheelDeviceTest, InvalidOrEmptyGuidTextsWantNoDevice)
{
    struct Case
    {
        std::string text;
        bool warns;
    };
    // The second text is a valid GUID of 38 characters followed by a NUL and an x, 40 in all. Read
    // only up to the NUL it would select wheel 1, so it must count as no wish, and like the empty
    // text it gives no warning. The others cover the all-zero GUID, missing braces and a letter
    // that is no hexadecimal digit.
    const std::vector<Case> cases = {
        {"", false},
        {std::string("{A0000001-1111-2222-3344-556677889901}\0x", 40), false},
        {"{00000000-0000-0000-0000-000000000000}", true},
        {"not a guid", true},
        {"A0000001-1111-2222-3344-556677889901", true},
        {"{A0000001-1111-2222-3344-55667788990G}", true},
    };
    const WheelId id = bindWheel(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each round needs a bound wheel to let go of. In the first round bindWheel has already
        // bound it and the result is Unchanged; later rounds bind it again. Both are accepted, so
        // only NotBound is ruled out.
        ASSERT_NE(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::NotBound);
        takeLog();
        EXPECT_EQ(device->setWantedDevice(c.text, false), DeviceSelectResult::NotBound);
        EXPECT_EQ(device->status(), FfbDeviceState::Idle);
        EXPECT_FALSE(wheels().state(id).exclusivelyAcquired) << "the wheel was let go";
        const std::string warning = "Ignoring invalid FFB device GUID '" + c.text + "'.";
        EXPECT_EQ(count(takeLog(), kLogWarning, warning), c.warns ? 1 : 0);
    }
}

// The published list has the GUID in upper case, so the match must go by value and not by
// comparing the texts.
TEST_F(WheelDeviceTest, LowerCaseGuidTextsSelectTheWheel)
{
    attachWheel(1);
    makeDevice();
    EXPECT_EQ(device->setWantedDevice("{a0000001-1111-2222-3344-556677889901}", false), DeviceSelectResult::Bound);
}

// Asking again for the wheel already bound must cost nothing: the device is not opened a second
// time and the generation stands still. With the rebind flag the same request releases the wheel
// and opens it once more.
TEST_F(WheelDeviceTest, SameWheelIsUnchangedUnlessARebindIsForced)
{
    const WheelId id = bindWheel(1);
    const uint64_t generation = device->generation();
    const uint64_t opened = wheels().state(id).calls(VirtualCall::CreateDevice);

    EXPECT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::Unchanged);
    EXPECT_EQ(device->generation(), generation);
    EXPECT_EQ(wheels().state(id).calls(VirtualCall::CreateDevice), opened);

    EXPECT_EQ(device->setWantedDevice(text(wheelGuid(1)), true), DeviceSelectResult::Bound);
    EXPECT_EQ(device->generation(), generation + 2) << "one step for the release, one for the set-up";
    EXPECT_EQ(wheels().state(id).calls(VirtualCall::CreateDevice), opened + 1);
    EXPECT_EQ(device->status(), FfbDeviceState::Ready);
}

TEST_F(WheelDeviceTest, SetUpTakesTheWheelExclusivelyWithOneConstantForce)
{
    const WheelId id = attachWheel(1);
    makeDevice();
    takeLog();
    // No setInvert has been called here; the set-up does not depend on it and creates the effect
    // with magnitude 0.
    ASSERT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::Bound);

    const auto state = wheels().state(id);
    EXPECT_TRUE(state.exclusivelyAcquired);
    EXPECT_TRUE(state.dataFormatSet);
    // Exclusive access is what DirectInput requires for force feedback. Background access keeps
    // the wheel acquired while another window has the focus.
    EXPECT_EQ(state.cooperativeFlags, platform::kCoopExclusive | platform::kCoopBackground);
    EXPECT_EQ(state.cooperativeWindow, window());
    // The wheel's own centring spring would add to the force sent by the program, so the set-up
    // turns it off.
    EXPECT_EQ(state.autoCenter, platform::kAutoCenterOff);
    EXPECT_TRUE(state.effectPlaying);
    // The effect is started once and runs without end; from then on a force is just a new
    // magnitude for it, with no further effect to create.
    EXPECT_EQ(state.startIterations, platform::kInfinite);
    EXPECT_EQ(state.startFlags, platform::kStartSolo);
    EXPECT_EQ(state.effect.effectGuid, platform::kGuidConstantForce);
    EXPECT_EQ(state.effect.flags, platform::kEffectFlagCartesian | platform::kEffectFlagObjectOffsets);
    EXPECT_EQ(state.effect.durationUs, platform::kInfinite);
    EXPECT_EQ(state.effect.gain, 10000u);
    EXPECT_EQ(state.effect.triggerButton, platform::kNoTrigger);
    EXPECT_EQ(state.effect.axes, std::vector<uint32_t>{platform::kOffsetX});
    EXPECT_EQ(state.effect.direction, std::vector<int32_t>{1});
    EXPECT_FALSE(state.effect.hasEnvelope);
    EXPECT_EQ(state.effect.magnitude, 0);

    const auto log = takeLog();
    const std::string product = "{B0000001-0ABC-0DEF-0000-000000000000}";
    const std::string ranges = ", range 0..65535, logical 0..65535, physical 0..65535, dead zone 0, saturation "
                               "10000, granularity 1";
    EXPECT_EQ(count(log, kLogInfo,
                    "Stored wanted FFB device identity: index=0 name='Wheel' guid='{A0000001-1111-2222-3344-"
                    "556677889901}'."),
              1);
    // Three axes are reported, but only X can produce force, so the heading names X alone and the
    // pedals appear in their own lines.
    EXPECT_EQ(count(log, kLogInfo, "Force feedback axes of Wheel " + product + ": X (3 axes reported)"), 1);
    EXPECT_EQ(count(log, kLogInfo,
                    "Axis X: \"Wheel Axis\", HID 0x01/0x30, instance 0, absolute, position, force feedback (max "
                    "force 10000, resolution 1)"
                        + ranges),
              1);
    EXPECT_EQ(count(log, kLogInfo, "Axis Y: \"Accelerator\", HID 0x01/0x31, instance 1, absolute, position" + ranges), 1);
    EXPECT_EQ(count(log, kLogInfo, "Axis RZ: \"Brake\", HID 0x01/0x35, instance 2, absolute, position" + ranges), 1);
    EXPECT_EQ(count(log, kLogInfo,
                    "Force feedback effects of Wheel " + product + ": Constant Force, Sine Wave, Spring, Damper"),
              1);
}

TEST_F(WheelDeviceTest, AxisLogNamesOddOffsetsAndUnreadableProperties)
{
    platform::VirtualAxis dial;
    // This offset belongs to none of the named axes, so the log falls back to the number.
    dial.offset = 36;
    dial.name = u"Dial";
    dial.usage = 0x37;
    dial.absolute = false;
    dial.polled = true;
    dial.aspect = platform::kObjFlagAspectVelocity;
    platform::VirtualWheelSpec spec;
    spec.instanceGuid = wheelGuid(1);
    // No product GUID is set. The log prints it as all zeros, whereas the published device list
    // shows it as an empty text.
    spec.name = u"Dial Box";
    spec.axes = {dial};
    // A wheel that lists neither effects nor a force feedback axis is still bound. The listing
    // only informs the log, and the set-up succeeds or fails by its own calls.
    spec.effects = {};
    wheels().attach(spec);
    makeDevice();
    takeLog();
    ASSERT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::Bound);

    const auto log = takeLog();
    const std::string zero = "{00000000-0000-0000-0000-000000000000}";
    EXPECT_EQ(count(log, kLogInfo, "Force feedback axes of Dial Box " + zero + ": none (1 axes reported)"), 1);
    EXPECT_EQ(count(log, kLogInfo,
                    "Axis offset 36: \"Dial\", HID 0x01/0x37, instance 0, relative, velocity, polled, range n/a, "
                    "logical n/a, physical n/a, dead zone n/a, saturation n/a, granularity n/a"),
              1);
    EXPECT_EQ(count(log, kLogInfo, "Force feedback effects of Dial Box " + zero + ": none"), 1);
}

// One failure is placed in each step of the set-up, from opening the device to starting the
// effect. Wherever it stops, the steps already taken must be undone: a wheel left exclusively
// acquired would stay blocked. The state is Error, because the wheel was found but could not be
// used.
TEST_F(WheelDeviceTest, SetUpFailuresReleaseTheWheelAndReportAnError)
{
    struct Case
    {
        VirtualCall call;
        const char* text;
    };
    const Case cases[] = {
        {VirtualCall::CreateDevice, "Failed to create DirectInput device"},
        {VirtualCall::SetDataFormat, "SetDataFormat on FFB device failed."},
        {VirtualCall::SetCooperativeLevel, "SetCooperativeLevel on FFB device failed."},
        {VirtualCall::Acquire, "Failed to acquire FFBdevice"},
        {VirtualCall::CreateEffect, "Cannot create initial force"},
        {VirtualCall::Download, "Failed to download constant effect after creation"},
        {VirtualCall::Start, "Cannot start initial force effect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case starts from an empty wheel system and a new device, so nothing from the case
        // before can hold the wheel.
        wheels().reset();
        const WheelId id = attachWheel(1);
        makeDevice();
        takeLog();
        wheels().queueResult(id, c.call, platform::kDiErrGeneric);
        EXPECT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::NotBound);
        EXPECT_EQ(device->status(), FfbDeviceState::Error);
        EXPECT_FALSE(wheels().state(id).exclusivelyAcquired);
        EXPECT_EQ(count(takeLog(), kLogCritical, c.text), 1);
    }
}

// These three calls are not needed to produce force, so their failure gives a warning and the
// wheel is bound all the same. Compare the test before this one, where each failing step ends the
// set-up.
TEST_F(WheelDeviceTest, ListingAndAutoCentreFailuresOnlyWarn)
{
    const WheelId id = attachWheel(1);
    makeDevice();
    takeLog();
    wheels().queueResult(id, VirtualCall::SetProperty, platform::kDiErrUnsupported);
    wheels().queueResult(id, VirtualCall::EnumObjects, platform::kDiErrNotInitialized);
    wheels().queueResult(id, VirtualCall::EnumEffects, platform::kDiErrNotInitialized);

    EXPECT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::Bound);
    const auto log = takeLog();
    EXPECT_EQ(count(log, kLogWarning, "Could not turn off the wheel's auto-center spring: Operation not supported (0x80004001)"), 1);
    EXPECT_EQ(count(log, kLogWarning, "Could not list the axes of Wheel: Object not initialized (0x80070015)"), 1);
    EXPECT_EQ(count(log, kLogWarning,
                    "Could not list the force feedback effects of Wheel: Object not initialized (0x80070015)"),
              1);
}

TEST_F(WheelDeviceTest, NoForceBeforeTheFirstInvertAndTheFirstInvertReportsAChange)
{
    const WheelId id = attachWheel(1);
    makeDevice();
    ASSERT_EQ(device->setWantedDevice(text(wheelGuid(1)), false), DeviceSelectResult::Bound);
    // The sign factor is 0 until setInvert is called, so a bound wheel gives no force in a
    // direction that nobody has chosen yet.
    EXPECT_EQ(device->setForce(0.0, 0.8), ForceWriteResult::Skipped) << "0.8 x 0 is the zero already on the wheel";
    EXPECT_EQ(wheels().state(id).magnitude, 0);

    takeLog();
    // False is also a change the first time, as the factor goes from 0 to 1. The second call finds
    // 1 already there and reports none.
    EXPECT_TRUE(device->setInvert(false));
    EXPECT_FALSE(device->setInvert(false));
    EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::Written);
    EXPECT_EQ(wheels().state(id).magnitude, 5000);
    EXPECT_TRUE(device->setInvert(true));
    EXPECT_EQ(device->setForce(0.0, 0.5), ForceWriteResult::Written);
    EXPECT_EQ(wheels().state(id).magnitude, -5000);

    const auto log = takeLog();
    // The line is logged by each call, changed or not: false, false and true give 1, 1 and -1.
    EXPECT_EQ(count(log, kLogInfo, "new invert ffb value: 1"), 2);
    EXPECT_EQ(count(log, kLogInfo, "new invert ffb value: -1"), 1);
}

TEST_F(WheelDeviceTest, CooperativeWindowChangeReclaimsTheWheelOnTheNewWindow)
{
    const WheelId id = bindWheel(1);
    const uint64_t generation = device->generation();
    device->setCooperativeWindow(window());
    EXPECT_TRUE(takeLog().empty()) << "the same window changes nothing";

    // The cooperative level is tied to a window, so the wheel has to be taken again for the new
    // one. The reclaim advances the generation by one and makes the device forget what it last
    // wrote.
    device->setCooperativeWindow(window(2));
    EXPECT_EQ(wheels().state(id).cooperativeWindow, window(2));
    EXPECT_TRUE(wheels().state(id).exclusivelyAcquired);
    EXPECT_EQ(device->generation(), generation + 1);
    const auto log = takeLog();
    EXPECT_EQ(count(log, kLogInfo, "The FFB cooperative window changed; rebinding the wheel."), 1);
    EXPECT_EQ(count(log, kLogInfo, "The wheel is bound to the new cooperative window."), 1);

    // A zero force on a wheel that already holds zero would normally be skipped, so a write here
    // can only come from the forgotten value.
    EXPECT_EQ(device->setForce(0.0, 0.0), ForceWriteResult::Written) << "the last magnitude was forgotten";
    EXPECT_NE(wheels().effectWrites(id).back().paramFlags & platform::kParamStart, 0u) << "the effect restarts";
}

TEST_F(WheelDeviceTest, ShutdownLetsTheWheelGoAndReturnsToIdle)
{
    const WheelId id = bindWheel(1);
    device->shutdown();
    EXPECT_EQ(device->status(), FfbDeviceState::Idle);
    const auto state = wheels().state(id);
    EXPECT_FALSE(state.exclusivelyAcquired);
    EXPECT_FALSE(state.effectCreated);
    // bindWheel emptied the ring, so what is read here comes from the shutdown. The last record
    // reports the state alone, since no force was written.
    const auto records = takeRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().state, static_cast<int32_t>(FfbDeviceState::Idle));
    EXPECT_EQ(records.back().stateOnly, 1);
}

TEST(DirectInputErrorText, NamesKnownCodesAndFormatsTheCode)
{
    EXPECT_EQ(directInputErrorText(platform::kDiOk), "OK (0x00000000)");
    EXPECT_EQ(directInputErrorText(platform::kDiDownloadSkipped), "Effect updated but not downloaded (not exclusive) (0x00000003)");
    EXPECT_EQ(directInputErrorText(platform::kDiErrNotExclusiveAcquired), "Need exclusive mode for this operation (0x80040205)");
    // Several DirectInput names share this value, so the text lists them together; the code alone
    // cannot tell them apart.
    EXPECT_EQ(directInputErrorText(platform::kDiErrOtherAppHasPrio),
              "Access denied (DIERR_HANDLEEXISTS/OTHERAPPHASPRIO/READONLY) (0x80070005)");
    EXPECT_EQ(directInputErrorText(platform::kDiErrPointer), "Invalid pointer (NULL) (0x80004003)");
    // An unknown code still appears in the text with its eight hexadecimal digits, so a log line
    // stays useful without a known name.
    EXPECT_EQ(directInputErrorText(platform::hresult(0x8007ABCD)), "Unknown DirectInput error (0x8007ABCD)");
}

} // namespace
} // namespace fp::test
