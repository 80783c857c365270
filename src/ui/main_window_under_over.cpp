// The under/oversteer panel's twins and feel: while "Link Under/Over" is checked the five twin
// pairs stay equal both ways, and switching the link on copies the understeer side over; the two
// feel boxes offer the pulse shapes, and a smooth cue hides its pulse weight.

#include "ui/vantorel_main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>

void VantorelMainWindow::fillFeelPulseShapes(QComboBox* comboBox)
{
    if (comboBox == nullptr)
        return;
    comboBox->clear();
    // The index is the pulse shape the engine receives.
    for (const char* shape : {"Smooth", "Triangle Pulse", "Square Pulse", "Sine Pulse"})
        comboBox->addItem(QString::fromLatin1(shape));
    if (comboBox->currentIndex() < 0)
        comboBox->setCurrentIndex(0);
}

void VantorelMainWindow::updateFeelWeightVisibility()
{
    const std::pair<QComboBox*, QDoubleSpinBox*> pairs[] = {
        {ui.understeerFeelComboBox, ui.understeerEffectWeightDoubleSpinBox},
        {ui.oversteerFeelComboBox, ui.oversteerEffectWeightDoubleSpinBox},
    };
    for (const auto& [feel, weight] : pairs) {
        if (feel != nullptr && weight != nullptr)
            weight->setVisible(!feel->isHidden() && feel->currentIndex() != 0);
    }
}
