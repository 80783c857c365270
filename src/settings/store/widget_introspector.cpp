/*
 * Keeps a table from key path to live widget and answers constraint queries from it. setWidgets
 * fills the table; each query goes through lookup, casts the widget to the kind it needs and fills
 * the caller's struct, or returns false when the kind does not fit. Numeric ranges are read by a
 * free function that needs no table, so it also serves callers that hold the widget itself.
 */
#include "settings/store/widget_introspector.h"

#include "app/core/logger.h"
#include "settings/store/combo_box_state.h"
#include "settings/store/key_paths.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QIntValidator>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSpinBox>

namespace {

// SearchableComboBox::dataMode with text data, matched without regard to case.
constexpr int kIntrospectedDataModeText = 2;

// Builds the name=value parts that textConstraints joins: an integer validator from 0 to 100 ends
// up as "min=0, max=100". A validator of another kind gives no parts, so its summary stays empty
// while its class name is still reported.
QStringList validatorParts(const QValidator* validator)
{
    if (const auto* ints = qobject_cast<const QIntValidator*>(validator))
        return {QStringLiteral("min=%1").arg(ints->bottom()), QStringLiteral("max=%1").arg(ints->top())};
    if (const auto* doubles = qobject_cast<const QDoubleValidator*>(validator)) {
        const bool scientific = doubles->notation() == QDoubleValidator::ScientificNotation;
        return {QStringLiteral("min=%1").arg(doubles->bottom(), 0, 'g', -1),
                QStringLiteral("max=%1").arg(doubles->top(), 0, 'g', -1),
                QStringLiteral("decimals=%1").arg(doubles->decimals()),
                QStringLiteral("notation=%1").arg(scientific ? QStringLiteral("scientific") : QStringLiteral("standard"))};
    }
    if (const auto* expression = qobject_cast<const QRegularExpressionValidator*>(validator)) {
        const QRegularExpression regularExpression = expression->regularExpression();
        QStringList parts{QStringLiteral("pattern=%1").arg(regularExpression.pattern())};
        // Options appear only when set: "[a-f]+" with the case-insensitive option gives
        // "pattern=[a-f]+" and "options=1".
        if (const int options = regularExpression.patternOptions().toInt(); options != 0)
            parts.append(QStringLiteral("options=%1").arg(options));
        return parts;
    }
    return {};
}

} // namespace

void WidgetIntrospector::setWidgets(const QHash<QString, QWidget*>& widgets)
{
    for (auto it = widgets.cbegin(); it != widgets.cend(); ++it) {
        // A null widget does not clear its key: an entry from an earlier call stays.
        if (it.value() == nullptr)
            continue;
        if (!isValidKeyPath(it.key())) {
            logWarning("WidgetIntrospector rejected invalid key path {}", it.key());
            continue;
        }
        widgets_.insert(it.key(), it.value());
    }
}

QWidget* WidgetIntrospector::lookup(const QString& key)
{
    const auto it = widgets_.find(key);
    if (it == widgets_.end())
        return nullptr;
    // QPointer turns null once the widget is destroyed. Erasing the entry invalidates the
    // iterator, so the function returns at once.
    if (it->isNull()) {
        widgets_.erase(it);
        return nullptr;
    }
    return it->data();
}

bool WidgetIntrospector::numericConstraints(const QString& key, NumericConstraints& constraints)
{
    QWidget* widget = lookup(key);
    return widget != nullptr && readNumericConstraints(widget, constraints);
}

bool WidgetIntrospector::comboChoices(const QString& key, ComboChoices& choices)
{
    // qobject_cast passes null through, so the one test below covers an unknown key, a destroyed
    // widget and a widget of another kind.
    const auto* box = qobject_cast<const QComboBox*>(lookup(key));
    if (box == nullptr)
        return false;
    const auto* searchable = qobject_cast<const SearchableComboBox*>(box);
    // Cleared because rows are appended, and only after the cast succeeded: on false the caller's
    // struct is untouched.
    choices.items.clear();
    // QComboBox::count() is not virtual, so the type of the pointer decides which count is used.
    const int rows = searchable != nullptr ? searchable->count() : box->count();
    for (int row = 0; row < rows; ++row) {
        // A searchable box's own items, whatever its filter shows.
        const QString label = searchable != nullptr ? searchable->sourceIndex(row).data(Qt::DisplayRole).toString()
                                                    : box->itemText(row);
        choices.items.append({label, comboItemData(box, row)});
    }
    // A searchable box is editable only to filter its items.
    choices.editable = box->isEditable() && searchable == nullptr;
    choices.caseSensitivity =
        searchable != nullptr && searchable->dataMode == kIntrospectedDataModeText ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return true;
}

bool WidgetIntrospector::textConstraints(const QString& key, TextConstraints& constraints)
{
    const auto* edit = qobject_cast<const QLineEdit*>(lookup(key));
    if (edit == nullptr)
        return false;
    constraints.inputMask = edit->inputMask();
    // Emptied first so that a struct reused from another key keeps no old validator. A line edit
    // without a validator is still a successful answer.
    constraints.validatorClass.clear();
    constraints.validatorSummary.clear();
    const QValidator* validator = edit->validator();
    if (validator == nullptr)
        return true;
    constraints.validatorClass = QLatin1String(validator->metaObject()->className());
    constraints.validatorSummary = validatorParts(validator).join(QStringLiteral(", "));
    return true;
}

bool readNumericConstraints(const QObject* widget, NumericConstraints& constraints)
{
    // Always returns true, so each branch can fill the struct and report success in one statement.
    const auto fill = [&constraints](double minimum, double maximum, double step, int decimals) {
        constraints.hasMinimum = constraints.hasMaximum = constraints.hasStep = true;
        constraints.minimum = minimum;
        constraints.maximum = maximum;
        constraints.step = step;
        constraints.decimals = decimals;
        return true;
    };
    if (const auto* spin = qobject_cast<const QDoubleSpinBox*>(widget)) {
        // An inverted range is refused before anything is written, which leaves the caller's
        // struct as it was.
        if (spin->minimum() > spin->maximum())
            return false;
        return fill(spin->minimum(), spin->maximum(), spin->singleStep(), spin->decimals());
    }
    if (const auto* spin = qobject_cast<const QSpinBox*>(widget)) {
        if (spin->maximum() < spin->minimum())
            return false;
        // Integer widgets have no decimals setting and pass -1; their int limits convert to double
        // exactly.
        return fill(spin->minimum(), spin->maximum(), spin->singleStep(), -1);
    }
    if (const auto* slider = qobject_cast<const QAbstractSlider*>(widget)) {
        if (slider->maximum() < slider->minimum())
            return false;
        return fill(slider->minimum(), slider->maximum(), slider->singleStep(), -1);
    }
    return false;
}
