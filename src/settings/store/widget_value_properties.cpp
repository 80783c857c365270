/*
 * Sorts an object's properties into the ones that carry its value, chosen by widget class, and the
 * extra ones worth storing beside it. persistedPropertyNames is the base; Coverage adds the user
 * property, shadow properties and a button's text, and extraPropertyAt takes only what Coverage
 * leaves and the options admit. extraPropertyValues walks the whole class,
 * extraPropertyValuesAmong just given names, and widgetPropsKeys turns the result into keys. Class
 * data is cached per thread in classProperties; property values are read afresh.
 */
#include "settings/store/widget_value_properties.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/settings_layout.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDial>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHash>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimeEdit>

#include <algorithm>
#include <array>
#include <optional>

namespace {

// The three value properties of a date-time edit; those that are not a widget's value property
// shadow it, with their minimum and maximum.
constexpr std::array<const char*, 3> kDateTimeParts{"date", "time", "dateTime"};

// Turns "dateTime" into "DateTime", to follow "minimum" or "maximum".
QString capitalised(const QString& name)
{
    return name.left(1).toUpper() + name.mid(1);
}

// What covers a property of one object, worked out once for all its properties.
struct Coverage
{
    const char* userName = nullptr; // the user property's, null when there is none
    QStringList persistedNames;
    QStringList shadowNames;
    bool button = false;
};

// Properties that hold the same value in another form or belong to such a form. Setting a text
// edit's plainText, for one, drops the formatting that its html carries. A QDateEdit, whose value
// is "date", gets "time" and "dateTime", each with its minimum and maximum.
QStringList shadowPropertyNames(const QObject* object)
{
    if (qobject_cast<const QTextEdit*>(object) != nullptr)
        return {QStringLiteral("plainText")};
    QStringList names;
    if (qobject_cast<const QDateTimeEdit*>(object) != nullptr) {
        const QString valueName = valuePropertyName(object);
        for (const char* part : kDateTimeParts) {
            const QString partName = QLatin1String(part);
            if (partName == valueName)
                continue;
            names << partName << QLatin1String("minimum") + capitalised(partName)
                  << QLatin1String("maximum") + capitalised(partName);
        }
    }
    return names;
}

// What a class declares about its properties. Classes never change, so this is worked out once
// per class and thread: finding the user property alone walks every property.
struct ClassProperties
{
    QHash<QByteArray, QList<int>> indexesByName; // a name a subclass declares again has two
    const char* userName = nullptr;               // null when the class has no user property
};

// Gives a reference into the hash, which may move its entries when another class is added: use it
// before the next call for a different class. The table is thread_local and so needs no lock.
const ClassProperties& classProperties(const QMetaObject* meta)
{
    thread_local QHash<const QMetaObject*, ClassProperties> tables;
    auto it = tables.find(meta);
    if (it == tables.end()) {
        ClassProperties properties;
        // Starts at 0, so inherited properties count too, and the indexes of a redeclared name
        // come in ascending order.
        for (int i = 0; i < meta->propertyCount(); ++i)
            properties.indexesByName[QByteArray(meta->property(i).name())].append(i);
        const QMetaProperty user = meta->userProperty();
        properties.userName = user.isValid() ? user.name() : nullptr;
        it = tables.insert(meta, std::move(properties));
    }
    return *it;
}

Coverage coverageOf(const QObject* object)
{
    Coverage coverage;
    coverage.userName = classProperties(object->metaObject()).userName;
    if (object->isWidgetType()) {
        coverage.persistedNames = persistedPropertyNames(object);
        coverage.shadowNames = shadowPropertyNames(object);
    }
    coverage.button = qobject_cast<const QAbstractButton*>(object) != nullptr;
    return coverage;
}

// True for a property that must not turn up among the extras: the user property, a persisted or
// shadow one, and a button's text, which is its label.
bool isCoveredBy(const Coverage& coverage, const QMetaProperty& property)
{
    if (coverage.userName != nullptr && qstrcmp(coverage.userName, property.name()) == 0)
        return true;
    const QLatin1String name(property.name());
    if (coverage.persistedNames.contains(name) || coverage.shadowNames.contains(name))
        return true;
    return coverage.button && name == QLatin1String("text");
}

} // namespace

