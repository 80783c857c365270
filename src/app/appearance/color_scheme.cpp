/*
 * Switches the whole application between a dark palette built by hand and the light one of the
 * current style. The choice is not remembered here: a call with Dark or Light makes the palette
 * afresh and hands it to QApplication, so the light palette is that of the style in use at that
 * call.
 */
#include "app/appearance/color_scheme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace {

// The dark palette of Qt's Fusion style.
QPalette darkPalette()
{
    const QColor window(0x32, 0x32, 0x32);
    const QColor base(0x24, 0x24, 0x24);
    const QColor text(0xf0, 0xf0, 0xf0);
    const QColor disabledText(0x7f, 0x7f, 0x7f);
    const QColor highlight(0x2f, 0x65, 0xca);

    // The two-colour constructor derives the remaining roles from the button and window colours;
    // the calls below then override them role by role.
    QPalette palette(window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window.darker(110));
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    // The factors are percentages of brightness: 0x32 is 50, so lighter(150) gives 75, while
    // darker(130) divides and gives about 38.
    palette.setColor(QPalette::Light, window.lighter(150));
    palette.setColor(QPalette::Midlight, window.lighter(125));
    palette.setColor(QPalette::Mid, window.darker(130));
    palette.setColor(QPalette::Dark, window.darker(150));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x5e, 0x9c, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0xa0, 0x7c, 0xff));
    // Has to follow the calls above: setColor without a group writes the disabled colours too and
    // would undo these.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Highlight, window.lighter(130));
    return palette;
}

} // namespace

void forceColorScheme(ColorScheme scheme)
{
    switch (scheme) {
    case ColorScheme::Dark:
        QApplication::setPalette(darkPalette());
        break;
    case ColorScheme::Light:
        QApplication::setPalette(QApplication::style()->standardPalette());
        break;
    case ColorScheme::Unknown:
        break;
    }
}
