#pragma once

// The window "FFB Calibration": the wheel's identity, the captures of centre, +90 and -90 degrees
// with the steering range, the torque check (polarity and test pulse), the optional LUT file, a
// live readout of the wheel's angle and polarity, and Apply and Close. A passive view: it holds no
// calibration logic. CalibrationPresenter reaches the widgets below directly (each carries its
// name as object name) and writes every text through the setters; none of them emits a signal.
// The two live readout labels share one width that only grows, so the readout does not jitter
// as the angle changes. GUI thread only.

#include <QDialog>

#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;
class RotatedImageLabel;

class CalibrationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CalibrationDialog(QWidget* parent = nullptr);
    ~CalibrationDialog() override;

    // The status line below the torque check, with room for two lines; the main window writes
    // it too ("Calibration saved.").
    void setStatusText(const QString& text);
    void setInfoText(const QString& text);
    void setStateText(const QString& text);
    void setWheelIdentityText(const QString& text);
    // Axis positions, 3 decimals.
    void setCenterValue(double position);
    void setPlusValue(double position);
    void setMinusValue(double position);
    void setCurrentPosition(double position);
    // Shows the range (cleared when absent) without emitting valueChanged.
    void setRangeValue(std::optional<double> rangeDeg, bool enabled);
    void clearRange();
    void resetReadouts();
    // The live wheel angle from the main window; without one the wheel stands upright.
    void setCurrentAngle(std::optional<double> degrees);
    void setCurrentPolarity(bool invert);
    // "Invert ON" or "Invert OFF": the polarity as every calibration text names it.
    static QString invertText(bool invert);
    // The spin box's value once it has taken a typed but unconfirmed text.
    int testPulseSeconds();
    int testPulsePercent();
    // +10 percent, up to the box's maximum.
    void bumpTestPulseStrength();

    // The width the two readout labels share now.
    int readoutWidth() const { return maxReadoutWidth_; }

    QGridLayout* dialogLayout = nullptr;
    QLabel* infoLabel = nullptr;
    QLabel* suspensionNoticeLabel = nullptr;
    QLabel* wheelIdentityLabel = nullptr;
    QHBoxLayout* deleteCalibrationLayout = nullptr;
    QPushButton* deleteCalibrationButton = nullptr;
    QGroupBox* lutGroupBox = nullptr;
    QVBoxLayout* lutLayout = nullptr;
    QCheckBox* lutEnabledCheckBox = nullptr;
    QHBoxLayout* lutFileLayout = nullptr;
    QLabel* lutFileLabel = nullptr;
    QLabel* lutFilePathLabel = nullptr;
    QPushButton* lutLoadButton = nullptr;
    QPushButton* lutClearButton = nullptr;
    QGroupBox* captureGroupBox = nullptr;
    QGridLayout* gridLayout = nullptr;
    QHBoxLayout* captureActionsLayout = nullptr;
    QPushButton* capturePositionsButton = nullptr;
    QPushButton* recenterButton = nullptr;
    QPushButton* captureCenterButton = nullptr;
    QLabel* centerValueLabel = nullptr;
    RotatedImageLabel* calibrationWheelLabel = nullptr;
    QPushButton* capturePlusButton = nullptr;
    QLabel* plusValueLabel = nullptr;
    QPushButton* captureMinusButton = nullptr;
    QLabel* minusValueLabel = nullptr;
    QLabel* rangeLabel = nullptr;
    QDoubleSpinBox* rangeSpinBox = nullptr;
    QLabel* rangeSourceLabel = nullptr;
    QLabel* centerSourceLabel = nullptr;
    QPushButton* followAngleButton = nullptr;
    QGroupBox* torqueGroupBox = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QHBoxLayout* polarityLayout = nullptr;
    QCheckBox* invertCheckBox = nullptr;
    QLabel* polaritySourceLabel = nullptr;
    QHBoxLayout* torqueTestLayout = nullptr;
    QPushButton* torqueTestButton = nullptr;
    QSpinBox* torqueDurationSpinBox = nullptr;
    QSpinBox* torquePercentSpinBox = nullptr;
    QPushButton* torqueRightButton = nullptr;
    QPushButton* torqueLeftButton = nullptr;
    QPushButton* torqueNoFeelButton = nullptr;
    QLabel* torqueStatusLabel = nullptr;
    QPushButton* followPolarityButton = nullptr;
    QLabel* sampleLabel = nullptr;
    QLabel* stateLabel = nullptr;
    QHBoxLayout* currentWheelLayout = nullptr;
    QVBoxLayout* currentWheelStack = nullptr;
    RotatedImageLabel* currentWheelLabel = nullptr;
    QHBoxLayout* currentReadoutLayout = nullptr;
    QLabel* currentPolarityLabel = nullptr;
    QLabel* currentAngleLabel = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void setVisible(bool visible) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildWidgets();
    void buildCaptureGroup();
    void buildTorqueGroup();
    void buildLutGroup();
    void buildCurrentWheel();
    void writeTexts();
    void writeTestPulseTexts(int seconds);
    void setFixedReadoutWidth();
    void fitReadout(QLabel* label);
    void setRangeSourceMinimumWidth();
    void watchClearedRange();

    int maxReadoutWidth_ = 0;
    bool sizedForFirstShow_ = false;
    bool rangeCleared_ = true; // the box shows no value, whatever it holds
};