// The first matching class decides. An empty name means that no single property is known to hold
// the value, as for a QComboBox; persistedPropertyNames then looks further.
QString valuePropertyName(const QObject* object)
{
    if (qobject_cast<const QCheckBox*>(object) != nullptr || qobject_cast<const QRadioButton*>(object) != nullptr
        || qobject_cast<const QGroupBox*>(object) != nullptr)
        return QStringLiteral("checked");
    if (qobject_cast<const QSpinBox*>(object) != nullptr || qobject_cast<const QDoubleSpinBox*>(object) != nullptr
        || qobject_cast<const QSlider*>(object) != nullptr || qobject_cast<const QDial*>(object) != nullptr)
        return QStringLiteral("value");
    if (qobject_cast<const QLineEdit*>(object) != nullptr)
        return QStringLiteral("text");
    if (qobject_cast<const QPlainTextEdit*>(object) != nullptr)
        return QStringLiteral("plainText");
    if (qobject_cast<const QTextEdit*>(object) != nullptr)
        return QStringLiteral("html");
    if (qobject_cast<const QDateEdit*>(object) != nullptr)
        return QStringLiteral("date");
    if (qobject_cast<const QTimeEdit*>(object) != nullptr)
        return QStringLiteral("time");
    // Must stay after QDateEdit and QTimeEdit: both derive from QDateTimeEdit and would otherwise
    // report "dateTime".
    if (qobject_cast<const QDateTimeEdit*>(object) != nullptr)
        return QStringLiteral("dateTime");
    if (qobject_cast<const QTabWidget*>(object) != nullptr || qobject_cast<const QStackedWidget*>(object) != nullptr)
        return QStringLiteral("currentIndex");
    return {};
}

QStringList persistedPropertyNames(const QObject* object)
{
    if (object == nullptr)
        return {};
    const QString valueName = valuePropertyName(object);
    if (!valueName.isEmpty())
        return {valueName};
    if (qobject_cast<const QComboBox*>(object) != nullptr)
        return comboStateKeysFor(object);
    if (qobject_cast<const EqGraphView*>(object) != nullptr) {
        const QMetaObject& meta = EqGraphView::staticMetaObject;
        QStringList names;
        // From propertyOffset on come the properties EqGraphView itself declares; starting at 0
        // would add those of QWidget, such as geometry. What a subclass declares is not in this
        // static meta-object.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
            names.append(QLatin1String(meta.property(i).name()));
        return names;
    }
    return {};
}

bool isPersistedProperty(const QObject* object, const QString& name)
{
    return !name.isEmpty() && persistedPropertyNames(object).contains(name);
}

bool hasPersistedPropertyNames(const QObject* object)
{
    return object != nullptr && object->isWidgetType() && !persistedPropertyNames(object).isEmpty();
}

bool isShadowProperty(const QObject* object, const QString& name)
{
    return shadowPropertyNames(object).contains(name);
}

bool isCoveredProperty(const QObject* object, const QMetaProperty& property)
{
    return object != nullptr && isCoveredBy(coverageOf(object), property);
}

namespace {

// The extra properties of the object in meta-object order; with only, just those of these names.
// The extra property at index, with its present value normalised; nothing when it is none.
std::optional<ExtraPropertyValue> extraPropertyAt(const QObject* object, const Coverage& coverage,
                                                 const SettingsOptions& options, const QStringList& skippedNames,
                                                 int index)
{
    const QMetaProperty property = object->metaObject()->property(index);
    const char* rawName = property.name();
    if (rawName == nullptr || *rawName == '\0')
        return std::nullopt;
    // An extra must be readable to be saved and writable to be restored; properties declared
    // STORED false are passed over.
    if (!property.isStored() || !property.isReadable() || !property.isWritable())
        return std::nullopt;
    if (isCoveredBy(coverage, property))
        return std::nullopt;
    // Names are compared as Latin-1; a QString is made only for a property that is kept.
    const QLatin1String name(rawName);
    if (skippedNames.contains(name))
        return std::nullopt;
    // A non-empty includedProperties replaces the excluded list: a name in both is kept.
    if (!options.includedProperties.isEmpty() ? !options.includedProperties.contains(name)
                                              : options.excludedProperties.contains(name))
        return std::nullopt;
    QVariant present = normalisePropertyValue(property.read(object), property);
    // The present value has to pass the check that a stored one would. A type whose text form
    // cannot be converted back fails here, so no value is offered that could not be brought back.
    if (!coerceToPropertyValue(property, present, present, CoercionMode::Exact))
        return std::nullopt;
    return ExtraPropertyValue{QString(name), std::move(present), index};
}

QStringList namesOf(const QList<ExtraPropertyValue>& extras)
{
    QStringList names;
    names.reserve(extras.size());
    for (const ExtraPropertyValue& extra : extras)
        names.append(extra.name);
    return names;
}

} // namespace

