/*
 * Maps a widget's kind, found with qobject_cast, to the property names that hold its state, and
 * filters its other meta-object properties down to those worth storing as extras.
 * valuePropertyName is the base: the persisted names start from it, and the shadow test uses it to
 * tell the main part of a date-time edit from its copies. The extras are whatever remains once
 * persisted, shadow and user properties and button texts are taken out. No state is kept between
 * calls, so each answer reflects the object and options passed in.
 */
#include "settings/widget_value_properties.h"

#include "settings/combo_box_state.h"
#include "settings/settings_layout.h"
#include "settings/widget_settings_keys.h"
#include "settings/widget_value_coercion.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDial>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimeEdit>

#include <array>

namespace {

// The three value properties of a date-time edit; those that are not a widget's value property
// shadow it, with their minimum and maximum.
constexpr std::array<const char*, 3> kDateTimeParts{"date", "time", "dateTime"};

QString capitalised(const QString& name)
{
    return name.left(1).toUpper() + name.mid(1);
}

// Takes the persisted names from the caller so that a loop over many properties works them out
// once. The object must not be null, as it is dereferenced at once.
bool isCoveredAmong(const QObject* object, const QMetaProperty& property, const QStringList& persistedNames)
{
    const QMetaProperty user = object->metaObject()->userProperty();
    if (user.isValid() && qstrcmp(user.name(), property.name()) == 0)
        return true;
    const QString name = QLatin1String(property.name());
    if (object->isWidgetType() && (persistedNames.contains(name) || isShadowProperty(object, name)))
        return true;
    // A button's text is its caption, not its state, so it is kept out of the extras.
    return qobject_cast<const QAbstractButton*>(object) != nullptr && name == QLatin1String("text");
}

} // namespace

// A null object matches no cast and gives the empty name.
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
    // QDateEdit and QTimeEdit derive from QDateTimeEdit, so they must be tested before it;
    // otherwise both would answer "dateTime".
    if (qobject_cast<const QDateEdit*>(object) != nullptr)
        return QStringLiteral("date");
    if (qobject_cast<const QTimeEdit*>(object) != nullptr)
        return QStringLiteral("time");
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
        // Uses the class's own meta-object, not the object's: starting at propertyOffset() skips
        // what is inherited from the base classes, and properties added by a subclass stay out
        // too.
        const QMetaObject& meta = EqGraphView::staticMetaObject;
        QStringList names;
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
    // The value of a QTextEdit is "html", which already carries the plain text. QPlainTextEdit is
    // not a QTextEdit, so its "plainText" is not a shadow here.
    if (qobject_cast<const QTextEdit*>(object) != nullptr)
        return name == QLatin1String("plainText");
    if (qobject_cast<const QDateTimeEdit*>(object) != nullptr) {
        const QString valueName = valuePropertyName(object);
        for (const char* part : kDateTimeParts) {
            const QString partName = QLatin1String(part);
            if (partName == valueName)
                continue;
            // For a QDateEdit the value is "date", so "time", "dateTime", "minimumTime" and
            // "maximumDateTime" are shadows, while "minimumDate" is not and may still be an extra.
            if (name == partName || name == QLatin1String("minimum") + capitalised(partName)
                || name == QLatin1String("maximum") + capitalised(partName))
                return true;
        }
    }
    return false;
}

bool isCoveredProperty(const QObject* object, const QMetaProperty& property)
{
    return object != nullptr && isCoveredAmong(object, property, persistedPropertyNames(object));
}

QStringList extraPropertyNames(const QObject* object, const SettingsOptions& options, const QStringList& skippedNames)
{
    if (object == nullptr)
        return {};
    const QStringList persistedNames = persistedPropertyNames(object);
    QStringList names;
    const QMetaObject* meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const char* rawName = property.name();
        if (rawName == nullptr || *rawName == '\0')
            continue;
        if (isCoveredAmong(object, property, persistedNames))
            continue;
        if (!property.isStored() || !property.isReadable() || !property.isWritable())
            continue;
        const QString name = QLatin1String(rawName);
        if (skippedNames.contains(name))
            continue;
        // A non-empty include list decides alone and the exclude list is then ignored: a name on
        // both lists is kept.
        if (!options.includedProperties.isEmpty() ? !options.includedProperties.contains(name)
                                                  : options.excludedProperties.contains(name))
            continue;
        // Reading comes last, so getters run only for properties that passed the cheaper tests.
        // The present value is then coerced against itself in Exact mode, and a property whose
        // value fails is dropped.
        const QVariant present = normalisePropertyValue(property.read(object), property);
        if (!coerceToPropertyValue(property, present, present, CoercionMode::Exact))
            continue;
        names.append(name);
    }
    return names;
}

QStringList widgetPropsKeys(const QWidget* widget, const SettingsOptions& options)
{
    if (widget == nullptr || !options.persistExtraProperties)
        return {};
    const QString prefix = widgetSettingsKey(widget) + QLatin1Char('/') + QLatin1String(kPropsSegment) + QLatin1Char('/');
    QStringList keys;
    for (const QString& name : extraPropertyNames(widget, options, {}))
        keys.append(prefix + name);
    return keys;
}

bool isPersistedPropsKey(const QObject* object, const QString& relativeKey)
{
    const QString prefix = QLatin1String(kPropsSegment) + QLatin1Char('/');
    QString name = relativeKey;
    bool stripped = false;
    // On a check box "props/props/Checked" loses two prefixes and "Checked" then matches
    // "checked", giving true. Plain "checked" has no prefix to lose and gives false, so the key of
    // the live value is not taken for a leftover.
    while (name.startsWith(prefix)) {
        name.remove(0, prefix.size());
        stripped = true;
    }
    if (isShadowProperty(object, name))
        return true;
    return stripped && persistedPropertyNames(object).contains(name, Qt::CaseInsensitive);
}
