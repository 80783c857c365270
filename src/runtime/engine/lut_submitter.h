#pragma once

// Loads LUT files and hands the tables to the math processor's LUT slots. A table the processor
// refused (an earlier switch still in flight) stays cached, so that a retry of the same path
// with ReuseLoaded does not read the file again. UI thread only; no lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/core/lut_submission.h"
#include "runtime/core/stage_bits.h"
#include "runtime/pipeline/ffb_lut.h"

namespace vantorel::calibration {

class LutSubmitter
{
public:
    // loadLutFile in the program.
    using Loader = std::function<bool(const std::string& path, FfbLut& out, std::string& error)>;
    // fp::MathProcessor::submitLut in the program: the submission id, or nothing when refused.
    using SubmitFunction = std::function<std::optional<uint64_t>(const FfbLut& lut, fp::StageBits bits)>;

    LutSubmitter(Loader loader, SubmitFunction submit);

    // An empty path submits an empty table, which clears the LUT.
    fp::LutSubmission submitFile(const std::string& path, fp::StageBits bits, fp::LutIntent intent);

private:
    void dropCache();

    Loader loader_;
    SubmitFunction submit_;
    std::string cachedPath_;
    FfbLut cachedLut_;
    bool cacheValid_ = false;
};

} // namespace vantorel::calibration
