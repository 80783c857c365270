/*
 * Turns a screen's logical density and the user's zoom into one factor and applies it to lengths,
 * sizes and fonts. compute() is the common step behind forScreen, forWidget and scaledFont: it
 * reads the process-wide reference and the stored zoom and returns a plain snapshot. A UiScale
 * kept across a change of zoom or screen therefore still holds the old factor and has to be
 * computed again.
 */
#include "app/appearance/ui_scale.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kMinimumReferenceDpi = 24.0;
constexpr double kMaximumReferenceDpi = 1000.0;
constexpr double kFallbackReferenceDpi = 183.0;
constexpr double kMinimumScreenScale = 0.5;
constexpr double kMaximumScreenScale = 3.0;
constexpr double kMinimumCombined = 0.1;
constexpr double kMaximumCombined = 5.0;

double gUserScale = 1.0;

// An override that does not parse or lies out of range is ignored rather than clamped: 1200 falls
// through to the primary screen.
double decideReferenceDpi()
{
    const QByteArray configured = qgetenv("VANTOREL_UI_REFERENCE_DPI");
    if (!configured.isEmpty()) {
        bool ok = false;
        const double dpi = configured.toDouble(&ok);
        if (ok && std::isfinite(dpi) && dpi >= kMinimumReferenceDpi && dpi <= kMaximumReferenceDpi)
            return dpi;
    }
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        const double dpi = primary->logicalDotsPerInch();
        if (dpi > kMinimumReferenceDpi)
            return dpi;
    }
    return kFallbackReferenceDpi;
}

double processReferenceDpi()
{
    // The first call fixes the value. Made before a QGuiApplication exists and without a valid
    // override, it finds no screen and keeps 183 for the whole run.
    static const double reference = decideReferenceDpi();
    return reference;
}

double sanitizeUserScale(double scale)
{
    // Tested first because std::clamp would let NaN through, which compares false with both
    // bounds.
    if (!std::isfinite(scale))
        return 1.0;
    return std::clamp(scale, UiScale::minimumUserScale(), UiScale::maximumUserScale());
}

double factorOf(const UiScale& scale)
{
    return scale.combined > 0.0 ? scale.combined : 1.0;
}

const QScreen* screenOf(const QWidget* widget)
{
    const QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

UiScale UiScale::compute(const QScreen* screen)
{
    UiScale scale;
    scale.referenceDpi = processReferenceDpi();
    scale.userScaleFactor = userScale();
    scale.logicalDpi = scale.referenceDpi;
    // Without a screen the defaults stay: rawRatio and screenScale are 1 and only the user's zoom
    // counts.
    if (screen) {
        const double dpi = screen->logicalDotsPerInch();
        if (std::isfinite(dpi) && dpi > 0.0)
            scale.logicalDpi = dpi;
        scale.devicePixelRatio = screen->devicePixelRatio();
        scale.rawRatio = scale.referenceDpi > 0.0 ? scale.logicalDpi / scale.referenceDpi : 1.0;
        scale.screenScale = std::clamp(scale.rawRatio, kMinimumScreenScale, kMaximumScreenScale);
    }
    // With reference 96, screen 144 and zoom 4 this is 1.5 * 4 = 6, cut to 5.
    scale.combined = std::clamp(scale.screenScale * scale.userScaleFactor, kMinimumCombined, kMaximumCombined);
    return scale;
}

UiScale UiScale::forScreen(const QScreen* screen)
{
    return compute(screen);
}

UiScale UiScale::forWidget(const QWidget* widget)
{
    return compute(screenOf(widget));
}

double UiScale::userScale()
{
    return sanitizeUserScale(gUserScale);
}

double UiScale::setUserScale(double scale)
{
    gUserScale = sanitizeUserScale(scale);
    return gUserScale;
}

int UiScale::scaled(double length, const UiScale& scale)
{
    constexpr double kMax = std::numeric_limits<int>::max();
    constexpr double kMin = std::numeric_limits<int>::min();
    const double r = std::round(factorOf(scale) * length); // halves away from zero
    // The range is tested before the cast, as converting an out-of-range double to int is
    // undefined. NaN fails r > 0.0 and ends as the lowest int.
    if (!std::isfinite(r))
        return r > 0.0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    if (r >= kMax)
        return std::numeric_limits<int>::max();
    if (r <= kMin)
        return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

QSize UiScale::scaledSize(const QSizeF& size, const UiScale& scale)
{
    if (size.isEmpty())
        return QSize();
    const int width = scaled(size.width(), scale);
    const int height = scaled(size.height(), scale);
    // A small side can round to nothing: 0.4 at factor 1 gives 0, and the whole size becomes
    // invalid.
    if (width <= 0 || height <= 0)
        return QSize();
    return QSize(width, height);
}

QFont UiScale::scaledFont(const QWidget* widget, const QFont& font, double basePointSize)
{
    QFont result(font);
    const double factor = factorOf(compute(screenOf(widget)));
    const double pointSize = basePointSize * factor;
    if (basePointSize > 0.0 && pointSize > 0.0)
        result.setPointSizeF(pointSize);
    return result;
}
