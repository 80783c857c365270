// SettingsBroker: restore of stored values into widgets, counted in a LoadReport.

#include "settings/store/settings_broker.h"

#include "app/core/logger.h"
#include "settings/store/line_edit_values.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_group_scope.h"
#include "settings/store/settings_layout.h"
#include "settings/store/stored_widget_value.h"
#include "settings/store/widget_capture.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>

#include <optional>

namespace {


// Keeps a widget's signals blocked for the whole restore when asked to, and puts the earlier
// setting back on every way out.
class SignalBlockScope
{
public:
    // blockSignals returns the earlier setting, so the constructor has to block in order to learn
    // it, and undoes that at once when nothing is to be held. An object that was already blocked
    // stays blocked afterwards.
    SignalBlockScope(QObject* object, bool keepBlocked)
        : object_(object)
        , wasBlocked_(object->blockSignals(true))
        , held_(keepBlocked)
    {
        if (!held_)
            object->blockSignals(wasBlocked_);
    }

    // Writing to a widget can run code that deletes it. The QPointer is null by then, and the
    // destructor leaves the object alone.
    ~SignalBlockScope()
    {
        if (held_ && object_)
            object_->blockSignals(wasBlocked_);
    }

    // A copy would put the earlier setting back a second time, possibly while the first scope
    // still needs the block.
    SignalBlockScope(const SignalBlockScope&) = delete;
    SignalBlockScope& operator=(const SignalBlockScope&) = delete;

private:
    QPointer<QObject> object_;
    bool wasBlocked_;
    bool held_;
};

// Clamps into [minimum, maximum] when the options ask for it; a range whose maximum lies below
// its minimum is logged and the value passed on as stored.
template <typename T>
T clampedOnRestore(const QWidget* widget, T value, T minimum, T maximum, const SettingsOptions& options,
                   LoadReport& report)
{
    if (!options.clampOnRestore)
        return value;
    if (maximum < minimum) {
        logWarning("Invalid range on {} min {} max {}", widget->metaObject()->className(), minimum, maximum);
        return value;
    }
    // A stored 150 in a range of 0 to 100 becomes 100 and raises adjustedCount by one; a stored 80
    // passes through uncounted.
    const T clamped = value > maximum ? maximum : (value < minimum ? minimum : value);
    if (clamped != value)
        ++report.adjustedCount;
    return clamped;
}

// Expects the store to be open at the view's own group. One property that fails is logged and the
// rest still go on; the result is true once at least one was written.
bool restoreEqGraphProperties(QSettings& store, EqGraphView* view)
{
    bool applied = false;
    const QMetaObject& meta = EqGraphView::staticMetaObject;
    // Starting at propertyOffset leaves out what QWidget and its bases declare, such as geometry.
    // Using the static meta object also leaves out properties added by a subclass.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QString name = QLatin1String(property.name());
        if (!store.contains(name))
            continue;
        // Stays empty for a property that cannot be read, as there is no present value to coerce
        // against; that ends in the warning below.
        std::optional<QVariant> value;
        if (property.isReadable())
            value = coerceReadablePropertyValue(view, property, store.value(name), CoercionMode::FromStorage);
        if (value && property.write(view, *value))
            applied = true;
        else
            logWarning("Failed to restore EqGraphView property '{}'", name);
    }
    return applied;
}

} // namespace

// The signal is sent even when no widget took a value, so receivers must look at the counts. The
// key is set before emitting because they get the report as it stands at that moment. Without a
// store there is neither a signal nor a key.
LoadReport SettingsBroker::loadProfile(const QString& name, const std::vector<QWidget*>& widgets,
                                       const SettingsOptions& options)
{
    if (!store_)
        return {};
    LoadReport report = restoreWidgets(widgets, profileGroup(name), options);
    report.key = name;
    emit profileLoaded(name, report);
    return report;
}

LoadReport SettingsBroker::loadFactoryProfile(const std::vector<QWidget*>& widgets, const SettingsOptions& options)
{
    if (!store_)
        return {};
    LoadReport report = restoreWidgets(widgets, factoryGroup(), options);
    report.key = QLatin1String(kFactoryProfileKey);
    emit profileLoaded(report.key, report);
    return report;
}

// Excluded widgets enter no count, so restoredCount and notRestoredCount always grow together to
// widgetCount.
LoadReport SettingsBroker::restoreWidgets(const std::vector<QWidget*>& widgets, const QString& group,
                                          const SettingsOptions& options)
{
    LoadReport report;
    if (!store_)
        return report;
    const SettingsFallbackGuard guard(store_, options.fallbackMode);
    for (QWidget* widget : widgets) {
        if (isWidgetExcluded(widget, options))
            continue;
        bool applied = false;
        {
            // Opens the widget's own group, so the restore functions below use relative keys. The
            // block closes it before the next widget, whose path would otherwise nest inside this
            // one.
            const ScopedGroup widgetGroup(store_, group + QLatin1Char('/') + widgetSettingsKey(widget));
            applied = restoreWidget(widget, options, report);
        }
        ++(applied ? report.restoredCount : report.notRestoredCount);
        ++report.widgetCount;
    }
    return report;
}

