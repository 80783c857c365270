#include "ui/catalog/widget_name_index.h"

#include <QObject>
#include <QWidget>

WidgetNameIndex::WidgetNameIndex(const QObject* root)
{
    if (root != nullptr)
        addDescendantsOf(root);
}

// The order findChild looks in; a name keeps the first widget found under it.
void WidgetNameIndex::addDescendantsOf(const QObject* parent)
{
    const QObjectList& children = parent->children();
    for (QObject* child : children) {
        if (QWidget::staticMetaObject.cast(child) == nullptr)
            continue;
        const QString name = child->objectName();
        if (!widgets_.contains(name))
            widgets_.insert(name, static_cast<QWidget*>(child));
    }
    for (const QObject* child : children)
        addDescendantsOf(child);
}
