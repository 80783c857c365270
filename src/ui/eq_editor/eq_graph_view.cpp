#include "ui/eq_editor/eq_graph_view.h"

#include "runtime/core/nearly_equal.h"
#include "runtime/eq/eq_band_layout.h"
#include "ui/eq_editor/variant_numbers.h"

#include <QMetaEnum>
#include <QMetaProperty>

#include <algorithm>
#include <cmath>
#include <limits>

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
    if (!eqBandCentresValid(centersHz, fMinHz_, fMaxHz_))
        return false;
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

namespace {

// The scratch range of a dry run: never zero-wide, never starting at or below 0 Hz.
std::pair<double, double> scratchRange(double fMinHz, double fMaxHz)
{
    const double lo = std::max(fMinHz, 0.001);
    return {lo, std::max(fMaxHz, lo * 1.01)};
}

bool isTopologyProperty(const QMetaProperty& property)
{
    return property.metaType() == QMetaType::fromType<EqGraphView::TopologyMode>();
}

// A requested topology value as the int it names, when it is a whole number of int range.
std::optional<int> topologyNumber(const QVariant& value)
{
    double number = 0.0;
    if (!variantToFiniteDouble(value, number) || std::trunc(number) != number
        || number < static_cast<double>(std::numeric_limits<int>::min())
        || number > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(number);
}

std::optional<QList<double>> finiteNumberList(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return variantListToFiniteDoubles(value.toList());
}

} // namespace

std::optional<QVariantList> EqGraphView::defaultCentersIfMatching(const QVariantList& centers, int count,
                                                                  bool linear) const
{
    const std::optional<QList<double>> numbers = variantListToFiniteDoubles(centers);
    if (!numbers)
        return std::nullopt;
    const std::optional<QList<double>> matched = matchDefaultEqCenters(*numbers, count, linear, fMinHz_, fMaxHz_);
    if (!matched)
        return std::nullopt;
    return doublesToVariantList(*matched);
}

std::optional<QVariantMap> EqGraphView::defaultTopologyProperties(int count, bool linear) const
{
    const QList<double> centers = defaultEqBandCenters(count, fMinHz_, fMaxHz_, linear);
    if (centers.isEmpty())
        return std::nullopt;
    EqGraphView scratch;
    std::tie(scratch.fMinHz_, scratch.fMaxHz_) = scratchRange(fMinHz_, fMaxHz_);
    if (!scratch.applyCentersHz(centers))
        return std::nullopt;
    scratch.setGainsDb(QList<double>(centers.size(), 0.0));
    scratch.topologyMode_ = TopologyMode::Auto;

    QVariantMap properties;
    const QMetaObject& meta = staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QVariant value = property.read(&scratch);
        properties.insert(QLatin1String(property.name()), isTopologyProperty(property) ? QVariant(value.toInt()) : value);
    }
    return properties;
}

QVariantMap EqGraphView::propertySnapshot() const
{
    QVariantMap properties;
    const QMetaObject& meta = staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        properties.insert(QLatin1String(property.name()), property.read(this));
    }
    return properties;
}

std::optional<QVariantList> EqGraphView::validatedCentersHz(const QVariantList& centers) const
{
    const std::optional<QList<double>> numbers = variantListToFiniteDoubles(centers);
    if (!numbers)
        return std::nullopt;
    for (const double center : *numbers) {
        if (center < fMinHz_ || center > fMaxHz_)
            return std::nullopt;
    }
    const std::optional<QList<double>> accepted = clampCentersIntoRange(*numbers, fMinHz_, fMaxHz_);
    if (!accepted)
        return std::nullopt;
    return doublesToVariantList(*accepted);
}

bool EqGraphView::wouldApplyExactly(const QVariantMap& base, const QVariantMap& overrides) const
{
    EqGraphView scratch;
    std::tie(scratch.fMinHz_, scratch.fMaxHz_) = scratchRange(fMinHz_, fMaxHz_);
    scratch.centersHz_ = centersHz_;
    scratch.gainsDb_ = gainsDb_;
    scratch.bandTypes_ = bandTypes_;
    scratch.bandQ_ = bandQ_;
    scratch.normalizeBandShapes();
    scratch.topologyMode_ = topologyMode_;

    if (!scratch.applyPropertyMap(base, 0, overrides) || !scratch.applyPropertyMap(overrides, 1, base))
        return false;
    if (scratch.topologyMode_ == TopologyMode::Auto) {
        const bool defaultShapes =
            std::all_of(scratch.bandTypes_.cbegin(), scratch.bandTypes_.cend(),
                        [](int type) { return type == kSplitBandType; })
            && std::all_of(scratch.bandQ_.cbegin(), scratch.bandQ_.cend(),
                           [](double q) { return fp::nearlyEqual(q, kDefaultBandQ); });
        if (!defaultShapes)
            return false;
    }

    const QMetaObject& meta = staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QString name = QLatin1String(property.name());
        const auto override = overrides.constFind(name);
        const auto requested = override != overrides.cend() ? override : base.constFind(name);
        if (requested == base.cend())
            continue;
        const QVariant present = property.read(&scratch);
        if (isTopologyProperty(property)) {
            const std::optional<int> number = topologyNumber(*requested);
            if (!number || *number != present.toInt())
                return false;
            continue;
        }
        const std::optional<QList<double>> wanted = finiteNumberList(*requested);
        const std::optional<QList<double>> read = variantListToFiniteDoubles(present.toList());
        if (!wanted || !read || *wanted != *read)
            return false;
    }
    return true;
}

bool EqGraphView::applyPropertyMap(const QVariantMap& map, int pass, const QVariantMap& other)
{
    const QMetaObject& meta = staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QString name = QLatin1String(property.name());
        const auto entry = map.constFind(name);
        if (entry == map.cend())
            continue;
        if (isTopologyProperty(property)) {
            const std::optional<int> number = topologyNumber(*entry);
            if (!number || property.enumerator().valueToKey(*number) == nullptr)
                return false;
            setEqTopologyMode(static_cast<TopologyMode>(*number));
            continue;
        }
        const std::optional<QList<double>> numbers = finiteNumberList(*entry);
        if (!numbers)
            return false;
        if (name == QLatin1String("eqCentersHz")) {
            // The overrides will bring their own centres.
            if (!applyCentersHz(*numbers) && !(pass == 0 && other.contains(name)))
                return false;
            continue;
        }
        if (!property.write(this, entry->toList()))
            return false;
    }
    return true;
}