// Up to four sources are tried in a fixed order: state, user property, extra properties, value.
// Where two set the same thing, the later one wins. The |= operator still runs each step after an
// earlier one succeeded.
bool SettingsBroker::restoreWidget(QObject* widget, const SettingsOptions& options, LoadReport& report)
{
    if (!store_ || widget == nullptr)
        return false;
    const SignalBlockScope signalBlock(widget, options.blockSignalsOnRestore);

    bool applied = false;
    if (options.persistState) {
        // Only a class that declares restoreState itself takes a state, so the lookup comes first.
        const int method = findOwnMethod(widget->metaObject(), "restoreState(QByteArray)");
        // The state is read only when the method exists, so a non-empty state also proves that the
        // index used in the call is valid.
        const QByteArray state =
            method >= 0 ? store_->value(QLatin1String(kStateSegment)).toByteArray() : QByteArray();
        // The result says whether the method could be called, not whether the widget accepted the
        // state.
        if (!state.isEmpty())
            applied |= widget->metaObject()->method(method).invoke(widget, Qt::AutoConnection, Q_ARG(QByteArray, state));
    }
    if (options.useUserProperty)
        applied |= restoreUserProperty(widget);
    if (options.persistExtraProperties)
        applied |= restoreExtraProperties(widget, options, report);
    if (auto* asWidget = qobject_cast<QWidget*>(widget))
        applied |= restoreValue(asWidget, options, report);
    return applied;
}

bool SettingsBroker::restoreUserProperty(QObject* widget)
{
    const QMetaProperty user = widget->metaObject()->userProperty();
    // A widget with its own list of persisted property names is skipped here, as is a class
    // without a user property.
    if (hasPersistedPropertyNames(widget) || !user.isValid() || qstrlen(user.name()) == 0)
        return false;
    bool applied = false;
    // The "user" key is applied first and the property's own name under props second, so with
    // "user" at 3 and the named key at 5 the widget ends at 5.
    if (store_->contains(QStringLiteral("user")))
        applied |= widget->setProperty(user.name(), store_->value(QStringLiteral("user")));
    const ScopedGroup props(store_, QLatin1String(kPropsSegment));
    const QString name = QLatin1String(user.name());
    if (store_->contains(name))
        applied |= widget->setProperty(user.name(), store_->value(name));
    return applied;
}

bool SettingsBroker::restoreExtraProperties(QObject* widget, const SettingsOptions& options, LoadReport& report)
{
    // One listing of the widget's group gives both its own keys, which are no candidates, and the
    // names stored under "props/".
    QStringList skipped;
    QStringList stored;
    // Of the keys "value", "props/a" and "props/a/b", the first goes to skipped, the second gives
    // the stored name "a", and the third is ignored because it lies deeper. The listing has to
    // happen before the props group is opened, which would hide the widget's own keys.
    for (const QString& key : store_->allKeys()) {
        if (!key.contains(QLatin1Char('/')))
            skipped.append(key);
        else if (key.startsWith(kPropsPrefix) && key.indexOf(QLatin1Char('/'), kPropsPrefix.size()) < 0)
            stored.append(key.sliced(kPropsPrefix.size()));
    }
    const QMetaObject* meta = widget->metaObject();
    const ScopedGroup props(store_, QLatin1String(kPropsSegment));
    // By name, as the stored names come; a name that a subclass declares again is written through
    // its latest declaration.
    QList<ExtraPropertyValue> candidates = extraPropertyValuesAmong(widget, options, skipped, stored);
    // The sort must be stable: it keeps equal names in the order they were found, so the last of
    // them is still the latest declaration.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ExtraPropertyValue& a, const ExtraPropertyValue& b) { return a.name < b.name; });
    auto candidate = candidates.cbegin();
    bool applied = false;
    // Walks two sorted lists in step. With stored names a, c and candidates a, a, b, c, the name a
    // moves on to the second a, then c passes over a and b. Unsorted input would make names be
    // missed.
    for (const QString& name : stored) {
        while (candidate != candidates.cend() && candidate->name < name)
            ++candidate;
        // A stored name without a candidate is passed over with no message, and the candidate is
        // kept for the next name.
        if (candidate == candidates.cend() || candidate->name != name)
            continue;
        while (std::next(candidate) != candidates.cend() && std::next(candidate)->name == name)
            ++candidate;
        const QMetaProperty property = meta->property(candidate->propertyIndex);
        // Brought into the exact form of the property first, against the present value read a
        // moment ago for the candidate check: the property's own conversion would round a number,
        // take "nan" as a range limit or any text as true.
        const std::optional<QVariant> exact =
            coerceToPropertyValue(property, candidate->value, store_->value(name), CoercionMode::FromStorage);
        if (!exact)
            logRefusedStoredValue(*store_, widget, name);
        // A refused, invalid or unwritable value adds a message to the report, but the remaining
        // properties are still restored.
        if (exact && exact->isValid() && property.write(widget, *exact))
            applied = true;
        else
            report.messages.append(QStringLiteral("Failed to write property %1 on %2").arg(name, widget->objectName()));
    }
    return applied;
}

