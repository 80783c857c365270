#pragma once

// A one-line plain-text label that cuts its text with an ellipsis at the right end instead of
// widening its layout. Line feeds are shown and measured as blanks. When the text is cut, hovering
// shows the whole text (line breaks kept) above the label's own tooltip.
//
// The text is shaped once per text, font and width, not on every paint: a status line that changes
// with every screen frame costs one shaping a frame, and a repaint of the same text none.
//
// Tooltip mode 1 shows tooltips that look like rich text as literal text, for labels whose texts
// come from outside (status lines); any other mode passes the tooltip on as it is.

#include <QLabel>

#include <memory>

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
    struct Shaped;

    // Lays the current text out for area, or keeps the last layout when nothing it depends on changed.
    const Shaped& shapedFor(const QRect& area);

    int tooltipMode_;
    std::unique_ptr<Shaped> shaped_;
};
