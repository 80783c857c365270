/*
 * Keeps the bands of the graph as parallel lists of centre, gain, type and Q, and changes them as
 * one unit. Edits that alter the set of centres prepare complete lists and pass them to
 * applyTopology, which stores them, carries the measured levels over, reports the properties that
 * changed and redraws. Gain edits alone take the lighter setGainsDb. Property maps are tried on a
 * scratch view before use. A preview timing switches the rules by which centres are accepted, and
 * configureEngine hands the resulting bands to an engine.
 */
#include "ui/eq_editor/eq_graph_view.h"

#include "runtime/core/eq_limits.h"
#include "runtime/core/nearly_equal.h"
#include "runtime/eq/eq_band_layout.h"
#include "runtime/eq/eq_engine.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/variant_numbers.h"

#include <QAction>
#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMenu>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QTimer>
#include <QVariantAnimation>

#include <array>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using fp::kEqDefaultLayoutTopHz;
using fp::kEqDefaultQ;
using fp::kEqLayoutTopHz;
using fp::kEqMaxBands;
using fp::kEqMaxGainDb;
using fp::kEqMaxQ;
using fp::kEqMinBands;
using fp::kEqMinCentreHz;
using fp::kEqMinCentreSpacingHz;
using fp::kEqMinGainDb;
using fp::kEqMinQ;

// Also the fallback for a type outside the known range.
constexpr int kSplitBandType = 0;
constexpr int kLastBandType = 6;
// Keeps clamped centres a ten-thousandth inside the range: with 20 to 20000 Hz the outermost
// centres are 20.002 and about 19998 Hz.
constexpr double kRangeMargin = 1.0001;
constexpr int kBandCountNoticeMs = 1500;
constexpr double kMinLevelDb = -120.0;
constexpr double kMaxLevelDb = 12.0;
constexpr int kHoverFadeMs = 160;
constexpr int kOverlayFadeStepMs = 16;

QPen cosmeticPen(const QColor& color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(color, width, style);
    // The width then counts in screen pixels whatever the view's transform.
    pen.setCosmetic(true);
    return pen;
}

QList<double> clampedIntoRange(QList<double> centers, double fMinHz, double fMaxHz)
{
    for (double& center : centers) {
        if (center > fMaxHz / kRangeMargin)
            center = fMaxHz / kRangeMargin;
        else if (center < fMinHz * kRangeMargin)
            center = fMinHz * kRangeMargin;
    }
    return centers;
}

std::vector<double> toVector(const QList<double>& values)
{
    return {values.cbegin(), values.cend()};
}

} // namespace

// The finite test comes first because std::clamp would pass NaN through.
double clampBandQ(double q)
{
    if (!std::isfinite(q))
        return kEqDefaultQ;
    return std::clamp(q, kEqMinQ, kEqMaxQ);
}

// A gain that is not finite becomes 0 dB, which leaves the band flat.
double clampBandGainDb(double gainDb)
{
    return std::isfinite(gainDb) ? std::clamp(gainDb, kEqMinGainDb, kEqMaxGainDb) : 0.0;
}

// Carries values over to other centres by straight lines between the old ones, measured along the
// drawn axis. With 0 dB at 100 Hz and 6 dB at 1000 Hz, a new centre at 316 Hz gets about 3 dB on a
// log axis; on a linear one that value lies at 550 Hz. Beyond the old ends the end value holds.
// Old centres must ascend, and lists of unequal length give zeros.
QList<double> resampleByFrequency(const QList<double>& oldCenters, const QList<double>& oldValues,
                                  const QList<double>& newCenters, bool logFrequency)
{
    QList<double> result(newCenters.size(), 0.0);
    if (oldCenters.isEmpty() || oldCenters.size() != oldValues.size())
        return result;
    const auto axis = [logFrequency](double hz) { return logFrequency ? std::log10(std::max(hz, 1e-12)) : hz; };
    QList<double> xs;
    xs.reserve(oldCenters.size());
    for (double hz : oldCenters)
        xs.append(axis(hz));
    for (qsizetype i = 0; i < newCenters.size(); ++i) {
        const double d = axis(newCenters[i]);
        // Index of the first old centre above d, so d lies between k - 1 and k; 0 and size mean it
        // is outside.
        const qsizetype k = std::upper_bound(xs.cbegin(), xs.cend(), d) - xs.cbegin();
        if (k == 0) {
            result[i] = oldValues.first();
        } else if (k == xs.size()) {
            result[i] = oldValues.last();
        } else {
            const double weight = (d - xs[k - 1]) / std::max(xs[k] - xs[k - 1], 1e-12);
            result[i] = oldValues[k - 1] + (oldValues[k] - oldValues[k - 1]) * weight;
        }
    }
    return result;
}

// Finds the neighbours of x once, so that one weight can read several lists sampled at the same
// xs. The xs must ascend and must not be empty.
CurveWeight curveWeightAt(const QList<double>& xs, double x, bool logX)
{
    if (x <= xs.first())
        return {};
    if (x >= xs.last())
        return {xs.size() - 1, xs.size() - 1, 0.0};
    const qsizetype hi = std::upper_bound(xs.cbegin(), xs.cend(), x) - xs.cbegin();
    const qsizetype lo = hi - 1;
    const auto axis = [logX](double v) { return logX ? std::log10(std::max(v, 1e-12)) : v; };
    const double x0 = axis(xs[lo]);
    const double span = axis(xs[hi]) - x0;
    // Two samples at the same place on the axis would divide by zero; the lower one is taken.
    return {lo, hi, span == 0.0 ? 0.0 : (axis(x) - x0) / span};
}

