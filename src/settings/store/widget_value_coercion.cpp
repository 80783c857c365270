/*
 * Fits stored, imported or edited values to the properties they are meant for, and only computes:
 * writing the result is left to the caller. coerceWidgetValue serves persisted names and settles
 * combo box values and text edit HTML itself; coercePropertyValue serves extra and user
 * properties. Both otherwise go through coerceReadablePropertyValue, which reads and normalises
 * the present value, and on to coerceToPropertyValue, where the type of that present value picks
 * the rule. An empty optional means refusal at each stage.
 */
#include "settings/store/widget_value_coercion.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/exact_numbers.h"
#include "settings/store/widget_value_properties.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/eq_editor/variant_numbers.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMetaEnum>
#include <QStringList>
#include <QTextDocument>
#include <QTextEdit>
#include <QTime>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <memory>

namespace {

bool isNumeric(const QVariant& value)
{
    return metaTypeNumericClass(value.metaType()) != kNumericClassNone;
}

bool hasType(const QVariant& value, QMetaType::Type type)
{
    return value.typeId() == type;
}

// Types whose values are kept as they are by normalisation.
bool isPlainValueType(int type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QString:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
        return true;
    default:
        return false;
    }
}

// The EQ graph's number lists: every element a finite number, texts accepted from storage.
std::optional<QVariant> coerceEqNumberList(const QVariant& stored, CoercionMode mode)
{
    if (!hasType(stored, QMetaType::QVariantList) && !hasType(stored, QMetaType::QStringList))
        return std::nullopt;
    QVariantList list = stored.toList();
    for (QVariant& element : list) {
        if (mode == CoercionMode::FromStorage && hasType(element, QMetaType::QString)) {
            if (!element.convert(QMetaType::fromType<double>()))
                return std::nullopt;
        }
        // The number is needed only for the check; the element keeps its own type, so an int stays
        // an int in the returned list. One bad element refuses the whole list, while an empty list
        // passes.
        double number = 0.0;
        if (!variantToFiniteDouble(element, number))
            return std::nullopt;
    }
    return QVariant(list);
}

// A stored int for an enum property: a value of a plain enum, or flags that compose back exactly.
std::optional<QVariant> coerceEnumValue(const QMetaProperty& property, const QVariant& stored)
{
    const std::optional<QVariant> number = convertNumericExactly(stored, QMetaType::fromType<int>());
    if (!number)
        return std::nullopt;
    const QMetaEnum enumerator = property.enumerator();
    if (enumerator.name() == nullptr || *enumerator.name() == '\0')
        return std::nullopt;
    const int value = number->toInt();
    // A plain enum takes declared values only: with keys for 0 and 1, a stored 2 is refused.
    if (!enumerator.isFlag())
        return enumerator.valueToKey(value) != nullptr ? number : std::nullopt;
    if (value == 0)
        return number;
    bool ok = false;
    // Bits without a key get lost in the key text. With flags 1 and 2, a 3 composes back to 3 and
    // passes, while a 5 comes back as 1 and is refused.
    const int composed = enumerator.keysToValue(enumerator.valueToKeys(value).constData(), &ok);
    return ok && composed == value ? number : std::nullopt;
}

std::optional<QVariant> coerceTextEditHtml(QTextEdit* edit, const QVariant& stored)
{
    if (!hasType(stored, QMetaType::QString))
        return std::nullopt;
    // The HTML exactly as the edit itself would report it after setHtml.
    const std::unique_ptr<QTextDocument> clone(edit->document()->clone(nullptr));
    // setHtml on the edit's own document would replace what the user sees, hence the clone. It has
    // no parent, so the unique_ptr alone deletes it.
    clone->setHtml(stored.toString());
    return QVariant(clone->toHtml());
}

