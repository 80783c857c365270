#pragma once

// The main window's form: the pages, the controls that start-up and the hot keys reach by
// object name, the log page and the status bar. Every text is set here, translated in the
// window's context. The full tuning panels replace this as they arrive; the object names,
// ranges and initial values already are the panels' own.

class LogWidget;
class QCheckBox;
class QDoubleSpinBox;
class QMainWindow;
class QStatusBar;
class QTabWidget;
class QWidget;

struct MainWindowForm
{
    // Builds the whole form on the window; page 0 ends up current.
    void setupUi(QMainWindow* window);

    QWidget* centralwidget = nullptr;
    QTabWidget* tabWidget = nullptr;

    // "Force Feedback"
    QWidget* ffbTab = nullptr;
    QDoubleSpinBox* noiseSmoothnessDoubleSpinBox = nullptr;

    // "Under/Over Steer & Crash Protection"
    QWidget* underOversteerTab = nullptr;
    QDoubleSpinBox* underOverThresholdDoubleSpinBox = nullptr;
    QDoubleSpinBox* underOverSpeedRefDoubleSpinBox = nullptr; // km/h
    QCheckBox* understeerDecreaseCheckBox = nullptr;
    QDoubleSpinBox* understeerEffectWeightDoubleSpinBox = nullptr;
    QCheckBox* oversteerCountersteerAssistCheckBox = nullptr;
    QDoubleSpinBox* oversteerEffectWeightDoubleSpinBox = nullptr;
    QDoubleSpinBox* understeerGainDoubleSpinBox = nullptr;
    QDoubleSpinBox* oversteerGainDoubleSpinBox = nullptr;
    QDoubleSpinBox* understeerConstDoubleSpinBox = nullptr;
    QCheckBox* understeerTextureCheckBox = nullptr;
    QCheckBox* understeerSmoothOnsetCheckBox = nullptr;
    QDoubleSpinBox* oversteerConstDoubleSpinBox = nullptr;
    QCheckBox* oversteerTextureCheckBox = nullptr;
    QCheckBox* oversteerSmoothOnsetCheckBox = nullptr;

    // "Settings": the visibility boxes of the three overlay plots
    QWidget* settingsTab = nullptr;
    QCheckBox* showFFBWidgetCheckBox = nullptr;
    QCheckBox* showSlipAnglesWidgetCheckBox = nullptr;
    QCheckBox* showThrottleBrakeCheckBox = nullptr;

    // "Debug"
    QWidget* debugTab = nullptr;
    LogWidget* logWidget = nullptr;

    QStatusBar* statusbar = nullptr;
};
