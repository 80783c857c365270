/*
 * Turns a widget's current state into a small map by trying one Qt class after another; the first
 * branch that returns decides the result. The entry name comes from valuePropertyName, except for
 * combo boxes, whose state brings its own key, and the EQ graph, which supplies one entry per
 * property.
 */
#include "settings/store/widget_capture.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/line_edit_values.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QByteArray>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>

QVariantMap captureValue(const QObject* widget)
{
    if (widget == nullptr)
        return {};
    const QString name = valuePropertyName(widget);

    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        if (!box->isCheckable())
            return {};
        return {{name, box->isChecked()}};
    }
    // A button without a value property name matches none of the later casts either, so it ends at
    // the empty result below; the same goes for sliders.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget); button != nullptr && !name.isEmpty())
        return {{name, button->isChecked()}};
    if (const auto* spin = qobject_cast<const QSpinBox*>(widget))
        return {{name, spin->value()}};
    if (const auto* spin = qobject_cast<const QDoubleSpinBox*>(widget))
        return {{name, spin->value()}};
    if (const auto* slider = qobject_cast<const QAbstractSlider*>(widget); slider != nullptr && !name.isEmpty())
        return {{name, slider->value()}};
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        // Checked before text() is read, so the text of a refused line edit never enters the map.
        if (!isPersistableEchoMode(edit))
            return {};
        return {{name, edit->text()}};
    }
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return {{name, edit->toPlainText()}};
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget))
        return {{name, edit->toHtml()}};
    // QDateEdit and QTimeEdit derive from QDateTimeEdit, so one cast covers all three and the
    // property name selects which value is read.
    if (qobject_cast<const QDateTimeEdit*>(widget) != nullptr)
        return {{name, widget->property(name.toLatin1().constData())}};
    if (const auto* box = qobject_cast<const QComboBox*>(widget)) {
        const ComboState state = comboState(box);
        if (!state.value.isValid())
            return {};
        return {{state.key, state.value}};
    }
    if (const auto* tabs = qobject_cast<const QTabWidget*>(widget))
        return {{name, tabs->currentIndex()}};
    if (const auto* stack = qobject_cast<const QStackedWidget*>(widget))
        return {{name, stack->currentIndex()}};
    if (qobject_cast<const EqGraphView*>(widget) != nullptr) {
        QVariantMap values;
        // Starting at propertyOffset() leaves out what QWidget and QObject declare, such as
        // geometry; using the static meta object also leaves out properties added by a subclass.
        const QMetaObject& meta = EqGraphView::staticMetaObject;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            const QMetaProperty property = meta.property(i);
            values.insert(QLatin1String(property.name()), normalisePropertyValue(property.read(widget), property));
        }
        return values;
    }
    return {};
}

int findOwnMethod(const QMetaObject* meta, const char* signature)
{
    if (meta == nullptr || signature == nullptr)
        return -1;
    // The lookup starts with the class's own methods, so a method it declares itself is found
    // before one of a base class; an index below the class's offset belongs to a base class.
    const int index = meta->indexOfMethod(signature);
    // A missing method gives -1, which lies below every offset. With an offset of 40, index 42 is
    // returned and an inherited method at 12 becomes -1.
    return index >= meta->methodOffset() ? index : -1;
}
