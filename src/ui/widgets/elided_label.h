#pragma once

// A one-line plain-text label that cuts its text with an ellipsis at the right end instead of
// widening its layout. Line feeds, line and paragraph separators are shown and measured as
// blanks. When the text is cut, hovering shows the whole text (line breaks kept) above the
// label's own tooltip.
//
// The text is elided once per text, font, width and screen resolution, not on every paint, and
// drawn by the style as a plain label's is.
//
// Tooltip mode 1 shows tooltips that look like rich text as literal text, for labels whose texts
// come from outside (status lines); any other mode passes the tooltip on as it is.

#include <QLabel>

class QFontMetrics;
class QHelpEvent;

// text on one line as an ElidedLabel shows and measures it: every line break a blank.
QString singleLineText(QString text);

// QFontMetrics::elidedText, but a text of one character that does not fit is cut too (the metrics
// hand it back whole however narrow the width): to the ellipsis, or to nothing where even that
// does not fit, as a longer text starting with it would be.
QString elideToWidth(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width,
                     int flags = 0);

// Answers the tooltip event of a widget that shows text on one line, cut where it does not fit:
// where it is cut, the whole text above the widget's tooltip; in tooltip mode 1 a tooltip that
// looks like rich text as literal text. False where the widget's own tooltip does.
bool showCutTextToolTip(QWidget& widget, const QHelpEvent& event, const QString& text, bool cut, int tooltipMode);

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
    // The text as painted: elided for the current text, font, width and resolution.
    const QString& shownText();

    int tooltipMode_;
    // What was last elided, and what from.
    QString elidedFrom_;
    QFont elidedFont_;
    int elidedWidth_ = -1;
    int elidedDpi_ = 0;
    QString elided_;
};
