#pragma once

// Reading a widget's live state for the settings store: the value of its kind (value property,
// combo box state or the EQ graph's own properties) and the methods a widget class declares
// itself. Capture only reads; it never changes a widget. GUI thread only.

#include <QMetaObject>
#include <QObject>
#include <QVariantMap>

// The value part of a widget's captured map, keys relative to the widget's key: one entry at
// most ("checked", "value", "text", a combo state key ...), one per property for an EQ graph.
// Nothing for a non-checkable group box, a password line edit, a combo box whose state value
// is invalid, or a widget of any other kind.
QVariantMap captureValue(const QObject* widget);

// The index of the first method with exactly this signature (for example "saveState()") among
// those the class itself declares, not its base classes; -1 when it declares none.
int findOwnMethod(const QMetaObject* meta, const char* signature);
