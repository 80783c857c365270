// The EQ graph under a resting or right-clicked pointer: the hover readout, the usage tool tip and
// the context menu with its submenu of bands beyond the drawn range.

#include "runtime/core/nearly_equal.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_labels.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace {

// Compared as a square, so no root is needed: an offset of 6 and 8 gives 100 and still hits, 8 and
// 8 gives 128 and misses.
constexpr double kHandleHitRadiusPx = 10.0;
constexpr double kHandleTieTolerancePx2 = 1e-9;
// Centres closer than this count as the same band when the menu looks for the one just added.
constexpr double kAddedCentreTolerance = 1e-9;
constexpr int kUsageTipMs = 15000;
constexpr int kUsageTipOffsetPx = 12;

// Built on the first call and kept, so the returned reference stays valid.
const QString& usageText()
{
    static const QString text = QStringList{
        QStringLiteral("EQ Graph usage:"),
        QStringLiteral("- Drag a node vertically: change gain."),
        QStringLiteral("- Double-click a node: reset that node gain."),
        QStringLiteral("- Right-click -> Customize Bands to enable center edits."),
        QStringLiteral("- In Customize Bands: drag horizontally, add on empty area, delete targeted band."),
        QStringLiteral("- Band centers appear above the graph. The fixed frequency scale is below."),
        QStringLiteral("- Hover the graph for frequency and live energy/CURRENT/PRE/delta readings."),
        QStringLiteral("  Frequencies in Hz show two decimal places."),
    }.join(QLatin1Char('\n'));
    return text;
}

} // namespace

// ---- hit test ----

EqBandHit EqGraphView::hitTestBands(const QPointF& scenePoint) const
{
    // Handle positions are compared below, so an owed refresh has to be carried out first.
    settleOwedRefresh();
    EqBandHit hit;
    hit.inPlot = plotRect().contains(scenePoint);
    double best = 0.0;
    for (int i = 0; i < handles_.size(); ++i) {
        const HandleItem* handle = handles_[i];
        // Hidden handles cannot be hit.
        if (handle == nullptr || !handle->isVisible())
            continue;
        const QPointF d = handle->scenePos() - scenePoint;
        const double distance = d.x() * d.x() + d.y() * d.y();
        // Handles come in band order, so a tie keeps the lower index.
        if (hit.bandIndex < 0 || distance < best - kHandleTieTolerancePx2) {
            // This is the nearest visible handle at any distance. Callers that need the pointer to
            // be on it have to test onHandle as well.
            hit.bandIndex = i;
            best = distance;
        }
    }
    hit.onHandle = hit.bandIndex >= 0 && best <= kHandleHitRadiusPx * kHandleHitRadiusPx;
    // Adding and deleting exclude each other: on a handle a band may be deleted, off the handles
    // one may be added. Outside the plot neither flag is set.
    if (hit.inPlot) {
        hit.canDelete = hit.onHandle && canDeleteBand();
        hit.canAdd = !hit.onHandle && canAddBand();
    }
    return hit;
}

// ---- hover readout ----

int EqGraphView::energyBandCount() const
{
    // Tells how many bands, counted from the lowest index, have a level to show. With energy off
    // that is 0, which callers must not mistake for bands beyond the cut.
    if (!bandEnergyEnabled_)
        return 0;
    // Source 0 is limited to the leading bands up to the cut frequency; without timing, or with
    // another source, all bands count.
    if (!previewTiming_ || previewTiming_->source != 0)
        return static_cast<int>(centersHz_.size());
    return leadingBandCountUpTo(previewTiming_->cutFrequencyHz);
}

