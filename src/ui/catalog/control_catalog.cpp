#include "ui/catalog/control_catalog.h"

const QList<ControlCatalog::ToolTipEntry>& ControlCatalog::toolTipEntries()
{
    static const QList<ToolTipEntry> entries;
    return entries;
}

void ControlCatalog::applyLabels(QWidget* root, const QHash<QString, QString>& overrides)
{
    Q_UNUSED(root);
    Q_UNUSED(overrides);
}
