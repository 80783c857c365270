#pragma once

// The four per-frame flags the force stage works out once and hands to its inner stages.

namespace fp {

struct FrameFlags
{
    bool stale = false;          // [0] telemetry too old or unusable
    bool effectsOff = false;     // [1] extra-effects stage off
    bool discontinuity = false;  // [2] the force sample's discontinuity flag is 1
    bool effectsAudible = false; // [3] an effect strength differs from 100 % (stage on), or effects still sounding
};

} // namespace fp
