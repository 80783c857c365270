/*
 * Builds the calibration dialog in code and gives its owner setters for the readouts and getters
 * for the test pulse settings. The constructor creates the widgets, writes their texts, and then
 * sets ranges and measures widths; that order matters because measuring needs labels and captions
 * that exist. The live angle and polarity labels share one width, which grows with the text and is
 * measured afresh when a label's font or contents rectangle changes. A flag records that the range
 * box is cleared, so that typing its old value again still counts as an entry.
 */
#include "ui/calibration/calibration_dialog.h"

#include "ui/calibration/rotated_image_label.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Limits of the total lock-to-lock range in degrees. The maximum also sets the widest number that
// the range source label is measured for.
constexpr double kRangeMinimumDeg = 90.0;
constexpr double kRangeMaximumDeg = 3000.0;
constexpr int kValueLabelPadding = 8;

// The caller must add the spacer to a layout, which then owns it.
QSpacerItem* expandingSpacer()
{
    return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// Returns the pointer it was given, so that creating, naming and storing a widget or layout fit in
// one expression.
template <typename T>
T* named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// What a label needs around an advance of text: its contents margins, its margin on both sides
// and its indent (QLabel's own half "x" when the indent is automatic and there is a frame).
int labelContentWidth(const QLabel* label, qreal advance)
{
    const QMargins margins = label->contentsMargins();
    int indent = label->indent();
    // A negative indent means that QLabel chooses it, so the same choice is worked out here.
    if (indent < 0) {
        indent = label->frameWidth() > 0
            ? static_cast<int>(std::ceil(QFontMetricsF(label->font()).horizontalAdvance(QLatin1Char('x')) / 2.0))
            : 0;
    }
    // The advance is rounded up, since a fraction of a pixel cut off could clip or wrap the text:
    // 80.2 becomes 81 before the margins are added.
    return static_cast<int>(std::ceil(advance)) + margins.left() + margins.right() + 2 * label->margin() + indent;
}

int labelContentWidth(const QLabel* label, const QString& text)
{
    return labelContentWidth(label, QFontMetricsF(label->font()).horizontalAdvance(text));
}

// The width the text can take with any digits in place of its own, so that a number changing
// in the label never needs more room.
int widestDigitWidth(const QLabel* label, const QString& text)
{
    const QFontMetricsF metrics(label->font());
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    }
    // Adding up single characters leaves out kerning, so the advance of the whole text is measured
    // too and the larger of the two is used.
    qreal replaced = 0.0;
    for (const QChar c : text)
        replaced += metrics.horizontalAdvance(c.isDigit() ? widest : c);
    return labelContentWidth(label, std::max(metrics.horizontalAdvance(text), replaced));
}

// Room for two lines, so a one-line text does not make the dialog jump when a two-line one comes.
void keepTwoLines(QLabel* label)
{
    const QMargins margins = label->contentsMargins();
    label->setMinimumHeight(margins.top() + margins.bottom() + 2 * QFontMetrics(label->font()).lineSpacing());
}

QString positionText(double position)
{
    // Rounding comes first, so the sign test below sees the text as shown. For -0.0004 the text is
    // "-0.000", with 6 characters and 4 zeros, so the sign goes; "-0.001" has 3 zeros and keeps
    // it.
    QString text = QStringLiteral("%1").arg(position, 0, 'f', 3);
    // A centred wheel reads "0.000": a sign on a value that rounds to zero names a side it is not on.
    if (text.startsWith(QLatin1Char('-')) && text.count(QLatin1Char('0')) == text.size() - 2)
        text.remove(0, 1);
    return text;
}

} // namespace

