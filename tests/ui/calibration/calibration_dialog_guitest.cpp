// The calibration dialog on its own: its widgets by name with their texts and tooltips, the live
// readouts that share one growing width, the range box that keeps Enter, and the test-pulse texts.

#include "ui/calibration/calibration_dialog.h"
#include "ui/calibration/rotated_image_label.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A spin box keeps its line edit protected, so it is looked up as a child. The tests need it to
// type text and send keys as a user would, where setValue() would skip the editing.
QLineEdit* editorOf(QAbstractSpinBox* box)
{
    return box->findChild<QLineEdit*>();
}

// Check boxes are covered by the button case, as QCheckBox derives from QAbstractButton. Any other
// kind of widget gives an empty text, which fails against a row that expects one.
QString textOf(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    if (const auto* box = qobject_cast<const QGroupBox*>(widget))
        return box->title();
    return {};
}

TEST(CalibrationDialog, EveryWidgetHasItsNameTextAndTooltip)
{
    // An empty field means that the row makes no claim, not that the widget must show nothing.
    // Text that depends on the dialog's state, such as the test button's duration, is left to the
    // other tests.
    const struct
    {
        const char* name;
        QString text;    // empty: set by someone else
        QString toolTip; // empty: none of its own
        QString accessibleName;
    } widgets[] = {
        {"infoLabel", "Calibration wizard placeholder. Connect a device to begin.", {}, {}},
        {"suspensionNoticeLabel", {}, "Game force pauses while this dialog is open, so only Test pulses move the wheel. Force fades back in when you close it.", {}},
        {"wheelIdentityLabel", "Wheel: n/a", "The wheel this dialog calibrates, and where its automatic values come from.", {}},
        {"deleteCalibrationButton", "Delete Calibration", "Delete this wheel's saved calibration on this computer, including its LUT reference. LMU and wheel model values apply afterwards. The LUT file is not deleted.", {}},
        {"captureGroupBox", "Capture Wheel Positions (Only for Display Purposes)", "Range and center only turn the wheel in the Vehicle tab. They never change force, so a value within a few degrees is fine.", {}},
        {"capturePositionsButton", "Capture positions", "Capture center, +90° and -90° while the wheel holds zero. They suggest a steering range you can still edit; saved calibration changes only when you press Apply.", {}},
        {"recenterButton", "Re-center", "Capture a new center and keep the saved ±90° readings and range. Saved calibration changes only when you press Apply.", {}},
        {"captureCenterButton", "Capture Center", {}, {}},
        {"capturePlusButton", "Capture +90°", {}, {}},
        {"captureMinusButton", "Capture -90°", {}, {}},
        {"centerValueLabel", "n/a", {}, {}},
        {"plusValueLabel", "n/a", {}, {}},
        {"minusValueLabel", "n/a", {}, {}},
        {"rangeLabel", "Steering range", {}, {}},
        {"rangeSpinBox", {}, "Total lock-to-lock steering range shown on the Vehicle display. Center/±90° captures suggest a value, which you can edit before Apply. Re-center keeps this value.", {}},
        {"rangeSourceLabel", "Source: n/a", "Where the steering range comes from: your value, LMU, the wheel model hint, or unavailable.", {}},
        {"centerSourceLabel", "Center: n/a", "Where the wheel's center comes from: your captures, LMU, or the axis midpoint.", {}},
        {"followAngleButton", "Follow LMU", "Remove the steering range and wheel positions you set for this wheel and use the automatic sources named on the button. Polarity and the LUT stay.", {}},
        {"sampleLabel", "Current position: n/a", {}, {}},
        {"stateLabel", "State: Idle", "What calibration is doing right now.", {}},
        {"torqueGroupBox", "Torque Check", {}, {}},
        {"invertCheckBox", "Invert", "Force direction for this wheel. Use Test to check it, or set it here. If LMU or a known wheel model already sets it, you are asked before overriding it.", {}},
        {"polaritySourceLabel", "Source: n/a", "Where the polarity comes from: your value, LMU, the wheel model, or the unverified default.", {}},
        {"torqueTestButton", {}, {}, {}},
        {"torqueDurationSpinBox", {}, {}, "Test pulse duration"},
        {"torquePercentSpinBox", {}, {}, "Test pulse strength"},
        {"torqueRightButton", "Felt Right →", {}, {}},
        {"torqueLeftButton", "← Felt Left", {}, {}},
        {"torqueNoFeelButton", "Didn't feel anything", {}, {}},
        {"torqueStatusLabel", "Torque status: n/a", {}, {}},
        {"followPolarityButton", "Follow LMU", "Remove the polarity you set for this wheel and use the automatic source named on the button. Range, wheel positions and the LUT stay.", {}},
        {"lutGroupBox", "Assetto Corsa LUT Output Calibration (Optional)", {}, {}},
        {"lutEnabledCheckBox", "Enable Assetto Corsa LUT output calibration", "Correct this wheel's force response with a LUT file. Load a LUT file first; Apply saves the choice for this wheel on this computer.", {}},
        {"lutFileLabel", "Current:", {}, {}},
        {"lutFilePathLabel", "none", "The LUT file currently loaded.", {}},
        {"lutLoadButton", "Load LUT file...", "Load an Assetto Corsa .lut file. Loading the same file again counts as a change and reloads it on Apply.", {}},
        {"lutClearButton", "Clear LUT", "Remove the LUT file from this wheel. Apply saves the removal; the LUT then stops shaping output.", {}},
        {"currentWheelLabel", {}, "Current physical wheel angle, matching the Vehicle gauge. The capture wheel above shows calibration guidance.", "Current wheel angle"},
        {"currentPolarityLabel", {}, "The force direction in use, beside the live wheel angle.", {}},
        {"currentAngleLabel", "Current angle: n/a", {}, {}},
    };
    CalibrationDialog dialog;
    EXPECT_EQ(dialog.objectName(), "CalibrationDialog");
    EXPECT_EQ(dialog.windowTitle(), "FFB Calibration");
    for (const auto& w : widgets) {
        SCOPED_TRACE(w.name);
        // The lookup goes through the whole widget tree by object name, so a widget may move to
        // another group or layout without breaking this test, but renaming it does.
        const auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(w.name));
        // The checks below dereference the widget, so a missing one ends the test here; the trace
        // above names the row.
        ASSERT_NE(widget, nullptr);
        if (!w.text.isEmpty()) {
            EXPECT_EQ(textOf(widget), w.text);
        }
        if (!w.toolTip.isEmpty()) {
            EXPECT_EQ(widget->toolTip(), w.toolTip);
        }
        if (!w.accessibleName.isEmpty()) {
            EXPECT_EQ(widget->accessibleName(), w.accessibleName);
        }
    }
    // A suffix is neither a text nor a title that textOf() could read, so it is checked apart from
    // the table.
    EXPECT_EQ(dialog.rangeSpinBox->suffix(), "° total");
    // The state of a dialog that nobody has filled in yet: polarity shown as inverted, the wheel
    // picture upright, and neither the range nor the deletion open to the user.
    EXPECT_EQ(dialog.currentPolarityLabel->text(), "Polarity: Invert ON");
    EXPECT_EQ(dialog.currentWheelLabel->rotationAngle(), 0.0);
    EXPECT_FALSE(dialog.rangeSpinBox->isEnabled());
    EXPECT_FALSE(dialog.deleteCalibrationButton->isEnabled());

    // Linux orders the box's buttons its own way: Apply is found by its standard button.
    QPushButton* apply = dialog.buttonBox->button(QDialogButtonBox::Apply);
    ASSERT_NE(apply, nullptr);
    EXPECT_EQ(apply->toolTip(), "Save the changes made in this dialog for this wheel. Untouched values keep their source.");
    EXPECT_NE(dialog.buttonBox->button(QDialogButtonBox::Close), nullptr);
}

