// Writing stored values back into bound widgets one key at a time, and the checks that tell
// beforehand whether a control would take a value exactly as stored.

#include "settings/settings_controller.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/exact_numbers.h"
#include "settings/store/line_edit_values.h"
#include "settings/store/settings_layout.h"
#include "settings/store/widget_introspector.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/variant_numbers.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeEdit>

#include <cmath>
#include <memory>
#include <utility>

namespace {


bool toFiniteNumber(const QVariant& value, double& out)
{
    // The type is tested first, so a value whose type has no numeric class is refused before a
    // conversion is tried.
    return metaTypeNumericClass(value.metaType()) != kNumericClassNone && variantToFiniteDouble(value, out);
}

// The value as it reads back after going into the property (a property of another type is
// compared in that type).
bool readsBackAs(const QObject* scratch, const QString& name, const QVariant& expected)
{
    // Needed because setProperty can report success although the control clamped or cut the value;
    // only reading it back shows what was kept.
    QVariant read = scratch->property(name.toLatin1().constData());
    if (read.metaType() != expected.metaType() && !read.convert(expected.metaType()))
        return false;
    return read == expected;
}

// Related properties and the value from base, then overrides, onto a scratch of the control;
// each must convert and be taken. valueKey empty: no value step.
bool applyScratchPasses(QWidget* scratch, QWidget* widget, const SettingsOptions& options, const QString& prefix,
                        const QStringList& relatedNames, const QStringList& propsKeys,
                        const std::array<const QMap<QString, QVariant>*, 2>& passes, QVariantMap& applied,
                        const std::function<bool(const QVariant&)>& applyValue, const QString& valueKey)
{
    // Within a pass the related properties go in before the value, so the value meets the limits
    // stored beside it. The base pass must succeed by itself: a base value the scratch refuses
    // ends the check even if the overrides hold a better one.
    for (const QMap<QString, QVariant>* pass : passes) {
        for (const QString& name : relatedNames) {
            const QString key = prefix + kPropsPrefix + name;
            const auto it = pass->constFind(key);
            if (!propsKeys.contains(key) || it == pass->cend())
                continue;
            // Converted for the real control but set on the scratch, so the check leaves the
            // user's control unchanged.
            const std::optional<QVariant> converted = coercePropertyValue(widget, options, name, *it, CoercionMode::Exact);
            if (!converted || !scratch->setProperty(name.toLatin1().constData(), *converted))
                return false;
            // An override replaces the base entry of the same name, so the later read-back expects
            // the last value set.
            applied.insert(name, *converted);
        }
        if (!valueKey.isEmpty()) {
            if (const auto it = pass->constFind(valueKey); it != pass->cend() && !applyValue(*it))
                return false;
        }
    }
    return true;
}

} // namespace

// Names the value property of a control and the properties that limit what it can hold. The order
// of the related names matters, since applyValuesToWidgets and applyScratchPasses set them in this
// order. Controls without such limits give nullopt.
std::optional<SettingsController::RangeKeys> SettingsController::rangeKeysFor(const QWidget* widget)
{
    const QStringList names = persistedPropertyNames(widget);
    if (names.isEmpty())
        return std::nullopt;
    const QString value = names.first();
    if (qobject_cast<const QDateTimeEdit*>(widget) != nullptr) {
        // Builds the names of the limits from the value's own name: "date" gives "maximumDate" and
        // "minimumDate".
        const QString capital = value.left(1).toUpper() + value.mid(1);
        return RangeKeys{value, {QStringLiteral("maximum") + capital, QStringLiteral("minimum") + capital}};
    }
    // The mask stands before the length because setting a mask on a QLineEdit can change its
    // maximum length.
    if (qobject_cast<const QLineEdit*>(widget) != nullptr)
        return RangeKeys{value, {QStringLiteral("echoMode"), QStringLiteral("inputMask"), QStringLiteral("maxLength")}};
    NumericConstraints constraints;
    // Decimals come first because a QDoubleSpinBox rounds its bounds to the current number of
    // decimals.
    if (readNumericConstraints(widget, constraints))
        return RangeKeys{value, {QStringLiteral("decimals"), QStringLiteral("maximum"), QStringLiteral("minimum")}};
    return std::nullopt;
}

void SettingsController::restoreControlValues(const QMap<QString, QVariant>& values)
{
    runInRestoreScope(RestoreKind::ActiveProfileChange, [&] { applyValuesToWidgets(values); });
}

