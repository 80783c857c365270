#pragma once

// Draws the understeer and oversteer cue responses of the Under/Over Steer page in its two plots
// from the page's tuning controls. GUI thread only.
//
// Least form: it keeps the plots and controls it is given and draws nothing yet (both calls say
// so); the live diagnostics views complete it in place.

#include <QObject>
#include <QString>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class SimplePlotWidget;

class UnderOversteerPresenter : public QObject
{
    Q_OBJECT

public:
    // Any pointer may be null. Stores them only.
    UnderOversteerPresenter(SimplePlotWidget* understeerPlot, SimplePlotWidget* oversteerPlot,
                            QDoubleSpinBox* understeerGain, QDoubleSpinBox* understeerConstant,
                            QDoubleSpinBox* oversteerGain, QDoubleSpinBox* oversteerConstant,
                            QDoubleSpinBox* understeerEffectWeight, QDoubleSpinBox* oversteerEffectWeight,
                            QCheckBox* understeerTexture, QCheckBox* oversteerTexture,
                            QCheckBox* understeerSmoothOnset, QCheckBox* oversteerSmoothOnset,
                            QComboBox* understeerFeel, QComboBox* oversteerFeel, QCheckBox* countersteerAssist,
                            QDoubleSpinBox* slipReferenceAngle, QString understeerCurveName,
                            QString oversteerCurveName, QObject* parent);

    // Redraws the understeer plot, then the oversteer plot.
    void refreshCuePlots();
    // Connects the tuning controls to a redraw, then redraws.
    void connectControls();

private:
    SimplePlotWidget* understeerPlot_;
    SimplePlotWidget* oversteerPlot_;
    QString understeerCurveName_;
    QString oversteerCurveName_;
};