// The duration appears in the button's text and in a tooltip that three widgets share, so changing
// the spin box must refresh them together.
TEST(CalibrationDialog, TheTestPulseTextsNameTheDuration)
{
    CalibrationDialog dialog;
    // Checked before any change, so the text has to be right from construction and not only after
    // the first edit of the duration.
    EXPECT_EQ(dialog.torqueTestButton->text(), "Send Test Pulse (5 s)");
    dialog.torqueDurationSpinBox->setValue(12);
    EXPECT_EQ(dialog.torqueTestButton->text(), "Send Test Pulse (12 s)");
    const QString tip = QStringLiteral(
        "Send a steady positive force for 12 seconds, then return to zero. Strength is a percentage of full wheel "
        "output.");
    for (QWidget* widget : std::initializer_list<QWidget*>{dialog.torqueTestButton, dialog.torqueDurationSpinBox,
                                                           dialog.torquePercentSpinBox})
        EXPECT_EQ(widget->toolTip(), tip) << widget->objectName().toStdString();

    // A typed but unconfirmed strength counts, and +10 stops at 100.
    editorOf(dialog.torquePercentSpinBox)->setText(QStringLiteral("95"));
    // The text is put into the editor without Enter or a change of focus, as when the user types a
    // strength and goes straight for the test button. The bump then adds ten to 95, and 105 is
    // held at the limit.
    EXPECT_EQ(dialog.testPulsePercent(), 95);
    dialog.bumpTestPulseStrength();
    EXPECT_EQ(dialog.torquePercentSpinBox->value(), 100);
}

