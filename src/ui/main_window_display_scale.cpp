// The global display scale: the application font and the margins and spacing of every layout of
// the window, always relative to their values at construction so that scales never compound.

#include "ui/vantorel_main_window.h"

#include "app/appearance/ui_scale.h"
#include "ui/widgets/spin_box_slider_pairing.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFont>
#include <QLayout>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

constexpr double kSpinBoxTolerance = 0.0001;

// QApplication::font as it was before the first scale; one per process, like the font itself.
std::optional<QFont>& baseFont()
{
    static std::optional<QFont> font;
    return font;
}

int scaledLength(int captured, double factor)
{
    const long scaled = std::lround(static_cast<double>(captured) * factor);
    return scaled < 1 ? 0 : static_cast<int>(std::min<long>(scaled, std::numeric_limits<int>::max()));
}

QFont scaledFont(QFont font, double scale)
{
    if (font.pointSizeF() > 0.0)
        font.setPointSizeF(std::max(font.pointSizeF() * scale, 1.0));
    else if (font.pointSize() > 0)
        font.setPointSize(static_cast<int>(std::max(std::lround(font.pointSize() * scale), 1L)));
    else if (font.pixelSize() > 0)
        font.setPixelSize(static_cast<int>(std::max(std::lround(font.pixelSize() * scale), 1L)));
    return font;
}

} // namespace

void VantorelMainWindow::forgetDisplayScaleBaseFont()
{
    baseFont().reset();
}

void VantorelMainWindow::captureLayoutMetrics()
{
    layoutMetrics.clear();
    if (QWidget* central = centralWidget(); central != nullptr && central->layout() != nullptr)
        registerLayoutMetrics(central->layout());
    for (QLayout* layout : findChildren<QLayout*>())
        registerLayoutMetrics(layout);
}

void VantorelMainWindow::registerLayoutMetrics(QLayout* layout)
{
    if (layout == nullptr)
        return;
    const bool known = std::any_of(layoutMetrics.begin(), layoutMetrics.end(),
                                   [layout](const LayoutMetrics& metrics) { return metrics.layout == layout; });
    if (known)
        return;
    LayoutMetrics metrics;
    metrics.layout = layout;
    layout->getContentsMargins(&metrics.left, &metrics.top, &metrics.right, &metrics.bottom);
    metrics.spacing = layout->spacing();
    layoutMetrics.push_back(metrics);
}

void VantorelMainWindow::scaleLayoutMetrics(double factor)
{
    for (const LayoutMetrics& metrics : layoutMetrics) {
        if (metrics.layout == nullptr)
            continue;
        metrics.layout->setContentsMargins(scaledLength(metrics.left, factor), scaledLength(metrics.top, factor),
                                           scaledLength(metrics.right, factor),
                                           scaledLength(metrics.bottom, factor));
        if (metrics.spacing >= 0)
            metrics.layout->setSpacing(scaledLength(metrics.spacing, factor));
    }
}

void VantorelMainWindow::applyGlobalDisplayScale(double requested)
{
    const double scale = UiScale::setUserScale(requested);

    // Through the spin box's valueChanged this runs once more, nested, with the spin box's
    // rounded value; this call then goes on with its own.
    QDoubleSpinBox* scaleBox = ui.globalDisplayScaleDoubleSpinBox;
    if (scaleBox != nullptr && std::abs(scaleBox->value() - scale) > kSpinBoxTolerance)
        scaleBox->setValue(scale);

    const double factor = baseUiScale > 0.0 ? UiScale::forWidget(this).combined / baseUiScale : 1.0;
    // While the slider is held only the font follows; its release applies the rest once.
    QSlider* slider = ui.globalDisplayScaleHorizontalSlider;
    const bool dragging = slider != nullptr && slider->isSliderDown();
    if (!dragging)
        scaleLayoutMetrics(factor);

    if (!baseFont())
        baseFont() = QApplication::font();
    QApplication::setFont(scaledFont(*baseFont(), scale));

    if (!dragging) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::ApplicationFontChange);
        updatePanelModeTexts();
        refreshOverlayScale();
    }
}

void VantorelMainWindow::resyncAllSliders()
{
    ::resyncAllSliders(sliderSyncs);
}
