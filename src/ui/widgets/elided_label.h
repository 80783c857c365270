#pragma once

// A one-line plain-text label that cuts its text with an ellipsis at the right end instead of
// widening its layout. Line feeds are shown and measured as blanks. When the text is cut, hovering
// shows the whole text (line breaks kept) above the label's own tooltip.
//
// A new text is shaped once, not measured and then shaped again to draw it: a whole line that fits
// is drawn from its own layout, placed as the style's drawText places it; a text that must be cut
// is elided and drawn by the style. Either is kept until the text, font, width, screen resolution or
// direction changes.
//
// Tooltip mode 1 shows tooltips that look like rich text as literal text, for labels whose texts
// come from outside (status lines); any other mode passes the tooltip on as it is.

#include <QLabel>

#include <memory>

class QTextLayout;

class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr, int tooltipMode = 0);
    ~ElidedLabel() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<QTextLayout> layOutWhole(const QString& line, Qt::LayoutDirection direction) const;
    void drawWhole(QPainter& painter, const QRect& area) const;

    int tooltipMode_;
    // What the last paint showed, and what from: the whole line laid out when it fits, else the
    // elided text the style draws. Each is made when a paint first needs it.
    QString shownFrom_;
    QFont shownFont_;
    int shownWidth_ = -1;
    int shownDpi_ = 0;
    Qt::LayoutDirection shownDirection_ = Qt::LeftToRight;
    bool wholeTried_ = false;
    std::unique_ptr<QTextLayout> whole_;
    bool elidedMade_ = false;
    QString elided_;
    // The width per character of the last line laid out at this font, resolution and direction; 0
    // before any (the font's average is guessed), -1 when a text guessed cut was whole (the next
    // text is laid out).
    qreal advancePerChar_ = 0;
};