QString EqGraphView::hoverReadoutText(double f) const
{
    // A frequency that differs from the limit by rounding alone still counts as inside.
    const auto above = [f](double limit) { return f > limit && !fp::nearlyEqual(f, limit); };
    std::optional<double> current;
    std::optional<double> pre;
    // Under timing, nothing is read above the lower of the axis end and the cut. With an axis to
    // 20000 Hz and a cut at 16000 Hz, 18000 Hz shows dashes for all three values.
    if (!(previewTiming_ && above(std::min(fMaxHz_, previewTiming_->cutFrequencyHz)))) {
        const qsizetype samples = curveFrequenciesHz_.size();
        // During a drag the preview values win, provided they fit the frequency grid; then the
        // finished curve, and last a direct question to the provider. A list of the wrong length
        // is passed over rather than read against the wrong frequencies.
        if (curveMode_ == CurveMode::Dragging && !dragPreviewDb_.isEmpty() && dragPreviewDb_.size() == samples)
            current = curveValueAt(curveFrequenciesHz_, dragPreviewDb_, f, logFrequencyAxis_);
        else if (samples > 0 && curveResponseDb_.size() == samples)
            current = curveValueAt(curveFrequenciesHz_, curveResponseDb_, f, logFrequencyAxis_);
        else if (responseProvider_)
            current = responseProvider_(f);
        if (preCurveShown_ && !preFrequenciesHz_.isEmpty() && preResponseDb_.size() == preFrequenciesHz_.size())
            pre = curveValueAt(preFrequenciesHz_, preResponseDb_, f, logFrequencyAxis_);
    }

    QString energy;
    if (!bandEnergyEnabled_) {
        energy = tr("Waiting for input");
    } else if (previewTiming_ && (energyBandCount() == 0 || above(previewTiming_->cutFrequencyHz))) {
        energy = tr("Inactive");
    } else {
        // Levels and centres may differ in number, so both are cut to the shorter count before
        // interpolation. With none at all the readout says 0.0 dB.
        const qsizetype n = std::min<qsizetype>(bandLevelDb_.size(), energyBandCount());
        const double level = n == 0 ? 0.0
                                    : std::clamp(curveValueAt(centersHz_.first(n), bandLevelDb_.first(n), f,
                                                              logFrequencyAxis_),
                                                 levelRangeMinDb_, levelRangeMaxDb_);
        energy = QString::number(level, 'f', 1) + QStringLiteral(" dB");
    }

    const bool linear = gainDisplayMode_ == 1;
    const auto value = [linear](std::optional<double> db) {
        return db ? formatGainText(*db, linear, 1, true) : QStringLiteral("—");
    };
    // Formed in dB before formatting, and left empty unless both readings exist.
    const std::optional<double> delta = current && pre ? std::optional<double>(*current - *pre) : std::nullopt;
    // The texts go in through one arg call, which replaces all markers in a single pass, so a
    // percent sign inside a text is not taken for a marker.
    return QStringLiteral("%1  |  energy %2\nCURRENT %3   PRE %4   Δ %5")
        .arg(formatFrequencyWithUnit(f), energy, value(current), value(pre), value(delta));
}