double curveValueAt(const CurveWeight& weight, const QList<double>& ys)
{
    // An end sample alone, so that an infinite one stays itself instead of becoming NaN.
    if (weight.lo == weight.hi)
        return ys[weight.lo];
    return (1.0 - weight.t) * ys[weight.lo] + weight.t * ys[weight.hi];
}

double curveValueAt(const QList<double>& xs, const QList<double>& ys, double x, bool logX)
{
    // The guard that curveWeightAt lacks: empty or unequal lists read as 0.
    if (xs.isEmpty() || ys.size() != xs.size())
        return 0.0;
    return curveValueAt(curveWeightAt(xs, x, logX), ys);
}

EqGraphView::EqGraphView(QWidget* parent)
    : QGraphicsView(parent)
    , bandCountNoticeTimer_(new QTimer(this))
    , hoverFade_(new QVariantAnimation(this))
    , overlayFadeTimer_(new QTimer(this))
    , settleTimer_(new QTimer(this))
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scene coordinates are widget pixels: no frame may shift the viewport.
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Move events are then sent with no button held, which hovering needs.
    setMouseTracking(true);
    hoverClock_.start();

    // Made before the fade below, whose callbacks use it; the scene receives it further down.
    hoverTip_ = new HoverTipItem;
    hoverOpacity_ = 0.0;
    hoverShownOpacity_ = 0.75;

    hoverFade_->setDuration(kHoverFadeMs);
    hoverFade_->setStartValue(0.0);
    hoverFade_->setEndValue(0.0);
    hoverFade_->setEasingCurve(QEasingCurve::OutQuad);
    connect(hoverFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        hoverOpacity_ = value.toDouble();
        hoverTip_->opacity_ = hoverOpacity_;
        hoverTip_->update();
    });
    connect(hoverFade_, &QVariantAnimation::finished, this, [this] {
        // The same animation fades in and out, so the tip is hidden only when the fade ended at
        // zero.
        if (std::fabs(hoverOpacity_) < 1e-4)
            hoverTip_->hide();
    });

    scene_ = new QGraphicsScene(this);
    setScene(scene_);
    setRenderHint(QPainter::Antialiasing);
    // One rectangle: the plot's images are laid with a plain copy or blend only under a
    // rectangular clip; under a clip of several rectangles each is a blend per span, which the
    // raster engine hands to its thread pool. What changes spans the plot anyway.
    setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
    setBackgroundBrush(QColor(20, 20, 20));
    // The background brush covers every pixel: the viewport's own fill beneath it would be
    // painted over on every frame.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    gridItem_ = new GridItem;
    scene_->addItem(gridItem_);
    // Parent of the curves, fills and markers, which it clips to the plot. It draws nothing itself
    // and starts empty; updateGridRenderState gives it the plot rectangle.
    clipItem_ = scene_->addRect(QRectF(), Qt::NoPen, Qt::NoBrush);
    clipItem_->setFlag(QGraphicsItem::ItemClipsChildrenToShape);
    clipItem_->setFlag(QGraphicsItem::ItemHasNoContents);
    clipItem_->setAcceptedMouseButtons(Qt::NoButton);

    const auto pathItem = [this](const QPen& pen, const QBrush& brush, double z) {
        auto* item = new PathItem(clipItem_);
        item->setPen(pen);
        item->setBrush(brush);
        item->setZValue(z);
        return item;
    };
    // Dash lengths count in pen widths: 4 and 4 at 2 px are 8 px dashes and gaps, and 1.8 and 3.2
    // at 3 px are 5.4 and 9.6 px.
    preEditPen_ = cosmeticPen(QColor(180, 180, 180, 200), 2.0, Qt::CustomDashLine);
    preEditPen_.setDashPattern({4.0, 4.0});
    draggingPen_ = cosmeticPen(QColor(255, 255, 255, 230), 3.0, Qt::CustomDashLine);
    draggingPen_.setDashPattern({1.8, 3.2});
    // These z values order the children of the clip item among themselves: fills lowest, then
    // peaks, level curve, earlier curve, curve and glow. Against the grid and the hover tip the
    // clip item's own value counts.
    preCurveItem_ = pathItem(preEditPen_, Qt::NoBrush, 1.08);
    glowItem_ = pathItem(cosmeticPen(QColor(255, 255, 255, 80), 6.0), Qt::NoBrush, 1.115);
    curveItem_ = pathItem(cosmeticPen(QColor(255, 210, 80, 255), 1.0), Qt::NoBrush, 1.1);
    // A dark edge on both sides of the curve, so it stays the clearest line over every colour of
    // the heat strip, the yellow-green of a busy band as much as the dark blue of a quiet one:
    // the curve's path again, a pixel above and below it, in hairlines, which cost a drag move
    // little where one wide stroke would cost it most.
    for (int side = 0; side < 2; ++side) {
        curveEdgeItems_[side] = new PathItem(curveItem_);
        curveEdgeItems_[side]->setPen(cosmeticPen(QColor(0, 0, 0, 230), 1.0));
        // As children of the curve the edges would be painted over it; this puts them beneath.
        curveEdgeItems_[side]->setFlag(QGraphicsItem::ItemStacksBehindParent);
        curveEdgeItems_[side]->setPos(0.0, side == 0 ? -1.0 : 1.0);
    }
    raiseFillItem_ = pathItem(Qt::NoPen, QColor(255, 40, 20, 70), 1.07);
    lowerFillItem_ = pathItem(Qt::NoPen, QColor(90, 160, 255, 70), 1.06);
    levelCurveItem_ = pathItem(cosmeticPen(QColor(180, 255, 180, 220), 2.5), Qt::NoBrush, 1.079);
    peakMarkersItem_ = pathItem(QPen(), Qt::NoBrush, 1.075);
    // The level curve has an axis of its own, which follows the signal: its label names it and
    // that axis, so it does not read as an EQ curve on the gain grid.
    levelLabelItem_ = new QGraphicsRectItem(clipItem_);
    levelLabelItem_->setPen(Qt::NoPen);
    levelLabelItem_->setBrush(QColor(0, 0, 0, 150));
    levelLabelItem_->setZValue(1.0795);
    levelLabelItem_->setVisible(false);
    levelLabelText_ = new QGraphicsSimpleTextItem(levelLabelItem_);
    levelLabelText_->setBrush(QColor(180, 255, 180, 220));
    // Laid out and drawn once per text, not on every energies step's repaint of the plot.
    levelLabelText_->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
    scene_->addItem(hoverTip_);
    hoverTip_->hide();
    gridItem_->setZValue(0.0);
    clipItem_->setZValue(1.0);
    hoverTip_->setZValue(1.5);

    bandCountNoticeTimer_->setSingleShot(true);
    bandCountNoticeTimer_->setInterval(kBandCountNoticeMs);
    connect(bandCountNoticeTimer_, &QTimer::timeout, this, [this] {
        bandCountNotice_.shown = false;
        updateGridRenderState();
        gridItem_->update();
    });
    // Called only now that the overlay items exist, since it rebuilds the energy overlay.
    setLevelRange(-30.0, 0.0);
    updateGridRenderState();
    QPen peakPen = cosmeticPen(QColor(40, 100, 255, 220), 3.0);
    peakPen.setCapStyle(Qt::RoundCap);
    peakMarkersItem_->setPen(peakPen);

    // Read back from the items, so that a colour changed above carries over here.
    basePreColor_ = preEditPen_.color();
    baseGlowColor_ = glowItem_->pen().color();
    baseRaiseColor_ = raiseFillItem_->brush().color();
    baseLowerColor_ = lowerFillItem_->brush().color();
    overlayFadeTimer_->setInterval(kOverlayFadeStepMs);
    settleTimer_->setSingleShot(true);
    connect(settleTimer_, &QTimer::timeout, this, &EqGraphView::settleTimedOut);

    menu_ = new QMenu(this);
    gainDisplayAction_ = new QAction(this);
    resetGainsAction_ = new QAction(QStringLiteral("Set all gains to 0 dB"), this);
    addBandAction_ = new QAction(QStringLiteral("Add Band Here"), this);
    addBandAction_->setToolTip(QStringLiteral("Add a band at this frequency (Customize Bands only)."));
    deleteBandAction_ = new QAction(QStringLiteral("Delete This Band"), this);
    deleteBandAction_->setToolTip(QStringLiteral("Delete this band (Customize Bands, at least 3 bands)."));
    defineParamsAction_ = new QAction(QStringLiteral("Define Band Parameters..."), this);
    defineParamsAction_->setToolTip(QStringLiteral("Set this band's type, width (Q), frequency and gain."));
    customizeBandsAction_ = new QAction(QStringLiteral("Customize Bands"), this);
    customizeBandsAction_->setCheckable(true);
    customizeBandsAction_->setToolTip(QStringLiteral("Drag bands sideways, and add or delete them."));
    menu_->addAction(gainDisplayAction_);
    menu_->addAction(resetGainsAction_);
    menu_->addSeparator();
    for (QAction* action : {addBandAction_, deleteBandAction_, defineParamsAction_})
        menu_->addAction(action);
    menu_->addSeparator();
    menu_->addAction(customizeBandsAction_);
    menu_->addSeparator();

    rebuildRegionLabels();
}

