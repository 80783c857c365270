/*
 * Looks a key up in the store's open group and passes its value through coerceWidgetValue; a
 * refusal is logged, an absent key is not.
 */
#include "settings/store/stored_widget_value.h"

#include "app/core/logger.h"
#include "settings/store/widget_value_coercion.h"

std::optional<QVariant> storedWidgetValue(QSettings& store, QWidget* widget, const QString& key)
{
    if (!store.contains(key))
        return std::nullopt;
    std::optional<QVariant> value = coerceWidgetValue(widget, key, store.value(key), CoercionMode::FromStorage);
    if (!value)
        logRefusedStoredValue(store, widget, key);
    return value;
}

void logRefusedStoredValue(const QSettings& store, const QObject* widget, const QString& key)
{
    // At the root the group is empty, and the key is logged without a leading slash.
    const QString group = store.group();
    logWarning("Stored value {} does not fit {} and was not restored",
               group.isEmpty() ? key : group + QLatin1Char('/') + key, widget->objectName());
}