void EqGraphView::mouseMoveEvent(QMouseEvent* event)
{
    // Mapped from the fractional pointer position, where mapToScene would need whole pixels.
    const QPointF p = viewportTransform().inverted().map(event->position());
    if (!plotRect().contains(p)) {
        hideHoverTip();
        QToolTip::hideText();
        // The base class gets the move outside the plot too, so a held handle keeps following the
        // pointer.
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    // A held handle moves first, so the readout tells the gain this move gives, not the last.
    QGraphicsView::mouseMoveEvent(event);
    const double f = frequencyAtX(p.x());
    // regionReadoutPrefix also records which region is under the pointer, so this call does more
    // than build text.
    const QString text = regionReadoutPrefix(p) + hoverReadoutText(f);
    hoverClock_.restart();
    hoverFrequencyHz_ = f;
    layoutHoverTip(p, text);
}

// ---- usage tool tip ----

bool EqGraphView::viewportEvent(QEvent* event)
{
    // Takes over tool tip requests alone; other events go to the base class unchanged.
    if (event->type() != QEvent::ToolTip)
        return QGraphicsView::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QRectF plot = plotRect();
    if (plot.contains(viewportTransform().inverted().map(QPointF(help->pos())))) {
        QString text = usageText();
        const QString description = accessibleDescription();
        // The description joins the usage text only while timing is set.
        if (previewTiming_ && !description.isEmpty())
            text += QLatin1Char('\n') + description;
        // The rectangle is the plot in viewport coordinates: the tip stays while the pointer is
        // inside it and goes when it leaves, or when the time is up.
        QToolTip::showText(help->globalPos() + QPoint(kUsageTipOffsetPx, kUsageTipOffsetPx), text, viewport(),
                           mapFromScene(plot).boundingRect(), kUsageTipMs);
    } else {
        QToolTip::hideText();
    }
    // Handled in both cases, so the base class does not go on to look for tool tips of scene
    // items.
    event->accept();
    return true;
}

// ---- context menu ----

void EqGraphView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu's popup takes the button's release: a drag still held would never end.
    cancelHandleDrag();
    // The position and the hit are fixed here, before the menu opens, and the chosen action works
    // with them afterwards.
    const QPointF s = mapToScene(event->pos());
    const EqBandHit hit = hitTestBands(s);

    // Also used after the menu closes, so the toggle does what its label said even if the mode has
    // changed meanwhile.
    const bool inDb = gainDisplayMode_ == 0;
    gainDisplayAction_->setText(inDb ? QStringLiteral("Show Gains Linear") : QStringLiteral("Show Gains in dB"));
    resetGainsAction_->setText(inDb ? QStringLiteral("Set All Gains to 0dB") : QStringLiteral("Set All Gains to 1x"));
    addBandAction_->setEnabled(hit.canAdd);
    deleteBandAction_->setEnabled(hit.canDelete);
    const bool onBandInEditing = editBandsEnabled_ && hit.inPlot && hit.onHandle;
    defineParamsAction_->setEnabled(onBandInEditing);
    customizeBandsAction_->setEnabled(bandEditingAvailable_);
    customizeBandsAction_->setChecked(editBandsEnabled_);

    // Lives for this opening only; its entries check the layout before they act.
    const auto outside = std::make_unique<QMenu>(tr("Bands outside the graph"));
    // The entries act through their own connections; a chosen one matches none of the branches
    // below. When the submenu is destroyed at the end of this call, its entry leaves menu_ with
    // it.
    populateOutsideBandsMenu(outside.get());
    if (!outside->isEmpty())
        menu_->insertMenu(customizeBandsAction_, outside.get());

    // The menu runs its own event loop, in which the window goes on applying what the runtime
    // delivers: an automatic profile switch can bring another profile, with another layout or
    // only other gains, meanwhile. The band and gain actions then act on nothing rather than on
    // whatever band now sits at the clicked index, or on the gains of the profile now in use.
    const uint64_t generation = topologyGeneration_;
    const uint64_t replacements = stateReplacements_;
    // True for the nearest band, even one far from the pointer, so the check after the menu covers
    // more than clicked handles.
    const bool onBand = hit.bandIndex >= 0 && hit.bandIndex < centersHz_.size();
    const double clickedCenterHz = onBand ? centersHz_[hit.bandIndex] : 0.0;
    QAction* chosen = menu_->exec(event->globalPos());
    event->accept();
    if (chosen == nullptr)
        return;
    // The counters catch a changed layout or a replaced state, and the exact comparison catches a
    // band that was moved or shifted to another index.
    const bool stateKept = topologyGeneration_ == generation && stateReplacements_ == replacements
                           && (!onBand || (hit.bandIndex < centersHz_.size() && centersHz_[hit.bandIndex] == clickedCenterHz));
    // The display toggle and the editing switch depend on no band and no gain, so they are still
    // carried out.
    if (!stateKept
        && (chosen == resetGainsAction_ || chosen == addBandAction_ || chosen == deleteBandAction_
            || chosen == defineParamsAction_))
        return;
    if (chosen == gainDisplayAction_) {
        setGainDisplayInDb(!inDb);
    } else if (chosen == resetGainsAction_) {
        resetAllGains();
    } else if (chosen == addBandAction_) {
        const double f = frequencyAtX(s.x());
        const QList<double> before = centersHz_;
        if (!addBand(f, 0.0)) {
            setStatusNote(QStringLiteral("Cannot add band: frequency is too close to neighbors."));
            return;
        }
        // Report where the band landed, which a crowded spot moves away from the pointer.
        double placed = f;
        // The new band is at the first index where the lists differ. With 100 and 1000 before and
        // 100, 500 and 1000 after, index 1 compares 500 with 1000 and gives 500. If no index
        // differs, the band was added at the end. If the count did not grow by one, the clicked
        // frequency is reported.
        if (centersHz_.size() == before.size() + 1) {
            placed = centersHz_.last();
            for (qsizetype i = 0; i < before.size(); ++i) {
                if (std::fabs(centersHz_[i] - before[i]) > kAddedCentreTolerance) {
                    placed = centersHz_[i];
                    break;
                }
            }
        }
        setStatusNote(QStringLiteral("Band added at %1").arg(formatFrequencyShort(placed)));
    } else if (chosen == deleteBandAction_) {
        if (hit.canDelete && deleteBand(hit.bandIndex))
            setStatusNote(QStringLiteral("Band deleted."));
    } else if (chosen == defineParamsAction_) {
        if (onBandInEditing)
            openParamDialogForBand(hit.bandIndex);
    } else if (chosen == customizeBandsAction_) {
        // The action has already been toggled by the click, so its check mark is the wanted state.
        setEditBandsEnabled(customizeBandsAction_->isChecked());
    }
}

// Builds a submenu for each band from the first undrawn index on, so that bands without a visible
// handle can still be edited or deleted.
void EqGraphView::populateOutsideBandsMenu(QMenu* menu)
{
    const uint64_t generation = topologyGeneration_;
    const int energyBands = energyBandCount();
    for (int i = visibleBandCount(); i < centersHz_.size(); ++i) {
        const double c = centersHz_[i];
        // The energy flag is tested first because energyBandCount gives 0 with energy off, and all
        // bands listed here would then read as inactive.
        const QString status = bandEnergyEnabled_ && i >= energyBands ? tr("Inactive")
                                                                       : tr("Outside the current editing range");
        QMenu* band = menu->addMenu(tr("%1 (%2)").arg(formatFrequencyAdaptive(c), status));
        // An entry acts only on the band it was built for.
        const auto stillThere = [this, i, generation, c] {
            // The centre is an unchanged copy, so exact equality is the right test.
            return topologyGeneration_ == generation && i < centersHz_.size() && centersHz_[i] == c;
        };
        QAction* define = band->addAction(tr("Define Band Parameters"));
        define->setEnabled(editBandsEnabled_);
        connect(define, &QAction::triggered, this, [this, i, stillThere] {
            if (stillThere())
                openParamDialogForBand(i);
        });
        QAction* remove = band->addAction(tr("Delete This Band"));
        remove->setEnabled(canDeleteBand());
        connect(remove, &QAction::triggered, this, [this, i, stillThere] {
            // Checked before deleting, since the index may by now belong to another band.
            if (stillThere() && deleteBand(i))
                setStatusNote(tr("Band deleted."));
        });
    }
}