QList<ExtraPropertyValue> extraPropertyValues(const QObject* object, const SettingsOptions& options,
                                             const QStringList& skippedNames)
{
    if (object == nullptr)
        return {};
    // Only the included names can pass, so only their properties are looked at, found by name.
    if (!options.includedProperties.isEmpty())
        return extraPropertyValuesAmong(object, options, skippedNames, options.includedProperties);
    const Coverage coverage = coverageOf(object);
    const int count = object->metaObject()->propertyCount();
    QList<ExtraPropertyValue> extras;
    extras.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (std::optional<ExtraPropertyValue> extra = extraPropertyAt(object, coverage, options, skippedNames, i))
            extras.append(std::move(*extra));
    }
    return extras;
}

QStringList extraPropertyNames(const QObject* object, const SettingsOptions& options, const QStringList& skippedNames)
{
    // Values are read and checked even though only the names are returned, because a property
    // counts as extra only if its present value passes.
    return namesOf(extraPropertyValues(object, options, skippedNames));
}

QList<ExtraPropertyValue> extraPropertyValuesAmong(const QObject* object, const SettingsOptions& options,
                                                  const QStringList& skippedNames, const QStringList& names)
{
    if (object == nullptr)
        return {};
    // No other class is looked up while this reference is in use; coverageOf below asks for the
    // same class and so adds nothing.
    const QHash<QByteArray, QList<int>>& indexes = classProperties(object->metaObject()).indexesByName;
    QList<int> wanted;
    for (const QString& name : names)
        wanted.append(indexes.value(name.toLatin1()));
    // Brings the indexes into meta-object order and drops repeats: names found at 7, 5 and 7 give
    // 5 and 7, the order extraPropertyValues would give.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

    const Coverage coverage = coverageOf(object);
    QList<ExtraPropertyValue> extras;
    extras.reserve(wanted.size());
    // Being asked for by name is not enough: coverage, skippedNames and the options filter here as
    // well.
    for (const int index : wanted) {
        if (std::optional<ExtraPropertyValue> extra = extraPropertyAt(object, coverage, options, skippedNames, index))
            extras.append(std::move(*extra));
    }
    return extras;
}

QStringList widgetPropsKeys(const QWidget* widget, const SettingsOptions& options)
{
    if (widget == nullptr || !options.persistExtraProperties)
        return {};
    // Under an explicit key the segment appears twice: widgetSettingsKey gives "Gain/props", so a
    // toolTip is keyed "Gain/props/props/toolTip", while a widget with the path "Main/Gain" uses
    // "Main/Gain/props/toolTip".
    const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/') + QLatin1String(kPropsSegment) + QLatin1Char('/');
    QStringList keys;
    for (const QString& name : extraPropertyNames(widget, options, {}))
        keys.append(prefix + name);
    return keys;
}

// Tells whether a key below a widget's key names a property that shadows the widget's value, or a
// persisted one under the props segment. For a spin box "props/value" is true, and plain "value"
// is false, being the live value.
bool isPersistedPropsKey(const QObject* object, const QString& relativeKey)
{
    const QString prefix = QLatin1String(kPropsSegment) + QLatin1Char('/');
    QString name = relativeKey;
    bool stripped = false;
    // Loops because a key may carry the segment more than once; the segment itself is matched in
    // exact case.
    while (name.startsWith(prefix)) {
        name.remove(0, prefix.size());
        stripped = true;
    }
    // A shadow name counts with or without the segment, but only in its exact spelling, whereas
    // the persisted names below ignore case.
    if (isShadowProperty(object, name))
        return true;
    return stripped && persistedPropertyNames(object).contains(name, Qt::CaseInsensitive);
}
