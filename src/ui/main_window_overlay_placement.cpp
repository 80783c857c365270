// Placing the visible overlay windows on the screens: the window's side (which screens, which
// stored positions); the search itself is overlay_placement.cpp.

#include "ui/vantorel_main_window.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

using vantorel::overlays::OverlayPlacementInput;
using vantorel::overlays::OverlayPlacementSearch;
using vantorel::overlays::OverlayScreenCandidate;

// Gathers the screens and the visible overlays, lets placeOverlayWindows find a point for them and
// moves the windows there. The anchor screen leads the candidates and its scale sets margin and
// gap, while the overlays come in the order they were shown. Stored positions are only read here,
// so the layout can run again after a toggle, a drag or a screen change.
void VantorelMainWindow::layoutOverlayWindows()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return;
    const auto listed = [&screens](QScreen* screen) { return screen != nullptr && screens.contains(screen); };

    // Only a screen from the list above is used: the main window's, else the first overlay's that
    // is listed, else the primary, else the first in the list.
    QScreen* anchor = listed(screen()) ? screen() : nullptr;
    if (anchor == nullptr) {
        for (const OverlayPlotDefinition& definition : overlayPlotDefinitions()) {
            if (definition.plot != nullptr && listed(definition.plot->screen())) {
                anchor = definition.plot->screen();
                break;
            }
        }
    }
    if (anchor == nullptr)
        anchor = listed(QGuiApplication::primaryScreen()) ? QGuiApplication::primaryScreen() : screens.front();

    std::vector<OverlayScreenCandidate> candidates{{anchor->availableGeometry(), UiScale::forScreen(anchor)}};
    for (QScreen* other : screens) {
        if (other != anchor)
            candidates.push_back({other->availableGeometry(), UiScale::forScreen(other)});
    }
    const int margin = std::max(16, UiScale::scaled(24.0, candidates.front().scale));
    const int gap = std::max(8, UiScale::scaled(12.0, candidates.front().scale));

    const std::vector<OverlayPlotDefinition> visible = visibleOverlayDefinitions();
    // With nothing visible the show order starts over.
    if (visible.empty()) {
        overlayShowOrder.clear();
        return;
    }
    for (const auto& [plot, point] : placeOverlayWindows(visible, candidates, margin, gap))
        plot->move(point);
}

std::vector<std::pair<TransparentPlotLabel*, QPoint>> VantorelMainWindow::placeOverlayWindows(
    const std::vector<OverlayPlotDefinition>& definitions, const std::vector<OverlayScreenCandidate>& candidates,
    int margin, int gap) const
{
    std::vector<OverlayPlacementInput> inputs;
    inputs.reserve(definitions.size());
    for (const OverlayPlotDefinition& definition : definitions) {
        OverlayPlacementInput input{definition.plot, std::nullopt};
        const QVariant stored = storedOverlayValue(*definition.positionKey);
        // Only a value stored as a QPoint counts; toPoint() on an unsuitable one would give (0,
        // 0), which would pass for a stored position.
        if (stored.metaType().id() == QMetaType::QPoint)
            input.storedPosition = stored.toPoint();
        inputs.push_back(input);
    }
    return OverlayPlacementSearch(inputs, candidates, margin, gap).run();
}
