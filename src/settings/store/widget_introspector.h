#pragma once

// Answers the settings editor's questions about a key from the live form widget bound to it:
// the range of a spin box or slider, the items of a combo box, the mask and validator of a line
// edit. Widgets are watched, not owned: the entry of a destroyed widget is dropped on the next
// lookup of its key. GUI thread only.

#include "settings/store/constraints_provider.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class WidgetIntrospector : public ConstraintsProvider
{
public:
    // Adds or replaces the entries of valid key paths; an invalid key path is logged and skipped,
    // a null widget skipped silently. Entries of other keys stay.
    void setWidgets(const QHash<QString, QWidget*>& widgets);

    bool numericConstraints(const QString& key, NumericConstraints& constraints) override;
    bool comboChoices(const QString& key, ComboChoices& choices) override;
    bool textConstraints(const QString& key, TextConstraints& constraints) override;

private:
    QWidget* lookup(const QString& key);

    QHash<QString, QPointer<QWidget>> widgets_;
};

// The range, step and decimals of a double spin box, spin box or slider; false for any other
// object, none, or a range whose maximum lies below its minimum.
bool readNumericConstraints(const QObject* widget, NumericConstraints& constraints);
