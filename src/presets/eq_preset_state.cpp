/*
 * Checks and converts the EQ part of a preset in two passes that treat bad values differently.
 * Parsing refuses the whole document at the first broken rule, while clamping pulls gains and Q
 * values into range and refuses only bad centres. Both take the upper centre bound from the
 * topology mode and share one band-edge check. A single table of band type names serves reading
 * and writing.
 */
#include "presets/eq_preset_state.h"

#include "runtime/eq/eq_band_layout.h"
#include "runtime/core/eq_band_type.h"
#include "runtime/core/eq_limits.h"
#include "runtime/core/nearly_equal.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace vantorel::presets {

namespace {

using fp::kEqDefaultLayoutTopHz;
using fp::kEqDefaultQ;
using fp::kEqLayoutTopHz;
using fp::kEqMaxBands;
using fp::kEqMaxGainDb;
using fp::kEqMaxQ;
using fp::kEqMinBands;
using fp::kEqMinCentreHz;
using fp::kEqMinGainDb;
using fp::kEqMinQ;

// Compared with the untrimmed text in UTF-16 code units, so surrounding blanks use it up too.
constexpr qsizetype kMaxLabelLength = 240;

struct BandTypeName
{
    fp::EqBandType type;
    const char* name;
    const char* alias;
};

// Split has to stay first, because eqBandTypeName falls back to entry 0. An alias is accepted when
// reading but never written.
constexpr BandTypeName kBandTypeNames[] = {
    {fp::EqBandType::Split, "split", nullptr},
    {fp::EqBandType::Peak, "peak", nullptr},
    {fp::EqBandType::LowShelf, "low_shelf", nullptr},
    {fp::EqBandType::HighShelf, "high_shelf", nullptr},
    {fp::EqBandType::LowPass, "low_pass", "lowpass"},
    {fp::EqBandType::HighPass, "high_pass", "highpass"},
    {fp::EqBandType::Notch, "notch", nullptr},
};

double upperCentreBound(int32_t topologyMode)
{
    return topologyMode == 0 ? kEqDefaultLayoutTopHz : kEqLayoutTopHz;
}

bool isFiniteNumber(const QJsonValue& value)
{
    return value.isDouble() && std::isfinite(value.toDouble());
}

// The size test has to come first: std::equal takes only the start of b and would run past the end
// of a shorter list.
bool nearlyEqualLists(const QList<double>& a, const QList<double>& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), fp::nearlyEqual);
}

// A missing label is fine, but one that is present must be a string with something other than
// blanks in it.
bool labelAcceptable(const QJsonObject& document)
{
    const auto label = document.constFind(QLatin1String("label"));
    if (label == document.constEnd())
        return true;
    if (!label->isString())
        return false;
    const QString text = label->toString();
    return text.size() <= kMaxLabelLength && !text.trimmed().isEmpty();
}

} // namespace

bool EqPresetState::operator==(const EqPresetState& other) const
{
    return bandCount == other.bandCount && logSpacing == other.logSpacing && cutMaxFreq == other.cutMaxFreq
           && topologyMode == other.topologyMode && bandTypes == other.bandTypes
           && nearlyEqualLists(centersHz, other.centersHz) && nearlyEqualLists(gainsDb, other.gainsDb)
           && nearlyEqualLists(bandQ, other.bandQ);
}