EqGraphView::~EqGraphView() = default;

QList<double> EqGraphView::defaultCentersHz(int count, double fMinHz, double fMaxHz, bool linear)
{
    return defaultEqBandCenters(count, fMinHz, fMaxHz, linear);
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

// Adjusts the stored list to the band count first. Surplus entries are ignored, bands without an
// entry keep their type, and an unknown or unreadable type becomes kSplitBandType: 3, 9 for three
// bands gives 3, 0 and leaves the third as it was.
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
        // An entry that is no number gives the default Q, not the band's previous one.
        bandQ_[i] = ok ? clampBandQ(q) : kEqDefaultQ;
    }
}

void EqGraphView::setEqTopologyMode(TopologyMode mode)
{
    // A value cast from an integer may name no mode; the present one then stays.
    if (mode == TopologyMode::Auto || mode == TopologyMode::Custom)
        topologyMode_ = mode;
}

// Returns false with nothing changed when the count is out of bounds or acceptCentersHz refuses
// the list. The gains are read off the old layout at the accepted centres, which may differ from
// those given.
bool EqGraphView::applyCentersHz(const QList<double>& centersHz)
{
    if (centersHz.size() < kEqMinBands || centersHz.size() > kEqMaxBands)
        return false;
    const std::optional<QList<double>> accepted = acceptCentersHz(centersHz);
    if (!accepted)
        return false;
    setBands(*accepted, resampleByFrequency(centersHz_, gainsDb_, *accepted, logFrequencyAxis_));
    return true;
}

void EqGraphView::setBands(const QList<double>& centersHz, const QList<double>& gainsDb)
{
    // The snapshot is taken before applyTopology changes a list, so the signal can tell what
    // differs.
    applyTopology(centersHz, gainsDb, propertySnapshot());
}

void EqGraphView::commitGains()
{
    emit gainsCommitted(toVector(centersHz_), toVector(gainsDb_));
}

