#pragma once

// One combined scale factor per screen: the screen's density relative to a process-wide
// reference density, times the user's zoom. The reference is decided once per process, from
// VANTOREL_UI_REFERENCE_DPI (24..1000) or the primary screen, and never changes afterwards.
// GUI thread only, apart from that one-time decision.

#include <QFont>
#include <QSize>
#include <QSizeF>

class QScreen;
class QWidget;

struct UiScale
{
    double referenceDpi = 96.0;
    double logicalDpi = 96.0;
    double devicePixelRatio = 1.0;
    double rawRatio = 1.0;
    double screenScale = 1.0; // rawRatio within [0.5, 3]
    // The user scale at the time of computing (named apart from the static userScale()).
    double userScaleFactor = 1.0;
    double combined = 1.0; // screenScale * userScaleFactor within [0.1, 5]

    static UiScale forScreen(const QScreen* screen);
    // The widget's screen, else the primary screen.
    static UiScale forWidget(const QWidget* widget);

    static double userScale();
    // Stores the value (not finite: 1; clamped to [0.1, 5]) and returns what was stored.
    static double setUserScale(double scale);
    static constexpr double minimumUserScale() { return 0.1; }
    static constexpr double maximumUserScale() { return 5.0; }

    // round(combined * length), halves away from zero, saturated to int; combined <= 0 counts
    // as 1.
    static int scaled(double length, const UiScale& scale);
    // Invalid when the input is empty or a side comes out <= 0.
    static QSize scaledSize(const QSizeF& size, const UiScale& scale);
    // A copy of font at basePointSize times the factor of the widget's screen; base <= 0 keeps
    // the font's own size.
    static QFont scaledFont(const QWidget* widget, const QFont& font, double basePointSize);

private:
    static UiScale compute(const QScreen* screen);
};
