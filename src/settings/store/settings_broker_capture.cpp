// SettingsBroker: capture of widget state into key/value maps, and the write of one widget's
// captured map into the group its caller opened.

#include "settings/store/settings_broker.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/line_edit_values.h"
#include "settings/store/settings_layout.h"
#include "settings/store/widget_capture.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"

#include <QByteArray>
#include <QList>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QStringBuilder>

#include <algorithm>

namespace {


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

namespace {

// One widget's capture in two parts: the value, "state" and the user property, keyed relative to
// the widget's key, and the extra properties (stored under "props/"), ordered by name.
struct WidgetCapture
{
    QVariantMap entries;
    QList<ExtraPropertyValue> extras;
};

WidgetCapture captureParts(QObject* widget, const SettingsOptions& options)
{
    WidgetCapture captured;
    if (widget == nullptr || skipsUnacceptableLineEdit(widget))
        return captured;
    if (options.persistState) {
        const QByteArray state = savedState(widget);
        if (!state.isEmpty())
            captured.entries.insert(QLatin1String(kStateSegment), state);
    }
    if (widget->isWidgetType())
        captured.entries.insert(captureValue(widget));

    if (options.useUserProperty && !hasPersistedPropertyNames(widget)) {
        const QMetaProperty user = widget->metaObject()->userProperty();
        if (user.isValid() && user.isReadable())
            captured.entries.insert(kPropsPrefix + QLatin1String(user.name()), user.read(widget));
    }
    if (options.persistExtraProperties) {
        captured.extras = extraPropertyValues(widget, options, captured.entries.keys());
        std::sort(captured.extras.begin(), captured.extras.end(),
                  [](const ExtraPropertyValue& a, const ExtraPropertyValue& b) { return a.name < b.name; });
    }
    return captured;
}

// Whether key orders before (or with) "props/{name}", without building that key.
bool ordersBeforeExtra(const QString& key, const QString& name)
{
    const QStringView prefix(kPropsPrefix);
    const qsizetype shared = std::min(key.size(), prefix.size());
    if (const int order = QStringView(key).first(shared).compare(prefix.first(shared)); order != 0)
        return order < 0;
    if (key.size() < prefix.size())
        return true;
    return QStringView(key).sliced(prefix.size()).compare(name) <= 0;
}

} // namespace

QVariantMap SettingsBroker::captureWidget(QObject* widget, const SettingsOptions& options)
{
    WidgetCapture captured = captureParts(widget, options);
    for (ExtraPropertyValue& extra : captured.extras)
        captured.entries.insert(kPropsPrefix + extra.name, std::move(extra.value));
    return std::move(captured.entries);
}

QVariantMap SettingsBroker::captureWidgets(const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    QVariantMap captured;
    for (QWidget* widget : filterPersistedWidgets(widgets, options)) {
        const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/');
        const WidgetCapture parts = captureParts(widget, options);
        // Both parts come in key order, so the widget's keys are merged in order and each one is
        // placed right after the one before it, where it most likely belongs in the whole map. An
        // extra property is written after an entry with the same key, as captureWidget does.
        auto hint = captured.cend();
        auto entry = parts.entries.cbegin();
        auto extra = parts.extras.cbegin();
        while (entry != parts.entries.cend() || extra != parts.extras.cend()) {
            const bool takeEntry = extra == parts.extras.cend()
                                   || (entry != parts.entries.cend() && ordersBeforeExtra(entry.key(), extra->name));
            if (takeEntry) {
                hint = captured.insert(hint, QString(prefix % entry.key()), entry.value());
                ++entry;
            } else {
                hint = captured.insert(hint, QString(prefix % kPropsPrefix % extra->name), extra->value);
                ++extra;
            }
            ++hint;
        }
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
