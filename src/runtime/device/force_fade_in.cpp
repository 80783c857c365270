/*
 * Works out a write's force factor in next() without changing the fade, so progress is kept only
 * when commit() gets that step back.
 */
#include "runtime/device/force_fade_in.h"

#include <algorithm>

namespace fp {

void ForceFadeIn::restart(int64_t lengthNs)
{
    if (!(running() && lengthNs_ > lengthNs))
        lengthNs_ = lengthNs;
    elapsedNs_ = 0;
    haveLastWrite_ = false;
}

void ForceFadeIn::finish()
{
    elapsedNs_ = lengthNs_;
    haveLastWrite_ = false;
}

ForceFadeIn::Step ForceFadeIn::next(int64_t nowNs) const
{
    Step step;
    step.nowNs = nowNs;
    step.elapsedNs = elapsedNs_;
    // At 190 ms of a 200 ms fade, a 50 ms gap counts as 20 ms and the sum stops at 200 ms, giving
    // factor 1.
    if (haveLastWrite_ && nowNs > lastWriteNs_)
        step.elapsedNs = std::min(elapsedNs_ + std::min(nowNs - lastWriteNs_, kMaxStepNs), lengthNs_);
    step.factor = static_cast<double>(step.elapsedNs) / static_cast<double>(lengthNs_);
    return step;
}

void ForceFadeIn::commit(const Step& step)
{
    elapsedNs_ = step.elapsedNs;
    // A clock that went backwards does not pull the reference back.
    if (!haveLastWrite_ || step.nowNs > lastWriteNs_)
        lastWriteNs_ = step.nowNs;
    haveLastWrite_ = true;
}

} // namespace fp
