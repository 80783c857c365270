#include "calibration/calibration_gate_decisions.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using namespace vantorel::calibration::ui;

RefusalReasons refusing(GateAction action, uint8_t code)
{
    RefusalReasons reasons;
    reasons.codes[static_cast<size_t>(action)] = code;
    return reasons;
}

TEST(CalibrationGateWidget, ARefusedControlShowsTheReasonThenItsOwnToolTip)
{
    QPushButton button;
    button.setToolTip(QStringLiteral("Refresh the wheel list"));
    applyRefusalToWidget(&button, refusing(GateAction::RefreshWheels, 11), GateAction::RefreshWheels, false);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Refreshing the wheel list..."));

    // Another reason replaces the first without taking it for the widget's own tooltip.
    applyRefusalToWidget(&button, refusing(GateAction::RefreshWheels, 1), GateAction::RefreshWheels, false);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Close the Calibration dialog first."));
    applyRefusalToWidget(&button, RefusalReasons(), GateAction::RefreshWheels, false);
    EXPECT_TRUE(button.isEnabled());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Refresh the wheel list"));

    // The owner changes the tooltip while a reason shows: the new one comes back.
    applyRefusalToWidget(&button, refusing(GateAction::RefreshWheels, 11), GateAction::RefreshWheels, false);
    button.setToolTip(QStringLiteral("Refresh (3 wheels)"));
    applyRefusalToWidget(&button, refusing(GateAction::RefreshWheels, 11), GateAction::RefreshWheels, false);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Refreshing the wheel list..."));
    applyRefusalToWidget(&button, RefusalReasons(), GateAction::RefreshWheels, false);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Refresh (3 wheels)"));

    // Forced off although allowed: disabled, with its own tooltip.
    applyRefusalToWidget(&button, RefusalReasons(), GateAction::RefreshWheels, true);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Refresh (3 wheels)"));
    applyRefusalToWidget(&button, RefusalReasons(), GateAction::RefreshWheels, false);
    EXPECT_TRUE(button.isEnabled());

    // Another action's reason does not touch this control.
    applyRefusalToWidget(&button, refusing(GateAction::Apply, 13), GateAction::RefreshWheels, false);
    EXPECT_TRUE(button.isEnabled());
}

TEST(CalibrationGateWidget, AControlWithoutATooltipGetsAnEmptyOneBack)
{
    QPushButton button;
    applyRefusalToWidget(&button, refusing(GateAction::Apply, 13), GateAction::Apply, false);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Change a value first."));
    applyRefusalToWidget(&button, RefusalReasons(), GateAction::Apply, false);
    EXPECT_TRUE(button.toolTip().isEmpty());
    EXPECT_TRUE(button.isEnabled());
    applyRefusalToWidget(nullptr, refusing(GateAction::Apply, 13), GateAction::Apply, false);
}

} // namespace
