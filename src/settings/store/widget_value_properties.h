#pragma once

// Which properties of a widget the settings store keeps: the one value property of its kind (the
// state keys of a combo box, the EQ graph's own properties), properties that value already
// carries (shadows, never stored on their own), and the other writable properties that may be
// kept under "props/" when the options ask for it. Nothing is cached. GUI thread only.

#include "settings/store/settings_options.h"

#include <QList>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

// "checked", "value", "text", "plainText", "html", "date", "time", "dateTime" or "currentIndex" by
// widget kind; empty for any other object (a combo box included).
QString valuePropertyName(const QObject* object);
QStringList persistedPropertyNames(const QObject* object);
// Case-sensitive; false for an empty name.
bool isPersistedProperty(const QObject* object, const QString& name);
// False for an object that is not a widget.
bool hasPersistedPropertyNames(const QObject* object);

bool isShadowProperty(const QObject* object, const QString& name);
// The user property, a persisted or shadow property, or a button's text.
bool isCoveredProperty(const QObject* object, const QMetaProperty& property);

// The stored, readable, writable, uncovered properties (inherited ones included, in meta-object
// order) that the options allow and whose present value survives the trip into the store and back.
QStringList extraPropertyNames(const QObject* object, const SettingsOptions& options, const QStringList& skippedNames);
// The same properties with their present values, normalised: what a capture stores for them.
struct ExtraPropertyValue
{
    QString name;
    QVariant value;
    int propertyIndex = -1; // in the object's meta-object
};
QList<ExtraPropertyValue> extraPropertyValues(const QObject* object, const SettingsOptions& options,
                                             const QStringList& skippedNames);
// The extra properties among the given names, in meta-object order: what extraPropertyValues gives
// for them, looking at those properties only.
QList<ExtraPropertyValue> extraPropertyValuesAmong(const QObject* object, const SettingsOptions& options,
                                                  const QStringList& skippedNames, const QStringList& names);
// Full keys "{widget key}/props/{name}"; empty unless persistExtraProperties is on.
QStringList widgetPropsKeys(const QWidget* widget, const SettingsOptions& options);
// A key relative to the widget's key that stores, under any number of "props/" prefixes, a shadow
// property or (with a prefix) a persisted property in any letter case: keys that writing the
// widget removes.
bool isPersistedPropsKey(const QObject* object, const QString& relativeKey);