// Sets each key once, but not purely in map order: before a value its limits are set. For a spin
// box with maximum 10 and stored maximum 20 and value 15, the maximum goes in first; otherwise 15
// would be clamped to 10.
void SettingsController::applyValuesToWidgets(const QMap<QString, QVariant>& values)
{
    QSet<QString> applied;
    // The key is marked before it is applied, so the main loop and the related lists cannot apply
    // it a second time.
    const auto apply = [this, &values, &applied](const QString& key) {
        applied.insert(key);
        applyValueToWidget(key, values.value(key));
    };
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (applied.contains(it.key()))
            continue;
        const auto [owner, rest] = widgetForKey(it.key());
        QStringList related;
        if (owner != nullptr) {
            const QString prefix = widgetSettingsKey(owner) + QLatin1Char('/');
            // For a graph, any persisted key pulls in all its persisted properties in the order
            // persistedPropertyNames gives, the key itself included.
            if (qobject_cast<EqGraphView*>(owner) != nullptr && isPersistedProperty(owner, rest)) {
                for (const QString& name : persistedPropertyNames(owner))
                    related.append(prefix + name);
            }
            if (const std::optional<RangeKeys> record = rangeKeysFor(owner);
                record && rest == record->valueProperty) {
                for (const QString& name : record->related)
                    related.append(prefix + kPropsPrefix + name);
            }
        }
        for (const QString& key : related) {
            // Limits that are not among the values are left as the control has them, and limits
            // the loop has already passed are not set again.
            if (values.contains(key) && !applied.contains(key))
                apply(key);
        }
        // A graph key is among its own related keys and has landed in the layout's order.
        if (!applied.contains(it.key()))
            apply(it.key());
    }
}

// Writes one value into the control that owns the key. Unknown keys and values that do not fit are
// dropped without a report, so callers that need certainty ask valueFitsKey or
// controlAcceptsValues first. A key whose name matches a branch but whose control does not falls
// through to the plain property write at the end.
void SettingsController::applyValueToWidget(const QString& key, const QVariant& value)
{
    const auto [widget, rest] = widgetForKey(key);
    if (widget == nullptr || rest.isEmpty())
        return;
    if (rest.startsWith(kPropsPrefix)) {
        const QString name = rest.mid(kPropsPrefix.size());
        if (const std::optional<QVariant> converted =
                coercePropertyValue(widget, options_, name, value, CoercionMode::Exact))
            widget->setProperty(name.toLatin1().constData(), *converted);
        return;
    }
    auto* combo = qobject_cast<QComboBox*>(widget);
    // A combo box can describe its selection by index, text or data; keys that are not among its
    // own state keys are ignored so they cannot override the one that counts.
    if (combo != nullptr && !comboStateKeysFor(combo).contains(rest))
        return;
    auto* searchable = qobject_cast<SearchableComboBox*>(widget);
    // A running search is ended before the selection is changed.
    if (searchable != nullptr && searchable->searchActive)
        searchable->cancelSearch();

    if (rest == QLatin1String("checked")) {
        if (auto* box = qobject_cast<QCheckBox*>(widget)) {
            box->setChecked(value.toBool());
            return;
        }
    } else if (rest == QLatin1String("value")) {
        if (auto* box = qobject_cast<QSpinBox*>(widget)) {
            // QSpinBox clamps to its range without reporting it, which is why the limits have to
            // be in place by now.
            box->setValue(value.toInt());
            return;
        }
        if (auto* box = qobject_cast<QDoubleSpinBox*>(widget)) {
            box->setValue(resolveStoredZero(box, value.toDouble()));
            return;
        }
    } else if (rest == QLatin1String("currentIndex")) {
        if (combo != nullptr) {
            combo->setCurrentIndex(value.toInt());
            return;
        }
        if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            tabs->setCurrentIndex(value.toInt());
            return;
        }
    } else if (rest == QLatin1String("currentText") && combo != nullptr) {
        // A text that is not found gives -1 and so clears the selection, whereas setCurrentText on
        // a plain combo box that is not editable keeps the current row when nothing matches.
        if (searchable != nullptr)
            searchable->setCurrentIndex(searchable->findText(value.toString(), Qt::MatchExactly));
        else
            combo->setCurrentText(value.toString());
        return;
    } else if (rest == QLatin1String("currentData") && combo != nullptr) {
        const int row = comboIndexForValue(combo, value);
        if (row >= 0 && row < combo->count()) {
            combo->setCurrentIndex(row);
            // An invalid QVariant removes the dynamic property, so an older request cannot linger
            // once a row has been chosen.
            combo->setProperty(kSettingsPendingCurrentDataProperty, QVariant());
        } else {
            // The item may arrive later (a device list still filling); keep what was asked for.
            combo->setCurrentIndex(-1);
            combo->setProperty(kSettingsPendingCurrentDataProperty, value);
        }
        return;
    } else if (rest == QLatin1String("eqGainsDb")) {
        if (auto* graph = qobject_cast<EqGraphView*>(widget)) {
            graph->setEqGainsDb(value.toList());
            return;
        }
    }

    auto* edit = qobject_cast<QLineEdit*>(widget);
    const bool lineEditText = edit != nullptr && rest == QLatin1String("text");
    // Text the edit would not accept leaves its present text in place, and editingFinished is not
    // sent either.
    if (lineEditText && !isAcceptableLineEditValue(edit, value))
        return;
    widget->setProperty(rest.toLatin1().constData(), value);
    if (lineEditText) {
        // QLineEdit emits editingFinished for user input, not for a text set by code, so it is
        // invoked here for listeners that wait for it. The direct connection runs them before this
        // method returns.
        const QMetaMethod finished = QMetaMethod::fromSignal(&QLineEdit::editingFinished);
        finished.invoke(edit, Qt::DirectConnection);
    }
}

