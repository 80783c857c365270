#include "ui/diagnostics/under_oversteer_presenter.h"

#include "app/core/least_form.h"

UnderOversteerPresenter::UnderOversteerPresenter(
    SimplePlotWidget* understeerPlot, SimplePlotWidget* oversteerPlot, QDoubleSpinBox*, QDoubleSpinBox*,
    QDoubleSpinBox*, QDoubleSpinBox*, QDoubleSpinBox*, QDoubleSpinBox*, QCheckBox*, QCheckBox*, QCheckBox*,
    QCheckBox*, QComboBox*, QComboBox*, QCheckBox*, QDoubleSpinBox*, QString understeerCurveName,
    QString oversteerCurveName, QObject* parent)
    : QObject(parent)
    , understeerPlot_(understeerPlot)
    , oversteerPlot_(oversteerPlot)
    , understeerCurveName_(std::move(understeerCurveName))
    , oversteerCurveName_(std::move(oversteerCurveName))
{
}

void UnderOversteerPresenter::refreshCuePlots()
{
    logNotAvailable("UnderOversteerPresenter::refreshCuePlots");
}

void UnderOversteerPresenter::connectControls()
{
    logNotAvailable("UnderOversteerPresenter::connectControls");
}