// The first matching widget class decides, and a stored value that is absent or does not fit
// leaves the widget as it is and returns false.
bool SettingsBroker::restoreValue(QWidget* widget, const SettingsOptions& options, LoadReport& report)
{
    QSettings& store = *store_;
    const QString key = valuePropertyName(widget);
    // Applies the stored value when there is one that fits; whether it did.
    const auto applyStored = [&store, widget, &key](auto&& apply) {
        const std::optional<QVariant> value = storedWidgetValue(store, widget, key);
        if (value)
            apply(*value);
        return value.has_value();
    };

    // A group box that is not checkable has no value to restore, so the store is not even read.
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        return box->isCheckable() && applyStored([box](const QVariant& checked) { box->setChecked(checked.toBool()); });
    // A button with no value property falls through the remaining branches and ends in false.
    if (auto* button = qobject_cast<QAbstractButton*>(widget); button != nullptr && !key.isEmpty())
        return applyStored([button](const QVariant& checked) { button->setChecked(checked.toBool()); });
    if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
        return applyStored([&](const QVariant& value) {
            // QSpinBox would bound the value by itself, but silently; clamping beforehand is what
            // lets the report count the change.
            spin->setValue(clampedOnRestore(widget, value.toInt(), spin->minimum(), spin->maximum(), options, report));
        });
    }
    if (auto* spin = qobject_cast<QDoubleSpinBox*>(widget)) {
        return applyStored([&](const QVariant& value) {
            // Resolved before clamping, so the limits apply to the number that is really set.
            const double resolved = resolveStoredZero(spin, value.toDouble());
            spin->setValue(clampedOnRestore(widget, resolved, spin->minimum(), spin->maximum(), options, report));
        });
    }
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget); slider != nullptr && !key.isEmpty()) {
        return applyStored([&](const QVariant& value) {
            slider->setValue(
                clampedOnRestore(widget, value.toInt(), slider->minimum(), slider->maximum(), options, report));
        });
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // A field whose echo mode rules out persisting is refused before the store is read, so a
        // value left there never reaches it.
        if (!isPersistableEchoMode(edit))
            return false;
        const std::optional<QVariant> text = storedWidgetValue(store, widget, key);
        // setText does not apply the field's validator, so the text has to be judged first.
        if (!text || !isAcceptableLineEditValue(edit, *text))
            return false;
        edit->setText(text->toString());
        return true;
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        return applyStored([edit](const QVariant& text) { edit->setPlainText(text.toString()); });
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
        return applyStored([edit](const QVariant& html) { edit->setHtml(html.toString()); });
    // QDateEdit and QTimeEdit derive from this class and land here too; going through the property
    // named by the key gives each its own kind of value.
    if (qobject_cast<QDateTimeEdit*>(widget) != nullptr) {
        const std::optional<QVariant> value = storedWidgetValue(store, widget, key);
        return value && widget->setProperty(key.toLatin1().constData(), *value);
    }
    if (auto* box = qobject_cast<QComboBox*>(widget))
        return restoreComboBox(box, options, report);
    if (qobject_cast<QTabWidget*>(widget) != nullptr || qobject_cast<QStackedWidget*>(widget) != nullptr) {
        const std::optional<QVariant> value = storedWidgetValue(store, widget, key);
        if (!value)
            return false;
        const int index = value->toInt();
        auto* tabs = qobject_cast<QTabWidget*>(widget);
        auto* stack = qobject_cast<QStackedWidget*>(widget);
        const int count = tabs != nullptr ? tabs->count() : stack->count();
        // An index out of range is refused, not clamped: with three pages, 0 to 2 are accepted and
        // a stored 3 leaves the current page showing.
        if (index < 0 || index >= count)
            return false;
        if (tabs != nullptr)
            tabs->setCurrentIndex(index);
        else
            stack->setCurrentIndex(index);
        return true;
    }
    if (auto* view = qobject_cast<EqGraphView*>(widget))
        return restoreEqGraphProperties(store, view);
    return false;
}
