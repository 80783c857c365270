// INTERIM stand-ins for members that the profile-loading work (branch settings-22) provides:
// just enough for profile management to run. Delete this file, and its block in the header, when
// that work is merged.

#include "settings/settings_controller.h"

#include <QTabWidget>
#include "settings/store/combo_box_state.h"
#include "settings/store/line_edit_values.h"
#include "settings/store/widget_introspector.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>

// Switches the active profile, and checks and writes single stored values. activateProfile raises
// restoring_, sets activeProfile_ before loading so that listeners see the new name, and emits
// profileActivated between the two scope signals; restoring_ gets its earlier value back last,
// which keeps nested calls intact. Single values take another path: widgetForKey splits a key into
// widget and remainder, valueFitsKey judges the value, and applyValuesToWidgets orders the writes
// that applyValueToWidget carries out.
void SettingsController::activateProfile(const QString& name, SettingsEditorWidget* editor, bool skipTabWidgets,
                                         bool keepLastProfile)
{
    Q_UNUSED(keepLastProfile);
    const bool wasRestoring = std::exchange(restoring_, true);
    emit restoreScopeBegin(false);
    activeProfile_ = name;
    std::vector<QWidget*> widgets;
    for (QWidget* widget : boundWidgets_) {
        if (!skipTabWidgets || qobject_cast<QTabWidget*>(widget) == nullptr)
            widgets.push_back(widget);
    }
    applyProfile(name, widgets, options_);
    if (editor != nullptr)
        editor->setActiveProfile(name);
    queueSimRecord(name);
    emit profileActivated(name);
    emit restoreScopeEnd(false);
    restoring_ = wasRestoring;
}

bool SettingsController::applyProfile(const QString& name, const std::vector<QWidget*>& widgets,
                                      const SettingsOptions& options)
{
    if (broker_ != nullptr) {
        // The factory profile is loaded first and the named one over it; swapped, factory values
        // would replace the profile's own.
        broker_->loadFactoryProfile(widgets, options);
        broker_->loadProfile(name, widgets, options);
    }
    return true;
}

// Repeats the announcement without loading any widget or opening a restore scope. restoring_ is
// raised so that directly connected listeners do not take it for a user's edit.
void SettingsController::announceActiveProfile()
{
    queueSimRecord(activeProfile_);
    const bool wasRestoring = std::exchange(restoring_, true);
    emit profileActivated(activeProfile_);
    restoring_ = wasRestoring;
}

bool SettingsController::hasPendingEqEdits() const
{
    const QSet<QWidget*> pending = widgetsWithPendingEdits();
    const QSet<QWidget*> eq = eqStateWidgets();
    // True as soon as the sets share one widget; an empty set on either side gives false.
    return pending.intersects(eq);
}

// The three members describe the same edits, so clearing only some would tie old keys or serials
// to another group.
void SettingsController::clearEqEditTracking()
{
    eqEditGroup_.clear();
    eqEditedKeys_.clear();
    eqEditSerials_.clear();
}

// ---- Value checks and writes into controls: least stand-ins ----

std::optional<SettingsController::RangeKeys> SettingsController::rangeKeysFor(const QWidget* widget)
{
    const QStringList names = persistedPropertyNames(widget);
    if (widget == nullptr || names.isEmpty())
        return std::nullopt;
    const QString value = names.first();
    if (qobject_cast<const QDateTimeEdit*>(widget) != nullptr) {
        // Builds the limit names from the value's name: "date" gives "maximumDate" and
        // "minimumDate".
        const QString capital = value.left(1).toUpper() + value.mid(1);
        return RangeKeys{value, {QStringLiteral("maximum") + capital, QStringLiteral("minimum") + capital}};
    }
    if (qobject_cast<const QLineEdit*>(widget) != nullptr)
        return RangeKeys{value, {QStringLiteral("echoMode"), QStringLiteral("inputMask"), QStringLiteral("maxLength")}};
    NumericConstraints constraints;
    if (readNumericConstraints(widget, constraints))
        return RangeKeys{value, {QStringLiteral("decimals"), QStringLiteral("maximum"), QStringLiteral("minimum")}};
    return std::nullopt;
}

