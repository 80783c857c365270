/*
 * Chooses a top-left point for each overlay window so that it lies on a screen and clear of the
 * other windows where possible. The constructor sorts the windows into states and records the
 * rectangles that are already fixed. The search then places the remaining windows one by one,
 * adding each choice to the shared occupied list and undoing it when a later window finds no room.
 * A first pass demands free spots, and a second one permits overlap if the first fails. Nothing is
 * moved here: the caller gets the points and applies them.
 */
#include "ui/overlay_placement.h"

#include "ui/diagnostics/transparent_plot_label.h"

#include <algorithm>
#include <cstdlib>

namespace vantorel::overlays {

namespace {

// A default QSize is -1 x -1 and therefore invalid, which is how a missing plot ends up rejected
// as well.
bool usable(QSize size)
{
    return size.isValid() && !size.isEmpty();
}

} // namespace

bool sizeFitsRect(QSize size, const QRect& rect)
{
    return usable(size) && size.width() <= rect.width() && size.height() <= rect.height();
}

QPoint clampPointIntoRect(QPoint p, QSize size, const QRect& rect, int margin)
{
    // Uses x() + width() because QRect::right() is one less. With x 0, width 1000, margin 10 and a
    // window 300 wide, the range is 10 to 690. A window 1200 wide would give an upper bound of
    // -210, so std::max raises it to 10; std::clamp is undefined when its bounds are reversed.
    const int minX = rect.x() + margin;
    const int maxX = std::max(minX, rect.x() + rect.width() - margin - size.width());
    const int minY = rect.y() + margin;
    const int maxY = std::max(minY, rect.y() + rect.height() - margin - size.height());
    return {std::clamp(p.x(), minX, maxX), std::clamp(p.y(), minY, maxY)};
}

// Tests each screen at its own scale, since the same plot can have a different size on each. The
// returned index says which scale the point was computed for, and adjusted tells the constructor
// whether the point is final or must go through the search.
OverlayFit fitOverlayIntoScreens(QPoint stored, const TransparentPlotLabel& plot,
                                 const std::vector<OverlayScreenCandidate>& candidates)
{
    if (candidates.empty())
        return {stored, 0, true};

    std::vector<QSize> sizes;
    sizes.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const QSize size = plot.scaledPlotSize(candidates[i].scale);
        sizes.push_back(size);
        // Clamping with margin 0 leaves the point unchanged only if the whole window is already
        // inside, so the first such screen wins.
        if (sizeFitsRect(size, candidates[i].availableGeometry)
            && clampPointIntoRect(stored, size, candidates[i].availableGeometry, 0) == stored)
            return {stored, static_cast<int>(i), false};
    }

    const auto firstWhere = [&](auto&& predicate) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (predicate(i))
                return i;
        }
        return std::nullopt;
    };
    // From here on the loop above has run to its end, so sizes has an entry for every candidate.
    const auto contains = [&](std::size_t i) { return candidates[i].availableGeometry.contains(stored); };
    const auto fits = [&](std::size_t i) { return sizeFitsRect(sizes[i], candidates[i].availableGeometry); };

    // Prefers the screen that holds the stored corner and has room, then one that merely has room,
    // then one that only holds the corner, and finally the anchor. For example, a 300 x 200 window
    // stored at (1800, 100) on a 1920 x 1080 screen at the origin moves to (1620, 100).
    std::optional<std::size_t> chosen = firstWhere([&](std::size_t i) { return contains(i) && fits(i); });
    if (!chosen)
        chosen = firstWhere(fits);
    if (!chosen)
        chosen = firstWhere(contains);
    const std::size_t index = chosen.value_or(0);
    return {clampPointIntoRect(stored, sizes[index], candidates[index].availableGeometry, 0), static_cast<int>(index),
            true};
}

