/*
 * Builds a modal dialog in which a spin box holds the percentage and a slider shows it in whole
 * units of value times sliderScale_, a power of ten. getPercentage sets decimals, range, step and
 * value in that order, runs the dialog and reads the spin box back. A user's change in either
 * control runs its handler, which moves the other; the setters move both. During such moves
 * updating_ is true and both handlers return at once. The flag is cleared rather than restored, so
 * a setter must not call another one while holding it.
 */
#include "ui/widgets/percentage_input_dialog.h"

#include "ui/catalog/auto_tool_tip_helper.h"
#include "ui/catalog/control_catalog.h"
#include "ui/widgets/slider_units.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

constexpr const char* kContext = "PercentageInputDialog";
constexpr int kMaxDecimals = 6;

} // namespace

// The layout and widgets are children of the dialog, which deletes them; Form itself holds only
// pointers to them.
struct PercentageInputDialog::Form
{
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label = nullptr;
    QLabel* percentageLabel = nullptr;
    QDoubleSpinBox* percentageSpinBox = nullptr;
    QSlider* percentageSlider = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName("PercentageInputDialog");
        dialog->resize(524, 156);

        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName("verticalLayout");
        label = new QLabel(dialog);
        label->setObjectName("label");
        verticalLayout->addWidget(label);
        percentageLabel = new QLabel(dialog);
        percentageLabel->setObjectName("percentageLabel");
        verticalLayout->addWidget(percentageLabel);
        percentageSpinBox = new QDoubleSpinBox(dialog);
        percentageSpinBox->setObjectName("percentageSpinBox");
        percentageSpinBox->setDecimals(1);
        percentageSpinBox->setMinimum(0.0);
        percentageSpinBox->setMaximum(100.0);
        percentageSpinBox->setSingleStep(1.0);
        percentageSpinBox->setValue(50.0);
        verticalLayout->addWidget(percentageSpinBox);
        percentageSlider = new QSlider(Qt::Horizontal, dialog);
        percentageSlider->setObjectName("percentageSlider");
        verticalLayout->addWidget(percentageSlider);
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName("buttonBox");
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        verticalLayout->addWidget(buttonBox);
        const int stretches[] = {2, 1, 1, 1, 1};
        for (int i = 0; i < 5; ++i)
            verticalLayout->setStretch(i, stretches[i]);

        retranslateUi(dialog);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QMetaObject::connectSlotsByName(dialog);
    }

    void retranslateUi(QDialog* dialog)
    {
        dialog->setWindowTitle(QCoreApplication::translate(kContext, "Select Percentage"));
        label->setText(QCoreApplication::translate(kContext, "Vantorel will send an oscillating signal for your "
                                                             "FFB Device.\nUse a smaller value first to check.\n"
                                                             "Hold your device with both hands."));
        percentageLabel->setText(QCoreApplication::translate(kContext, "Percentage:"));
        percentageSpinBox->setSuffix(QCoreApplication::translate(kContext, "%"));
    }
};

PercentageInputDialog::PercentageInputDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), form_(new Form)
{
    form_->setupUi(this);

    const QHash<QString, QString> resolved =
        AutoToolTipHelper::applyCatalogToolTips(this, ControlCatalog::toolTipEntries());
    AutoToolTipHelper::applyGeneratedToolTips(this, resolved);

    form_->percentageSpinBox->setSuffix(tr("%"));
    form_->percentageSpinBox->setDecimals(decimals_);
    form_->percentageSpinBox->setMinimum(minimum_);
    form_->percentageSpinBox->setMaximum(maximum_);
    form_->percentageSpinBox->setSingleStep(singleStep_);

    form_->percentageSlider->setRange(toSlider(minimum_), toSlider(maximum_));
    applySteps();

    // Connected last, so that none of the setup above reaches a handler.
    connect(form_->percentageSpinBox, &QDoubleSpinBox::valueChanged, this,
            &PercentageInputDialog::handleSpinValueChanged);
    connect(form_->percentageSlider, &QSlider::valueChanged, this, &PercentageInputDialog::handleSliderValueChanged);
}

PercentageInputDialog::~PercentageInputDialog()
{
    delete form_;
}

double PercentageInputDialog::getPercentage(QWidget* parent, const QString& title, const QString& label,
                                            double value, double minimum, double maximum, int decimals, bool* ok,
                                            Qt::WindowFlags flags, double step)
{
    // Guarded rather than on the stack: if the parent goes away while the dialog runs, it takes
    // the dialog with it, and a stack object would then be deleted twice.
    QPointer<PercentageInputDialog> dialog = new PercentageInputDialog(parent, flags);
    dialog->setWindowTitle(title);
    dialog->form_->percentageLabel->setText(label);
    // Decimals and range come before the value because the spin box rounds and clamps whatever it
    // is given: 33.25 set at one decimal, or 150 under a maximum of 100, would not come back once
    // the limits were widened.
    dialog->setDecimals(decimals);
    dialog->setRange(minimum, maximum);
    if (step > 0.0)
        dialog->setSingleStep(step);
    dialog->setValue(value);

    const int result = dialog->exec();
    // The pointer is null if the dialog was destroyed during exec, so it is tested before anything
    // is read through it; that case counts as rejected.
    const bool accepted = dialog != nullptr && result == QDialog::Accepted;
    if (ok != nullptr)
        *ok = accepted;
    double percentage = value;
    // 45.5 in the box gives 0.455, and anything above 100 gives 1.
    if (accepted)
        percentage = std::clamp(dialog->form_->percentageSpinBox->value() / 100.0, 0.0, 1.0);
    delete dialog.data();
    return percentage;
}