// Tells whether applyValueToWidget could store the value as given, without touching the control.
// Mode 1 also lets a searchable combo box take data it has no row for yet, and any mode but 0
// skips the range test for numbers that are not persisted. out gets the converted value where a
// conversion took place.
bool SettingsController::valueFitsKey(const QString& key, const QVariant& value, int mode, QVariant* out) const
{
    // Filled first, so out holds the raw value on the paths that return before a conversion.
    if (out != nullptr)
        *out = value;
    const auto [widget, rest] = widgetForKey(key);
    // With no control bound to the key there is nothing that could refuse the value.
    if (widget == nullptr)
        return true;
    if (isPersistedPropsKey(widget, rest))
        return false;
    if (rest.startsWith(kPropsPrefix)) {
        const std::optional<QVariant> converted =
            coercePropertyValue(widget, options_, rest.mid(kPropsPrefix.size()), value, CoercionMode::Exact);
        if (converted && out != nullptr)
            *out = *converted;
        return converted.has_value();
    }
    QVariant fitted = value;
    const bool persisted = isPersistedProperty(widget, rest);
    if (persisted) {
        // Exact conversion turns down a value the control could hold only in altered form. Keys
        // that are not persisted keep the raw value and rely on the tests below.
        const std::optional<QVariant> converted = coerceWidgetValue(widget, rest, value, CoercionMode::Exact);
        if (!converted)
            return false;
        fitted = *converted;
        if (out != nullptr)
            *out = fitted;
    }

    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        if (!comboStateKeysFor(combo).contains(rest))
            return false;
        if (rest == QLatin1String("currentData"))
            return comboIndexForValue(combo, fitted) >= 0 || (mode == 1 && searchableComboAccepts(combo, fitted));
        if (rest == QLatin1String("currentIndex")) {
            bool ok = false;
            const int index = fitted.toInt(&ok);
            const auto* searchable = qobject_cast<SearchableComboBox*>(combo);
            // QComboBox::count is not virtual, so a count declared by SearchableComboBox is
            // reached only through a pointer of that type.
            const int rows = searchable != nullptr ? searchable->count() : combo->count();
            // -1 is allowed because it stands for no selection: with three rows, -1 to 2 fit and 3
            // does not.
            return ok && index >= -1 && index < rows;
        }
        if (rest == QLatin1String("currentText")) {
            const QString text = fitted.toString();
            // The match is case sensitive. Without one, only an editable combo box can take the
            // text, and then its line edit has to accept it.
            if (combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
                return true;
            return combo->isEditable() && combo->lineEdit() != nullptr
                && isAcceptableLineEditValue(combo->lineEdit(), fitted);
        }
        return true;
    }
    if (rest == QLatin1String("text") && qobject_cast<QLineEdit*>(widget) != nullptr)
        return true;
    NumericConstraints constraints;
    if (rest == QLatin1String("value") && readNumericConstraints(widget, constraints)) {
        if (persisted)
            return true;
        double number = 0.0;
        if (!toFiniteNumber(fitted, number))
            return false;
        return mode != 0 || withinNumericConstraints(fitted, constraints);
    }
    if (qobject_cast<EqGraphView*>(widget) != nullptr) {
        const QMetaObject& meta = EqGraphView::staticMetaObject;
        const int index = meta.indexOfProperty(rest.toLatin1().constData());
        // Accepts only properties that EqGraphView itself declares. Inherited ones have an index
        // below the offset, and an unknown name gives -1, so both fail.
        return index >= meta.propertyOffset();
    }
    if (rest == QLatin1String("currentIndex")) {
        // Stays at -1 for a control that is neither tabs nor a stack, which skips the test. Unlike
        // a combo box these do not accept -1 here, and with no pages each index is refused.
        int count = -1;
        if (auto* tabs = qobject_cast<QTabWidget*>(widget))
            count = tabs->count();
        else if (auto* stack = qobject_cast<QStackedWidget*>(widget))
            count = stack->count();
        if (count >= 0) {
            bool ok = false;
            const int index = fitted.toInt(&ok);
            return ok && index >= 0 && index < count;
        }
    }
    return true;
}

