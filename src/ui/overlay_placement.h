#pragma once

// Where the visible overlay plot windows go on the screens. A stored position stays while the
// window lies fully on some screen at that screen's scale; every other window gets a free spot,
// by default stacked down the right edge of the anchor screen, else the nearest free spot on that
// screen and then on the others. Windows overlap only when no screen has room. A small
// depth-first search with backtracking over at most three windows.
//
// Pure: it reads the plots' sizes, positions and drag states and moves nothing, so every case
// runs on synthetic screens. Units are window-geometry pixels on the virtual desktop.

#include "app/appearance/ui_scale.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <utility>
#include <vector>

class TransparentPlotLabel;

namespace vantorel::overlays {

// One screen's available area (without task bars) and its scale. Candidate 0 is the anchor.
struct OverlayScreenCandidate
{
    QRect availableGeometry;
    UiScale scale;
};

enum class OverlayPlacementState : int
{
    Unplaced = 0,       // no usable stored position
    StoredKept = 1,     // the stored position fits unchanged
    StoredAdjusted = 2, // a stored position exists but had to move
    Held = 3,           // the user is pressing or dragging the window
    Skipped = 4,        // the window's size is invalid or 0 x 0
};

struct OverlayPlacementItem
{
    TransparentPlotLabel* plot = nullptr;
    OverlayPlacementState state = OverlayPlacementState::Unplaced;
    QPoint storedPoint;
    QPoint fittedPoint;
    int candidateIndex = 0;
};

struct OverlayPlacementOption
{
    QPoint point;
    int candidateIndex = 0;
    QSize size;
};

struct OverlayFit
{
    QPoint point;
    int candidateIndex = 0;
    bool adjusted = false;
};

// Whether a window of size fits inside rect: a valid, non-empty size no wider and no taller.
bool sizeFitsRect(QSize size, const QRect& rect);

// p moved the least into rect, keeping margin m; a box that does not fit keeps the left or top bound.
QPoint clampPointIntoRect(QPoint p, QSize size, const QRect& rect, int margin);

OverlayFit fitOverlayIntoScreens(QPoint stored, const TransparentPlotLabel& plot,
                                 const std::vector<OverlayScreenCandidate>& candidates);

// The spots inside rect, touching the occupied rectangles or the edges, that overlap none of them,
// nearest to p first.
std::vector<QPoint> freeOverlayPositions(QPoint p, QSize size, const QRect& rect, const std::vector<QRect>& occupied);

// One visible overlay as the search takes it: its plot and, when the store holds one, its stored
// position.
struct OverlayPlacementInput
{
    TransparentPlotLabel* plot = nullptr;
    std::optional<QPoint> storedPosition;
};

class OverlayPlacementSearch
{
public:
    OverlayPlacementSearch(const std::vector<OverlayPlacementInput>& inputs,
                           const std::vector<OverlayScreenCandidate>& candidates, int margin, int gap);

    // The moves, in input order, of the windows that are neither held nor skipped.
    std::vector<std::pair<TransparentPlotLabel*, QPoint>> run();

    OverlayPlacementOption placeOverlayCandidate(const OverlayPlacementItem& item, int candidate) const;
    std::vector<OverlayPlacementOption> collectOverlayOptions(const OverlayPlacementItem& item, int preferred) const;
    bool searchOverlayPlacement(std::size_t depth, bool fallback);

private:
    bool fits(QSize size, int candidate) const;
    // preferred first, then the other candidates in their order.
    std::vector<int> candidateOrder(int preferred) const;

    const std::vector<OverlayScreenCandidate>& candidates_;
    int margin_;
    int gap_;
    std::vector<OverlayPlacementItem> items_;
    std::vector<QRect> occupied_;
    std::vector<int> nextFreeY_;
};

} // namespace vantorel::overlays