// The store keeps a number or bool as text once the program restarts; the one row whose item data
// the store would have written as exactly this text.
int comboRowForStoredText(const QComboBox* box, const QVariant& stored)
{
    if (!hasType(stored, QMetaType::QString))
        return -1;
    const QString text = stored.toString();
    const auto* searchable = qobject_cast<const SearchableComboBox*>(box);
    const int rows = searchable != nullptr ? searchable->count() : box->count();
    int found = -1;
    for (int row = 0; row < rows; ++row) {
        const QVariant data = comboItemData(box, row);
        // Only number and bool data can match here, and by exact text: "1" finds the item data 1,
        // "1.0" does not.
        if (!(isNumeric(data) || hasType(data, QMetaType::Bool)) || data.toString() != text)
            continue;
        // An int 1 and a double 1.0 both read "1"; with two such rows the text cannot tell which
        // was meant, so neither is taken.
        if (found >= 0)
            return -1;
        found = row;
    }
    return found;
}

} // namespace

QVariant normalisePropertyValue(const QVariant& value, const QMetaProperty& property)
{
    if (!value.isValid())
        return value;
    if (property.isEnumType()) {
        // Enum values become their int; a text that is no number is tried as a key name, and stays
        // as it is when no key matches.
        bool ok = false;
        const int number = value.toInt(&ok);
        if (ok)
            return number;
        const int keyValue = property.enumerator().keyToValue(value.toByteArray().constData(), &ok);
        return ok ? QVariant(keyValue) : value;
    }
    if (isNumeric(value) || isPlainValueType(value.typeId()))
        return value;
    if (value.canConvert<QString>())
        return value.toString();
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

std::optional<QVariant> coerceToPropertyValue(const QMetaProperty& property, const QVariant& present,
                                              const QVariant& stored, CoercionMode mode)
{
    if (!present.isValid())
        return std::nullopt;

    // Holds for lists that EqGraphView itself declares; they need finite numbers, which the
    // general check at the end does not ask for.
    if (property.enclosingMetaObject() == &EqGraphView::staticMetaObject
        && property.metaType() == QMetaType::fromType<QVariantList>())
        return coerceEqNumberList(stored, mode);

    QVariant value = stored;
    if (mode == CoercionMode::FromStorage && hasType(stored, QMetaType::QString)) {
        if (hasType(present, QMetaType::Bool)) {
            const QString text = stored.toString();
            if (text == QLatin1String("true"))
                value = true;
            else if (text == QLatin1String("false"))
                value = false;
            else
                return std::nullopt;
        } else if (property.isEnumType() || isNumeric(present)) {
            // An enum is read as an int even if its present value stayed text in normalisation.
            // convert fails on text that does not parse, so "3.5" for an int is refused.
            const QMetaType target = property.isEnumType() ? QMetaType::fromType<int>() : present.metaType();
            if (!value.convert(target))
                return std::nullopt;
        }
    }

    // Must come before the numeric branch: an enum's present value is normally an int too, and
    // there an int would pass without the check against the keys.
    if (property.isEnumType())
        return coerceEnumValue(property, value);
    if (hasType(present, QMetaType::Bool)) {
        if (!hasType(value, QMetaType::Bool))
            return std::nullopt;
        return value;
    }
    if (isNumeric(present))
        return convertNumericExactly(value, present.metaType());
    if (hasType(present, QMetaType::QString) && !hasType(value, QMetaType::QString))
        return std::nullopt;
    // Date-times leave before the JSON comparison below, which would refuse a text that spells the
    // same moment differently, such as one without seconds. Text that does not parse is refused.
    if (hasType(present, QMetaType::QDateTime)) {
        if (!hasType(value, QMetaType::QString) && !hasType(value, QMetaType::QDateTime))
            return std::nullopt;
        if (!value.convert(QMetaType::fromType<QDateTime>()) || !value.toDateTime().isValid())
            return std::nullopt;
        return value;
    }

    // A text for a text property: every check below passes unchanged, so skip their conversions.
    if (hasType(value, QMetaType::QString) && hasType(present, QMetaType::QString)
        && property.metaType() == QMetaType::fromType<QString>())
        return value;

    // Anything else is accepted only when the conversion is lossless both ways: the value means
    // the same in JSON, and the property's own type gives it back unchanged.
    QVariant converted = value;
    if (!converted.convert(present.metaType()))
        return std::nullopt;
    // Catches conversions that change the kind of data: the list [1, 2] for a QStringList turns
    // into ["1", "2"], and numbers differ from strings in JSON.
    if (QJsonValue::fromVariant(value) != QJsonValue::fromVariant(converted))
        return std::nullopt;
    QVariant asProperty = converted;
    if (!asProperty.convert(property.metaType()))
        return std::nullopt;
    // For a QColor property the text "red" becomes a colour whose normalised form is "#ff0000",
    // not "red", so it is refused; "#ff0000" comes back unchanged and passes.
    if (normalisePropertyValue(asProperty, property) != converted)
        return std::nullopt;
    return converted;
}

std::optional<QVariant> coerceReadablePropertyValue(const QObject* object, const QMetaProperty& property,
                                                    const QVariant& stored, CoercionMode mode)
{
    if (!property.isReadable())
        return std::nullopt;
    const QVariant present = normalisePropertyValue(property.read(object), property);
    std::optional<QVariant> value = coerceToPropertyValue(property, present, stored, mode);
    // A double spin box keeps its value at its decimals: digits beyond them, written by an older
    // version or brought by a file, are in force nowhere.
    const auto* box = qobject_cast<const QDoubleSpinBox*>(object);
    if (value && mode == CoercionMode::FromStorage && box != nullptr && qstrcmp(property.name(), "value") == 0) {
        const double number = value->toDouble();
        // With 2 decimals a stored 0.126 reads as 0.13; parsing the printed text gives the same
        // double as the literal 0.13. Infinities and NaN are left alone.
        if (std::isfinite(number))
            *value = QString::number(number, 'f', box->decimals()).toDouble();
    }
    return value;
}

std::optional<QVariant> coercePropertyValue(const QObject* object, const SettingsOptions& options, const QString& name,
                                            const QVariant& stored, CoercionMode mode)
{
    if (object == nullptr)
        return std::nullopt;
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    if (index < 0)
        return std::nullopt;
    const QMetaProperty property = meta->property(index);
    if (!property.isReadable())
        return std::nullopt;

    const QMetaProperty user = meta->userProperty();
    // Widgets with persisted names are left to coerceWidgetValue, so their user property does not
    // get in this way.
    const bool asUserProperty = options.useUserProperty && !hasPersistedPropertyNames(object) && user.isValid()
                                && user.propertyIndex() == index;
    const bool asExtraProperty =
        options.persistExtraProperties && extraPropertyNames(object, options, {}).contains(name);
    if (!asUserProperty && !asExtraProperty)
        return std::nullopt;
    return coerceReadablePropertyValue(object, property, stored, mode);
}

std::optional<QVariant> coerceWidgetValue(QWidget* widget, const QString& name, const QVariant& stored,
                                          CoercionMode mode)
{
    if (widget == nullptr || !isPersistedProperty(widget, name))
        return std::nullopt;

    if (auto* box = qobject_cast<QComboBox*>(widget); box != nullptr && name == comboStateKeys().at(2)) {
        // The item's own data, so the value takes exactly its type.
        int row = comboIndexForValue(box, stored);
        if (row < 0 && mode == CoercionMode::FromStorage)
            row = comboRowForStoredText(box, stored);
        // A value no row carries is handed back as stored, not refused, so the caller cannot take
        // a result as proof that the box has such an item.
        return row >= 0 ? comboItemData(box, row) : stored;
    }
    if (auto* edit = qobject_cast<QTextEdit*>(widget); edit != nullptr && name == QLatin1String("html"))
        return coerceTextEditHtml(edit, stored);

    const QMetaObject* meta = widget->metaObject();
    const int index = meta->indexOfProperty(name.toLatin1().constData());
    // A default QMetaProperty is not readable, so a name the class does not declare ends in
    // refusal below, unless it is the value property's name, for which the user property stands
    // in.
    QMetaProperty property;
    if (index >= 0)
        property = meta->property(index);
    else if (name == valuePropertyName(widget))
        property = meta->userProperty();
    if (!property.isReadable())
        return std::nullopt;
    return coerceReadablePropertyValue(widget, property, stored, mode);
}

double resolveStoredZero(const QDoubleSpinBox* box, double value)
{
    // With a maximum of 100, both 0 and -1 give 100, while 0.5 stays; a null or unmarked box
    // changes nothing.
    if (box != nullptr && value <= 0.0 && box->property("storedZeroMeansMaximum").toBool())
        return box->maximum();
    return value;
}
