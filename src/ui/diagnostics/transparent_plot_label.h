#pragma once

// A frameless, translucent, always-on-top plot window that draws live traces over the game and
// lets the user move, resize and configure it. GUI thread only.
//
// Least form: only the window object, made without a parent and never shown by itself; the
// traces, styling, sizing and context menu come with the live diagnostics views, which complete
// this class in place.

#include <QLabel>

class TransparentPlotLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TransparentPlotLabel(QWidget* parent = nullptr);
};
