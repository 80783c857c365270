#pragma once

// Reaches the EQ graph's gesture and sync state: the handles' pointer handling is not built yet,
// so tests set the state a drag would leave and run the staged polls without waiting for them.

#include "ui/eq_editor/eq_graph_view.h"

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

    static int editGeneration(const EqGraphView& view) { return view.editGeneration_; }
    static void poll(EqGraphView& view, int generation, bool last) { view.runSyncPoll(generation, last); }
    static QMenu* menu(const EqGraphView& view) { return view.menu_; }
};