void PercentageInputDialog::handleSpinValueChanged(double value)
{
    if (updating_)
        return;
    // Moving the slider emits its valueChanged, and the other handler would write the position
    // back into the spin box; the flag stops it there.
    updating_ = true;
    setSliderFromValue(value);
    updating_ = false;
}

void PercentageInputDialog::handleSliderValueChanged(int sliderValue)
{
    if (updating_)
        return;
    updating_ = true;
    form_->percentageSpinBox->setValue(sliderScale_ == 0 ? sliderValue
                                                         : static_cast<double>(sliderValue) / sliderScale_);
    updating_ = false;
}

void PercentageInputDialog::setDecimals(int decimals)
{
    const int clamped = std::clamp(decimals, 0, kMaxDecimals);
    if (clamped == decimals_)
        return;
    decimals_ = clamped;
    // One slider unit is one step of the last decimal: 0 decimals give a scale of 1, 2 give 100, 6
    // give 1000000.
    int scale = 1;
    for (int i = 0; i < clamped; ++i) {
        if (scale > INT_MAX / 10) {
            scale = INT_MAX;
            break;
        }
        scale *= 10;
    }
    sliderScale_ = scale;

    // A smaller slider range can clamp the old position and emit a change. Going from 2 decimals
    // to 0 with limits of 0 to 100 and the slider at 5000, the new maximum of 100 would otherwise
    // be written into a spin box that holds 50.
    updating_ = true;
    form_->percentageSpinBox->setDecimals(decimals_);
    form_->percentageSlider->setRange(toSlider(minimum_), toSlider(maximum_));
    if (singleStep_ > 0.0)
        applySteps();
    // The same value has a new position under the new scale: 50.0 moves from 500 to 5000 when one
    // decimal becomes two.
    setSliderFromValue(form_->percentageSpinBox->value());
    updating_ = false;
}

void PercentageInputDialog::setRange(double minimum, double maximum)
{
    // Both lines read the parameters, so 80 and 20 give 20 to 80; qBound in setValue needs this
    // order.
    minimum_ = std::min(minimum, maximum);
    maximum_ = std::max(minimum, maximum);
    updating_ = true;
    form_->percentageSpinBox->setRange(minimum_, maximum_);
    form_->percentageSlider->setRange(toSlider(minimum_), toSlider(maximum_));
    if (singleStep_ > 0.0)
        applySteps();
    setSliderFromValue(form_->percentageSpinBox->value());
    updating_ = false;
}

void PercentageInputDialog::setSingleStep(double step)
{
    singleStep_ = step;
    updating_ = true;
    applySteps();
    updating_ = false;
}

void PercentageInputDialog::setValue(double value)
{
    updating_ = true;
    form_->percentageSpinBox->setValue(qBound(minimum_, value, maximum_));
    // Read back from the spin box, since it rounds to its decimals: 33.26 at one decimal becomes
    // 33.3, and the slider must match that.
    setSliderFromValue(form_->percentageSpinBox->value());
    updating_ = false;
}

void PercentageInputDialog::applySteps()
{
    form_->percentageSpinBox->setSingleStep(singleStep_);
    // A step of 1.0 at a scale of 10 is 10 slider units. A step finer than one unit still counts
    // as 1, so the arrow keys keep moving the slider.
    const int sliderStep = std::max(1, toSlider(singleStep_) - toSlider(0.0));
    form_->percentageSlider->setSingleStep(sliderStep);
    // In 64 bits: five steps of a wide range at 6 decimals pass the end of int.
    form_->percentageSlider->setPageStep(static_cast<int>(std::min<std::int64_t>(INT_MAX, 5LL * sliderStep)));
}

void PercentageInputDialog::setSliderFromValue(double value)
{
    QSlider* slider = form_->percentageSlider;
    int position = toSlider(value);
    if (position > slider->maximum())
        position = slider->maximum();
    else if (position < slider->minimum())
        position = slider->minimum();
    slider->setValue(position);
}

int PercentageInputDialog::toSlider(double value) const
{
    // Limits, steps and positions all pass through this conversion, so they share one unit and one
    // rounding.
    return roundToSliderUnits(static_cast<double>(sliderScale_) * value);
}
