#pragma once

// The status bar's live status text: one line, cut with an ellipsis where it ends, shown by three
// labels side by side (the words before the lap time, the lap time, the words after it) so that a
// new lap time, which comes with every screen frame while driving, repaints the time's label
// alone. The time's box is as wide as the widest time of its form, so the words after it stay put
// while it runs; new words before or after it place the labels again. A label's new text posts no
// layout request, so the status bar is not laid out again either.
//
// The whole line is its text and accessible name. Hovering a cut line shows the whole line above
// the tooltip, and a tooltip that looks like rich text is shown literally: the texts come from the
// game. GUI thread only.

#include <QWidget>

#include <array>

class ElidedLabel;

class LiveStatusLine : public QWidget
{
    Q_OBJECT

public:
    explicit LiveStatusLine(QWidget* parent = nullptr);

    // Shows before, time and after one after the other; a label whose text stays is not touched.
    void setLine(const QString& before, const QString& time, const QString& after);
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Gives each label a box as wide as its text from where the one before ends; the label that
    // reaches past the line's end is cut there and those after it are hidden.
    void place();

    std::array<ElidedLabel*, 3> labels_{};
    // The time placed last with its digits as zeros: a time of another form is placed anew.
    QString placedTimeForm_;
    bool cut_ = false;
};