std::optional<EqPresetState> parseEqPresetJson(const QJsonObject& document)
{
    if (!labelAcceptable(document))
        return std::nullopt;
    const QJsonValue schema = document.value(QLatin1String("schema_version"));
    if (!isFiniteNumber(schema) || schema.toDouble() != 1.0)
        return std::nullopt;

    const QJsonValue eqValue = document.value(QLatin1String("eq"));
    if (!eqValue.isObject())
        return std::nullopt;
    const QJsonObject eq = eqValue.toObject();
    const QJsonValue bandsValue = eq.value(QLatin1String("bands"));
    const QJsonValue logSpacing = eq.value(QLatin1String("log_spacing"));
    const QJsonValue cutMaxFreq = eq.value(QLatin1String("cut_max_freq"));
    const QJsonValue topologyValue = eq.value(QLatin1String("topology_mode"));
    const QJsonValue centresValue = eq.value(QLatin1String("centers_hz"));
    const QJsonValue gainsValue = eq.value(QLatin1String("gains_db"));
    const QJsonValue typesValue = eq.value(QLatin1String("band_types"));
    const QJsonValue qValue = eq.value(QLatin1String("band_q"));
    // Types are checked before any conversion, since toBool() and toArray() would quietly turn a
    // missing or mistyped value into false or an empty array.
    if (!bandsValue.isDouble() || !logSpacing.isBool() || !cutMaxFreq.isBool() || !topologyValue.isString()
        || !centresValue.isArray() || !gainsValue.isArray() || !typesValue.isArray() || !qValue.isArray())
        return std::nullopt;

    const double bands = bandsValue.toDouble();
    // A count such as 7.5 differs from its truncated value and is refused. The range test also
    // keeps the cast to int32_t below well defined.
    if (!std::isfinite(bands) || bands < kEqMinBands || bands > kEqMaxBands || std::trunc(bands) != bands)
        return std::nullopt;
    const int32_t count = static_cast<int32_t>(bands);
    const QJsonArray centres = centresValue.toArray();
    const QJsonArray gains = gainsValue.toArray();
    const QJsonArray types = typesValue.toArray();
    const QJsonArray qs = qValue.toArray();
    // The loop below indexes all four arrays up to count, so a single list of another length
    // refuses the document.
    if (centres.size() != count || gains.size() != count || types.size() != count || qs.size() != count)
        return std::nullopt;

    const std::optional<int32_t> mode = parseEqTopologyMode(topologyValue);
    if (!mode)
        return std::nullopt;
    const double upper = upperCentreBound(*mode);

    EqPresetState state;
    state.bandCount = count;
    state.logSpacing = logSpacing.toBool();
    state.cutMaxFreq = cutMaxFreq.toBool();
    state.topologyMode = *mode;
    for (int32_t i = 0; i < count; ++i) {
        if (!isFiniteNumber(centres[i]) || !isFiniteNumber(gains[i]) || !isFiniteNumber(qs[i]) || !types[i].isString())
            return std::nullopt;
        const double centre = centres[i].toDouble();
        const double q = qs[i].toDouble();
        // Centres must rise strictly, so 100 followed by 100 fails. back() is valid because every
        // earlier round has appended its centre.
        if (centre < kEqMinCentreHz || centre > upper || (i > 0 && !(centre > state.centersHz.back())))
            return std::nullopt;
        if (q < kEqMinQ || q > kEqMaxQ)
            return std::nullopt;
        const std::optional<uint8_t> type = parseEqBandType(types[i].toString());
        if (!type)
            return std::nullopt;
        state.centersHz.append(centre);
        // A gain only has to be finite here; 20 dB is read as it stands and becomes 14 dB in
        // clampEqPresetState.
        state.gainsDb.append(gains[i].toDouble());
        state.bandTypes.append(*type);
        state.bandQ.append(q);
    }

    // Auto mode stands for the default layout alone, so another band type or Q refuses the
    // document instead of turning it into a custom one.
    if (state.topologyMode == 0) {
        for (int32_t i = 0; i < count; ++i) {
            if (state.bandTypes[i] != static_cast<uint8_t>(fp::EqBandType::Split)
                || !fp::nearlyEqual(state.bandQ[i], kEqDefaultQ))
                return std::nullopt;
        }
        std::optional<QList<double>> layout =
            matchDefaultEqCenters(state.centersHz, count, !state.logSpacing, kEqMinCentreHz, kEqDefaultLayoutTopHz);
        if (!layout)
            return std::nullopt;
        state.centersHz = std::move(*layout);
    }

    // Runs after auto centres were replaced, so it judges the very values that are returned, in
    // both modes.
    if (!eqBandCentresValid(state.centersHz, kEqMinCentreHz, upper))
        return std::nullopt;
    return state;
}

// Works on its own copy, so the caller's state keeps its values. The lists' lengths are not
// compared with bandCount.
std::optional<EqPresetState> clampEqPresetState(EqPresetState state)
{
    if (!eqBandCentresValid(state.centersHz, kEqMinCentreHz, upperCentreBound(state.topologyMode)))
        return std::nullopt;
    // Finiteness is tested first because std::clamp hands a NaN back unchanged.
    for (double& gain : state.gainsDb)
        gain = std::isfinite(gain) ? std::clamp(gain, kEqMinGainDb, kEqMaxGainDb) : 0.0;
    for (double& q : state.bandQ)
        q = std::isfinite(q) ? std::clamp(q, kEqMinQ, kEqMaxQ) : kEqDefaultQ;
    return state;
}

QString eqBandTypeName(uint8_t type)
{
    for (const BandTypeName& entry : kBandTypeNames) {
        if (static_cast<uint8_t>(entry.type) == type)
            return QLatin1String(entry.name);
    }
    return QLatin1String(kBandTypeNames[0].name);
}

QString eqTopologyModeName(int32_t mode)
{
    return mode == 0 ? QStringLiteral("auto") : QStringLiteral("custom");
}

// " LowPass " is trimmed and lowered to "lowpass", which matches the alias and gives the same type
// as "low_pass".
std::optional<uint8_t> parseEqBandType(const QString& name)
{
    const QString key = name.trimmed().toLower();
    for (const BandTypeName& entry : kBandTypeNames) {
        if (key == QLatin1String(entry.name) || (entry.alias != nullptr && key == QLatin1String(entry.alias)))
            return static_cast<uint8_t>(entry.type);
    }
    return std::nullopt;
}

// Reverses eqTopologyModeName only for 0 and 1: a mode of 2 would be written "custom" and read
// back as 1.
std::optional<int32_t> parseEqTopologyMode(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString key = value.toString().trimmed().toLower();
    if (key == QLatin1String("auto"))
        return 0;
    if (key == QLatin1String("custom"))
        return 1;
    return std::nullopt;
}

// Applies no length limit; that rule is enforced only by parseEqPresetJson through
// labelAcceptable.
QString presetLabel(const QJsonObject& document)
{
    const QJsonValue label = document.value(QLatin1String("label"));
    return label.isString() ? label.toString().trimmed() : QString();
}

} // namespace vantorel::presets
