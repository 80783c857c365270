#pragma once

// Opens a group on a store for one scope and closes it on every way out, provided the store
// still exists.

#include <QPointer>
#include <QSettings>
#include <QString>

class ScopedGroup
{
public:
    ScopedGroup(QSettings* store, const QString& group)
        : store_(store)
    {
        store->beginGroup(group);
    }

    ~ScopedGroup()
    {
        if (store_)
            store_->endGroup();
    }

    ScopedGroup(const ScopedGroup&) = delete;
    ScopedGroup& operator=(const ScopedGroup&) = delete;

private:
    QPointer<QSettings> store_;
};