// Tries every pairing of a few x and y values: the wanted point, the rectangle's edges and the
// sides of each occupied rectangle. The result is empty when the window is too big or no pairing
// is free.
std::vector<QPoint> freeOverlayPositions(QPoint p, QSize size, const QRect& rect, const std::vector<QRect>& occupied)
{
    const QPoint c = clampPointIntoRect(p, size, rect, 0);
    std::vector<int> xs{c.x(), rect.left(), rect.right() - size.width() + 1};
    std::vector<int> ys{c.y(), rect.top(), rect.bottom() - size.height() + 1};
    for (const QRect& o : occupied) {
        // Places the window directly beside the obstacle without sharing a pixel. For an obstacle
        // covering columns 100 to 199 and a window 50 wide, the x values are 50 and 200.
        xs.push_back(o.left() - size.width());
        xs.push_back(o.right() + 1);
        ys.push_back(o.top() - size.height());
        ys.push_back(o.bottom() + 1);
    }

    std::vector<QPoint> kept;
    for (const int x : xs) {
        for (const int y : ys) {
            // Clamping pulls outlying pairs back to the edges, so different pairs can yield the
            // same point; the find below drops the repeats. The contains test rejects a window
            // larger than rect, which clamping cannot bring inside.
            const QPoint q = clampPointIntoRect({x, y}, size, rect, 0);
            const QRect box(q, size);
            if (!rect.contains(box) || std::find(kept.begin(), kept.end(), q) != kept.end())
                continue;
            if (std::none_of(occupied.begin(), occupied.end(), [&](const QRect& o) { return o.intersects(box); }))
                kept.push_back(q);
        }
    }
    // Orders by horizontal plus vertical distance from the clamped point, so that point comes
    // first if it is free. Ties keep the order in which they were generated, which makes the
    // result repeatable.
    std::stable_sort(kept.begin(), kept.end(), [c](QPoint a, QPoint b) {
        return std::abs(a.x() - c.x()) + std::abs(a.y() - c.y()) < std::abs(b.x() - c.x()) + std::abs(b.y() - c.y());
    });
    return kept;
}

// Keeps a reference to candidates, so that vector must outlive this object.
OverlayPlacementSearch::OverlayPlacementSearch(const std::vector<OverlayPlacementInput>& inputs,
                                               const std::vector<OverlayScreenCandidate>& candidates, int margin,
                                               int gap)
    : candidates_(candidates)
    , margin_(margin)
    , gap_(gap)
{
    nextFreeY_.reserve(candidates.size());
    for (const OverlayScreenCandidate& candidate : candidates)
        nextFreeY_.push_back(candidate.availableGeometry.y() + margin);

    items_.reserve(inputs.size());
    for (const OverlayPlacementInput& input : inputs) {
        OverlayPlacementItem item;
        item.plot = input.plot;
        const QSize size = input.plot != nullptr ? input.plot->size() : QSize();
        if (!usable(size)) {
            item.state = OverlayPlacementState::Skipped;
        } else if (input.plot->dragState() != TransparentPlotLabel::DragState::Idle) {
            // A window being pressed or dragged is an obstacle where it stands now, at its current
            // size, and is never given a move.
            item.state = OverlayPlacementState::Held;
            occupied_.emplace_back(input.plot->pos(), size);
        } else if (input.storedPosition && !candidates.empty()) {
            const OverlayFit fit = fitOverlayIntoScreens(*input.storedPosition, *input.plot, candidates);
            item.storedPoint = *input.storedPosition;
            item.fittedPoint = fit.point;
            item.candidateIndex = fit.candidateIndex;
            item.state = fit.adjusted ? OverlayPlacementState::StoredAdjusted : OverlayPlacementState::StoredKept;
            // Kept windows are reserved before the search starts, so even windows earlier in the
            // input avoid them. An adjusted one is not reserved, because the search may still
            // choose another spot for it.
            if (!fit.adjusted)
                occupied_.emplace_back(fit.point,
                                       input.plot->scaledPlotSize(candidates[fit.candidateIndex].scale));
        }
        items_.push_back(item);
    }
}

std::vector<std::pair<TransparentPlotLabel*, QPoint>> OverlayPlacementSearch::run()
{
    if (candidates_.empty())
        return {};
    // A failed pass has undone all its changes to occupied_ and nextFreeY_, so the second starts
    // from the same state. That one cannot fail, as every window then has at least one option. A
    // successful pass leaves its rectangles in occupied_, so an object serves for one run.
    if (!searchOverlayPlacement(0, false))
        searchOverlayPlacement(0, true);

    std::vector<std::pair<TransparentPlotLabel*, QPoint>> moves;
    for (const OverlayPlacementItem& item : items_) {
        if (item.state == OverlayPlacementState::Unplaced || item.state == OverlayPlacementState::StoredKept
            || item.state == OverlayPlacementState::StoredAdjusted)
            moves.emplace_back(item.plot, item.fittedPoint);
    }
    return moves;
}