TEST(CalibrationDialog, TheLiveReadoutsWidenTogetherAndNeverNarrow)
{
    CalibrationDialog dialog;
    // The starting width is set on construction, before any reading arrives, so the first angle
    // shown does not make the layout jump.
    const int start = dialog.readoutWidth();
    EXPECT_GT(start, 0);
    EXPECT_EQ(dialog.currentPolarityLabel->width(), start);
    EXPECT_EQ(dialog.currentAngleLabel->width(), start);
    // The shared width is held as a minimum on both labels, so neither can be squeezed below the
    // other.
    EXPECT_EQ(dialog.currentPolarityLabel->minimumWidth(), dialog.currentAngleLabel->minimumWidth());

    // Any angle the wheel can turn to fits the starting width.
    dialog.setCurrentAngle(-1234.567);
    EXPECT_EQ(dialog.currentAngleLabel->text(), QString::fromUtf8("Current angle: -1234.567°"));
    EXPECT_EQ(dialog.readoutWidth(), start);

    // A longer text (a wider reading than planned for) widens both; a short one later does not narrow them.
    dialog.setCurrentAngle(-123456789.125);
    const int wider = dialog.readoutWidth();
    EXPECT_GT(wider, start);
    EXPECT_EQ(dialog.currentPolarityLabel->minimumWidth(), wider);
    EXPECT_EQ(dialog.currentAngleLabel->minimumWidth(), wider);
    // Both labels now get short texts, one after the other, and neither may pull the common width
    // back. A width that followed the text would make the readouts jitter while the wheel turns.
    dialog.setCurrentAngle(1.0);
    dialog.setCurrentPolarity(false);
    EXPECT_EQ(dialog.readoutWidth(), wider);
    EXPECT_EQ(dialog.currentPolarityLabel->text(), "Polarity: Invert OFF");

    // The angle was 1.0 just before, so the picture at zero shows that losing the reading turns it
    // back and does not leave the last angle standing.
    dialog.setCurrentAngle(std::nullopt);
    EXPECT_EQ(dialog.currentAngleLabel->text(), "Current angle: n/a");
    EXPECT_EQ(dialog.currentWheelLabel->rotationAngle(), 0.0);
}

