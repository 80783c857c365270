/*
 * Reads a group into a map and judges single values. readGroupValues filters by type alone, so a
 * variant marked null but of an ordinary type passes there and fails isUsableStoredValue.
 */
#include "settings/store/settings_group_values.h"

QMap<QString, QVariant> readGroupValues(QSettings& store, const QString& group)
{
    QMap<QString, QVariant> values;
    store.beginGroup(group);
    for (const QString& key : store.allKeys()) {
        QVariant value = store.value(key);
        const int type = value.typeId();
        if (type != QMetaType::UnknownType && type != QMetaType::Nullptr)
            values.insert(key, std::move(value));
    }
    store.endGroup();
    return values;
}

bool isUsableStoredValue(const QVariant& value)
{
    return value.isValid() && !value.isNull() && value.typeId() != QMetaType::Nullptr;
}