CalibrationDialog::CalibrationDialog(QWidget* parent)
    : QDialog(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CalibrationDialog"));
    buildWidgets();
    writeTexts();
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    setWindowTitle(tr("FFB Calibration"));

    // The limits come before the clearing: they move the box's initial 0 up to 90, which would put
    // a number back into a cleared box and report a change.
    rangeSpinBox->setRange(kRangeMinimumDeg, kRangeMaximumDeg);
    watchClearedRange();
    clearRange();

    // The shared width must be known before setCurrentAngle and setCurrentPolarity run below,
    // since both compare their text with it.
    setFixedReadoutWidth();
    setRangeSourceMinimumWidth();
    for (QLabel* label : {currentPolarityLabel, currentAngleLabel, rangeSourceLabel})
        label->installEventFilter(this);
    setCurrentAngle(std::nullopt);
    // The size hint depends on the caption, so writeTexts must have run. A hint of 101 pixels
    // gives 353.5, rounded to 354.
    deleteCalibrationButton->setMinimumWidth(static_cast<int>(std::lround(deleteCalibrationButton->sizeHint().width() * 3.5)));
    setCurrentPolarity(true);
    buttonBox->button(QDialogButtonBox::Apply)
        ->setToolTip(tr("Save the changes made in this dialog for this wheel. Untouched values keep their source."));

    torqueDurationSpinBox->setRange(1, 30);
    torqueDurationSpinBox->setValue(5);
    // Connected after the starting value is set, so the first texts come from the direct call
    // below and later ones from each change of the box.
    connect(torqueDurationSpinBox, &QSpinBox::valueChanged, this, &CalibrationDialog::writeTestPulseTexts);
    writeTestPulseTexts(torqueDurationSpinBox->value());

    // Measured for a signed value with three decimals. Together with the right alignment this
    // keeps the column steady when a minus sign comes or goes.
    const int valueWidth = QFontMetrics(font()).horizontalAdvance(QStringLiteral("-0.000")) + kValueLabelPadding;
    for (QLabel* label : {centerValueLabel, plusValueLabel, minusValueLabel}) {
        label->setMinimumWidth(valueWidth);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The translated pattern is measured, so the width fits the language in use. It must be the
    // same pattern as in setCurrentPosition.
    sampleLabel->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(tr("Current position: %1").arg(QStringLiteral("-0.000")))
                                 + kValueLabelPadding);
    sampleLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

CalibrationDialog::~CalibrationDialog() = default;

// Creates the widgets without their texts, which writeTexts adds. Each group builder must run
// before its group box is placed, because it is what creates the box. Widgets are children of the
// dialog or of a group box and are deleted with it; nested layouts get their owner when they are
// added.
void CalibrationDialog::buildWidgets()
{
    dialogLayout = named(new QGridLayout(this), "dialogLayout");
    dialogLayout->setColumnStretch(0, 1);
    dialogLayout->setColumnStretch(1, 1);

    infoLabel = named(new QLabel(this), "infoLabel");
    infoLabel->setWordWrap(true);
    dialogLayout->addWidget(infoLabel, 0, 0);
    suspensionNoticeLabel = named(new QLabel(this), "suspensionNoticeLabel");
    suspensionNoticeLabel->setWordWrap(true);
    dialogLayout->addWidget(suspensionNoticeLabel, 0, 1);

    wheelIdentityLabel = named(new QLabel(this), "wheelIdentityLabel");
    wheelIdentityLabel->setAlignment(Qt::AlignCenter);
    wheelIdentityLabel->setWordWrap(true);
    dialogLayout->addWidget(wheelIdentityLabel, 1, 0, 1, 2);

    deleteCalibrationLayout = named(new QHBoxLayout(), "deleteCalibrationLayout");
    deleteCalibrationLayout->addStretch(1);
    deleteCalibrationButton = named(new QPushButton(this), "deleteCalibrationButton");
    deleteCalibrationButton->setEnabled(false);
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // this one. The buttons that clear or follow automatic values are set the same way.
    deleteCalibrationButton->setAutoDefault(false);
    deleteCalibrationLayout->addWidget(deleteCalibrationButton);
    deleteCalibrationLayout->addStretch(1);
    dialogLayout->addLayout(deleteCalibrationLayout, 2, 0, 1, 2);

    buildLutGroup();
    dialogLayout->addWidget(lutGroupBox, 3, 0, 1, 2);
    buildCaptureGroup();
    dialogLayout->addWidget(captureGroupBox, 4, 0);
    buildTorqueGroup();
    dialogLayout->addWidget(torqueGroupBox, 4, 1);

    sampleLabel = named(new QLabel(this), "sampleLabel");
    dialogLayout->addWidget(sampleLabel, 5, 0);
    stateLabel = named(new QLabel(this), "stateLabel");
    stateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dialogLayout->addWidget(stateLabel, 5, 1);

    buildCurrentWheel();
    dialogLayout->addLayout(currentWheelLayout, 6, 0, 1, 2);

    buttonBox = named(new QDialogButtonBox(this), "buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    // Apply has the apply role, so pressing it does not close the dialog. Close has the reject
    // role, which the constructor connects to reject().
    buttonBox->setStandardButtons(QDialogButtonBox::Apply | QDialogButtonBox::Close);
    dialogLayout->addWidget(buttonBox, 7, 0, 1, 2);
}

void CalibrationDialog::buildCaptureGroup()
{
    captureGroupBox = named(new QGroupBox(this), "captureGroupBox");
    gridLayout = named(new QGridLayout(captureGroupBox), "gridLayout");
    // The column of the wheel picture takes the spare width, so the buttons and values to its left
    // stay together.
    gridLayout->setColumnStretch(2, 1);

    captureActionsLayout = named(new QHBoxLayout(), "captureActionsLayout");
    capturePositionsButton = named(new QPushButton(captureGroupBox), "capturePositionsButton");
    captureActionsLayout->addWidget(capturePositionsButton);
    recenterButton = named(new QPushButton(captureGroupBox), "recenterButton");
    captureActionsLayout->addWidget(recenterButton);
    captureActionsLayout->addItem(expandingSpacer());
    gridLayout->addLayout(captureActionsLayout, 0, 0, 1, 5);

    captureCenterButton = named(new QPushButton(captureGroupBox), "captureCenterButton");
    gridLayout->addWidget(captureCenterButton, 1, 0);
    centerValueLabel = named(new QLabel(captureGroupBox), "centerValueLabel");
    gridLayout->addWidget(centerValueLabel, 1, 1);

    calibrationWheelLabel = named(new RotatedImageLabel(captureGroupBox), "calibrationWheelLabel");
    calibrationWheelLabel->setFixedSize(120, 120);
    calibrationWheelLabel->setSourcePixmap(QPixmap(QStringLiteral(":/images/wheel.png")));
    calibrationWheelLabel->setScaledContents(true);
    // Row 1, column 2, three rows high: the picture stands beside the center, plus and minus rows.
    gridLayout->addWidget(calibrationWheelLabel, 1, 2, 3, 1, Qt::AlignCenter);

    capturePlusButton = named(new QPushButton(captureGroupBox), "capturePlusButton");
    gridLayout->addWidget(capturePlusButton, 2, 0);
    plusValueLabel = named(new QLabel(captureGroupBox), "plusValueLabel");
    gridLayout->addWidget(plusValueLabel, 2, 1);
    captureMinusButton = named(new QPushButton(captureGroupBox), "captureMinusButton");
    gridLayout->addWidget(captureMinusButton, 3, 0);
    minusValueLabel = named(new QLabel(captureGroupBox), "minusValueLabel");
    gridLayout->addWidget(minusValueLabel, 3, 1);

    rangeLabel = named(new QLabel(captureGroupBox), "rangeLabel");
    rangeLabel->setWordWrap(true);
    gridLayout->addWidget(rangeLabel, 4, 0);
    rangeSpinBox = named(new QDoubleSpinBox(captureGroupBox), "rangeSpinBox");
    // The box rounds to this precision, so a range set as 540.26 is held as 540.3.
    rangeSpinBox->setDecimals(1);
    gridLayout->addWidget(rangeSpinBox, 4, 1, 1, 2);
    rangeLabel->setBuddy(rangeSpinBox);
    rangeSourceLabel = named(new QLabel(captureGroupBox), "rangeSourceLabel");
    rangeSourceLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rangeSourceLabel->setWordWrap(true);
    gridLayout->addWidget(rangeSourceLabel, 4, 3, 1, 2);

    centerSourceLabel = named(new QLabel(captureGroupBox), "centerSourceLabel");
    centerSourceLabel->setAlignment(Qt::AlignCenter);
    centerSourceLabel->setWordWrap(true);
    gridLayout->addWidget(centerSourceLabel, 5, 1, 1, 3);
    followAngleButton = named(new QPushButton(captureGroupBox), "followAngleButton");
    followAngleButton->setAutoDefault(false);
    // The alignment keeps the button at its own size in the corner of the cell; without it the
    // button would stretch across the column.
    gridLayout->addWidget(followAngleButton, 5, 4, Qt::AlignBottom | Qt::AlignRight);
}

void CalibrationDialog::buildTorqueGroup()
{
    torqueGroupBox = named(new QGroupBox(this), "torqueGroupBox");
    gridLayout_2 = named(new QGridLayout(torqueGroupBox), "gridLayout_2");

    polarityLayout = named(new QHBoxLayout(), "polarityLayout");
    invertCheckBox = named(new QCheckBox(torqueGroupBox), "invertCheckBox");
    polarityLayout->addWidget(invertCheckBox);
    polaritySourceLabel = named(new QLabel(torqueGroupBox), "polaritySourceLabel");
    polaritySourceLabel->setWordWrap(true);
    polarityLayout->addWidget(polaritySourceLabel);
    gridLayout_2->addLayout(polarityLayout, 0, 0, 1, 2);

    torqueTestLayout = named(new QHBoxLayout(), "torqueTestLayout");
    torqueTestButton = named(new QPushButton(torqueGroupBox), "torqueTestButton");
    torqueTestLayout->addWidget(torqueTestButton);
    torqueDurationSpinBox = named(new QSpinBox(torqueGroupBox), "torqueDurationSpinBox");
    torqueTestLayout->addWidget(torqueDurationSpinBox);
    torquePercentSpinBox = named(new QSpinBox(torqueGroupBox), "torquePercentSpinBox");
    // Without arrows the strength is changed by typing, by the keyboard or wheel, or by
    // bumpTestPulseStrength.
    torquePercentSpinBox->setButtonSymbols(QAbstractSpinBox::NoButtons);
    torquePercentSpinBox->setRange(1, 100);
    torquePercentSpinBox->setValue(10);
    torqueTestLayout->addWidget(torquePercentSpinBox);
    gridLayout_2->addLayout(torqueTestLayout, 1, 0, 1, 2);

    torqueRightButton = named(new QPushButton(torqueGroupBox), "torqueRightButton");
    gridLayout_2->addWidget(torqueRightButton, 2, 0);
    torqueLeftButton = named(new QPushButton(torqueGroupBox), "torqueLeftButton");
    gridLayout_2->addWidget(torqueLeftButton, 2, 1);
    torqueNoFeelButton = named(new QPushButton(torqueGroupBox), "torqueNoFeelButton");
    gridLayout_2->addWidget(torqueNoFeelButton, 3, 0, 1, 2);
    torqueStatusLabel = named(new QLabel(torqueGroupBox), "torqueStatusLabel");
    torqueStatusLabel->setWordWrap(true);
    gridLayout_2->addWidget(torqueStatusLabel, 4, 0, 1, 2);
    followPolarityButton = named(new QPushButton(torqueGroupBox), "followPolarityButton");
    followPolarityButton->setAutoDefault(false);
    gridLayout_2->addWidget(followPolarityButton, 5, 0, 1, 2, Qt::AlignRight);
}

void CalibrationDialog::buildLutGroup()
{
    lutGroupBox = named(new QGroupBox(this), "lutGroupBox");
    lutLayout = named(new QVBoxLayout(lutGroupBox), "lutLayout");
    lutEnabledCheckBox = named(new QCheckBox(lutGroupBox), "lutEnabledCheckBox");
    lutEnabledCheckBox->setChecked(false);
    lutLayout->addWidget(lutEnabledCheckBox);

    lutFileLayout = named(new QHBoxLayout(), "lutFileLayout");
    lutFileLabel = named(new QLabel(lutGroupBox), "lutFileLabel");
    lutFileLayout->addWidget(lutFileLabel);
    lutFilePathLabel = named(new QLabel(lutGroupBox), "lutFilePathLabel");
    lutFilePathLabel->setWordWrap(true);
    lutFileLayout->addWidget(lutFilePathLabel);
    // The spacer takes the spare width and pushes the load and clear buttons to the right edge.
    lutFileLayout->addItem(expandingSpacer());
    lutLoadButton = named(new QPushButton(lutGroupBox), "lutLoadButton");
    lutFileLayout->addWidget(lutLoadButton);
    lutClearButton = named(new QPushButton(lutGroupBox), "lutClearButton");
    lutClearButton->setAutoDefault(false);
    lutFileLayout->addWidget(lutClearButton);
    lutLayout->addLayout(lutFileLayout);
}

void CalibrationDialog::buildCurrentWheel()
{
    currentWheelLayout = named(new QHBoxLayout(), "currentWheelLayout");
    // This spacer and its twin at the end of the row keep the wheel and its readouts centred in
    // the dialog.
    currentWheelLayout->addItem(expandingSpacer());
    currentWheelStack = named(new QVBoxLayout(), "currentWheelStack");
    currentWheelLabel = named(new RotatedImageLabel(this), "currentWheelLabel");
    currentWheelLabel->setFixedSize(80, 80);
    currentWheelLabel->setSourcePixmap(QPixmap(QStringLiteral(":/images/wheel.png")));
    currentWheelStack->addWidget(currentWheelLabel, 0, Qt::AlignHCenter);
    currentReadoutLayout = named(new QHBoxLayout(), "currentReadoutLayout");
    currentPolarityLabel = named(new QLabel(this), "currentPolarityLabel");
    // Polarity is aligned right and the angle left, and both labels get the same fixed width, so
    // the two texts meet under the middle of the wheel.
    currentPolarityLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    currentReadoutLayout->addWidget(currentPolarityLabel);
    currentAngleLabel = named(new QLabel(this), "currentAngleLabel");
    currentAngleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    currentReadoutLayout->addWidget(currentAngleLabel);
    currentWheelStack->addLayout(currentReadoutLayout);
    currentWheelLayout->addLayout(currentWheelStack);
    currentWheelLayout->addItem(expandingSpacer());
}

// Needs every widget to exist, so it runs after buildWidgets. The pulse button, polarity and angle
// texts written here are replaced before the constructor ends.
void CalibrationDialog::writeTexts()
{
    infoLabel->setText(tr("Calibration wizard placeholder. Connect a device to begin."));
    suspensionNoticeLabel->setToolTip(tr("Game force pauses while this dialog is open, so only Test pulses move the "
                                         "wheel. Force fades back in when you close it."));
    wheelIdentityLabel->setText(tr("Wheel: n/a"));
    wheelIdentityLabel->setToolTip(tr("The wheel this dialog calibrates, and where its automatic values come from."));
    deleteCalibrationButton->setText(tr("Delete Calibration"));
    deleteCalibrationButton->setToolTip(tr("Delete this wheel's saved calibration on this computer, including its LUT "
                                           "reference. LMU and wheel model values apply afterwards. The LUT file is "
                                           "not deleted."));

    captureGroupBox->setTitle(tr("Capture Wheel Positions (Only for Display Purposes)"));
    captureGroupBox->setToolTip(tr("Range and center only turn the wheel in the Vehicle tab. They never change force, "
                                   "so a value within a few degrees is fine."));
    capturePositionsButton->setText(tr("Capture positions"));
    capturePositionsButton->setToolTip(tr("Capture center, +90° and -90° while the wheel holds zero. They suggest a "
                                          "steering range you can still edit; saved calibration changes only when "
                                          "you press Apply."));
    recenterButton->setText(tr("Re-center"));
    recenterButton->setToolTip(tr("Capture a new center and keep the saved ±90° readings and range. Saved "
                                  "calibration changes only when you press Apply."));
    captureCenterButton->setText(tr("Capture Center"));
    capturePlusButton->setText(tr("Capture +90°"));
    captureMinusButton->setText(tr("Capture -90°"));
    for (QLabel* label : {centerValueLabel, plusValueLabel, minusValueLabel})
        label->setText(tr("n/a"));
    rangeLabel->setText(tr("Steering range"));
    // The suffix is display only and value() leaves it out. It also stays visible when the box is
    // cleared.
    rangeSpinBox->setSuffix(tr("° total"));
    rangeSpinBox->setToolTip(tr("Total lock-to-lock steering range shown on the Vehicle display. Center/±90° "
                                "captures suggest a value, which you can edit before Apply. Re-center keeps this "
                                "value."));
    rangeSourceLabel->setText(tr("Source: n/a"));
    rangeSourceLabel->setToolTip(tr("Where the steering range comes from: your value, LMU, the wheel model hint, or "
                                    "unavailable."));
    centerSourceLabel->setText(tr("Center: n/a"));
    centerSourceLabel->setToolTip(tr("Where the wheel's center comes from: your captures, LMU, or the axis midpoint."));
    followAngleButton->setText(tr("Follow LMU"));
    followAngleButton->setToolTip(tr("Remove the steering range and wheel positions you set for this wheel and use "
                                     "the automatic sources named on the button. Polarity and the LUT stay."));
    sampleLabel->setText(tr("Current position: n/a"));
    stateLabel->setText(tr("State: Idle"));
    stateLabel->setToolTip(tr("What calibration is doing right now."));

    torqueGroupBox->setTitle(tr("Torque Check"));
    invertCheckBox->setText(tr("Invert"));
    invertCheckBox->setToolTip(tr("Force direction for this wheel. Use Test to check it, or set it here. If LMU or a "
                                  "known wheel model already sets it, you are asked before overriding it."));
    polaritySourceLabel->setText(tr("Source: n/a"));
    polaritySourceLabel->setToolTip(tr("Where the polarity comes from: your value, LMU, the wheel model, or the "
                                       "unverified default."));
    torqueTestButton->setText(tr("Send Test Pulse"));
    torqueDurationSpinBox->setSuffix(tr(" s"));
    // No label stands beside the two pulse boxes, so assistive tools need these names to tell them
    // apart.
    torqueDurationSpinBox->setAccessibleName(tr("Test pulse duration"));
    torquePercentSpinBox->setSuffix(tr("%"));
    torquePercentSpinBox->setAccessibleName(tr("Test pulse strength"));
    torqueRightButton->setText(tr("Felt Right →"));
    torqueLeftButton->setText(tr("← Felt Left"));
    torqueNoFeelButton->setText(tr("Didn't feel anything"));
    torqueStatusLabel->setText(tr("Torque status: n/a"));
    followPolarityButton->setText(tr("Follow LMU"));
    followPolarityButton->setToolTip(tr("Remove the polarity you set for this wheel and use the automatic source named "
                                        "on the button. Range, wheel positions and the LUT stay."));

    lutGroupBox->setTitle(tr("Assetto Corsa LUT Output Calibration (Optional)"));
    lutEnabledCheckBox->setText(tr("Enable Assetto Corsa LUT output calibration"));
    lutEnabledCheckBox->setToolTip(tr("Correct this wheel's force response with a LUT file. Load a LUT file first; "
                                      "Apply saves the choice for this wheel on this computer."));
    lutFileLabel->setText(tr("Current:"));
    lutFilePathLabel->setText(tr("none"));
    lutFilePathLabel->setToolTip(tr("The LUT file currently loaded."));
    lutLoadButton->setText(tr("Load LUT file..."));
    lutLoadButton->setToolTip(tr("Load an Assetto Corsa .lut file. Loading the same file again counts as a change "
                                 "and reloads it on Apply."));
    lutClearButton->setText(tr("Clear LUT"));
    lutClearButton->setToolTip(tr("Remove the LUT file from this wheel. Apply saves the removal; the LUT then stops "
                                  "shaping output."));

    // The label shows a picture without text, so its meaning has to be given as an accessible
    // name.
    currentWheelLabel->setAccessibleName(tr("Current wheel angle"));
    currentWheelLabel->setToolTip(tr("Current physical wheel angle, matching the Vehicle gauge. The capture wheel "
                                     "above shows calibration guidance."));
    currentPolarityLabel->setText(tr("Polarity: n/a"));
    currentPolarityLabel->setToolTip(tr("The force direction in use, beside the live wheel angle."));
    currentAngleLabel->setText(tr("Current angle: n/a"));
}

void CalibrationDialog::writeTestPulseTexts(int seconds)
{
    torqueTestButton->setText(tr("Send Test Pulse (%1 s)").arg(seconds));
    const QString tip = tr("Send a steady positive force for %1 seconds, then return to zero. Strength is a "
                           "percentage of full wheel output.")
                            .arg(seconds);
    // The list type is spelled out because a button and spin boxes have different pointer types,
    // from which no common one would be deduced.
    for (QWidget* widget : std::initializer_list<QWidget*>{torqueTestButton, torqueDurationSpinBox, torquePercentSpinBox})
        widget->setToolTip(tip);
}

// ---- Setters ----

void CalibrationDialog::setStatusText(const QString& text)
{
    // Measured again on each call, so the height follows a changed font. It is a minimum only: a
    // text of three lines still makes the label grow.
    keepTwoLines(torqueStatusLabel);
    torqueStatusLabel->setText(text);
}

void CalibrationDialog::setInfoText(const QString& text)
{
    keepTwoLines(infoLabel);
    infoLabel->setText(text);
}

void CalibrationDialog::setStateText(const QString& text)
{
    stateLabel->setText(text);
}

void CalibrationDialog::setWheelIdentityText(const QString& text)
{
    wheelIdentityLabel->setText(text);
}

void CalibrationDialog::setCenterValue(double position)
{
    centerValueLabel->setText(positionText(position));
}

void CalibrationDialog::setPlusValue(double position)
{
    plusValueLabel->setText(positionText(position));
}

void CalibrationDialog::setMinusValue(double position)
{
    minusValueLabel->setText(positionText(position));
}

void CalibrationDialog::setCurrentPosition(double position)
{
    sampleLabel->setText(tr("Current position: %1").arg(positionText(position)));
}

// A cleared box still holds its last value, and typing that same value again changes nothing
// that valueChanged would report: the typed range would be lost. While the box is cleared, an
// accepted text is therefore reported even when the value stays.
void CalibrationDialog::watchClearedRange()
{
    // A reported change means that the box holds a real number again, so the cleared state ends
    // here whichever way the change came about.
    connect(rangeSpinBox, &QDoubleSpinBox::valueChanged, this, [this] { rangeCleared_ = false; });
    // The connection belongs to the line edit the box has now; giving the box another one later
    // would need it made again.
    auto* editor = rangeSpinBox->findChild<QLineEdit*>();
    // textEdited is sent for the user's edits only, so clearing or setting the box from code does
    // not get here.
    connect(editor, &QLineEdit::textEdited, this, [this] {
        if (!rangeCleared_ || !rangeSpinBox->hasAcceptableInput())
            return;
        // Say the box held 540 when it was cleared and the user types 540. "5" and "54" are below
        // the minimum of 90 and return above. At "540" the value is parsed but has not changed, so
        // the box reports nothing, the flag is still set and the signal is sent by hand. Had the
        // value changed, the handler above would have dropped the flag, and no second signal would
        // follow.
        rangeSpinBox->interpretText();
        if (rangeCleared_) {
            rangeCleared_ = false;
            emit rangeSpinBox->valueChanged(rangeSpinBox->value());
        }
    });
}

// Used both for the polarity readout and for measuring its width, so the measured texts are the
// ones shown.
QString CalibrationDialog::invertText(bool invert)
{
    return invert ? tr("Invert ON") : tr("Invert OFF");
}

// Shows a range given by the program, or an empty box for no value. The box limits what it is
// given: 5000 becomes 3000.
void CalibrationDialog::setRangeValue(std::optional<double> rangeDeg, bool enabled)
{
    {
        // Listeners to valueChanged must not take this for a user's entry. The blocker also
        // silences the handler that drops the cleared flag, which is why the flag is set by hand
        // below.
        const QSignalBlocker blocker(rangeSpinBox);
        if (rangeDeg)
            rangeSpinBox->setValue(*rangeDeg);
        else
            rangeSpinBox->clear();
    }
    rangeCleared_ = !rangeDeg;
    rangeSpinBox->setEnabled(enabled);
}

// Besides emptying the box as setRangeValue does for no value, this disables it and puts the plain
// caption back.
void CalibrationDialog::clearRange()
{
    {
        const QSignalBlocker blocker(rangeSpinBox);
        rangeSpinBox->clear();
    }
    rangeCleared_ = true;
    rangeSpinBox->setEnabled(false);
    rangeLabel->setText(tr("Steering range"));
}

// Resets the captured values, position, range and torque status. The live angle and polarity, the
// source labels, the state and the wheel identity keep what they show.
void CalibrationDialog::resetReadouts()
{
    sampleLabel->setText(tr("Current position: n/a"));
    for (QLabel* label : {centerValueLabel, plusValueLabel, minusValueLabel})
        label->setText(tr("n/a"));
    clearRange();
    torqueStatusLabel->setText(tr("Torque status: n/a"));
}

// Without an angle the wheel picture is turned upright, so that it does not stay at the last known
// position beside "n/a".
void CalibrationDialog::setCurrentAngle(std::optional<double> degrees)
{
    if (degrees) {
        currentWheelLabel->setRotationAngle(*degrees);
        currentAngleLabel->setText(tr("Current angle: %1°").arg(*degrees, 0, 'f', 3));
    } else {
        currentWheelLabel->setRotationAngle(0.0);
        currentAngleLabel->setText(tr("Current angle: n/a"));
    }
    // Must follow the new text, since it measures what the label holds now.
    fitReadout(currentAngleLabel);
}

void CalibrationDialog::setCurrentPolarity(bool invert)
{
    currentPolarityLabel->setText(tr("Polarity: %1").arg(invertText(invert)));
    fitReadout(currentPolarityLabel);
}

int CalibrationDialog::testPulseSeconds()
{
    // Takes in digits that were typed but not yet committed, so the pulse lasts as long as the box
    // shows. This can change the value and so rewrite the pulse texts.
    torqueDurationSpinBox->interpretText();
    return torqueDurationSpinBox->value();
}

int CalibrationDialog::testPulsePercent()
{
    torquePercentSpinBox->interpretText();
    return torquePercentSpinBox->value();
}

void CalibrationDialog::bumpTestPulseStrength()
{
    torquePercentSpinBox->interpretText();
    // Adds ten points and stops at the maximum: 10 becomes 20, 95 becomes 100, and 100 stays.
    torquePercentSpinBox->setValue(std::min(torquePercentSpinBox->value() + 10, torquePercentSpinBox->maximum()));
}

// ---- Readout widths ----

void CalibrationDialog::setFixedReadoutWidth()
{
    // Measures the widest texts expected in either label. The angle sample of -1500 is half of the
    // 3000 degree maximum range, to one side, with each digit taken as the widest in the font. The
    // result replaces the old width, so this is where the labels can become narrower again.
    maxReadoutWidth_ = std::max({
        widestDigitWidth(currentPolarityLabel, tr("Polarity: %1").arg(invertText(true))),
        widestDigitWidth(currentPolarityLabel, tr("Polarity: %1").arg(invertText(false))),
        widestDigitWidth(currentAngleLabel, tr("Current angle: %1°").arg(-1500.0, 0, 'f', 3)),
        widestDigitWidth(currentAngleLabel, tr("Current angle: n/a")),
    });
    currentPolarityLabel->setFixedWidth(maxReadoutWidth_);
    currentAngleLabel->setFixedWidth(maxReadoutWidth_);
    // The width was just measured from samples, and the texts now shown may need more, so both are
    // checked again.
    fitReadout(currentPolarityLabel);
    fitReadout(currentAngleLabel);
}

// Only ever widens, and widens both labels together, so the readouts do not jitter as numbers
// change. With a width of 150, a text needing 160 sets both labels to 160, and a shorter one later
// leaves them there.
void CalibrationDialog::fitReadout(QLabel* label)
{
    const int width = labelContentWidth(label, label->text());
    if (width <= maxReadoutWidth_)
        return;
    maxReadoutWidth_ = width;
    currentPolarityLabel->setFixedWidth(maxReadoutWidth_);
    currentAngleLabel->setFixedWidth(maxReadoutWidth_);
}

void CalibrationDialog::setRangeSourceMinimumWidth()
{
    // The label wraps its words, so without a minimum width the layout could squeeze it until this
    // text breaks into lines.
    const QString pattern = tr("Range: %1° (%2)");
    const QString range = QString::number(kRangeMaximumDeg, 'f', 0);
    int width = 0;
    // The translated source names differ in length, so each is measured with the largest range, as
    // in "Range: 3000° (User)", and the widest wins.
    for (const QString& source : {tr("User"), tr("LMU"), tr("Hint"), tr("Default")})
        width = std::max(width, widestDigitWidth(rangeSourceLabel, pattern.arg(range, source)));
    rangeSourceLabel->setMinimumWidth(width);
}

// ---- Events ----

bool CalibrationDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Both kinds of event change what a text needs: the font changes its advance, the contents
    // rectangle the margins around it.
    const bool metricsChanged = event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange;
    if (metricsChanged) {
        // The two readouts share one width, so a change in either one measures both again.
        if (watched == currentPolarityLabel || watched == currentAngleLabel)
            setFixedReadoutWidth();
        else if (watched == rangeSourceLabel)
            setRangeSourceMinimumWidth();
    }
    // The event is only observed; the label still has to receive it to update itself.
    return QDialog::eventFilter(watched, event);
}

void CalibrationDialog::setVisible(bool visible)
{
    // Sizes the dialog on its first showing only, so a size the user gives it later survives
    // hiding and showing again.
    if (visible && !sizedForFirstShow_) {
        sizedForFirstShow_ = true;
        QSize size = sizeHint();
        // The wrapped labels need more height the narrower they are, so the height is asked for
        // again at the width that will be used.
        if (layout() != nullptr && layout()->hasHeightForWidth())
            size.setHeight(layout()->totalHeightForWidth(size.width()));
        resize(size);
    }
    QDialog::setVisible(visible);
}

void CalibrationDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter confirms a typed range; it must not press a button or close the dialog.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // The focus can be on the line edit inside the spin box instead of the box itself, so the test
    // below accepts both.
    QWidget* focus = focusWidget();
    if (enter && focus != nullptr && (focus == rangeSpinBox || rangeSpinBox->isAncestorOf(focus))) {
        // Commits the typed text, then the return keeps QDialog from seeing the key, as it would
        // press the default button. Other keys, such as Escape, still reach QDialog.
        rangeSpinBox->interpretText();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