// In a dialog, Enter normally presses the default button. The range box has to keep the key for
// itself, so that finishing a number neither closes the dialog nor presses anything.
TEST(CalibrationDialog, EnterInTheRangeBoxTakesTheValueAndKeepsTheDialogOpen)
{
    CalibrationDialog dialog;
    // The box starts out disabled, and a disabled widget takes no focus; passing true with the
    // value opens it for typing.
    dialog.setRangeValue(900.0, true);
    dialog.show();
    // Focus and key handling need a window that is really on screen, so the test stops here if it
    // does not appear.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    dialog.rangeSpinBox->setFocus();
    // Selecting the whole text first makes the typed digits replace the 900 and not be inserted
    // into it.
    editorOf(dialog.rangeSpinBox)->selectAll();
    QTest::keyClicks(editorOf(dialog.rangeSpinBox), QStringLiteral("540"));
    QTest::keyClick(editorOf(dialog.rangeSpinBox), Qt::Key_Return);
    EXPECT_EQ(dialog.rangeSpinBox->value(), 540.0);
    EXPECT_TRUE(dialog.isVisible());
    // The keypad's Enter has a key code of its own, separate from Return, so it is pressed as
    // well.
    QTest::keyClick(editorOf(dialog.rangeSpinBox), Qt::Key_Enter);
    EXPECT_TRUE(dialog.isVisible());

    // Other keys still reach the dialog: Escape closes it.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}

// Values are set first, since a fresh dialog already reads "n/a" and would pass without any reset.
TEST(CalibrationDialog, ResettingTheReadoutsClearsEveryValue)
{
    CalibrationDialog dialog;
    dialog.setCenterValue(0.1234);
    dialog.setCurrentPosition(-0.5);
    dialog.setStatusText(QStringLiteral("Calibration saved."));
    dialog.setRangeValue(720.0, true);
    // The readouts show three decimals, so 0.1234 appears as 0.123.
    EXPECT_EQ(dialog.centerValueLabel->text(), "0.123");
    EXPECT_EQ(dialog.sampleLabel->text(), "Current position: -0.500");
    dialog.resetReadouts();
    for (QLabel* label : {dialog.centerValueLabel, dialog.plusValueLabel, dialog.minusValueLabel})
        EXPECT_EQ(label->text(), "n/a");
    EXPECT_EQ(dialog.sampleLabel->text(), "Current position: n/a");
    EXPECT_EQ(dialog.torqueStatusLabel->text(), "Torque status: n/a");
    // The range was open with 720 just before, so resetting also has to close the box again, as in
    // a new dialog.
    EXPECT_FALSE(dialog.rangeSpinBox->isEnabled());
}

// Plain formatting to three decimals turns -0.0004 into "-0.000", and a wheel resting near its
// centre would then flicker between two spellings of zero.
TEST(CalibrationDialog, AValueThatRoundsToZeroReadsWithoutASign)
{
    CalibrationDialog dialog;
    const struct
    {
        double position;
        // The sign depends on the rounded value and not on the raw one: -0.0004 rounds to zero and
        // loses it, while -0.0006 rounds to -0.001 and keeps it. -0.0 is a row of its own because
        // a floating-point zero can carry a sign.
        const char* shown;
    } cases[] = {{-0.0004, "0.000"}, {-0.0, "0.000"}, {0.0004, "0.000"}, {-0.0006, "-0.001"}, {-1.0, "-1.000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        dialog.setCurrentPosition(c.position);
        EXPECT_EQ(dialog.sampleLabel->text(), QStringLiteral("Current position: %1").arg(QLatin1String(c.shown)));
        // The same value goes through the centre readout too, so both labels have to follow the
        // one rule.
        dialog.setCenterValue(c.position);
        EXPECT_EQ(dialog.centerValueLabel->text(), QLatin1String(c.shown));
    }
}

} // namespace