// Sets gains without touching the centres and without emitting gainsCommitted, which is left to
// commitGains.
void EqGraphView::setGainsDb(QList<double> gainsDb)
{
    const int oldCount = static_cast<int>(gainsDb_.size());
    for (double& gain : gainsDb)
        gain = clampBandGainDb(gain);
    const int given = static_cast<int>(gainsDb.size());
    gainsDb_ = std::move(gainsDb);
    if (!centersHz_.isEmpty()) {
        if (given != centersHz_.size()) {
            // The centres decide the count: five gains for eight bands get three zeros, surplus
            // ones are cut, and the badge tells of it. Without centres the list is kept as given.
            gainsDb_.resize(centersHz_.size(), 0.0);
            raiseBandCountNotice(given, static_cast<int>(centersHz_.size()));
        }
    } else if (given != oldCount) {
        raiseBandCountNotice(oldCount, given);
    }
    // Handles can be fewer than gains until the next refresh brings them into line, so only pairs
    // are moved, and only vertically.
    const qsizetype moved = std::min(gainsDb_.size(), handles_.size());
    for (qsizetype i = 0; i < moved; ++i) {
        handles_[i]->setGainDb(gainsDb_[i]);
        handles_[i]->setPos(handles_[i]->pos().x(), gainToY(gainsDb_[i]));
    }
    pendingLayoutRefresh_ = true;
    pendingResponseRefresh_ = true;
    applyPendingRenderUpdates(false);
    // The path refresh is owed on its own, because a replay during a drag has to end with it.
    if (refreshDeferred())
        owed_.responsePath = true;
    else
        refreshResponsePath();
}

void EqGraphView::raiseBandCountNotice(int from, int to)
{
    bandCountNotice_ = {true, from, to};
    // Starting a running timer restarts it, so a second notice is shown for its full time.
    bandCountNoticeTimer_->start();
    // The badge tells of it now, not at the next layout change.
    updateGridRenderState();
    gridItem_->update();
}

double EqGraphView::defaultLayoutTopHz() const
{
    // With the preview range active, generated layouts end at a limit of their own, apart from the
    // one in layoutTopHz that bounds centres set by hand. Otherwise both end at the top of the
    // axis.
    return previewRangeActive_ ? kEqDefaultLayoutTopHz : fMaxHz_;
}

double EqGraphView::layoutTopHz() const
{
    return previewRangeActive_ ? kEqLayoutTopHz : fMaxHz_;
}

// Compares the centres with a freshly generated layout of the same count, range and axis type.
// Custom mode answers no even when the centres happen to match.
bool EqGraphView::isDefaultLayout() const
{
    if (topologyMode_ == TopologyMode::Custom)
        return false;
    const QList<double> generated =
        defaultEqBandCenters(static_cast<int>(centersHz_.size()), fMinHz_, defaultLayoutTopHz(), !logFrequencyAxis_);
    // Exact: a layout a rounding error off is a custom one here.
    return !generated.isEmpty() && generated == centersHz_;
}

QList<double> EqGraphView::bandCrossovers() const
{
    if (isDefaultLayout())
        return defaultEqCrossovers(static_cast<int>(centersHz_.size()), fMinHz_, defaultLayoutTopHz(),
                                   !logFrequencyAxis_);
    // An empty list means no crossovers could be made. configureEngine notices because it expects
    // one fewer than there are bands.
    return eqCrossoverFrequencies(centersHz_, fMinHz_, layoutTopHz()).value_or(QList<double>());
}

// In the preview range a list is taken unchanged or refused. Otherwise clampCentersIntoRange may
// move centres, so callers must go on with the returned list.
std::optional<QList<double>> EqGraphView::acceptCentersHz(const QList<double>& centersHz) const
{
    if (previewRangeActive_) {
        if (!eqBandCentresValid(centersHz, fMinHz_, kEqLayoutTopHz))
            return std::nullopt;
        return centersHz;
    }
    return clampCentersIntoRange(centersHz, fMinHz_, fMaxHz_);
}

// Brings types and Q to the band count, with defaults for new places at the end. Code that inserts
// or removes a band in the middle must call this first and then edit at the index, or the shapes
// would slip to their neighbours.
void EqGraphView::normalizeBandShapes()
{
    bandTypes_.resize(centersHz_.size(), kSplitBandType);
    bandQ_.resize(centersHz_.size(), kEqDefaultQ);
    for (double& q : bandQ_)
        q = clampBandQ(q);
}