// True only if a control with these constraints would keep the number unchanged: inside finite,
// ordered bounds and not rounded by the number of decimals.
bool SettingsController::withinNumericConstraints(const QVariant& value, const NumericConstraints& constraints)
{
    double x = 0.0;
    if (!toFiniteNumber(value, x))
        return false;
    const double minimum = constraints.minimum;
    const double maximum = constraints.maximum;
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || minimum > maximum || x < minimum || x > maximum)
        return false;
    // -1 marks a control for whole numbers: 3.0 passes, 3.5 does not.
    if (constraints.decimals == -1)
        return std::trunc(x) == x;
    // Lets a real spin box do the rounding instead of imitating it. Decimals are set before the
    // range because setRange rounds the bounds to them.
    QDoubleSpinBox scratch;
    scratch.setDecimals(constraints.decimals);
    // QDoubleSpinBox clamps the number of decimals, so a count it cannot hold shows up as a
    // difference here.
    if (scratch.decimals() != constraints.decimals)
        return false;
    scratch.setRange(minimum, maximum);
    // A bound finer than the decimals, such as 0.125 with two, is rounded and therefore refused.
    if (scratch.minimum() != minimum || scratch.maximum() != maximum)
        return false;
    scratch.setValue(x);
    // With two decimals 1.25 comes back as 1.25 and passes, while 1.234 comes back as 1.23 and
    // fails.
    return scratch.value() == x;
}