bool OverlayPlacementSearch::fits(QSize size, int candidate) const
{
    return sizeFitsRect(size, candidates_[static_cast<std::size_t>(candidate)].availableGeometry);
}

OverlayPlacementOption OverlayPlacementSearch::placeOverlayCandidate(const OverlayPlacementItem& item,
                                                                     int candidate) const
{
    const OverlayScreenCandidate& screen = candidates_[static_cast<std::size_t>(candidate)];
    const QRect& rect = screen.availableGeometry;
    const QSize size = item.plot->scaledPlotSize(screen.scale);
    // An adjusted window starts from its original stored point, so the nearest free spot is
    // measured from there. An unplaced one starts at the right edge, at the next free height: on a
    // 1920 x 1080 screen at the origin with margin 20, a 300 x 200 window starts at (1600, 20).
    const QPoint start = item.state == OverlayPlacementState::StoredAdjusted
                             ? item.storedPoint
                             : clampPointIntoRect({rect.x() + rect.width() - margin_ - size.width(),
                                                   nextFreeY_[static_cast<std::size_t>(candidate)]},
                                                  size, rect, margin_);
    return {clampPointIntoRect(start, size, rect, 0), candidate, size};
}

std::vector<int> OverlayPlacementSearch::candidateOrder(int preferred) const
{
    std::vector<int> order{preferred};
    for (int i = 0; i < static_cast<int>(candidates_.size()); ++i) {
        if (i != preferred)
            order.push_back(i);
    }
    return order;
}

// The order of the options is the search's order of preference: all free spots on the preferred
// screen, nearest first, come before those on another. They depend on occupied_ as it is at the
// time of the call.
std::vector<OverlayPlacementOption> OverlayPlacementSearch::collectOverlayOptions(const OverlayPlacementItem& item,
                                                                                  int preferred) const
{
    std::vector<OverlayPlacementOption> options;
    for (const int i : candidateOrder(preferred)) {
        const OverlayPlacementOption start = placeOverlayCandidate(item, i);
        if (!fits(start.size, i))
            continue;
        for (const QPoint q : freeOverlayPositions(start.point, start.size,
                                                  candidates_[static_cast<std::size_t>(i)].availableGeometry,
                                                  occupied_))
            options.push_back({q, i, start.size});
    }
    return options;
}

// Places the item at depth and recurses for the rest. False means that no choice here lets the
// later items fit, and makes the caller try its next option; true leaves all chosen points in
// items_.
bool OverlayPlacementSearch::searchOverlayPlacement(std::size_t depth, bool fallback)
{
    if (depth == items_.size())
        return true;
    OverlayPlacementItem& item = items_[depth];
    if (item.state != OverlayPlacementState::Unplaced && item.state != OverlayPlacementState::StoredAdjusted)
        return searchOverlayPlacement(depth + 1, fallback);

    const int preferred = item.state == OverlayPlacementState::Unplaced ? 0 : item.candidateIndex;
    std::vector<OverlayPlacementOption> options = collectOverlayOptions(item, preferred);
    if (options.empty() && fallback) {
        // Overlap is allowed now: the default spots, ignoring what is taken.
        for (const int i : candidateOrder(preferred)) {
            const OverlayPlacementOption spot = placeOverlayCandidate(item, i);
            if (fits(spot.size, i))
                options.push_back(spot);
        }
        // The window fits on no screen, so it takes the clamped spot on the preferred one, which
        // keeps its left or top edge in view.
        if (options.empty())
            options.push_back(placeOverlayCandidate(item, preferred));
    }

    for (const OverlayPlacementOption& option : options) {
        item.fittedPoint = option.point;
        occupied_.emplace_back(option.point, option.size);
        int& nextY = nextFreeY_[static_cast<std::size_t>(option.candidateIndex)];
        const int savedNextY = nextY;
        // Only unplaced windows advance the default column. With gap 10, a 200 high window at y 20
        // puts the next start at 230.
        if (item.state == OverlayPlacementState::Unplaced)
            nextY = option.point.y() + option.size.height() + gap_;
        if (searchOverlayPlacement(depth + 1, fallback))
            return true;
        // Both changes must be undone before the next option is tried, or the abandoned spot would
        // still block others.
        nextY = savedNextY;
        occupied_.pop_back();
    }
    return false;
}

} // namespace vantorel::overlays
