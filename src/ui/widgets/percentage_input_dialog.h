#pragma once

// A modal dialog that asks for one percentage with a double spin box and a slider kept in step.
// The wheel test asks for the strength of its oscillating signal through getPercentage. GUI
// thread only.

#include <QDialog>

class PercentageInputDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PercentageInputDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~PercentageInputDialog() override;

    // Asks for a percentage between minimum and maximum (swapped when reversed) with value as
    // preset, clamped into the range. decimals is clamped to 0..6; a step of 0 or below keeps the
    // step of 1.
    //
    // The two outcomes are in different units: accepted gives the spin box value / 100 clamped to
    // 0..1; rejected gives value exactly as passed, in percent. Always pass ok and use the result
    // only when *ok is true.
    static double getPercentage(QWidget* parent, const QString& title, const QString& label, double value,
                                double minimum, double maximum, int decimals, bool* ok,
                                Qt::WindowFlags flags = {}, double step = 1.0);

private slots:
    void handleSpinValueChanged(double value);
    void handleSliderValueChanged(int sliderValue);

private:
    struct Form;

    void setDecimals(int decimals);
    void setRange(double minimum, double maximum);
    void setSingleStep(double step);
    void setValue(double value);
    void applySteps();
    void setSliderFromValue(double value);
    int toSlider(double value) const;

    Form* form_;
    double minimum_ = 0.0;
    double maximum_ = 100.0;
    int decimals_ = 1;
    double singleStep_ = 1.0;
    int sliderScale_ = 10;
    // Set while the dialog moves one control itself, so the other does not echo the change back.
    bool updating_ = false;
};
