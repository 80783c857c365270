#pragma once

// A tool button that leaves room for the arrow its style paints when it has a menu. Qt widens a
// tool button for the arrow only in the split mode, where the arrow has a part of its own; in the
// other modes the arrow is painted into the button's corner, over the end of a text laid out
// without it.

#include <QToolButton>

class MenuToolButton : public QToolButton
{
public:
    explicit MenuToolButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
};
