#include "calibration/calibration_sources.h"
#include "calibration/lmu_control_snapshot.h"

#include "runtime/device/ffb_device_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vantorel::calibration;
using Source = CalibrationSource;

const std::string kProduct = "{AABBCCDD-0000-0000-0000-504944564944}";
const std::string kInstance = "{11111111-2222-3333-4444-555555555555}";
const DeviceIdentity kWheel{"Race Wheel Pro-0012AB34", kInstance, kProduct};

fp::FfbDeviceList attached(std::vector<fp::FfbDeviceInfo> devices = {{"Race Wheel Pro", kInstance, kProduct}},
                           bool incomplete = false)
{
    return fp::FfbDeviceList{std::move(devices), incomplete};
}

// The wheel as the game's file lists it: product GUID in braces and lower case.
LmuControlDevice gameWheel(std::string key = "wheel", std::optional<double> centre = 0.5)
{
    LmuControlDevice device;
    device.name = std::move(key);
    device.productGuid = "{aabbccdd-0000-0000-0000-504944564944}";
    device.productName = "RACE WHEEL PRO";
    device.invertForceFeedback = false;
    device.maxRotationDeg = 540.0;
    device.axisCentres[0] = centre;
    device.axisCentres[1] = 0.9;
    return device;
}

LmuControlBinding binding(std::string device, std::optional<int> id)
{
    LmuControlBinding result{std::move(device), std::nullopt};
    if (id)
        result.control = LmuControlBinding::Control{static_cast<uint8_t>(*id / 2), static_cast<uint8_t>(*id % 2)};
    return result;
}

LmuControlSnapshot snapshot(std::vector<LmuControlDevice> devices, std::optional<LmuControlBinding> right = {},
                            std::optional<LmuControlBinding> left = {})
{
    LmuControlSnapshot result;
    result.path = "/game/UserData/player/direct input.json";
    result.document = LmuControlDocument{std::move(devices), std::move(right), std::move(left)};
    result.status = LmuControlSnapshot::ReadNow;
    return result;
}

DeviceHint hint(HintMatch match, std::optional<double> range, std::optional<bool> invert)
{
    return DeviceHint{invert, range, "test", 1, match};
}

DeviceCalibration polarityOnly(bool invert)
{
    DeviceCalibration calibration;
    calibration.invert = invert;
    return calibration;
}

struct SourceCase
{
    const char* name;
    // Inputs.
    std::optional<DeviceCalibration> stored;
    LmuControlSnapshot game;
    fp::FfbDeviceList devices;
    std::optional<DeviceHint> hint;
    std::optional<KeptLmuInvert> kept;
    // Expected values and their sources.
    std::optional<double> range;
    Source rangeSource;
    int32_t sign;
    Source signSource;
    double centre;
    Source centreSource;
    bool invert;
    Source invertSource;
    std::optional<bool> unappliedHintInvert = {};
    std::optional<uint8_t> keptOrigin = {};
};

