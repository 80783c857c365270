/*
 * Passes the parent to QObject and does nothing beyond that.
 */
#include "lmu/lmu_input_rate_controller.h"

LmuInputRateController::LmuInputRateController(QObject* parent)
    : QObject(parent)
{
}
