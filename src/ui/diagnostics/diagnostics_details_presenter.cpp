#include "ui/diagnostics/diagnostics_details_presenter.h"

DiagnosticsDetailsPresenter::DiagnosticsDetailsPresenter(QLabel* optInValueLabel, QLabel* ffbOptInValueLabel,
                                                         QLabel* sessionValueLabel, QLabel* lastHeartbeatValueLabel,
                                                         QLabel* lastCrashValueLabel)
    : optInValueLabel_(optInValueLabel)
    , ffbOptInValueLabel_(ffbOptInValueLabel)
    , sessionValueLabel_(sessionValueLabel)
    , lastHeartbeatValueLabel_(lastHeartbeatValueLabel)
    , lastCrashValueLabel_(lastCrashValueLabel)
{
}
