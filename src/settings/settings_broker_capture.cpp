// SettingsBroker: capture of widget state into key/value maps, and the write of one widget's
// captured map into the group its caller opened.

#include "settings/settings_broker.h"

#include "settings/combo_box_state.h"
#include "settings/line_edit_values.h"
#include "settings/settings_layout.h"
#include "settings/widget_capture.h"
#include "settings/widget_settings_keys.h"
#include "settings/widget_value_coercion.h"
#include "settings/widget_value_properties.h"

#include <QByteArray>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaProperty>

namespace {

const QString kPropsPrefix = QLatin1String(kPropsSegment) + QLatin1Char('/');

// A line edit whose text may be stored but is not acceptable as it stands takes no part at all,
// not even with its other properties; a password edit passes and only its text is left out.
bool skipsUnacceptableLineEdit(const QObject* widget)
{
    const auto* edit = qobject_cast<const QLineEdit*>(widget);
    return edit != nullptr && isPersistableEchoMode(edit) && !isLineEditValueStorable(edit);
}

// The bytes of the widget's own saveState(), whether the method returns them directly or
// wrapped in a variant; empty when the class does not declare it or the call fails.
QByteArray savedState(QObject* widget)
{
    const QMetaObject* meta = widget->metaObject();
    const int index = findOwnMethod(meta, "saveState()");
    if (index < 0)
        return {};
    const QMetaMethod method = meta->method(index);
    QVariant result(method.returnMetaType());
    if (!result.isValid())
        return {};
    if (!method.invoke(widget, Qt::AutoConnection, QGenericReturnArgument(method.typeName(), result.data())))
        return {};
    if (result.metaType() == QMetaType::fromType<QVariant>())
        result = result.value<QVariant>();
    if (!result.canConvert<QByteArray>())
        return {};
    return result.toByteArray();
}

} // namespace

QVariantMap SettingsBroker::captureWidget(QObject* widget, const SettingsOptions& options)
{
    if (widget == nullptr || skipsUnacceptableLineEdit(widget))
        return {};

    QVariantMap captured;
    if (options.persistState) {
        const QByteArray state = savedState(widget);
        if (!state.isEmpty())
            captured.insert(QLatin1String(kStateSegment), state);
    }
    if (widget->isWidgetType())
        captured.insert(captureValue(widget));

    const QMetaObject* meta = widget->metaObject();
    if (options.useUserProperty && !hasPersistedPropertyNames(widget)) {
        const QMetaProperty user = meta->userProperty();
        if (user.isValid() && user.isReadable())
            captured.insert(kPropsPrefix + QLatin1String(user.name()), user.read(widget));
    }
    if (options.persistExtraProperties) {
        for (const QString& name : extraPropertyNames(widget, options, captured.keys())) {
            const QMetaProperty property = meta->property(meta->indexOfProperty(name.toLatin1().constData()));
            captured.insert(kPropsPrefix + name, normalisePropertyValue(property.read(widget), property));
        }
    }
    return captured;
}

QVariantMap SettingsBroker::captureWidgets(const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    QVariantMap captured;
    for (QWidget* widget : filterPersistedWidgets(widgets, options)) {
        const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/');
        const QVariantMap values = captureWidget(widget, options);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            captured.insert(prefix + it.key(), it.value());
    }
    return captured;
}

void SettingsBroker::writeWidgetValues(QObject* widget, const SettingsOptions& options) const
{
    if (!store_ || widget == nullptr || skipsUnacceptableLineEdit(widget))
        return;
    const QVariantMap captured = captureWidget(widget, options);

    if (widget->isWidgetType()) {
        // Stale spellings of what the widget now stores: its value under "props/", shadows, and
        // a combo box's state under a form it may no longer use.
        for (const QString& key : store_->allKeys()) {
            if (isPersistedPropsKey(widget, key))
                store_->remove(key);
        }
        if (qobject_cast<const QComboBox*>(widget) != nullptr) {
            for (const QString& key : comboStateKeys())
                store_->remove(key);
        }
    }
    if (options.useUserProperty) {
        const QMetaProperty user = widget->metaObject()->userProperty();
        if (user.isValid() && user.isReadable())
            store_->remove(QStringLiteral("user"));
    }
    for (auto it = captured.cbegin(); it != captured.cend(); ++it) {
        if (options.persistExtraProperties && !it.key().contains(QLatin1Char('/')))
            store_->remove(kPropsPrefix + it.key());
        store_->setValue(it.key(), it.value());
    }
}