TEST(CalibrationSources, EachValueTakesTheFirstSourceThatHasIt)
{
    const LmuControlSnapshot noGame;
    const auto bound = [](std::vector<LmuControlDevice> devices, int right, int left, std::string key = "wheel") {
        return snapshot(std::move(devices), binding(key, right), binding(key, left));
    };
    const SourceCase cases[] = {
        {"nothing known", {}, noGame, attached(), {}, {},
         {}, Source::Unavailable, 1, Source::Default, 0.0, Source::Default, true, Source::Default},
        {"stored polarity only, the game gives the rest", polarityOnly(true), bound({gameWheel()}, 1, 0), attached(), {}, {},
         540.0, Source::Lmu, -1, Source::Lmu, 0.0, Source::Lmu, true, Source::User},
        {"right on id 0, left on id 1", {}, bound({gameWheel("wheel", 0.75)}, 0, 1), attached(), {}, {},
         540.0, Source::Lmu, 1, Source::Lmu, 0.5, Source::Lmu, false, Source::Lmu},
        {"steering on axis 1: range and inversion only", {}, bound({gameWheel()}, 3, 2), attached(), {}, {},
         540.0, Source::Lmu, 1, Source::Default, 0.0, Source::Default, false, Source::Lmu},
        {"bindings of one direction", {}, bound({gameWheel()}, 1, 1), attached(), {}, {},
         540.0, Source::Lmu, 1, Source::Default, 0.0, Source::Default, false, Source::Lmu},
        {"a binding without a valid id", {}, snapshot({gameWheel()}, binding("wheel", 1), binding("wheel", {})),
         attached(), {}, {}, 540.0, Source::Lmu, 1, Source::Default, 0.0, Source::Default, false, Source::Lmu},
        {"no axis centre in the file", {}, bound({gameWheel("wheel", std::nullopt)}, 1, 0), attached(), {}, {},
         540.0, Source::Lmu, -1, Source::Lmu, 0.0, Source::Default, false, Source::Lmu},
        {"two game devices of the model, no bindings", {}, snapshot({gameWheel("a"), gameWheel("b")}), attached(), {}, {},
         {}, Source::Unavailable, 1, Source::Default, 0.0, Source::Default, true, Source::Default},
        {"two game devices of the model, bindings on the second", {},
         bound({gameWheel("a", 0.1), gameWheel("b", 0.75)}, 1, 0, "b"), attached(), {}, {},
         540.0, Source::Lmu, -1, Source::Lmu, 0.5, Source::Lmu, false, Source::Lmu},
        {"two attached wheels of the model", {}, bound({gameWheel()}, 1, 0),
         attached({{"Race Wheel Pro", kInstance, kProduct}, {"Race Wheel Pro", "{OTHER}", kProduct}}), {}, {},
         {}, Source::Unavailable, 1, Source::Default, 0.0, Source::Default, true, Source::Default},
        {"an incomplete device list", {}, bound({gameWheel()}, 1, 0), attached({{"Race Wheel Pro", kInstance, kProduct}}, true),
         {}, {}, {}, Source::Unavailable, 1, Source::Default, 0.0, Source::Default, true, Source::Default},
        {"the attached wheel is another instance", {}, bound({gameWheel()}, 1, 0),
         attached({{"Race Wheel Pro", "{OTHER}", kProduct}}), {}, {},
         {}, Source::Unavailable, 1, Source::Default, 0.0, Source::Default, true, Source::Default},
        {"a game device without a product GUID", {}, snapshot({[] { auto d = gameWheel(); d.productGuid.clear(); return d; }()}),
         attached(), {}, {}, {}, Source::Unavailable, 1, Source::Default, 0.0, Source::Default, true, Source::Default},
        {"an exact-name hint: its range, not its inversion", {}, noGame, attached(), hint(HintMatch::ExactName, 900.0, false), {},
         900.0, Source::Hint, 1, Source::Default, 0.0, Source::Default, true, Source::Default, false},
        {"a GUID hint: its range and inversion", {}, noGame, attached(), hint(HintMatch::Guid, 1080.0, false), {},
         1080.0, Source::Hint, 1, Source::Default, 0.0, Source::Default, false, Source::Hint},
        {"a partial-name hint: no range", {}, noGame, attached(), hint(HintMatch::PartialName, 900.0, {}), {},
         {}, Source::Unavailable, 1, Source::Default, 0.0, Source::Default, true, Source::Default},
        {"a hint's range of 80", {}, noGame, attached(), hint(HintMatch::Guid, 80.0, {}), {},
         {}, Source::Unavailable, 1, Source::Default, 0.0, Source::Default, true, Source::Default},
        {"a kept game inversion before the hint", {}, noGame, attached(), hint(HintMatch::Guid, {}, true),
         KeptLmuInvert{false, 3}, {}, Source::Unavailable, 1, Source::Default, 0.0, Source::Default, false,
         Source::LmuLastRead, {}, 3},
        {"the game's inversion now before the kept one", {}, bound({gameWheel()}, 1, 0), attached(), {},
         KeptLmuInvert{true, 3}, 540.0, Source::Lmu, -1, Source::Lmu, 0.0, Source::Lmu, false, Source::Lmu},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationSources sources;
        sources.stored = c.stored;
        sources.lmu = matchLmuSteering(c.game, kWheel, c.devices);
        sources.hint = c.hint;
        sources.keptLmuInvert = c.kept;
        const ResolvedCalibration resolved = resolveCalibrationSources(sources);
        EXPECT_EQ(resolved.rangeDeg, c.range);
        EXPECT_EQ(resolved.rangeSource, c.rangeSource);
        EXPECT_EQ(resolved.steeringSign, c.sign);
        EXPECT_EQ(resolved.steeringSignSource, c.signSource);
        EXPECT_EQ(resolved.centerSample, c.centre);
        EXPECT_EQ(resolved.centerSource, c.centreSource);
        EXPECT_EQ(resolved.invert, c.invert);
        EXPECT_EQ(resolved.invertSource, c.invertSource);
        EXPECT_EQ(resolved.unappliedHintInvert, c.unappliedHintInvert);
        EXPECT_EQ(resolved.keptInvertOrigin, c.keptOrigin);
        EXPECT_FALSE(resolved.storedGeometry);
        EXPECT_FALSE(resolved.storedLut);
    }
}

TEST(CalibrationSources, AStoredCalibrationWinsAndIsCarriedAlong)
{
    DeviceCalibration stored;
    stored.rangeDeg = 720.0;
    stored.geometry = SteeringGeometry{-1, 0.1, 0.6, -0.4, false};
    stored.lut = LutReference{"/luts/a.lut", true};
    CalibrationSources sources;
    sources.stored = stored;
    sources.lmu = LmuSteeringMatch{540.0, true, 1, 0.0};
    sources.hint = hint(HintMatch::Guid, 900.0, false);
    const ResolvedCalibration resolved = resolveCalibrationSources(sources);
    EXPECT_EQ(resolved.rangeDeg, 720.0);
    EXPECT_EQ(resolved.rangeSource, Source::User);
    EXPECT_EQ(resolved.steeringSign, -1);
    EXPECT_EQ(resolved.steeringSignSource, Source::User);
    EXPECT_EQ(resolved.centerSample, 0.1);
    EXPECT_EQ(resolved.centerSource, Source::User);
    EXPECT_EQ(resolved.invert, true);
    EXPECT_EQ(resolved.invertSource, Source::Lmu) << "no stored polarity";
    EXPECT_EQ(resolved.storedGeometry, stored.geometry);
    EXPECT_EQ(resolved.storedLut, stored.lut);
}

TEST(CalibrationSources, IdentityChecksNormaliseBothSides)
{
    EXPECT_EQ(normalizeGuidText("{aabb-cc}"), "AABB-CC");
    EXPECT_EQ(normalizeGuidText("aabb}"), "AABB}");
    EXPECT_EQ(normalizeGuidText("{{x}}"), "{X}");
    EXPECT_EQ(normalizeGuidText("\xC3\xA9"), "\xC3\xA9");
    EXPECT_TRUE(identityMatches("{aabbccdd}", "Race  Wheel-PRO", "AABBCCDD", "race wheel pro"));
    EXPECT_FALSE(identityMatches("", "Race Wheel Pro", "", "race wheel pro"));
    EXPECT_FALSE(identityMatches("{aabbccdd}", "Race Wheel", "AABBCCDD", "race wheel pro"));
}

} // namespace
