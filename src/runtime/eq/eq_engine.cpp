/*
 * Checks each layout request into an EqTopology record, builds it in the idle one of two filter
 * banks and fades the output over to it. A valid request is kept whole in request_, trimmed by the
 * ceiling, then built at once or, while a fade runs, parked in deferred_ until process() finds the
 * fade over. The two indices hold the state: both -1 passes the input through, an active index
 * alone runs one bank, and a target index as well means a fade. Readers get responses and levels
 * from snapshots, and a layout generation lets them drop levels that belong to another layout.
 */
#include "runtime/eq/eq_engine.h"

#include "runtime/core/eq_limits.h"
#include "runtime/core/nearly_equal.h"
#include "runtime/eq/eq_response.h"

#include <algorithm>
#include <cmath>

namespace fp {

namespace {

constexpr int32_t kLevelPeriod = 4;
// Slightly below 1 because the fade position is a sum of rounded steps: ten steps of 0.1 add up to
// 0.9999999999999999, which must still count as finished.
constexpr double kFadeDone = 0.999999999;

// NaN, infinite, zero and negative values become 0.1 Hz. The result must be positive because the
// logarithmic axis divides by it.
double repairedMin(double fMinHz)
{
    return (std::isfinite(fMinHz) && fMinHz > 0.0) ? fMinHz : 0.1;
}

// Expects an fMin that is already repaired. An unusable upper end becomes one octave above the
// lower one: fMin 5 with fMax 3 gives 10.
double repairedMax(double fMaxHz, double fMin)
{
    return (std::isfinite(fMaxHz) && fMaxHz > fMin) ? fMaxHz : 2.0 * fMin;
}

// Fills only the fields that all layouts share; the caller adds shapes, crossovers and centres. A
// cut of 0 means no cut, and a NaN or negative fade time becomes 0.
EqTopology newRecord(int32_t bandCount, double fMax, bool cutEnabled, double crossfadeMs)
{
    EqTopology record;
    record.valid = true;
    record.bandCount = bandCount;
    record.crossoverCount = bandCount - 1;
    record.cutHz = cutEnabled ? fMax : 0.0;
    record.crossfadeMs = crossfadeMs > 0.0 ? crossfadeMs : 0.0;
    return record;
}

// Gains, kinds and Q of every band, read at min(i, bandCount − 1) so a caller with fewer than two
// bands repeats its last one. False at the first value out of range.
bool fillBandShapes(EqTopology& record, int32_t bandCount, const double* gainsDb, const uint8_t* types,
                    const double* q)
{
    for (int32_t i = 0; i < record.bandCount; ++i) {
        // The outer max covers a count of zero or less, which reads entry 0. A count of 1
        // stretched to two bands reads entry 0 twice.
        const int32_t p = std::max(std::min(i, bandCount - 1), 0);
        const double gain = gainsDb[p];
        const uint8_t type = types != nullptr ? types[p] : 0;
        const double quality = q != nullptr ? q[p] : kEqDefaultQ;
        // The type is compared as a plain number before the cast, so the enum never receives a
        // value above the highest kind. On failure the record is half filled, so callers must drop
        // it.
        if (!std::isfinite(gain) || type > kEqBandTypeMax || !std::isfinite(quality) || quality < kEqMinQ
            || quality > kEqMaxQ)
            return false;
        record.gainsDb[i] = gain;
        record.types[i] = static_cast<EqBandType>(type);
        record.q[i] = quality;
    }
    return true;
}

bool centresAscending(const EqTopology& record)
{
    for (int32_t i = 1; i < record.bandCount; ++i) {
        // Written as a negated comparison so that a NaN centre fails as well as an equal or
        // falling one. applyMaxCut relies on this order when it cuts the list at the first centre
        // above the ceiling.
        if (!(record.centresHz[i] > record.centresHz[i - 1]))
            return false;
    }
    return true;
}

} // namespace

EqEngine::EqEngine()
    : topologySnapshot_(EqTopology{})
{
}

// Everything is checked into a local record, so a refusal leaves the request, both banks and any
// waiting layout untouched. Without given centres the outer bands sit at the ends of the range and
// an inner band at the geometric mean of its crossovers: 4 and 9 Hz give 6 Hz.
EqEngine::ConfigureResult EqEngine::configureBands(int32_t bandCount, const double* gainsDb,
                                                   const double* crossoversHz, int32_t crossoverCount,
                                                   double fMinHz, double fMaxHz, bool cutEnabled,
                                                   double crossfadeMs, const uint8_t* types, const double* q,
                                                   const double* centresHz)
{
    if (gainsDb == nullptr || crossoversHz == nullptr)
        return ConfigureResult::Refused;
    const int32_t n = std::clamp(bandCount, kEqMinBands, kEqMaxBands);
    // Compared with the clamped count: a caller asking for more bands than kEqMaxBands must pass
    // kEqMaxBands - 1 crossovers.
    if (crossoverCount != n - 1)
        return ConfigureResult::Refused;
    const double fMin = repairedMin(fMinHz);
    const double fMax = repairedMax(fMaxHz, fMin);

    EqTopology record = newRecord(n, fMax, cutEnabled, crossfadeMs);
    if (!fillBandShapes(record, bandCount, gainsDb, types, q))
        return ConfigureResult::Refused;
    for (int32_t i = 0; i < n; ++i) {
        double centre;
        if (centresHz != nullptr) {
            centre = centresHz[std::max(std::min(i, bandCount - 1), 0)];
            if (!std::isfinite(centre) || centre < fMin || centre > fMax)
                return ConfigureResult::Refused;
        } else if (i == 0) {
            centre = fMin;
        } else if (i == n - 1) {
            centre = fMax;
        } else {
            // The crossovers are not checked yet here. A bad one may give a NaN or misplaced
            // centre, but the next loop then refuses the whole request.
            centre = std::sqrt(crossoversHz[i - 1] * crossoversHz[i]);
        }
        record.centresHz[i] = centre;
    }
    for (int32_t j = 0; j < n - 1; ++j) {
        const double hz = crossoversHz[j];
        const double floor = j == 0 ? fMin : crossoversHz[j - 1];
        // Crossovers must rise strictly and lie strictly inside the range, so 2, 5, 5 fails at the
        // third. The negated comparisons also catch NaN.
        if (!std::isfinite(hz) || !(hz > floor) || !(hz < fMax))
            return ConfigureResult::Refused;
        record.crossoversHz[j] = hz;
    }
    if (!centresAscending(record))
        return ConfigureResult::Refused;
    return installRequest(record);
}

EqEngine::ConfigureResult EqEngine::configureLinearLayout(int32_t bandCount, const double* gainsDb, double fMinHz,
                                                          double fMaxHz, bool cutEnabled, double crossfadeMs,
                                                          const uint8_t* types, const double* q)
{
    return configureEven(false, bandCount, gainsDb, fMinHz, fMaxHz, cutEnabled, crossfadeMs, types, q);
}

EqEngine::ConfigureResult EqEngine::configureLogLayout(int32_t bandCount, const double* gainsDb, double fMinHz,
                                                       double fMaxHz, bool cutEnabled, double crossfadeMs,
                                                       const uint8_t* types, const double* q)
{
    return configureEven(true, bandCount, gainsDb, fMinHz, fMaxHz, cutEnabled, crossfadeMs, types, q);
}

EqEngine::ConfigureResult EqEngine::configureEven(bool logAxis, int32_t bandCount, const double* gainsDb,
                                                  double fMinHz, double fMaxHz, bool cutEnabled,
                                                  double crossfadeMs, const uint8_t* types, const double* q)
{
    if (gainsDb == nullptr || bandCount < 1)
        return ConfigureResult::Refused;
    const int32_t n = std::clamp(bandCount, kEqMinBands, kEqMaxBands);
    const double fMin = repairedMin(fMinHz);
    const double fMax = repairedMax(fMaxHz, fMin);

    EqTopology record = newRecord(n, fMax, cutEnabled, crossfadeMs);
    if (!fillBandShapes(record, bandCount, gainsDb, types, q))
        return ConfigureResult::Refused;

    // Maps 0..1 onto the range. With 1 to 16 Hz, the midpoint 0.5 is 4 Hz on the logarithmic axis
    // and 8.5 Hz on the linear one.
    const auto axis = [&](double x) {
        return logAxis ? fMin * std::pow(fMax / fMin, x) : fMin + (fMax - fMin) * x;
    };
    // Cuts the axis into n equal slices: four bands from 1 to 16 Hz on the logarithmic axis get
    // crossovers at 2, 4 and 8 Hz.
    for (int32_t j = 0; j < n - 1; ++j)
        record.crossoversHz[j] = axis(static_cast<double>(j + 1) / n);
    for (int32_t i = 0; i < n; ++i) {
        // A Split band is centred in its own slice by geometric mean, on the linear axis too.
        // Other kinds are spread from end to end: in the four-band example above they would sit at
        // 1, 2.52, 6.35 and 16 Hz, while Split bands sit at 1.41, 2.83, 5.66 and 11.3 Hz.
        if (record.types[i] == EqBandType::Split) {
            const double lower = i == 0 ? fMin : record.crossoversHz[i - 1];
            const double upper = i == n - 1 ? fMax : record.crossoversHz[i];
            record.centresHz[i] = std::sqrt(lower * upper);
        } else {
            record.centresHz[i] = axis(static_cast<double>(i) / (n - 1));
        }
    }
    if (!centresAscending(record))
        return ConfigureResult::Refused;
    return installRequest(record);
}

// The request is stored before the ceiling trims it, so raising the ceiling later can bring bands
// back. The generation moves on before the rebuild so that levels published from there on carry
// the new one.
EqEngine::ConfigureResult EqEngine::installRequest(const EqTopology& record)
{
    request_ = record;
    const EqTopology effective = applyMaxCut(record);
    bumpLayout(effective.bandCount);
    return rebuildInactiveSet(effective, Handover::Fade);
}

// Lowers only the two counts; the arrays and the cut stay as they are. Centres 5, 10, 20, 40 with
// a ceiling of 15 keep two bands and one crossover, and a ceiling of 3 keeps none. A layout in
// force can therefore have fewer bands than kEqMinBands.
EqTopology EqEngine::applyMaxCut(const EqTopology& record) const
{
    EqTopology effective = record;
    if (!maxCutHz_)
        return effective;
    for (int32_t i = 0; i < record.bandCount; ++i) {
        const double centre = record.centresHz[i];
        // A centre that differs from the ceiling only by rounding stays in.
        if (centre > *maxCutHz_ && !nearlyEqual(centre, *maxCutHz_)) {
            effective.bandCount = i;
            effective.crossoverCount = std::max(i - 1, 0);
            break;
        }
    }
    return effective;
}

// A layout cut of 50 under a ceiling of 30 gives 30. A layout cut of 0 stays 0, so the ceiling
// does not switch on a cut that is off.
double EqEngine::cutInForce(int32_t bandCount, double layoutCutHz) const
{
    if (bandCount < 1)
        return 0.0;
    return maxCutHz_ ? std::min(*maxCutHz_, layoutCutHz) : layoutCutHz;
}

// Fade needs both banks for the whole blend, so a second request has to wait, and a newer one
// replaces the one waiting. Immediate ignores a running fade and ends it.
EqEngine::ConfigureResult EqEngine::rebuildInactiveSet(const EqTopology& record, Handover mode)
{
    if (!record.valid)
        return ConfigureResult::Refused;
    if (mode == Handover::Fade && targetIndex_.load(std::memory_order_relaxed) != -1) {
        storeDeferred(record);
        return ConfigureResult::Deferred;
    }
    // This record replaces the waiting one, or is that very one handed in by process(). It must be
    // gone before resetLevels below, which treats levels as invalid while a layout waits.
    if (deferred_.valid)
        clearDeferred();

    const int32_t active = activeIndex_.load(std::memory_order_relaxed);
    // The first layout goes into slot 0. For an Immediate rebuild in mid-fade the slot is the bank
    // being faded in, which is then overwritten.
    const int32_t slot = active == 0 ? 1 : 0;
    EqBandSet& fresh = sets_[slot];
    fresh.rebuild(record, cutInForce(record.bandCount, record.cutHz), usableSampleRate());

    if (mode == Handover::Fade && active != -1) {
        // Start the new bank settled at the level the old one carries, so the fade blends two
        // steady outputs instead of a transient.
        const EqBandSet& old = sets_[active];
        // With fewer than two bands there is no crossover, and before the first sample no output,
        // to take a level from.
        if (old.bandCount() >= 2 && old.hasProcessed())
            fresh.requestPrime(old.lastLowestOutput());
    }

    if (mode == Handover::Immediate || active == -1) {
        // The index is stored with release order after the rebuild, so a reader that loads it with
        // acquire sees the finished bank.
        activeIndex_.store(slot, std::memory_order_release);
        targetIndex_.store(-1, std::memory_order_release);
        fadePosition_ = 1.0;
        fadeRatePerSecond_ = 0.0;
    } else {
        // 200 ms gives 5 per second, which at 100 Hz is 0.05 per sample or 20 samples. A time of 0
        // gives a step so large that the position is clamped to 1 on the first sample, which is
        // then wholly the new bank's.
        fadeRatePerSecond_ = record.crossfadeMs == 0.0 ? 1e9 : 1.0 / (record.crossfadeMs * 0.001);
        fadePosition_ = 0.0;
        targetIndex_.store(slot, std::memory_order_release);
    }
    // Must follow the index stores, because publishLevels judges validity by the target index.
    resetLevels(fresh.bandCount());
    return ConfigureResult::Applied;
}

// deferred_ keeps the layout's own cut so that a later ceiling change can work it out afresh. The
// published copy carries the cut in force, which responseDb uses as it stands.
void EqEngine::storeDeferred(const EqTopology& record)
{
    deferred_ = record;
    EqTopology published = record;
    published.cutHz = cutInForce(record.bandCount, record.cutHz);
    topologySnapshot_.publish(published);
}

// Publishing the cleared record sends responseDb back to the band sets.
void EqEngine::clearDeferred()
{
    deferred_ = EqTopology{};
    topologySnapshot_.publish(deferred_);
}

// The count is that of the request, including bands the ceiling dropped. With 8 bands requested
// and 5 in force the caller passes 8, and the last 3 are kept in request_ for when the ceiling
// rises.
EqEngine::ConfigureResult EqEngine::setGains(const double* gainsDb, int32_t count)
{
    if (gainsDb == nullptr || count < 1 || count != bandCount())
        return ConfigureResult::Refused;
    if (request_.valid) {
        // All values are checked before the first is copied, so a refusal changes no gain.
        for (int32_t i = 0; i < count; ++i) {
            if (!std::isfinite(gainsDb[i]))
                return ConfigureResult::Refused;
        }
        std::copy_n(gainsDb, count, request_.gainsDb);
    }
    if (deferred_.valid) {
        // The waiting record was trimmed from the request, so its band count never exceeds count.
        // The banks now fading keep their gains.
        std::copy_n(gainsDb, deferred_.bandCount, deferred_.gainsDb);
        storeDeferred(deferred_);
        return ConfigureResult::Deferred;
    }
    // The set fading out keeps its old gains.
    EqBandSet* set = targetSet() != nullptr ? targetSet() : activeSet();
    if (set == nullptr)
        return ConfigureResult::Refused;
    set->setGainsDb(gainsDb);
    return ConfigureResult::Applied;
}

// NaN and negative values switch the cut off. The value goes to the request, both banks and the
// waiting record, so the old cut does not return when a fade ends or a layout is rebuilt.
void EqEngine::setCutFrequency(double hz)
{
    const double cut = hz > 0.0 ? hz : 0.0;
    if (request_.valid)
        request_.cutHz = cut;
    for (EqBandSet* set : {activeSet(), targetSet()}) {
        if (set != nullptr)
            refreshCut(*set, cut);
    }
    if (deferred_.valid) {
        deferred_.cutHz = cut;
        storeDeferred(deferred_);
    }
}

// The bank gets both values, because setMaxCutFrequency reads the layout's own cut back from it
// when the ceiling moves.
void EqEngine::refreshCut(EqBandSet& set, double layoutCutHz)
{
    set.setCut(layoutCutHz, cutInForce(set.bandCount(), layoutCutHz));
}

// An empty value lifts the ceiling, and an unusable one leaves the old ceiling in place. Before
// the first layout the value is only stored, and installRequest applies it later.
void EqEngine::setMaxCutFrequency(std::optional<double> hz)
{
    if (hz && (!std::isfinite(*hz) || *hz <= 0.0))
        return;
    if (hz == maxCutHz_)
        return;
    maxCutHz_ = hz;
    if (!request_.valid)
        return;

    // Starts from the untrimmed request, so bands can return: centres 5, 10, 20, 40 go from two
    // bands at a ceiling of 15 to three at 25.
    const EqTopology effective = applyMaxCut(request_);
    EqBandSet* active = activeSet();
    EqBandSet* target = targetSet();
    // Compares with the newest layout: the waiting one, else the one fading in, else the running
    // one.
    const int32_t current = deferred_.valid ? deferred_.bandCount
                            : target != nullptr ? target->bandCount()
                            : active != nullptr ? active->bandCount()
                                                : 0;
    bool layoutChange = effective.bandCount != current;
    // Equal counts are not enough during a fade, since the older bank may still hold bands above
    // the new ceiling.
    if (hz) {
        for (EqBandSet* set : {active, target}) {
            if (set != nullptr && *hz < set->topCentreHz() && !nearlyEqual(*hz, set->topCentreHz()))
                layoutChange = true;
        }
    }
    if (layoutChange) {
        bumpLayout(effective.bandCount);
        // Switches without a fade, so dropped bands stop at once. A running fade and a waiting
        // layout end here too.
        rebuildInactiveSet(effective, Handover::Immediate);
        return;
    }
    // The bands stay, so only the cut moves. Each bank works from its own layout cut, which can
    // differ between the two during a fade.
    for (EqBandSet* set : {active, target}) {
        if (set != nullptr) {
            refreshCut(*set, set->layoutCutHz());
            set->clearEnergies();
        }
    }
    if (deferred_.valid)
        storeDeferred(effective);
    // The new generation makes readers ignore levels measured under the old ceiling.
    publishLayout();
}

// A waiting layout needs no update here, because it takes the stored rate when it is built.
void EqEngine::setSampleRate(double hz)
{
    const double rate = usableSampleRateHz(hz);
    for (EqBandSet* set : {activeSet(), targetSet()}) {
        if (set != nullptr)
            set->setSampleRate(rate);
    }
    sampleRateHz_.store(rate, std::memory_order_relaxed);
}

// Reaches only banks that are installed; before the first layout the call has no effect.
void EqEngine::setBypass(bool on)
{
    for (EqBandSet* set : {activeSet(), targetSet()}) {
        if (set != nullptr)
            set->setBypass(on);
    }
}

int32_t EqEngine::bandCount() const
{
    if (request_.valid)
        return request_.bandCount;
    if (deferred_.valid)
        return deferred_.bandCount;
    const int32_t target = targetIndex_.load(std::memory_order_relaxed);
    if (target >= 0)
        return sets_[target].bandCount();
    const int32_t active = activeIndex_.load(std::memory_order_relaxed);
    return active >= 0 ? sets_[active].bandCount() : 0;
}

double EqEngine::process(double x)
{
    if (deferred_.valid && targetIndex_.load(std::memory_order_relaxed) == -1) {
        // A copy is needed: rebuildInactiveSet takes its record by reference and clears deferred_
        // before it reads the bands.
        const EqTopology waiting = deferred_;
        rebuildInactiveSet(waiting, Handover::Fade);
    }
    const int32_t active = activeIndex_.load(std::memory_order_relaxed);
    if (active < 0)
        return x;
    EqBandSet& current = sets_[active];
    const int32_t target = targetIndex_.load(std::memory_order_relaxed);

    if (target < 0) {
        // Levels go out before this sample is processed, so they describe the bank up to the
        // sample before.
        if (++levelCounter_ >= kLevelPeriod) {
            levelCounter_ = 0;
            publishLevels(current.energies(), current.bandCount());
        }
        return current.process(x);
    }

    EqBandSet& incoming = sets_[target];
    const double fs = usableSampleRateHz(current.sampleRateHz());
    // Both banks process each sample of the fade, so the old one runs on without a break while the
    // new one follows the signal.
    const double yOld = current.process(x);
    const double yNew = incoming.process(x);
    // The position moves before the blend, so with a step of 0.05 the first sample is already 95%
    // old and 5% new.
    fadePosition_ = std::min(std::max(fadePosition_ + fadeRatePerSecond_ / fs, 0.0), 1.0);
    const double y = (1.0 - fadePosition_) * yOld + fadePosition_ * yNew;
    const bool fadeEnded = fadePosition_ >= kFadeDone;
    if (fadeEnded) {
        // The active index is stored first. A reader that finds the target index back at -1 then
        // also finds the new bank active, never the old one. The swap also comes before the levels
        // below, so they count as settled unless another layout waits.
        activeIndex_.store(target, std::memory_order_release);
        targetIndex_.store(-1, std::memory_order_release);
    }

    if (++levelCounter_ >= kLevelPeriod) {
        levelCounter_ = 0;
        const int32_t oldCount = current.bandCount();
        const int32_t newCount = incoming.bandCount();
        if (fadeEnded) {
            publishLevels(incoming.energies(), newCount);
        } else if (oldCount == newCount) {
            double mixed[kEqMaxBands];
            for (int32_t i = 0; i < newCount; ++i)
                mixed[i] = (1.0 - fadePosition_) * current.energies()[i] + fadePosition_ * incoming.energies()[i];
            publishLevels(mixed, newCount);
        } else {
            publishLevels(current.energies(), std::min(oldCount, newCount));
        }
    }
    return y;
}

// Keeps the layout and the position of a running fade. publishLayout then moves the generation on,
// so levels from before the reset are dropped.
void EqEngine::resetState()
{
    const int32_t active = activeIndex_.load(std::memory_order_relaxed);
    const int32_t target = targetIndex_.load(std::memory_order_relaxed);
    if (active >= 0)
        sets_[active].resetState();
    if (target >= 0 && target != active)
        sets_[target].resetState();
    publishLayout();
}

// Readers need both counts: the requested one sizes their output and the effective one limits how
// many bands can carry a level.
void EqEngine::bumpLayout(int32_t effectiveCount)
{
    layoutInfo_ = {request_.bandCount, effectiveCount, layoutInfo_.generation + 1};
    layoutSnapshot_.publish(layoutInfo_);
}

void EqEngine::publishLayout()
{
    ++layoutInfo_.generation;
    layoutSnapshot_.publish(layoutInfo_);
    const EqBandSet* active = activeSet();
    resetLevels(active != nullptr ? active->bandCount() : 0);
}

// Restarting the counter gives the zeros a full period before the next levels replace them.
void EqEngine::resetLevels(int32_t count)
{
    static constexpr double kZeros[kEqMaxBands]{};
    publishLevels(kZeros, count);
    levelCounter_ = 0;
}

void EqEngine::publishLevels(const double* energies, int32_t count)
{
    const int32_t n = std::clamp(count, 0, kEqMaxBands);
    // Levels of a layout that is still fading in or waiting belong to no generation readers use.
    const bool valid = targetIndex_.load(std::memory_order_relaxed) == -1 && !deferred_.valid;
    // Generation 0 goes with buffers marked invalid.
    const uint64_t generation = valid ? layoutInfo_.generation : 0;
    levels_.publish([&](EqLevelBuffer& buffer) {
        buffer.count = n;
        std::copy_n(energies, n, buffer.bins);
        buffer.valid = valid;
        buffer.generation = generation;
    });
}

// The output has one entry per requested band and starts as zeros, so each early return leaves
// silence. With 8 bands requested and 5 in force, the last 3 stay 0.
void EqEngine::readSpectrum(std::vector<double>& out) const
{
    const EqLayoutInfo info = layoutSnapshot_.read();
    int32_t count = info.requestedCount;
    if (count < 1) {
        const int32_t active = activeIndex_.load(std::memory_order_acquire);
        count = active >= 0 ? sets_[active].bandCount() : 0;
    }
    count = std::clamp(count, 0, kEqMaxBands);
    out.assign(static_cast<std::size_t>(count), 0.0);
    const int32_t limit = info.requestedCount >= 1 ? info.effectiveCount : count;
    levels_.read([&](const EqLevelBuffer& buffer) {
        // Layout and levels are read separately, so a layout change can fall between the two
        // reads. Comparing generations catches that.
        if (!buffer.valid || buffer.generation != info.generation)
            return;
        const int32_t m = std::min({buffer.count, limit, count});
        // The energies are mean squares, so the root gives RMS. The max keeps a negative value out
        // of the square root.
        for (int32_t i = 0; i < m; ++i)
            out[i] = std::sqrt(std::max(buffer.bins[i], 0.0));
    });
}

// Returns 0 dB, a flat response, when there is no layout, no band or no usable rate. The workspace
// is kept per thread and prepared anew on each call.
double EqEngine::responseDb(double hz) const
{
    thread_local EqResponse workspace;
    EqBandParams params;
    if (!loadResponseSource(params) || params.bandCount <= 0 || !(params.sampleRateHz > 0.0))
        return 0.0;
    workspace.prepare(params);
    return workspace.evaluateDb(hz);
}

// A waiting layout is what runs next; otherwise the set being faded in, else the running one.
bool EqEngine::loadResponseSource(EqBandParams& params) const
{
    const EqTopology waiting = topologySnapshot_.read();
    if (waiting.valid) {
        const int32_t n = std::clamp(waiting.bandCount, 0, kEqMaxBands);
        params.bandCount = n;
        // With no bands n - 1 is -1, so the loop does not run.
        const int32_t crossovers = std::min(waiting.crossoverCount, n - 1);
        for (int32_t j = 0; j < crossovers; ++j)
            params.crossoversHz[j] = waiting.crossoversHz[j];
        for (int32_t i = 0; i < n; ++i) {
            params.gainsLinear[i] = gainDbToLinear(waiting.gainsDb[i]);
            params.types[i] = waiting.types[i];
            params.q[i] = waiting.q[i];
            params.centresHz[i] = waiting.centresHz[i];
        }
        params.sampleRateHz = usableSampleRate();
        // This cut already includes the ceiling, because storeDeferred publishes it that way.
        params.cutHz = waiting.cutHz;
        return true;
    }
    // The target index must be read before the active one. In the opposite order, a fade ending
    // between the two reads would leave the reader with the old bank.
    int32_t slot = targetIndex_.load(std::memory_order_acquire);
    if (slot < 0)
        slot = activeIndex_.load(std::memory_order_acquire);
    if (slot < 0)
        return false;
    params = sets_[slot].readParams();
    return true;
}

double EqEngine::usableSampleRate() const
{
    return usableSampleRateHz(sampleRateHz_.load(std::memory_order_relaxed));
}

EqBandSet* EqEngine::activeSet()
{
    const int32_t active = activeIndex_.load(std::memory_order_relaxed);
    return active >= 0 ? &sets_[active] : nullptr;
}

EqBandSet* EqEngine::targetSet()
{
    const int32_t target = targetIndex_.load(std::memory_order_relaxed);
    return target >= 0 ? &sets_[target] : nullptr;
}

// Sets the idle bank too, so the choice does not depend on which bank is running.
void EqEngine::setVectorPathAllowed(bool allowed)
{
    for (EqBandSet& set : sets_)
        set.setVectorPathAllowed(allowed);
}

} // namespace fp
