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
// A text that changes only between its first and last words (a status line whose lap time moves
// on every screen frame) keeps those words laid out, the first also drawn where the background is
// plain, and lays out only the middle; only where the parts were found to lay out as the whole
// line does.
//
// Tooltip mode 1 shows tooltips that look like rich text as literal text, for labels whose texts
// come from outside (status lines); any other mode passes the tooltip on as it is.

#include <QLabel>

#include <array>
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

    // How many times a whole line was laid out, and a head's picture taken: for a test to see a
    // moving middle laid out alone and the head laid as a picture.
    int wholeLinesLaidOut() const { return wholeLinesLaidOut_; }
    int headPicturesTaken() const { return headPicturesTaken_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct KeptPart;

    std::unique_ptr<QTextLayout> layOutWhole(const QString& line, Qt::LayoutDirection direction) const;
    std::unique_ptr<KeptPart> keptPart(const QString& text, Qt::LayoutDirection direction) const;
    // Lays out only the middle of the line, between the head and the end kept from the lines
    // before, or made of the words it shares with the line before; false where the line is laid
    // out whole instead.
    bool layOutInParts(const QString& line, const QString& lineBefore, Qt::LayoutDirection direction);
    // The layouts the shown line is drawn from, one after the other: the whole line, or its head,
    // middle and end; an absent one is null.
    std::array<const QTextLayout*, 3> shownParts() const;
    void drawWhole(QPainter& painter, const QRect& area);
    // Draws the head at headAt: its picture where one was kept for this place and look, else as text,
    // keeping what that painted as its picture where it can.
    void drawHead(QPainter& painter, QPointF headAt, bool clipped, const QRect& area);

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
    // A line laid out in parts: the head and the end kept from the texts before, and the middle.
    std::unique_ptr<KeptPart> head_;
    std::unique_ptr<QTextLayout> middle_;
    std::unique_ptr<KeptPart> end_;
    // The first characters of middles found to lay out between the head and the end as in the
    // whole line, and not.
    QString joining_;
    QString notJoining_;
    int wholeLinesLaidOut_ = 0;
    int headPicturesTaken_ = 0;
    bool elidedMade_ = false;
    QString elided_;
    // The width per character of the last line laid out at this font, resolution and direction; 0
    // before any (the font's average is guessed), -1 when a text guessed cut was whole (the next
    // text is laid out).
    qreal advancePerChar_ = 0;
};
