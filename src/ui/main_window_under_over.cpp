// The under/oversteer panel's twins and feel: while "Link Under/Over" is checked the five twin
// pairs stay equal both ways, and switching the link on copies the understeer side over; the two
// feel boxes offer the pulse shapes, and a smooth cue hides its pulse weight.

#include "ui/vantorel_main_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QScopedValueRollback>

#include <functional>

void VantorelMainWindow::initUnderOversteerLinking()
{
    QCheckBox* link = ui.underOverLinkCheckBox;
    const UndersteerTwins twins = understeerTwins();
    if (link == nullptr)
        return;
    for (const auto& [understeer, oversteer] : twins.spinBoxes) {
        if (understeer == nullptr || oversteer == nullptr)
            return;
    }
    for (const auto& [understeer, oversteer] : twins.checkBoxes) {
        if (understeer == nullptr || oversteer == nullptr)
            return;
    }
    // One change copied to its twin; the twin's own change finds the copy running and stops, so
    // one user change makes exactly one copy. The settings controller stores the pair as one edit.
    const auto copy = [this](QObject* source, QObject* target, const std::function<void()>& set) {
        if (!ui.underOverLinkCheckBox->isChecked() || linkCopyInProgress || underOverApplyInProgress)
            return;
        const auto guarded = [this, &set] {
            const QScopedValueRollback guard(linkCopyInProgress, true);
            set();
        };
        if (settingsController)
            settingsController->applyLinkedChange(source, target, guarded);
        else
            guarded();
    };
    const auto linkSpinBoxes = [this, copy](QDoubleSpinBox* from, QDoubleSpinBox* to) {
        connect(from, &QDoubleSpinBox::valueChanged, this,
                [copy, from, to](double value) { copy(from, to, [to, value] { to->setValue(value); }); });
    };
    const auto linkCheckBoxes = [this, copy](QCheckBox* from, QCheckBox* to) {
        connect(from, &QCheckBox::toggled, this,
                [copy, from, to](bool checked) { copy(from, to, [to, checked] { to->setChecked(checked); }); });
    };
    for (const auto& [understeer, oversteer] : twins.spinBoxes) {
        linkSpinBoxes(understeer, oversteer);
        linkSpinBoxes(oversteer, understeer);
    }
    for (const auto& [understeer, oversteer] : twins.checkBoxes) {
        linkCheckBoxes(understeer, oversteer);
        linkCheckBoxes(oversteer, understeer);
    }
    // Switching the link on copies the understeer side over; switching it off copies nothing.
    connect(link, &QCheckBox::toggled, this, [this, link](bool checked) {
        if (underOverApplyInProgress)
            return;
        const auto change = [this, checked] {
            if (checked)
                copyLinkedUndersteerValues();
        };
        if (settingsController)
            settingsController->applyLinkToggle(link, change);
        else
            change();
    });
}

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
