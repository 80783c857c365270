#pragma once

// Bringing a value that comes back from the store, a settings JSON import or an edit into exactly
// the form a widget's property holds. A value that cannot be converted without loss is refused
// (an empty optional) and the caller leaves the widget, or the stored value, as it is: a restore
// never writes a rounded, truncated or reinterpreted value into a widget. The one rounding is the
// box's own: a double spin box's stored value is read at the box's decimals, as the box would take
// it, so that what is read is what is in force. GUI thread only.

#include "settings/store/settings_options.h"

#include <QDoubleSpinBox>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>

// Where a value comes from. Any value other than FromStorage behaves as Exact.
enum class CoercionMode : int
{
    Exact = 0,       // from memory (edits, the settings editor, captured maps): the type must already fit
    FromStorage = 1, // read back from the store or an import: text forms of bools, numbers and number lists,
                     // and a double spin box's value at the box's decimals
};

// The form a property value is compared and stored in: enums as ints, the plain value types as
// they are, other types as their text (or compact JSON when they have none).
QVariant normalisePropertyValue(const QVariant& value, const QMetaProperty& property);

// present is the property's value as it is now, normalised.
std::optional<QVariant> coerceToPropertyValue(const QMetaProperty& property, const QVariant& present,
                                              const QVariant& stored, CoercionMode mode);
std::optional<QVariant> coerceReadablePropertyValue(const QObject* object, const QMetaProperty& property,
                                                    const QVariant& stored, CoercionMode mode);
// For an extra ("props/") property or the user property of a widget without persisted names.
std::optional<QVariant> coercePropertyValue(const QObject* object, const SettingsOptions& options, const QString& name,
                                            const QVariant& stored, CoercionMode mode);
// For a persisted property: the value property, a combo box state key or an EQ graph property.
std::optional<QVariant> coerceWidgetValue(QWidget* widget, const QString& name, const QVariant& stored,
                                          CoercionMode mode);

// A double spin box marked "storedZeroMeansMaximum" stores its maximum as 0: zero or less reads
// back as the maximum.
double resolveStoredZero(const QDoubleSpinBox* box, double value);