// Checks, without changing the control, whether it would hold the stored values unaltered once
// base and then overrides were applied. Limits missing from both are taken from the live control,
// except in mode 1, where the stored values have to bring all the limits themselves. Controls that
// are neither numeric, line edits nor date edits pass.
bool SettingsController::controlAcceptsValues(QWidget* widget, const SettingsOptions& options,
                                              const QMap<QString, QVariant>& base,
                                              const QMap<QString, QVariant>& overrides, int mode) const
{
    if (widget == nullptr)
        return false;
    const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/');
    const QStringList propsKeys = widgetPropsKeys(widget, options);
    const std::optional<RangeKeys> record = rangeKeysFor(widget);

    QMap<QString, QVariant> onlyBase = base;
    QMap<QString, QVariant> onlyOverrides = overrides;
    if (mode == 1) {
        if (!record)
            return true;
        QMap<QString, QVariant> gathered;
        for (const QString& name : record->related) {
            const QString key = prefix + kPropsPrefix + name;
            if (!propsKeys.contains(key))
                continue;
            const std::optional<QVariant> found = lookUpOverBase(base, overrides, key);
            // A missing limit would leave the answer to whatever the live control happens to have,
            // so mode 1 refuses it. The value itself may be absent.
            if (!found)
                return false;
            gathered.insert(key, *found);
        }
        const QString valueKey = prefix + record->valueProperty;
        if (const std::optional<QVariant> found = lookUpOverBase(base, overrides, valueKey))
            gathered.insert(valueKey, *found);
        // The gathered values already combine both maps, so base is emptied and they are tested in
        // a single pass.
        onlyBase.clear();
        onlyOverrides = std::move(gathered);
    }

    // Numeric fit.
    NumericConstraints constraints;
    // Starts from the live limits and lays the stored ones over them. With a live range of 0 to
    // 10, a stored maximum of 20 and a value of 15, the test runs against 0 to 20 and passes.
    if (readNumericConstraints(widget, constraints) && isPersistedProperty(widget, QStringLiteral("value"))) {
        for (const char* bound : {"minimum", "maximum"}) {
            const QString key = prefix + kPropsPrefix + QLatin1String(bound);
            if (!propsKeys.contains(key))
                continue;
            if (const std::optional<QVariant> found = lookUpOverBase(onlyBase, onlyOverrides, key)) {
                const std::optional<QVariant> converted =
                    coercePropertyValue(widget, options, QLatin1String(bound), *found, CoercionMode::Exact);
                double number = 0.0;
                if (!converted || !toFiniteNumber(*converted, number))
                    return false;
                (qstrcmp(bound, "minimum") == 0 ? constraints.minimum : constraints.maximum) = number;
            }
        }
        const QString decimalsKey = prefix + kPropsPrefix + QStringLiteral("decimals");
        if (propsKeys.contains(decimalsKey)) {
            if (const std::optional<QVariant> found = lookUpOverBase(onlyBase, onlyOverrides, decimalsKey)) {
                const std::optional<QVariant> converted =
                    coercePropertyValue(widget, options, QStringLiteral("decimals"), *found, CoercionMode::Exact);
                if (!converted)
                    return false;
                constraints.decimals = converted->toInt();
            }
        }
        // Compared only after both bounds are overlaid, so a stored minimum of 30 is refused when
        // the maximum remains 20.
        if (constraints.minimum > constraints.maximum)
            return false;
        if (const std::optional<QVariant> found = lookUpOverBase(onlyBase, onlyOverrides, prefix + QStringLiteral("value"))) {
            const std::optional<QVariant> converted =
                coerceWidgetValue(widget, QStringLiteral("value"), *found, CoercionMode::Exact);
            if (!converted || !withinNumericConstraints(*converted, constraints))
                return false;
        }
    }

    // Line edit fit.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // The scratch starts as a copy of the live edit, with the mask before the length and both
        // before the text, since each can alter what follows. QLineEdit does not take ownership of
        // a validator, so sharing the pointer with this local is fine.
        QLineEdit scratch;
        scratch.setEchoMode(edit->echoMode());
        scratch.setInputMask(edit->inputMask());
        scratch.setMaxLength(edit->maxLength());
        scratch.setText(edit->text());
        scratch.setValidator(edit->validator());
        const QString textKey = prefix + QStringLiteral("text");
        QVariantMap applied;
        std::optional<QVariant> text;
        const auto applyText = [&scratch, edit, &text](const QVariant& stored) {
            // Looks at the scratch, not the live edit, so an echo mode set earlier in the same
            // pass decides whether the text counts. In a mode that is not persisted, the text is
            // skipped and not held against the control.
            if (!isPersistableEchoMode(&scratch))
                return true;
            const std::optional<QVariant> converted =
                coerceWidgetValue(edit, QStringLiteral("text"), stored, CoercionMode::Exact);
            if (!converted || !isAcceptableLineEditValue(&scratch, *converted))
                return false;
            scratch.setText(converted->toString());
            text = converted;
            return true;
        };
        const QStringList related = record ? record->related : QStringList{};
        if (!applyScratchPasses(&scratch, edit, options, prefix, related, propsKeys, {&onlyBase, &onlyOverrides},
                                applied, applyText, textKey))
            return false;
        // Read back only after both passes, because a later property can undo an earlier one, as a
        // mask does with the length.
        for (auto it = applied.cbegin(); it != applied.cend(); ++it) {
            if (!readsBackAs(&scratch, it.key(), it.value()))
                return false;
        }
        // Catches text cut by a later limit: base text "abcdef" is taken, an override then sets
        // the length to 3, the scratch holds "abc" and the check fails.
        if (text && isPersistableEchoMode(&scratch) && scratch.text() != text->toString())
            return false;
    }

    // Date/time fit.
    if (auto* dateTime = qobject_cast<QDateTimeEdit*>(widget)) {
        // The scratch has to be of the same kind, so that it has the same value property and
        // handles dates and times alike.
        std::unique_ptr<QDateTimeEdit> scratch;
        if (qobject_cast<QDateEdit*>(widget) != nullptr)
            scratch = std::make_unique<QDateEdit>();
        else if (qobject_cast<QTimeEdit*>(widget) != nullptr)
            scratch = std::make_unique<QTimeEdit>();
        else
            scratch = std::make_unique<QDateTimeEdit>();
        scratch->setTimeSpec(dateTime->timeSpec());
        scratch->setDisplayFormat(dateTime->displayFormat());
        // The range goes in before the value, which the control would otherwise clamp to the
        // scratch's default range.
        scratch->setDateTimeRange(dateTime->minimumDateTime(), dateTime->maximumDateTime());
        scratch->setDateTime(dateTime->dateTime());
        const QString valueName = record ? record->valueProperty : valuePropertyName(widget);
        QVariantMap applied;
        std::optional<QVariant> value;
        const auto applyValue = [&scratch, dateTime, &valueName, &value](const QVariant& stored) {
            const std::optional<QVariant> converted =
                coerceWidgetValue(dateTime, valueName, stored, CoercionMode::Exact);
            if (!converted || !scratch->setProperty(valueName.toLatin1().constData(), *converted))
                return false;
            value = converted;
            return true;
        };
        const QStringList related = record ? record->related : QStringList{};
        if (!applyScratchPasses(scratch.get(), dateTime, options, prefix, related, propsKeys,
                                {&onlyBase, &onlyOverrides}, applied, applyValue, prefix + valueName))
            return false;
        for (auto it = applied.cbegin(); it != applied.cend(); ++it) {
            if (!readsBackAs(scratch.get(), it.key(), it.value()))
                return false;
        }
        // A date past the maximum is clamped while setProperty still reports success, so the final
        // value is compared as well.
        if (value && !readsBackAs(scratch.get(), valueName, *value))
            return false;
    }
    return true;
}

