#pragma once

// How a combo box's selection is stored: as its index, its current text or the current item's
// user data, whichever identifies the item again after the list was rebuilt in another order.
// A SearchableComboBox is told its form by its owner (dataMode) and is read through its source
// model, whatever its filter shows. GUI thread only.

#include <QComboBox>
#include <QModelIndex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The state a capture stores for a combo box: one of the three key names and its value.
struct ComboState
{
    QString key;
    QVariant value;
};

// "currentIndex", "currentText", "currentData": from the least to the most specific form.
const QStringList& comboStateKeys();

ComboState comboState(const QComboBox* box);
// A SearchableComboBox owns only the key comboState gives it now; every other object all three.
QStringList comboStateKeysFor(const QObject* object);
// The key a restore reads: the most specific of the widget's own keys stored in its own group,
// else one visible only through fallbacks; empty when neither holds one.
QString preferredComboStateKey(const QObject* object, const QStringList& directKeys, const QStringList& inheritedKeys);

// The item's Qt::UserRole data (of the source row for a SearchableComboBox); invalid for no row.
QVariant comboItemData(const QComboBox* box, int row);
// The one row whose item data equals the value: texts compared with the given case sensitivity,
// numbers exactly across their types, anything else by type and QVariant equality. -1 when no row
// or more than one row matches.
int findComboIndex(const QComboBox* box, const QVariant& value, Qt::CaseSensitivity sensitivity);
// findComboIndex ignoring case only for a SearchableComboBox whose data are texts (mode 2).
int comboIndexForValue(const QObject* object, const QVariant& value);
// Whether stored "currentData" is a value the SearchableComboBox's data mode can hold.
bool searchableComboAccepts(const QObject* object, const QVariant& value);

// Stands for a current item of a data-mode combo box that carries no usable data.
const QVariant& unidentifiedComboData();
