#pragma once

// Reaches the EQ graph's gesture and sync state: tests set the state a drag would leave, run the
// staged polls without waiting for them and drive the drag clock.

#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <functional>
#include <utility>

struct EqGraphViewTestAccess
{
    // What a press on a handle records before anything moves.
    static void beginDrag(EqGraphView& view)
    {
        ++view.editGeneration_;
        view.drag_.frequenciesHz = view.curveFrequenciesHz_;
        view.drag_.responseDb = view.curveResponseDb_;
        view.drag_.gainsDb = view.gainsDb_;
        view.drag_.snapshot = view.propertySnapshot();
        view.curveMode_ = EqGraphView::CurveMode::Dragging;
        view.dragPreviewDb_.clear();
    }

    // A drag that moved to these gains (and centres, for a centre drag) and predicted this curve.
    static void dragTo(EqGraphView& view, const QList<double>& gainsDb, const QList<double>& previewDb,
                       const QList<double>& centersHz = {})
    {
        view.gainsDb_ = gainsDb;
        if (!centersHz.isEmpty()) {
            view.centersHz_ = centersHz;
            view.drag_.centerMoved = true;
        }
        view.drag_.moved = true;
        view.dragPreviewDb_ = previewDb;
    }

    // The view painted as if it had no region labels, and those labels drawn straight over it, as
    // the view draws them into their layer.
    static QImage withRegionLabelsDrawnStraight(EqGraphView& view)
    {
        const QList<RegionLabel> labels = std::exchange(view.regionLabels_, {});
        QImage image(view.size(), QImage::Format_ARGB32);
        image.setDevicePixelRatio(1.0);
        static_cast<QWidget&>(view).render(&image);
        view.regionLabels_ = labels;
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setFont(view.regionFont_);
        painter.setClipRect(view.regionStrip_);
        view.drawRegionBackgrounds(painter, QTransform(), QColor(16, 16, 16, 205));
        view.drawRegionTexts(painter, QTransform());
        return image;
    }

    static int editGeneration(const EqGraphView& view) { return view.editGeneration_; }
    static void poll(EqGraphView& view, int generation, bool last) { view.runSyncPoll(generation, last); }
    static QMenu* menu(const EqGraphView& view) { return view.menu_; }
    static const EqGraphView::GridItem* grid(const EqGraphView& view) { return view.gridItem_; }

    // The grid item as drawn without its laid rows, once it has painted: the plot's fill and heat
    // strip, and the whole grid image over them.
    static void paintGridStraight(const EqGraphView::GridItem& item, QPainter& painter)
    {
        item.paintPlotBackground(painter);
        painter.drawImage(item.state_.widgetRect.topLeft(), item.cache_);
    }

    // The level curve's label: shown, its text and where its box lies in the scene.
    static bool levelLabelShown(const EqGraphView& view) { return view.levelLabelItem_->isVisible(); }
    static QString levelLabelText(const EqGraphView& view) { return view.levelLabelText_->text(); }
    static QRectF levelLabelRect(const EqGraphView& view) { return view.levelLabelItem_->sceneBoundingRect(); }
    static QGraphicsSimpleTextItem* levelLabelTextItem(const EqGraphView& view) { return view.levelLabelText_; }
    static QGraphicsPathItem* preCurve(const EqGraphView& view) { return view.preCurveItem_; }
    static QGraphicsPathItem* glow(const EqGraphView& view) { return view.glowItem_; }
    static QGraphicsPathItem* raiseFill(const EqGraphView& view) { return view.raiseFillItem_; }
    static QGraphicsPathItem* lowerFill(const EqGraphView& view) { return view.lowerFillItem_; }
    static QTimer* settleTimer(const EqGraphView& view) { return view.settleTimer_; }
    static void settle(EqGraphView& view) { view.settleTimedOut(); }
    static void setPreCurve(EqGraphView& view, const QList<double>& hz, const QList<double>& db)
    {
        view.preFrequenciesHz_ = hz;
        view.preResponseDb_ = db;
    }
    static void setClockMs(EqGraphView& view, std::function<int64_t()> clock) { view.clockMs_ = std::move(clock); }
    static void setBandLevels(EqGraphView& view, const QList<double>& levelsDb) { view.bandLevelDb_ = levelsDb; }
    static void markHeatStripDirty(EqGraphView& view) { view.heatStripDirty_ = true; }
    // Centres as they stand, past every check, for the drag clamp.
    static void setCentersHz(EqGraphView& view, const QList<double>& centersHz) { view.centersHz_ = centersHz; }
};