// Lets the graph judge its properties together. When strict, the answer must not depend on the
// graph's present state: either the overrides name all persisted properties, or the base does and
// applies by itself too. With three properties, two in base and the third in overrides, strict
// refuses.
bool SettingsController::eqGraphAcceptsValues(EqGraphView* graph, const QMap<QString, QVariant>& base,
                                              const QMap<QString, QVariant>& overrides, bool strict) const
{
    if (graph == nullptr)
        return false;
    const QString prefix = widgetSettingsKey(graph) + QLatin1Char('/');
    const QStringList names = persistedPropertyNames(graph);
    QVariantMap fromBase;
    QVariantMap fromOverrides;
    for (const QString& name : names) {
        if (const auto it = base.constFind(prefix + name); it != base.cend())
            fromBase.insert(name, *it);
        if (const auto it = overrides.constFind(prefix + name); it != overrides.cend())
            fromOverrides.insert(name, *it);
    }
    if (!strict || fromOverrides.size() == names.size())
        return graph->wouldApplyExactly(fromBase, fromOverrides);
    return fromBase.size() == names.size() && graph->wouldApplyExactly(fromBase)
        && graph->wouldApplyExactly(fromBase, fromOverrides);
}

// Puts the given controls back to their factory values, or refuses before touching them if one
// value is missing or would not fit. The captured present values serve only as the list of keys
// the factory group has to supply. Their capture also proves that broker_ is set, so it is used
// below without a test.
bool SettingsController::restoreFactoryValues(const QSet<QWidget*>& widgets)
{
    const std::optional<QMap<QString, QVariant>> captured = captureCurrentValues(widgets);
    if (!captured)
        return false;
    std::vector<QWidget*> list;
    for (QWidget* widget : boundWidgets_) {
        if (widgets.contains(widget))
            list.push_back(widget);
    }
    const QVariantMap factory = broker_->readGroupForWidgets(broker_->factoryGroup(), list, options_, QString());
    for (QWidget* widget : list) {
        const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/');
        // A combo box needs just one of its state keys in the factory group, as they describe the
        // same selection in different ways. Each other captured key has to be there.
        const QStringList comboKeys = comboStateKeysFor(widget);
        if (qobject_cast<QComboBox*>(widget) != nullptr
            && std::none_of(comboKeys.cbegin(), comboKeys.cend(),
                            [&factory, &prefix](const QString& key) { return factory.contains(prefix + key); }))
            return false;
        for (auto it = captured->cbegin(); it != captured->cend(); ++it) {
            if (!it.key().startsWith(prefix))
                continue;
            if (!comboKeys.contains(it.key().mid(prefix.size())) && !factory.contains(it.key()))
                return false;
        }
        if (!controlAcceptsValues(widget, options_, factory, {}, 0))
            return false;
    }
    for (auto it = factory.cbegin(); it != factory.cend(); ++it) {
        if (!valueFitsKey(it.key(), it.value(), 1))
            return false;
    }
    const QSet<QWidget*> eqControls = eqStateWidgets();
    const bool touchesEq = std::any_of(list.cbegin(), list.cend(),
                                       [&eqControls](QWidget* widget) { return eqControls.contains(widget); });
    // When one of the controls belongs to the EQ state, the factory values are also judged as a
    // state, beyond the single key tests above.
    if (touchesEq && !eqStateValuesApplicable(factory, {}, 0))
        return false;
    const LoadReport report = broker_->loadFactoryProfile(list, options_);
    // Unlike the refusals above, a false from here comes after the load has run, so controls may
    // already have changed.
    return report.notRestoredCount == 0 && report.restoredCount == static_cast<int>(list.size());
}

