/*
 * Asks the style for its arrow width and adds it to the base hint, skipping buttons with no menu
 * and the split mode, which Qt has already widened.
 */
#include "ui/widgets/menu_tool_button.h"

#include <QStyle>
#include <QStyleOptionToolButton>

MenuToolButton::MenuToolButton(QWidget* parent)
    : QToolButton(parent)
{
}

QSize MenuToolButton::sizeHint() const
{
    QSize size = QToolButton::sizeHint();
    if (menu() == nullptr || popupMode() == QToolButton::MenuButtonPopup)
        return size;
    QStyleOptionToolButton option;
    initStyleOption(&option);
    size.rwidth() += style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
    return size;
}
