#pragma once

// The EQ state of an EQ preset and its JSON form. An EQ preset document is an object with
// "schema_version" 1, the "eq" object below, an optional "label" and the simulator fields:
//
//   "eq": { "bands": 2..16, "log_spacing": bool, "cut_max_freq": bool,
//           "topology_mode": "auto" | "custom",
//           "centers_hz": [..], "gains_db": [..], "band_types": ["split", ..], "band_q": [..] }
//
// Readers answer with an empty optional when the input is not a valid state; the caller chooses
// the words. Keys beyond these are carried along and ignored.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace vantorel::presets {

struct EqPresetState
{
    int32_t bandCount = 0;
    bool logSpacing = true;
    bool cutMaxFreq = false;
    int32_t topologyMode = 0; // 0 auto (default layout for the count), 1 custom
    QList<double> centersHz;   // ascending, one per band
    QList<double> gainsDb;
    QList<uint8_t> bandTypes; // fp::EqBandType values
    QList<double> bandQ;

    // Flags, mode and band types exactly; the numeric lists element by element within
    // fp::nearlyEqual (never equal for non-finite values).
    bool operator==(const EqPresetState& other) const;
};

// The document's state, or nothing when "label", "schema_version" or "eq" break a rule. In auto
// mode the centres that were read are replaced by the exact default layout they match.
std::optional<EqPresetState> parseEqPresetJson(const QJsonObject& document);

// Gains clamped to -12..14 dB (non-finite to 0), Q to 0.2..8 (non-finite to 0.707); nothing when
// the centres do not lie in 0.5 Hz .. the mode's upper bound or fail the band-edge check. Centres
// are never moved.
std::optional<EqPresetState> clampEqPresetState(EqPresetState state);

// JSON names; an unknown band type is written "split", every mode but 0 "custom".
QString eqBandTypeName(uint8_t type);
QString eqTopologyModeName(int32_t mode);

// Case and surrounding blanks do not matter; "lowpass" and "highpass" are accepted too.
std::optional<uint8_t> parseEqBandType(const QString& name);
// Only a string naming a mode reads.
std::optional<int32_t> parseEqTopologyMode(const QJsonValue& value);

// The trimmed "label", empty when it is missing or not a string.
QString presetLabel(const QJsonObject& document);

} // namespace vantorel::presets