// All or nothing: a control that is not bound, not persisted, not storable or without a captured
// key makes the whole result nullopt, so callers never work with a partial capture. An empty set
// is refused too.
std::optional<QMap<QString, QVariant>> SettingsController::captureCurrentValues(const QSet<QWidget*>& widgets) const
{
    if (broker_ == nullptr || broker_->store() == nullptr || widgets.isEmpty())
        return std::nullopt;
    std::vector<QWidget*> list;
    for (QWidget* widget : boundWidgets_) {
        if (widgets.contains(widget))
            list.push_back(widget);
    }
    if (list.size() < static_cast<std::size_t>(widgets.size()))
        return std::nullopt;
    if (filterPersistedWidgets(list, options_).size() != list.size())
        return std::nullopt;
    for (QWidget* widget : list) {
        if (!isLineEditValueStorable(widget))
            return std::nullopt;
    }
    const QVariantMap captured = SettingsBroker::captureWidgets(list, options_);
    for (QWidget* widget : list) {
        const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/');
        // The map is sorted, so the first key not below the prefix shows whether the control has
        // any entry. The slash in the prefix keeps "gain/" from matching "gain2/value".
        const auto after = captured.lowerBound(prefix);
        if (after == captured.cend() || !after.key().startsWith(prefix))
            return std::nullopt;
    }
    return captured;
}

// False means different or not known: no store, no active profile, an unbound control, a property
// that is not persisted and a missing value all end there. Only true may be relied on as a
// statement about the store.
bool SettingsController::storedPropertyEquals(QWidget* widget, const QString& name, const QVariant& value) const
{
    if (broker_ == nullptr || broker_->store() == nullptr || activeProfile_.isEmpty() || widget == nullptr
        || std::find(boundWidgets_.cbegin(), boundWidgets_.cend(), widget) == boundWidgets_.cend()
        || !isPersistedProperty(widget, name))
        return false;
    const QVariant stored = broker_->value(broker_->profileGroup(activeProfile_) + QLatin1Char('/')
                                          + widgetSettingsKey(widget) + QLatin1Char('/') + name);
    if (!stored.isValid())
        return false;
    // After a restart the store gives text back; compare in the property's own form.
    const std::optional<QVariant> converted = coerceWidgetValue(widget, name, stored, CoercionMode::FromStorage);
    if (!converted)
        return false;
    return storedValueEquals(*converted, value);
}

// Gives the first settings key of the control in the active profile, or an empty string when the
// control is not bound, no profile is active or it has no key. Callers have to test for the empty
// string.
QString SettingsController::activeProfileKeyOf(QWidget* widget) const
{
    if (broker_ == nullptr || broker_->store() == nullptr || activeProfile_.isEmpty() || widget == nullptr
        || std::find(boundWidgets_.cbegin(), boundWidgets_.cend(), widget) == boundWidgets_.cend())
        return {};
    const QStringList keys = settingsKeysOf(broker_->profileGroup(activeProfile_), {widget});
    return keys.isEmpty() ? QString() : keys.first();
}
