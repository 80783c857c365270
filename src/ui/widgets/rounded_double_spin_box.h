#pragma once

// A double spin box whose value is the one it shows. QAbstractSpinBox::stepBy adds the step to
// the value as it stands, so ten steps of 0.1 from 0.8 leave 1.9000000000000008 while the box
// shows "1.90"; a caller that reads value() (a store, a delegate committing on focus-out, a
// comparison with what another control took) gets a number no one typed or saw. Stepping here
// ends at the value rounded to the box's decimals, as setValue and typing do, with one
// valueChanged for the step.

#include <QDoubleSpinBox>

class RoundedDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit RoundedDoubleSpinBox(QWidget* parent = nullptr);

    void stepBy(int steps) override;
};
