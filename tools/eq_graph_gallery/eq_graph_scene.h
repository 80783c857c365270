#pragma once

// The EQ graph as the main window sets it up at start-up: a 48 Hz layout of four logarithmic
// bands at the slowest input rate, its frequency regions named, with some gains raised and
// lowered. The gallery shows it and the drawing test compares it with its reviewed picture.

#include "runtime/core/eq_limits.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QColor>
#include <QFont>

#include <algorithm>

namespace eqgallery {

inline constexpr int kSceneWidthPx = 900;
inline constexpr int kSceneHeightPx = 320;

inline void setUpDefaultScene(EqGraphView& view)
{
    view.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    view.resize(kSceneWidthPx, kSceneHeightPx);
    const QList<double> centers = EqGraphView::defaultCentersHz(4, fp::kEqMinCentreHz, fp::kEqDefaultLayoutTopHz, false);
    view.setViewStartFactor(std::clamp(centers.first() * 2.0 * 0.98, 1.0, 10.0));
    view.setMinimumGainAxisWidth(50);
    view.setPreviewTiming({.periodNs = 10'000'000,
                           .cutFrequencyHz = 48.0,
                           .maxFrequencyHz = 48.0,
                           .source = 1,
                           .rateDescriptor = eqRateDescriptorForLimit(48.0)});
    view.setGainAxisRangeDb(fp::kEqMinGainDb, fp::kEqMaxGainDb);
    view.setLogFrequencyAxis(true);
    view.setProperty("eqCutMaxFreq", false);
    view.setBands(centers, {3.0, -2.0, 0.0, 6.0});
    view.setCurveColors(QColor(120, 220, 120), QColor(60, 200, 255), QColor(120, 120, 120));
    view.setGainDisplayInDb(true);
}

} // namespace eqgallery
