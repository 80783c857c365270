#pragma once

// A caption between two thin horizontal rules, separating groups of controls. The caption is the
// label text; a rule is drawn on a side only where more than its gap remains beside the caption.

#include <QLabel>

class LabeledLine : public QLabel
{
public:
    explicit LabeledLine(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