bool SettingsController::valueFitsKey(const QString& key, const QVariant& value, int mode, QVariant* converted) const
{
    // Set before any test, so the caller gets the raw value back where no conversion applies.
    if (converted != nullptr)
        *converted = value;
    const auto [widget, remainder] = widgetForKey(key);
    // A key that belongs to no widget cannot be judged here and passes.
    if (widget == nullptr)
        return true;
    if (isPersistedPropsKey(widget, remainder))
        return false;
    if (remainder.startsWith(QLatin1String("props/"))) {
        // mid(6) cuts off "props/", so "props/minimum" is checked as "minimum".
        const std::optional<QVariant> c =
            coercePropertyValue(widget, options_, remainder.mid(6), value, CoercionMode::Exact);
        if (c && converted != nullptr)
            *converted = *c;
        return c.has_value();
    }
    QVariant v = value;
    if (isPersistedProperty(widget, remainder)) {
        const std::optional<QVariant> c = coerceWidgetValue(widget, remainder, value, CoercionMode::Exact);
        if (!c)
            return false;
        v = *c;
        if (converted != nullptr)
            *converted = v;
    }
    if (auto* box = qobject_cast<QComboBox*>(widget)) {
        if (!comboStateKeysFor(box).contains(remainder))
            return false;
        // Data that matches no row passes in mode 1 only. applyValueToWidget can keep such a value
        // on the box until it is replaced.
        if (remainder == QLatin1String("currentData"))
            return comboIndexForValue(box, v) >= 0 || mode == 1;
        // -1 means no selection in Qt, so a box with three rows takes -1 to 2.
        if (remainder == QLatin1String("currentIndex"))
            return v.toInt() >= -1 && v.toInt() < box->count();
        return true;
    }
    NumericConstraints constraints;
    // The range is enforced in mode 0 alone, and a missing bound is open. With limits 0 and 10,
    // the value 12 fails in mode 0 and passes in mode 1.
    if (mode == 0 && remainder == QLatin1String("value") && readNumericConstraints(widget, constraints)) {
        bool ok = false;
        const double x = v.toDouble(&ok);
        return ok && (!constraints.hasMinimum || x >= constraints.minimum)
            && (!constraints.hasMaximum || x <= constraints.maximum);
    }
    return true;
}

bool SettingsController::controlAcceptsValues(QWidget*, const SettingsOptions&, const QMap<QString, QVariant>&,
                                              const QMap<QString, QVariant>&, int) const
{
    return true;
}

bool SettingsController::eqGraphAcceptsValues(EqGraphView*, const QMap<QString, QVariant>&,
                                              const QMap<QString, QVariant>&, bool) const
{
    return true;
}

bool SettingsController::reconcileEqStateEdit(QMap<QString, QVariant>&, const QMap<QString, QVariant>&,
                                              const QMap<QString, QVariant>&, const QSet<QString>&, RestoreMode,
                                              std::int32_t, QMap<QString, QVariant>&) const
{
    return true;
}

// Writes a widget's limits before its value, because Qt fits a value to the limits in force: 50
// sent to a spin box whose maximum is still 10 would end as 10, even if a maximum of 100 followed.
void SettingsController::applyValuesToWidgets(const QMap<QString, QVariant>& values)
{
    QSet<QString> applied;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (applied.contains(it.key()))
            continue;
        const auto [widget, remainder] = widgetForKey(it.key());
        if (widget != nullptr) {
            const std::optional<RangeKeys> record = rangeKeysFor(widget);
            if (record && remainder == record->valueProperty) {
                for (const QString& name : record->related) {
                    const QString related = widgetSettingsKey(widget) + QStringLiteral("/props/") + name;
                    // The map is sorted by key, so "date" comes before "props/maximumDate". The
                    // limit is fetched ahead and marked in applied, which stops the outer loop
                    // from writing it twice.
                    if (values.contains(related) && !applied.contains(related)) {
                        applied.insert(related);
                        applyValueToWidget(related, values.value(related));
                    }
                }
            }
        }
        applied.insert(it.key());
        applyValueToWidget(it.key(), it.value());
    }
}

void SettingsController::applyValueToWidget(const QString& key, const QVariant& value)
{
    const auto [widget, remainder] = widgetForKey(key);
    if (widget == nullptr || remainder.isEmpty())
        return;
    if (remainder.startsWith(QLatin1String("props/"))) {
        const QString name = remainder.mid(6);
        // A property value that does not convert exactly is dropped, and the widget keeps its
        // present one.
        if (const std::optional<QVariant> c = coercePropertyValue(widget, options_, name, value, CoercionMode::Exact))
            widget->setProperty(name.toLatin1().constData(), *c);
        return;
    }
    if (auto* box = qobject_cast<QComboBox*>(widget)) {
        if (!comboStateKeysFor(box).contains(remainder))
            return;
        if (remainder == QLatin1String("currentData")) {
            const int row = comboIndexForValue(box, value);
            box->setCurrentIndex(row);
            // With no matching row the box has no selection, so the wanted value is kept in a
            // dynamic property. A match stores an invalid QVariant, which removes that property.
            box->setProperty("settings.pendingCurrentData", row >= 0 ? QVariant() : value);
            return;
        }
    }
    auto* edit = qobject_cast<QLineEdit*>(widget);
    // Unacceptable text is refused before the write, so the field keeps its content and no
    // editingFinished is sent.
    if (edit != nullptr && remainder == QLatin1String("text") && !isAcceptableLineEditValue(edit, value))
        return;
    widget->setProperty(remainder.toLatin1().constData(), value);
    // Setting text from code does not emit editingFinished, so it is raised here. The direct
    // connection runs it before this method returns.
    if (edit != nullptr && remainder == QLatin1String("text"))
        QMetaObject::invokeMethod(edit, "editingFinished", Qt::DirectConnection);
}
