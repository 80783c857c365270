#pragma once

// A one-line plain-text label that cuts its text with an ellipsis at the right end instead of
// widening its layout. Line feeds are shown and measured as blanks. When the text is cut, hovering
// shows the whole text (line breaks kept) above the label's own tooltip.
//
// The text is elided once per text, font, width and screen resolution, not on every paint, and
// drawn by the style as a plain label's is.
//
// Tooltip mode 1 shows tooltips that look like rich text as literal text, for labels whose texts
// come from outside (status lines); any other mode passes the tooltip on as it is.

#include <QLabel>

class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr, int tooltipMode = 0);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int tooltipMode_;
    // What the last paint elided, and what from.
    QString elidedFrom_;
    QFont elidedFont_;
    int elidedWidth_ = -1;
    int elidedDpi_ = 0;
    QString elided_;
};
