/*
 * Builds the label from the F-key number: 2 gives Ctrl+Alt+F2.
 */
#include "app/core/global_shortcut.h"

QString shortcutDisplayText(int fKey)
{
    return QStringLiteral("Ctrl+Alt+F%1").arg(fKey);
}
