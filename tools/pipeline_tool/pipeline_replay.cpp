#include "pipeline_replay.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "runtime/core/eq_limits.h"
#include "runtime/core/gen_param_types.h"
#include "runtime/pipeline/force_pipeline.h"
#include "runtime/pipeline/kernel_block.h"
#include "runtime/pipeline/lut_file_loader.h"

namespace pipelinetool {
namespace {

constexpr double kGravity = 9.81;
constexpr double kDefaultWheelLoadN = 4000.0;

enum Column {
    Force, TimeMs, Telemetry, Speed, Steering, SteeringTorque, LateralAccel, YawRate, YawAccel, Brake, Throttle,
    Abs, FrontSlip, RearSlip, WheelLoad, Surface, Impact, AccelG, Discontinuity, ColumnCount
};

constexpr std::array<std::string_view, ColumnCount> kColumnNames{
    "force",    "time_ms",        "telemetry",     "speed",      "steering", "steering_torque", "lateral_accel",
    "yaw_rate", "yaw_accel",      "brake",         "throttle",   "abs",      "front_slip_deg",  "rear_slip_deg",
    "wheel_load", "surface",      "impact",        "accel_g",    "discontinuity",
};

constexpr std::array<std::pair<std::string_view, uint32_t>, 9> kStageNames{{
    {"eq", fp::StageBits::Eq},
    {"lut", fp::StageBits::Lut},
    {"oef", fp::StageBits::OefSmoothing},
    {"slip", fp::StageBits::SlipUnderOversteer},
    {"crash", fp::StageBits::CrashOverride},
    {"processing", fp::StageBits::FfbProcessing},
    {"force", fp::StageBits::FfbForce},
    {"slew", fp::StageBits::SlewRate},
    {"effects", fp::StageBits::ExtraEffects},
}};

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string_view> splitCommas(std::string_view line)
{
    std::vector<std::string_view> cells;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        cells.push_back(trim(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos)
            return cells;
        start = comma + 1;
    }
}

std::optional<double> parseDouble(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

void setWheels(fp::TelemetrySample& t, double speed, double frontSlipDeg, double rearSlipDeg, double load)
{
    for (int i = 0; i < 4; ++i) {
        const double slip = (i < 2 ? frontSlipDeg : rearSlipDeg) * std::numbers::pi / 180.0;
        t.wheels[i].longitudinalGroundVelocity = speed;
        t.wheels[i].lateralGroundVelocity = speed * std::tan(slip);
        t.wheels[i].tireLoad = load;
        t.wheels[i].rollingSpeed = speed;
    }
}

bool loadEq(fp::ForcePipeline& pipeline, const ReplayOptions& options, double upperHz, std::string& error)
{
    fp::EqUpdate eq;
    eq.kind = fp::EqUpdateKind::LogSpaced;
    eq.bandCount = eq.shapeCount = static_cast<uint16_t>(options.eqBands);
    eq.minFrequencyHz = fp::kEqMinCentreHz;
    eq.maxFrequencyHz = upperHz;
    for (int b = 0; b < options.eqBands && b < fp::kEqMaxBands; ++b) {
        eq.q[b] = fp::kEqDefaultQ;
        eq.gainsDb[b] = static_cast<size_t>(b) < options.eqGainsDb.size() ? options.eqGainsDb[static_cast<size_t>(b)] : 0.0;
    }
    if (!pipeline.applyEqUpdate(eq)) {
        error = fmt::format("The EQ with {} bands was refused: use {} to {} bands with finite gains.", options.eqBands,
                            fp::kEqMinBands, fp::kEqMaxBands);
        return false;
    }
    return true;
}

} // namespace

ReplayOptions::ReplayOptions()
    : stageBits(fp::ForcePipeline::kDefaultStageBits)
{
}

bool parseFrames(std::string_view csv, int rateHz, std::vector<fp::InputFrame>& frames, std::string& error)
{
    const double periodMs = 1000.0 / rateHz;
    std::array<int, ColumnCount> index;
    index.fill(-1);
    bool headerSeen = false;
    size_t lineNumber = 0;
    frames.clear();
    while (!csv.empty()) {
        ++lineNumber;
        const size_t end = csv.find('\n');
        const std::string_view line = trim(csv.substr(0, end));
        csv.remove_prefix(end == std::string_view::npos ? csv.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::vector<std::string_view> cells = splitCommas(line);
        if (!headerSeen) {
            for (size_t c = 0; c < cells.size(); ++c) {
                const auto known = std::find(kColumnNames.begin(), kColumnNames.end(), cells[c]);
                if (known == kColumnNames.end()) {
                    error = fmt::format("Line {}: unknown column '{}'.", lineNumber, cells[c]);
                    return false;
                }
                index[static_cast<size_t>(known - kColumnNames.begin())] = static_cast<int>(c);
            }
            if (index[Force] < 0) {
                error = fmt::format("Line {}: the header needs a 'force' column.", lineNumber);
                return false;
            }
            headerSeen = true;
            continue;
        }

        std::array<double, ColumnCount> v{};
        std::array<bool, ColumnCount> given{};
        for (size_t c = 0; c < ColumnCount; ++c) {
            const int at = index[c];
            if (at < 0 || static_cast<size_t>(at) >= cells.size() || cells[static_cast<size_t>(at)].empty())
                continue;
            const std::optional<double> number = parseDouble(cells[static_cast<size_t>(at)]);
            if (!number) {
                error = fmt::format("Line {}: '{}' is not a number ({}).", lineNumber, cells[static_cast<size_t>(at)],
                                    kColumnNames[c]);
                return false;
            }
            v[c] = *number;
            given[c] = true;
        }
        if (!given[Force]) {
            error = fmt::format("Line {}: the force is missing.", lineNumber);
            return false;
        }

        const size_t n = frames.size();
        const double timeMs = given[TimeMs] ? v[TimeMs] : static_cast<double>(n) * periodMs;
        const auto receiptNs = static_cast<int64_t>(std::llround(timeMs * 1e6)) + 1'000'000'000;
        fp::InputFrame f;
        f.timing.periodNs = static_cast<int64_t>(std::llround(1e9 / rateHz));
        f.timing.telemetryPeriodNs = f.timing.periodNs;
        f.timing.maxFrequencyHz = 0.48 * rateHz;
        f.timing.valid = true;
        f.hasForce = true;
        f.force = v[Force];
        f.forceReceiptNs = receiptNs;
        f.forceSourceSequence = static_cast<uint32_t>(n + 1);
        f.hasForceSourceSequence = true;
        f.forceDiscontinuity = v[Discontinuity] == 1.0;
        f.hasTelemetry = !given[Telemetry] || v[Telemetry] != 0.0;
        f.telemetrySourceSequence = static_cast<uint32_t>(n + 1);
        f.hasTelemetrySourceSequence = true;
        fp::TelemetrySample& t = f.telemetry;
        t.receiptNs = receiptNs;
        t.periodSeconds = 1.0 / rateHz;
        t.speed = v[Speed];
        t.forwardVelocity = v[Speed];
        t.velocityValid = true;
        t.steering = v[Steering];
        t.steeringShaftTorque = v[SteeringTorque];
        t.lateralAccel = v[LateralAccel];
        t.yawRate = v[YawRate];
        t.yawAcceleration = v[YawAccel];
        t.brake = v[Brake];
        t.throttle = v[Throttle];
        t.absActive = v[Abs] != 0.0;
        t.absSetting = 2;
        const double gs = v[AccelG] * kGravity;
        t.horizontalAccelSquared = gs * gs;
        t.impactMagnitude = v[Impact];
        t.maxSurfaceType = static_cast<uint8_t>(std::clamp(v[Surface], 0.0, 255.0));
        t.surfaceFlags = t.maxSurfaceType == 5 ? 0x0f : (t.maxSurfaceType == 6 ? 0xf0 : 0);
        setWheels(t, v[Speed], v[FrontSlip], v[RearSlip], given[WheelLoad] ? v[WheelLoad] : kDefaultWheelLoadN);
        frames.push_back(f);
    }
    if (!headerSeen) {
        error = "The input has no header line; the first line names the columns, for example: time_ms,force,speed";
        return false;
    }
    return true;
}

bool replay(const std::vector<fp::InputFrame>& frames, const ReplayOptions& options, std::vector<ReplayRow>& rows,
            std::string& error)
{
    if (options.rateHz != 100 && options.rateHz != 200 && options.rateHz != 400) {
        error = fmt::format("The rate must be 100, 200 or 400 Hz, not {}.", options.rateHz);
        return false;
    }
    fp::FrameTiming timing;
    timing.periodNs = 1'000'000'000 / options.rateHz;
    timing.telemetryPeriodNs = timing.periodNs;
    timing.maxFrequencyHz = 0.48 * options.rateHz;
    timing.valid = true;

    auto block = std::make_unique<fp::KernelBlock>();
    if (!fp::buildKernelBlock(*block, timing.periodNs)) {
        error = "The effect kernels could not be built for this rate.";
        return false;
    }
    int64_t nowNs = 0;
    auto pipeline = std::make_unique<fp::ForcePipeline>(static_cast<double>(options.rateHz), [&nowNs] { return nowNs; });
    pipeline->initWorker();
    pipeline->configureForRate(timing, block.get());
    pipeline->applyParams(options.params);
    pipeline->setStageBits(fp::StageBits{options.stageBits});
    if (options.eqBands != 0 && !loadEq(*pipeline, options, timing.maxFrequencyHz, error))
        return false;
    if (!options.lutPath.empty()) {
        vantorel::calibration::FfbLut lut;
        std::string lutError;
        if (!vantorel::calibration::loadLutFile(options.lutPath, lut, lutError)) {
            error = "The LUT file could not be loaded: " + lutError;
            return false;
        }
        pipeline->lutSlot(0) = std::move(lut);
    }

    rows.clear();
    rows.reserve(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        const fp::InputFrame& f = frames[i];
        nowNs = f.forceReceiptNs;
        if (f.hasTelemetry)
            pipeline->processTelemetry(f);
        const fp::ForceStageResult r = pipeline->processForce(fp::ForceSample::of(f));
        rows.push_back({static_cast<int64_t>(i), static_cast<double>(f.forceReceiptNs - 1'000'000'000) / 1e6,
                        r.rawForce, r.force, r.cueApplied});
    }
    return true;
}

bool parseStages(std::string_view list, uint32_t& bits)
{
    list = trim(list);
    if (list == "all") {
        bits = fp::StageBits::kAll;
        return true;
    }
    bits = 0;
    if (list == "none")
        return true;
    for (std::string_view name : splitCommas(list)) {
        const auto known = std::find_if(kStageNames.begin(), kStageNames.end(),
                                        [&](const auto& entry) { return entry.first == name; });
        if (known == kStageNames.end())
            return false;
        bits |= known->second;
    }
    return true;
}

bool addParam(std::string_view assignment, fp::MsgSetParams& params, std::string& error)
{
    const size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) {
        error = fmt::format("'{}' is not NAME=VALUE.", assignment);
        return false;
    }
    const std::string_view name = trim(assignment.substr(0, equals));
    const std::string_view valueText = trim(assignment.substr(equals + 1));
    std::optional<uint16_t> key;
    for (uint16_t k = 0; k <= fp::GEN_STEERING_FEEDFORWARD; ++k) {
        if (fp::genParamName(k) == name || std::to_string(k) == name)
            key = k;
    }
    if (!key || fp::genParamName(*key).empty()) {
        error = fmt::format("'{}' is not a parameter of the math processor.", name);
        return false;
    }
    const std::optional<double> value = valueText == "true" ? 1.0 : valueText == "false" ? 0.0 : parseDouble(valueText);
    if (!value) {
        error = fmt::format("'{}' is not a value for {}.", valueText, fp::genParamName(*key));
        return false;
    }
    switch (*key) {
    case fp::GEN_BLEND_ORIGINAL_PERCENT:
    case fp::GEN_UNDERSTEER_FEEL:
    case fp::GEN_OVERSTEER_FEEL:
    case fp::GEN_CRASH_DURATION_MS: params.setInt(*key, static_cast<int32_t>(std::lround(*value))); break;
    case fp::GEN_EQ_CUT_MAX_FREQ:
    case fp::GEN_UNDERSTEER_DECREASE:
    case fp::GEN_OVERSTEER_DECREASE:
    case fp::GEN_UNDERSTEER_TEXTURE:
    case fp::GEN_OVERSTEER_TEXTURE:
    case fp::GEN_UNDERSTEER_SMOOTH_ONSET:
    case fp::GEN_OVERSTEER_SMOOTH_ONSET:
    case fp::GEN_SLEW_ENABLE:
    case fp::GEN_ABS_ENABLE:
    case fp::GEN_CURB_ENABLE:
    case fp::GEN_FLAT_CURB_ENABLE:
    case fp::GEN_LOCKUP_ENABLE:
    case fp::GEN_ADAPTIVE_NOISE_FILTER: params.setBool(*key, *value != 0.0); break;
    default: params.setFloat(*key, static_cast<float>(*value)); break;
    }
    return true;
}

std::string formatRows(const std::vector<ReplayRow>& rows)
{
    std::string out = "frame,time_ms,raw,force,cue\n";
    for (const ReplayRow& r : rows)
        out += fmt::format("{},{:.3f},{:.6f},{:.6f},{}\n", r.frame, r.timeMs, r.rawForce, r.force, r.cueApplied ? 1 : 0);
    return out;
}

std::optional<int> parseWholeNumber(std::string_view text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

bool parseEq(std::string_view text, ReplayOptions& options)
{
    const size_t colon = text.find(':');
    const std::optional<int> bands = parseWholeNumber(text.substr(0, colon));
    if (!bands)
        return false;
    std::vector<double> gainsDb;
    if (colon != std::string_view::npos && colon + 1 < text.size()) {
        for (std::string_view cell : splitCommas(text.substr(colon + 1))) {
            const std::optional<double> gain = parseDouble(cell);
            if (!gain)
                return false;
            gainsDb.push_back(*gain);
        }
    }
    options.eqBands = *bands;
    options.eqGainsDb = std::move(gainsDb);
    return true;
}

} // namespace pipelinetool
