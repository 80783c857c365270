#pragma once

// The widgets under a root by object name, found in one walk of the tree: for each name, the
// widget QObject::findChild<QWidget*>(name) on the root returns (a parent's own children before
// any of their descendants, branch by branch). Looking up the catalogue's controls one by one
// walked the whole window once per control. A snapshot: widgets made, renamed or deleted after
// it was taken are not seen, so it lives no longer than the loop that asks it.

#include <QHash>
#include <QString>

class QObject;
class QWidget;

class WidgetNameIndex
{
public:
    explicit WidgetNameIndex(const QObject* root);

    // Null when no widget under the root has the name.
    QWidget* find(const QString& name) const { return widgets_.value(name); }

private:
    void addDescendantsOf(const QObject* parent);

    QHash<QString, QWidget*> widgets_;
};
