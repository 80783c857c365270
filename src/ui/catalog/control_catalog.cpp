#include "ui/catalog/control_catalog.h"

const QList<ControlCatalog::ToolTipEntry>& ControlCatalog::toolTipEntries()
{
    static const QList<ToolTipEntry> entries;
    return entries;
}
