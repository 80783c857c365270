/*
 * Blocks in the box's own event loop and drops exec's result.
 */
#include "app/message_box_presenter.h"

#include <QMessageBox>

void execMessageBox(QMessageBox& box)
{
    box.exec();
}
