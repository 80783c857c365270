#include "ui/eq_editor/eq_graph_view.h"

#include "ui/eq_editor/variant_numbers.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMinBands = 2;
constexpr int kMaxBands = 16;
constexpr int kSplitBandType = 0;
constexpr int kLastBandType = 6;
constexpr double kDefaultBandQ = 0.707;
constexpr double kMinBandQ = 0.2;
constexpr double kMaxBandQ = 8.0;
constexpr double kMinGainDb = -12.0;
constexpr double kMaxGainDb = 14.0;

double clampBandQ(double q)
{
    if (!std::isfinite(q))
        return kDefaultBandQ;
    return std::clamp(q, kMinBandQ, kMaxBandQ);
}

} // namespace

EqGraphView::EqGraphView(QWidget* parent)
    : QGraphicsView(parent)
{
}

QVariantList EqGraphView::eqCentersHz() const
{
    return doublesToVariantList(centersHz_);
}

QVariantList EqGraphView::eqGainsDb() const
{
    return doublesToVariantList(gainsDb_);
}

QVariantList EqGraphView::eqBandTypes() const
{
    QVariantList types;
    types.reserve(bandTypes_.size());
    for (int type : bandTypes_)
        types.append(type);
    return types;
}

QVariantList EqGraphView::eqBandQ() const
{
    return doublesToVariantList(bandQ_);
}

void EqGraphView::setEqCentersHz(const QVariantList& centersHz)
{
    applyCentersHz(variantListToDoubles(centersHz));
}

void EqGraphView::setEqGainsDb(const QVariantList& gainsDb)
{
    setGainsDb(variantListToDoubles(gainsDb));
}

void EqGraphView::setEqBandTypes(const QVariantList& bandTypes)
{
    normalizeBandShapes();
    const qsizetype count = std::min(bandTypes.size(), bandTypes_.size());
    for (qsizetype i = 0; i < count; ++i) {
        bool ok = false;
        const int type = bandTypes[i].toInt(&ok);
        bandTypes_[i] = ok && type > kSplitBandType && type <= kLastBandType ? type : kSplitBandType;
    }
}

void EqGraphView::setEqBandQ(const QVariantList& bandQ)
{
    normalizeBandShapes();
    const qsizetype count = std::min(bandQ.size(), bandQ_.size());
    for (qsizetype i = 0; i < count; ++i) {
        bool ok = false;
        const double q = bandQ[i].toDouble(&ok);
        bandQ_[i] = ok ? clampBandQ(q) : kDefaultBandQ;
    }
}

void EqGraphView::setEqTopologyMode(TopologyMode mode)
{
    if (mode == TopologyMode::Auto || mode == TopologyMode::Custom)
        topologyMode_ = mode;
}

bool EqGraphView::applyCentersHz(const QList<double>& centersHz)
{
    if (centersHz.size() < kMinBands || centersHz.size() > kMaxBands)
        return false;
    for (qsizetype i = 0; i < centersHz.size(); ++i) {
        const double center = centersHz[i];
        if (!std::isfinite(center) || center < fMinHz_ || center > fMaxHz_)
            return false;
        if (i > 0 && !(center > centersHz[i - 1]))
            return false;
    }
    centersHz_ = centersHz;
    gainsDb_.resize(centersHz_.size(), 0.0);
    normalizeBandShapes();
    return true;
}

void EqGraphView::setGainsDb(QList<double> gainsDb)
{
    for (double& gain : gainsDb)
        gain = std::isfinite(gain) ? std::clamp(gain, kMinGainDb, kMaxGainDb) : 0.0;
    if (!centersHz_.isEmpty())
        gainsDb.resize(centersHz_.size(), 0.0);
    gainsDb_ = std::move(gainsDb);
}

void EqGraphView::normalizeBandShapes()
{
    bandTypes_.resize(centersHz_.size(), kSplitBandType);
    bandQ_.resize(centersHz_.size(), kDefaultBandQ);
    for (double& q : bandQ_)
        q = clampBandQ(q);
}
