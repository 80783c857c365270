#include "ui/widgets/rounded_double_spin_box.h"

#include <QLineEdit>
#include <QSignalBlocker>

RoundedDoubleSpinBox::RoundedDoubleSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
}

void RoundedDoubleSpinBox::stepBy(int steps)
{
    const double before = value();
    {
        // The step itself (bounds, wrapping, adaptive steps, a pending typed text) is Qt's; only
        // its unrounded value must reach no one.
        const QSignalBlocker blocker(this);
        QDoubleSpinBox::stepBy(steps);
        setValue(value());
    }
    if (value() != before) {
        emit textChanged(lineEdit()->displayText());
        emit valueChanged(value());
    }
}
