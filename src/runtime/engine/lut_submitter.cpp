/*
 * Turns a LUT path into a queued submission, loading the file only when no matching table is
 * cached. The cache bridges a refused submission and its retry, and is emptied once a table is
 * queued.
 */
#include "runtime/engine/lut_submitter.h"

#include "app/core/logger.h"

namespace vantorel::calibration {

LutSubmitter::LutSubmitter(Loader loader, SubmitFunction submit)
    : loader_(std::move(loader))
    , submit_(std::move(submit))
{
}

void LutSubmitter::dropCache()
{
    cacheValid_ = false;
    cachedPath_.clear();
    cachedLut_ = FfbLut();
}

fp::LutSubmission LutSubmitter::submitFile(const std::string& path, fp::StageBits bits, fp::LutIntent intent)
{
    const bool reuse = intent != fp::LutIntent::Reload && !path.empty();
    // Past this point a valid cache always belongs to path, so the load below only has to test
    // cacheValid_.
    if (!reuse || !cacheValid_ || cachedPath_ != path)
        dropCache();

    FfbLut empty;
    const FfbLut* table = &empty;
    if (!path.empty()) {
        if (!cacheValid_) {
            FfbLut loaded;
            std::string error;
            // Loading into a local keeps a partly filled table out of the cache when the loader
            // fails.
            if (!loader_ || !loader_(path, loaded, error)) {
                logWarning("Failed to load LUT file '{}': {}", path, error);
                return {fp::LutSubmission::LoadFailed, 0};
            }
            cachedPath_ = path;
            cachedLut_ = std::move(loaded);
            cacheValid_ = true;
        }
        table = &cachedLut_;
    }

    if (!submit_)
        return {fp::LutSubmission::NotQueued, 0};
    const std::optional<uint64_t> id = submit_(*table, bits);
    if (!id)
        return {fp::LutSubmission::NotQueued, 0};
    // Only a refused table needs keeping; submitting the same path again after success reads the
    // file anew.
    dropCache();
    if (!path.empty())
        logInfo("LUT activation queued from: {}", path);
    return {fp::LutSubmission::Queued, *id};
}

} // namespace vantorel::calibration