namespace {

// The scratch range of a dry run: never zero-wide, never starting at or below 0 Hz.
std::pair<double, double> scratchRange(double fMinHz, double fMaxHz)
{
    // Yields a range that setFrequencyRange accepts even for unusable input: 0 and 0 become 0.001
    // and 0.00101 Hz.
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
    // 2.0 is accepted and 2.5 is not. The limits are tested before the cast because converting a
    // double outside int range is undefined.
    if (!variantToFiniteDouble(value, number) || std::trunc(number) != number
        || number < static_cast<double>(std::numeric_limits<int>::min())
        || number > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(number);
}

std::optional<QList<double>> finiteNumberList(const QVariant& value)
{
    // A value that could merely be converted to a list is refused.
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
    const std::optional<QList<double>> matched =
        matchDefaultEqCenters(*numbers, count, linear, fMinHz_, defaultLayoutTopHz());
    if (!matched)
        return std::nullopt;
    return doublesToVariantList(*matched);
}

// Lets a scratch view take on the default layout and reads its properties back, so the map has
// what a real view would report.
std::optional<QVariantMap> EqGraphView::defaultTopologyProperties(int count, bool linear) const
{
    const double top = defaultLayoutTopHz();
    const QList<double> centers = defaultEqBandCenters(count, fMinHz_, top, linear);
    if (centers.isEmpty())
        return std::nullopt;
    EqGraphView scratch;
    const auto [lo, hi] = scratchRange(fMinHz_, top);
    scratch.setFrequencyRange(lo, hi);
    scratch.setLogFrequencyAxis(!linear);
    scratch.applyTopology(centers, QList<double>(centers.size(), 0.0), scratch.propertySnapshot());
    // Set last, just before the properties are read.
    scratch.topologyMode_ = TopologyMode::Auto;

    QVariantMap properties;
    const QMetaObject& meta = staticMetaObject;
    // Begins at this class's own properties and leaves out those inherited from the Qt base
    // classes.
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

// Stricter than acceptCentersHz alone: a centre outside the range is refused here before that
// method could clamp it. With 20 to 20000 Hz, 25000 fails.
std::optional<QVariantList> EqGraphView::validatedCentersHz(const QVariantList& centers) const
{
    const std::optional<QList<double>> numbers = variantListToFiniteDoubles(centers);
    if (!numbers)
        return std::nullopt;
    const double upper = layoutTopHz();
    for (const double center : *numbers) {
        if (center < fMinHz_ || center > upper)
            return std::nullopt;
    }
    const std::optional<QList<double>> accepted = acceptCentersHz(*numbers);
    if (!accepted)
        return std::nullopt;
    return doublesToVariantList(*accepted);
}

// A dry run: a scratch view copies this one's state, takes base and then overrides, and is asked
// whether it ended up with exactly the requested values. This view is not changed.
bool EqGraphView::wouldApplyExactly(const QVariantMap& base, const QVariantMap& overrides) const
{
    EqGraphView scratch;
    const auto [lo, hi] = scratchRange(fMinHz_, fMaxHz_);
    scratch.setFrequencyRange(lo, hi);
    scratch.previewRangeActive_ = previewRangeActive_;
    // Gains are resampled onto new centres along the axis, so the scratch draws as this view does.
    scratch.setLogFrequencyAxis(logFrequencyAxis_);
    if (centersHz_.isEmpty())
        scratch.setGainsDb(gainsDb_);
    else
        scratch.applyTopology(centersHz_, gainsDb_, scratch.propertySnapshot());
    // Types and Q follow the centres, because their setters fill no more places than there are
    // bands.
    scratch.setEqBandTypes(eqBandTypes());
    scratch.setEqBandQ(eqBandQ());
    scratch.topologyMode_ = topologyMode_;

    // Pass 0 may fail on the base centres if the overrides bring others; pass 1 has no such
    // exception.
    if (!scratch.applyPropertyMap(base, 0, overrides) || !scratch.applyPropertyMap(overrides, 1, base))
        return false;
    // Auto mode goes with the default type and Q in every band; a map that asks for Auto with
    // other shapes is refused.
    if (scratch.topologyMode_ == TopologyMode::Auto) {
        const bool defaultShapes =
            std::all_of(scratch.bandTypes_.cbegin(), scratch.bandTypes_.cend(),
                        [](int type) { return type == kSplitBandType; })
            && std::all_of(scratch.bandQ_.cbegin(), scratch.bandQ_.cend(),
                           [](double q) { return fp::nearlyEqual(q, kEqDefaultQ); });
        if (!defaultShapes)
            return false;
    }

    const QMetaObject& meta = staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QString name = QLatin1String(property.name());
        const auto override = overrides.constFind(name);
        // The override wins over the base, and a property named in neither is not checked.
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
        // Exact on purpose: a gain that was clamped or a centre that was moved means the map would
        // not apply as written.
        if (!wanted || !read || *wanted != *read)
            return false;
    }
    return true;
}

// Writes the properties in the order of their declaration and stops at the first bad one, by which
// time earlier ones have been applied. A caller that needs all or nothing runs it on a scratch
// view first, as wouldApplyExactly does.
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
            // A whole number that names no mode is an error here, whereas the setter would just
            // ignore it.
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

// The common end of every change to the set of bands. The snapshot must be taken before the caller
// touches any list, since the signal names the properties that differ from it. A caller that
// inserts or removes a band has already done so in the type and Q lists, which are only brought to
// length here.
void EqGraphView::applyTopology(const QList<double>& centersHz, QList<double> gainsDb, const QVariantMap& snapshot)
{
    // An empty layout clears the lists and raises the generation, but sends no signal and draws
    // nothing.
    if (centersHz.isEmpty()) {
        centersHz_.clear();
        gainsDb_.clear();
        ++topologyGeneration_;
        return;
    }
    if (previewRangeActive_ && !eqBandCentresValid(centersHz, fMinHz_, kEqLayoutTopHz))
        return;

    // Needed below to carry the levels from the old frequencies to the new ones.
    const QList<double> oldCenters = centersHz_;
    const int n = static_cast<int>(centersHz.size());
    centersHz_ = centersHz;
    if (gainsDb.size() != n) {
        const int given = static_cast<int>(gainsDb.size());
        gainsDb.resize(n, 0.0);
        raiseBandCountNotice(given, n);
    }
    gainsDb_ = std::move(gainsDb);
    // The preview range has checked its centres above and keeps them unchanged.
    if (!previewRangeActive_)
        centersHz_ = clampedIntoRange(centersHz_, fMinHz_, fMaxHz_);

    // Part of the tick key, so the band labels are laid out again even when only centres moved.
    ++topologyGeneration_;
    normalizeBandShapes();
    clearPreCurve();
    rebuildDiffFills();

    // Measured levels are resampled like gains, so the display does not drop to the floor on each
    // edit. A list that does not match the old bands starts again at the floor.
    for (QList<double>* levels : {&bandLevelRawDb_, &bandLevelDb_, &bandPeakDb_}) {
        if (oldCenters.isEmpty() || levels->size() != oldCenters.size()) {
            *levels = QList<double>(n, levelRangeMinDb_);
            continue;
        }
        *levels = resampleByFrequency(oldCenters, *levels, centersHz_, logFrequencyAxis_);
        for (double& level : *levels)
            level = std::isfinite(level) ? std::clamp(level, kMinLevelDb, kMaxLevelDb) : levelRangeMinDb_;
    }
    bandPeakFallRate_.resize(n, 0.0);
    // Resampling and clamping treat the lists separately; a peak must still not lie below its
    // level.
    for (int i = 0; i < n; ++i)
        bandPeakDb_[i] = std::max(bandPeakDb_[i], bandLevelDb_[i]);
    showBandLayer();

    // Receivers run while the lists are already new but the drawing is still the old one.
    emitTopologyChanged(snapshot);
    ++topologyCommitCount_;
    fullRefresh();
}

void EqGraphView::emitTopologyChanged(const QVariantMap& snapshot)
{
    const QVariantMap fresh = propertySnapshot();
    QStringList changed;
    // A property missing from the snapshot compares as an invalid value and so counts as changed.
    for (auto it = fresh.cbegin(); it != fresh.cend(); ++it) {
        if (it.value() != snapshot.value(it.key()))
            changed.append(it.key());
    }
    emit topologyChanged(toVector(centersHz_), fMinHz_, layoutTopHz(), changed);
}

// Sets range and bands together. Returns false with nothing changed when no valid layout results.
bool EqGraphView::rebuildTopology(int bandCount, double fMinHz, double fMaxHz, const QList<double>& centersHz)
{
    const int count = std::clamp(bandCount, kEqMinBands, kEqMaxBands);
    const double lo = std::max(fMinHz, 0.001);
    const double hi = std::max(fMaxHz, lo * kRangeMargin);
    const QList<double> oldCenters = centersHz_;
    const QList<double> oldGains = gainsDb_;

    QList<double> centers;
    // The range stays as it is here; the given one only lowers the limit for the centres.
    if (previewRangeActive_) {
        // No default layout is made here: the preview range has its own rules for those.
        const double top = std::min(kEqLayoutTopHz, hi);
        if (centersHz.size() != count || !eqBandCentresValid(centersHz, fMinHz_, top))
            return false;
        centers = centersHz;
    } else {
        if (centersHz.size() == count) {
            centers = centersHz;
            for (qsizetype i = 0; i < centers.size(); ++i) {
                if (!std::isfinite(centers[i])) {
                    centers.clear();
                    break;
                }
                centers[i] = std::clamp(centers[i], lo, hi);
                // Clamping can make centres collide: with lo at 20, both 10 and 15 become 20. The
                // whole list is then dropped in favour of a default layout.
                if (i > 0 && centers[i] <= centers[i - 1]) {
                    centers.clear();
                    break;
                }
            }
        }
        if (centers.isEmpty())
            centers = defaultEqBandCenters(count, lo, hi, !logFrequencyAxis_);
        const std::optional<QList<double>> clamped = clampCentersIntoRange(centers, lo, hi);
        if (!clamped)
            return false;
        centers = *clamped;
        // Assigned directly and not through setFrequencyRange, which would redraw the old bands in
        // the new range before applyTopology draws the new ones.
        fMinHz_ = lo;
        fMaxHz_ = hi;
    }

    // Set before applyTopology so that its refresh already draws from the new start.
    viewStartFactor_ = viewStartFactorFor(centers, fMinHz_);

    const QList<double> gains = oldCenters.isEmpty() ? QList<double>(centers.size(), 0.0)
                                                     : resampleByFrequency(oldCenters, oldGains, centers, logFrequencyAxis_);
    applyTopology(centers, gains, propertySnapshot());
    showBandLayer();
    return true;
}

bool EqGraphView::canAddBand() const
{
    return editBandsEnabled_ && centersHz_.size() < kEqMaxBands;
}

bool EqGraphView::canDeleteBand() const
{
    // A deletion thus leaves at least two bands.
    return editBandsEnabled_ && centersHz_.size() >= 3;
}

// Inserts a band in the gap around the requested frequency, with type and Q at their defaults.
// Everything that can fail is tested before the dialogs close or a list changes.
bool EqGraphView::addBand(double frequencyHz, double gainDb)
{
    if (!canAddBand() || !std::isfinite(frequencyHz))
        return false;
    const double v = std::clamp(frequencyHz, fMinHz_, std::max(fMinHz_, fMaxHz_));
    // The new band's index: the first centre at or above v moves up by one.
    const qsizetype p = std::lower_bound(centersHz_.cbegin(), centersHz_.cend(), v) - centersHz_.cbegin();
    // The allowed places lie between lo and hi, a minimum spacing away from both neighbours and
    // inside the range.
    double lo = p == 0 ? fMinHz_ : std::max(fMinHz_, centersHz_[p - 1] + kEqMinCentreSpacingHz);
    const double hi = p == centersHz_.size() ? fMaxHz_ : std::min(fMaxHz_, centersHz_[p] - kEqMinCentreSpacingHz);
    // Neighbours exactly two spacings apart leave a single place, which rounding can turn inside
    // out; a gap truly too small refuses the band.
    if (lo > hi) {
        if (!fp::nearlyEqual(hi, lo))
            return false;
        lo = hi;
    }
    double g = v > hi ? hi : (v < lo ? lo : v);
    const bool nearBelow = p > 0 && v - centersHz_[p - 1] < kEqMinCentreSpacingHz;
    const bool nearAbove = p < centersHz_.size() && centersHz_[p] - v < kEqMinCentreSpacingHz;
    // A request too close to a neighbour goes to the middle of the gap and not to its edge.
    // Between 100 and 400 Hz that is 200 Hz on a log axis and 250 Hz on a linear one.
    if ((nearBelow || nearAbove) && lo < hi) {
        g = logFrequencyAxis_
                ? std::pow(10.0, 0.5 * std::log10(std::max(hi, 1e-20)) + 0.5 * std::log10(std::max(lo, 1e-20)))
                : (lo + hi) / 2.0;
    }
    // At high frequencies rounding may swallow the spacing; the centres must still ascend
    // strictly.
    if ((p > 0 && g <= centersHz_[p - 1]) || (p < centersHz_.size() && g >= centersHz_[p]))
        return false;

    QList<double> centers = centersHz_;
    centers.insert(p, g);
    QList<double> gains = gainsDb_;
    gains.resize(centersHz_.size(), 0.0);
    gains.insert(p, std::clamp(gainDb, gainAxisMinDb_, gainAxisMaxDb_));
    gains.resize(centers.size(), 0.0);
    if (!acceptCentersHz(centers))
        return false;

    closeParamDialogs();
    // Taken before the type and Q lists grow, so the signal reports them as changed too.
    const QVariantMap snapshot = propertySnapshot();
    normalizeBandShapes();
    bandTypes_.insert(p, kSplitBandType);
    bandQ_.insert(p, kEqDefaultQ);
    applyTopology(centers, gains, snapshot);
    return true;
}

bool EqGraphView::deleteBand(int index)
{
    if (!canDeleteBand() || index < 0 || index >= centersHz_.size())
        return false;
    closeParamDialogs();
    QList<double> centers = centersHz_;
    centers.removeAt(index);
    QList<double> gains = gainsDb_;
    if (index < gains.size())
        gains.removeAt(index);
    // A gain list that did not match the bands has no usable assignment, and resampleByFrequency
    // then returns zeros.
    if (gains.size() != centers.size())
        gains = resampleByFrequency(centersHz_, gainsDb_, centers, logFrequencyAxis_);
    const QVariantMap snapshot = propertySnapshot();
    normalizeBandShapes();
    // Removed at the same index as the centre, so the remaining bands keep their own shapes.
    bandTypes_.removeAt(index);
    bandQ_.removeAt(index);
    applyTopology(centers, gains, snapshot);
    return true;
}

void EqGraphView::resetBandShapes()
{
    normalizeBandShapes();
    // Without this test a reset that changes nothing would count as a commit and redraw the view.
    const bool alreadyDefault =
        std::all_of(bandTypes_.cbegin(), bandTypes_.cend(), [](int type) { return type == kSplitBandType; })
        && std::all_of(bandQ_.cbegin(), bandQ_.cend(), [](double q) { return fp::nearlyEqual(q, kEqDefaultQ); });
    if (alreadyDefault)
        return;
    std::fill(bandTypes_.begin(), bandTypes_.end(), kSplitBandType);
    std::fill(bandQ_.begin(), bandQ_.end(), kEqDefaultQ);
    ++topologyCommitCount_;
    fullRefresh();
}

void EqGraphView::setBandEditingAvailable(bool available)
{
    if (available == bandEditingAvailable_)
        return;
    // Editing ends through its setter, which also closes the dialogs and sends the signal.
    if (!available)
        setEditBandsEnabled(false);
    bandEditingAvailable_ = available;
    customizeBandsAction_->setEnabled(available);
    customizeBandsAction_->setChecked(editBandsEnabled_);
}

void EqGraphView::setEditBandsEnabled(bool on)
{
    // A request to edit has no effect while editing is unavailable, and it is not remembered for
    // later.
    const bool effective = on && bandEditingAvailable_;
    if (effective == editBandsEnabled_)
        return;
    editBandsEnabled_ = effective;
    if (!effective)
        closeParamDialogs();
    customizeBandsAction_->setChecked(effective);
    emit editBandsEnabledChanged(effective);
}

// Takes over a new sample timing and switches the view to the preview range. A timing with
// unusable values is ignored as a whole. A running edit survives only if nothing it depends on has
// changed.
void EqGraphView::setPreviewTiming(const EqPreviewTiming& timing)
{
    if (previewTiming_ && *previewTiming_ == timing)
        return;
    // Half the sample rate: a period of 1000000 ns is 1000 Hz, so the cut must lie below 500 Hz. A
    // zero period gives infinity here and fails the period test below.
    const double nyquistHz = 0.5 / (static_cast<double>(timing.periodNs) / 1e9);
    if (!std::isfinite(timing.maxFrequencyHz) || timing.maxFrequencyHz <= kEqMinCentreHz || timing.periodNs < 1
        || !std::isfinite(timing.cutFrequencyHz) || timing.cutFrequencyHz <= 0.0 || timing.cutFrequencyHz >= nyquistHz)
        return;

    // Levels measured with another period, cut or source do not compare with new ones.
    const bool resetEnergies = !(previewTiming_ && previewTiming_->source == 0
                                 && previewTiming_->periodNs == timing.periodNs
                                 && previewTiming_->cutFrequencyHz == timing.cutFrequencyHz);
    const bool editContinues = editInProgress() && previewTiming_ && previewTiming_->periodNs == timing.periodNs
                               && previewTiming_->cutFrequencyHz == timing.cutFrequencyHz
                               && previewTiming_->maxFrequencyHz == timing.maxFrequencyHz;
    if (editInProgress() && !editContinues) {
        // The mouse grab is released first, so no further move reaches the handle of an edit that
        // is being finished.
        if (QGraphicsItem* grabber = scene_->mouseGrabberItem())
            grabber->ungrabMouse();
        finishGainEdit();
    }
    const bool descriptorChanged = !previewTiming_ || previewTiming_->rateDescriptor != timing.rateDescriptor;
    if (descriptorChanged)
        clearRegionHover();

    previewTiming_ = timing;
    // Must precede setFrequencyRange, whose refresh already works with the new limits.
    previewRangeActive_ = true;

    engineSyncPending_ = false;
    overlayRefreshPending_ = editContinues;
    if (!editContinues) {
        // A new generation marks the edit before it as over; a continuing edit keeps its number
        // and its earlier curve.
        ++editGeneration_;
        clearPreCurve();
    }
    if (timing.source == 0 && resetEnergies)
        clearBandEnergies();
    const bool energyOn = timing.source == 0;
    if (energyOn != bandEnergyEnabled_) {
        if (!energyOn)
            clearBandEnergies();
        setBandEnergyEnabled(energyOn);
    }
    // A full refresh would end the drag. A continuing edit has the same upper frequency, so the
    // range can stay and at most the region labels need renewal.
    if (!editContinues)
        setFrequencyRange(kEqMinCentreHz, timing.maxFrequencyHz);
    else if (descriptorChanged)
        rebuildRegionLabels();
    emit previewTimingChanged();
}

// Returns false when the bands are not fit for an engine, before the engine is touched.
bool EqGraphView::configureEngine(fp::EqEngine& engine) const
{
    // Without a timing the rate follows the sampled curve, which an owed resample may still move.
    settleOwedRefresh();
    const int n = static_cast<int>(centersHz_.size());
    if (n < kEqMinBands || n > kEqMaxBands || gainsDb_.size() != n)
        return false;
    // Must match the limit bandCrossovers uses, or crossovers and centres would rest on different
    // ranges.
    const double top = previewRangeActive_ ? (isDefaultLayout() ? kEqDefaultLayoutTopHz : kEqLayoutTopHz) : fMaxHz_;
    if (!eqBandCentresValid(centersHz_, fMinHz_, top))
        return false;
    const QList<double> splits = bandCrossovers();
    if (splits.size() != n - 1)
        return false;

    // The arrays have a fixed length; the count test above keeps n within it.
    std::array<double, kEqMaxBands> gains{};
    std::array<uint8_t, kEqMaxBands> types{};
    std::array<double, kEqMaxBands> q{};
    for (int i = 0; i < n; ++i) {
        // Gains are limited to the visible axis here, not to the wider editing limits, so the
        // engine gets what the graph can show.
        gains[i] = std::isfinite(gainsDb_[i]) ? std::clamp(gainsDb_[i], gainAxisMinDb_, gainAxisMaxDb_) : 0.0;
        const int type = i < bandTypes_.size() ? bandTypes_[i] : kSplitBandType;
        types[i] = static_cast<uint8_t>(type >= kSplitBandType && type <= kLastBandType ? type : kSplitBandType);
        q[i] = i < bandQ_.size() ? clampBandQ(bandQ_[i]) : kEqDefaultQ;
    }

    if (previewTiming_) {
        engine.setSampleRate(1.0 / (static_cast<double>(previewTiming_->periodNs) / 1e9));
        engine.setMaxCutFrequency(previewTiming_->cutFrequencyHz);
    } else {
        double top2 = fMaxHz_;
        for (double hz : curveFrequenciesHz_) {
            if (std::isfinite(hz))
                top2 = std::max(top2, hz);
        }
        // Without a timing the rate is 2.2 times the highest frequency, 44000 for 20000 Hz, but
        // not below 100. A range from about 0.5 to 48 Hz gets exactly 100, where the formula would
        // give 105.6.
        engine.setSampleRate(fMinHz_ >= 0.499 && top2 <= 48.001 ? 100.0 : std::max(100.0, 2.2 * top2));
    }
    const std::vector<double> centers = toVector(centersHz_);
    engine.configureBands(n, gains.data(), splits.constData(), n - 1, fMinHz_, top, property("eqCutMaxFreq").toBool(),
                          0.0, types.data(), q.data(), centers.data());
    // Catches an engine that did not take up all the bands.
    return engine.bandCount() == n;
}

void EqGraphView::setResponseProvider(std::function<double(double)> provider, int sampleCount)
{
    // Without a timing and a provider the curve is never sampled again, and the private engine's
    // rate follows the curve as last sampled: a hidden view samples what it owes with the
    // provider that goes, as a shown one already has, or it would end on an older curve.
    if (!provider && !previewTiming_ && responseProvider_ && refreshDeferred())
        settleOwedRefresh();
    // Replies still expected for the old provider belong to an earlier generation, so nothing
    // waits for them any more.
    ++editGeneration_;
    engineSyncPending_ = false;
    overlayRefreshPending_ = false;
    responseProvider_ = std::move(provider);
    // Fewer than 16 samples are raised to 16.
    curveSampleCount_ = std::max(16, sampleCount);
    if (refreshDeferred()) {
        owed_.curve = true;
        return;
    }
    rebuildResponseCurve();
    rebuildDiffFills();
}

double EqGraphView::viewStartFactorFor(const QList<double>& centersHz, double fMinHz)
{
    double lowest = std::numeric_limits<double>::infinity();
    for (double center : centersHz) {
        if (std::isfinite(center) && center > 0.0)
            lowest = std::min(lowest, center);
    }
    // The axis begins 2 % below the lowest centre: 31.5 Hz over a range from 20 Hz gives about
    // 1.54, a start near 30.9 Hz. A low centre gives 1, the range's own start, and without a
    // usable centre the result is 1 too.
    return std::isfinite(lowest) ? std::clamp(lowest / std::max(fMinHz, 0.001) * 0.98, 1.0, 10.0) : 1.0;
}

void EqGraphView::setViewStartFactor(double factor)
{
    // Values from 0.1 to 1 are stored but draw like 1, because lowestDrawnFrequency does not go
    // below the range.
    const double clamped = std::clamp(factor, 0.1, 10.0);
    if (std::fabs(clamped - viewStartFactor_) < 1e-6)
        return;
    viewStartFactor_ = clamped;
    fullRefresh();
}

