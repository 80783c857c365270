#include "ui/catalog/auto_tool_tip_helper.h"

#include <QWidget>

QHash<QString, QString> AutoToolTipHelper::applyCatalogToolTips(QWidget* root,
                                                                const QList<ControlCatalog::ToolTipEntry>& entries)
{
    Q_UNUSED(root);
    Q_UNUSED(entries);
    return {};
}

void AutoToolTipHelper::applyGeneratedToolTips(QWidget* root, const QHash<QString, QString>& resolved)
{
    if (root == nullptr || resolved.isEmpty())
        return;
    QList<QWidget*> widgets{root};
    widgets += root->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        const auto text = resolved.constFind(widget->objectName());
        if (!widget->objectName().isEmpty() && text != resolved.constEnd() && !text->isEmpty())
            widget->setToolTip(*text);
    }
}
