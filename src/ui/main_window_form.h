/*
 * Holds pointers to the main window's pages, layouts and controls, and declares the steps that
 * create them. A page builder makes its widgets under fixed object names, places them and stores
 * their addresses here. The text steps then write through those same pointers, so building has to
 * come first. After that the struct works as a lookup table: other code reaches a control through
 * its member or by its object name. A pointer stays null until its builder has run, and nothing in
 * the struct deletes what it points to.
 */
#pragma once

// The main window's form: the central widget, the strip of pipeline switches, the tab widget with
// its nine pages and everything on them, an empty menu bar and the status bar. It holds no
// behaviour. The rest of the program finds the controls by these object names, and the settings
// store keys a bound control by the names on its parent path, so names and nesting are fixed:
// renaming or re-parenting a control moves its stored value.
//
// Every text goes through translation in the context "VantorelMainWindow". Widgets belong to
// Qt's parent tree; the members only point at them.

class DeviceHealthWidget;
// Forward declarations are enough here because the struct only stores pointers. Code that calls a
// method on one of these classes, or passes its pointer on as a QWidget, needs the full header,
// since the base class cannot be seen from here.
class ElidedComboBox;
class ElidedLabel;
class EqGraphView;
class LabeledLine;
class LmuFfbRateComboBox;
class LogWidget;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;
class RecordingPlaybackPanel;
class RotatedImageLabel;
class SearchableComboBox;
class SettingsEditorWidget;
class SimplePlotWidget;

// Copying this struct copies addresses, not controls, and destroying it frees none of them. Once
// the window has deleted its widget tree the members keep their old values and dangle, so no code
// may go through them after that.
struct MainWindowForm
{
    // Builds the whole form on the window, sets its texts and ends on page 0. Called once, before
    // anything else touches a control. A window that already has an object name keeps it.
    void setupUi(QMainWindow* window);
    // Sets every text of the form; only setupUi calls it.
    void retranslateUi(QMainWindow* window);

    // Frame and pipeline switches
    QWidget* centralwidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* enableDisablePipeline = nullptr;
    QGridLayout* gridLayout_4 = nullptr;
    QCheckBox* enableSlipUnderOversteerCheckBox = nullptr;
    QCheckBox* enableCrashOverrideCheckBox = nullptr;
    QCheckBox* enableFFBProcessCheckBox = nullptr;
    // Widgets placed in a layout become children of the widget the layout is installed on, never
    // of the layout itself. Layout names are therefore absent from a control's parent path, and
    // moving a control to another layout of the same page leaves that path alone.
    QHBoxLayout* slewAndExtraEffectsLayout = nullptr;
    QCheckBox* enableSlewRateCheckBox = nullptr;
    QCheckBox* enableExtraEffectsCheckBox = nullptr;
    QCheckBox* enableOEFCheckBox = nullptr;
    QCheckBox* enableFFBForceCheckBox = nullptr;
    QCheckBox* enableEqCheckBox = nullptr;
    QCheckBox* enableLUTCheckBox = nullptr;
    // The page numbers in the sections below are tab indexes, so a page inserted before the end
    // shifts the index of those after it. The titles double the ampersand because Qt reads a
    // single one in a tab text as a shortcut mark: "Slew Rate && Extra Effects" shows just one.
    QTabWidget* tabWidget = nullptr;
    QMenuBar* menubar = nullptr;
    QStatusBar* statusbar = nullptr;

    // Page 0, "Force Feedback"
    QWidget* ffbTab = nullptr;
    // The numbers in the generic layout names do not follow the page order: verticalLayout_3 is on
    // page 0, _2 on page 4, _7 on page 5 and _5 on page 6. Take the page from the section, not
    // from the suffix.
    QVBoxLayout* verticalLayout_3 = nullptr;
    QGridLayout* ffbGridLayout = nullptr;
    QHBoxLayout* eqDisplayOptionsLayout = nullptr;
    QCheckBox* showEqdBCheckBox = nullptr;
    QCheckBox* showEqWidgetCheckBox = nullptr;
    QPushButton* advancedEqControlsPushButton = nullptr;
    QSlider* overallGainHorizontalSlider = nullptr;
    LabeledLine* ffbEqualizerLabel = nullptr;
    LabeledLine* ffbEqualizerSimpleLabel = nullptr;
    QDoubleSpinBox* overallGainDoubleSpinBox = nullptr;
    EqGraphView* eqGraphicsView = nullptr;
    QPushButton* calibratePushButton = nullptr;
    QSpinBox* blendOrigFFBSpinBox = nullptr;
    QPushButton* refreshFfbDevicesPushButton = nullptr;
    QPushButton* testFfbDevicePushButton = nullptr;
    QLabel* eqWeightLabel = nullptr;
    QSlider* noiseSmoothnessHorizontalSlider = nullptr;
    QLabel* overallGainLabel = nullptr;
    QLabel* fFBDeviceSelectionLabel = nullptr;
    SearchableComboBox* eqProfileSelectionComboBox = nullptr;
    QToolButton* eqPresetActionsToolButton = nullptr;
    QLabel* noiseSmoothnessLabel = nullptr;
    QCheckBox* cutMaxFreqCheckBox = nullptr;
    QDoubleSpinBox* noiseSmoothnessDoubleSpinBox = nullptr;
    SearchableComboBox* currentProfileComboBox = nullptr;
    SearchableComboBox* fFBDeviceSelectionComboBox = nullptr;
    QPushButton* useProfileForCarButton = nullptr;
    QLabel* blendOrigFFBLabel = nullptr;
    QLabel* currentProfileLabel = nullptr;
    QSpinBox* eqWeightSpinBox = nullptr;
    QSlider* blendOrigFFBHorizontalSlider = nullptr;
    QSlider* eqWeightHorizontalSlider = nullptr;
    QSpinBox* eqBandSpinBox = nullptr;
    QSlider* eqBandHorizontalSlider = nullptr;
    QLabel* eqBandsLabel = nullptr;
    QCheckBox* logLinFreqCheckBox = nullptr;

    // Page 1, "Under/Over Steer && Crash Protection"
    QWidget* underOversteerTab = nullptr;
    QVBoxLayout* underOverTabLayout = nullptr;
    QGridLayout* underOverCrashGridLayout = nullptr;
    QGridLayout* underOverPresetLayout = nullptr;
    QHBoxLayout* understeerFeelPulseLayout = nullptr;
    QHBoxLayout* oversteerFeelPulseLayout = nullptr;
    QHBoxLayout* understeerCueShapeLayout = nullptr;
    QHBoxLayout* oversteerCueShapeLayout = nullptr;
    QComboBox* oversteerFeelComboBox = nullptr;
    QDoubleSpinBox* oversteerEffectWeightDoubleSpinBox = nullptr;
    QDoubleSpinBox* crashMaxGDoubleSpinBox = nullptr;
    QLabel* oversteerGainLabel = nullptr;
    QDoubleSpinBox* underOverThresholdDoubleSpinBox = nullptr;
    QLabel* understeerGainLabel = nullptr;
    QDoubleSpinBox* understeerConstDoubleSpinBox = nullptr;
    QSlider* underOverSpeedRefHorizontalSlider = nullptr;
    QLabel* understeerFeelLabel = nullptr;
    QDoubleSpinBox* understeerGainDoubleSpinBox = nullptr;
    // QSlider holds whole numbers while the spin box with the same name stem holds a double, so
    // code that ties such a pair together needs a scale factor. With a factor of 100, for example,
    // 0.25 in the box is position 25 on the slider.
    QSlider* underOverThresholdHorizontalSlider = nullptr;
    SimplePlotWidget* understeerDisplayWidget = nullptr;
    LabeledLine* crashSeparatorLabel = nullptr;
    QLabel* underOverSpeedRefLabel = nullptr;
    QSpinBox* crashDurationSpinBox = nullptr;
    QDoubleSpinBox* underOverSpeedRefDoubleSpinBox = nullptr; // km/h
    QSlider* oversteerGainHorizontalSlider = nullptr;
    QLabel* understeerConstLabel = nullptr;
    SimplePlotWidget* oversteerDisplayWidget = nullptr;
    QLabel* crashDurationLabel = nullptr;
    QCheckBox* oversteerCountersteerAssistCheckBox = nullptr;
    QCheckBox* understeerDecreaseCheckBox = nullptr;
    QDoubleSpinBox* oversteerGainDoubleSpinBox = nullptr;
    QLabel* crashMaxGLabel = nullptr;
    QSlider* crashDurationHorizontalSlider = nullptr;
    QLabel* oversteerFeelLabel = nullptr;
    QSlider* crashMaxGHorizontalSlider = nullptr;
    QDoubleSpinBox* oversteerConstDoubleSpinBox = nullptr;
    QSlider* understeerGainHorizontalSlider = nullptr;
    QLabel* underOverThresholdLabel = nullptr;
    QComboBox* understeerFeelComboBox = nullptr;
    QDoubleSpinBox* understeerEffectWeightDoubleSpinBox = nullptr;
    QLabel* oversteerConstLabel = nullptr;
    LabeledLine* underOverStartLabel = nullptr;
    QLabel* underOverPresetLabel = nullptr;
    ElidedComboBox* underOverClassSelectionComboBox = nullptr;
    QToolButton* underOverPresetActionsToolButton = nullptr;
    QPushButton* underOverAdvancedPushButton = nullptr;
    QCheckBox* underOverLinkCheckBox = nullptr;
    QSlider* understeerConstHorizontalSlider = nullptr;
    QSlider* oversteerConstHorizontalSlider = nullptr;
    QCheckBox* understeerTextureCheckBox = nullptr;
    QCheckBox* understeerSmoothOnsetCheckBox = nullptr;
    QCheckBox* oversteerTextureCheckBox = nullptr;
    QCheckBox* oversteerSmoothOnsetCheckBox = nullptr;

    // Page 2, "Slew Rate && Extra Effects"
    QWidget* extraEffectsTab = nullptr;
    QGridLayout* extraEffectsGridLayout = nullptr;
    QHBoxLayout* slewLimiterHeaderLayout = nullptr;
    LabeledLine* extraEffectsSeparatorLabel = nullptr;
    QCheckBox* enableAbsEffectCheckBox = nullptr;
    QLabel* absIntensityLabel = nullptr;
    QDoubleSpinBox* absIntensityDoubleSpinBox = nullptr;
    QSlider* absIntensityHorizontalSlider = nullptr;
    QCheckBox* enableCurbEffectCheckBox = nullptr;
    QLabel* curbIntensityLabel = nullptr;
    QDoubleSpinBox* curbIntensityDoubleSpinBox = nullptr;
    QSlider* curbIntensityHorizontalSlider = nullptr;
    QCheckBox* enableFlatCurbEffectCheckBox = nullptr;
    QLabel* flatCurbIntensityLabel = nullptr;
    QDoubleSpinBox* flatCurbIntensityDoubleSpinBox = nullptr;
    QSlider* flatCurbIntensityHorizontalSlider = nullptr;
    QCheckBox* enableLockupEffectCheckBox = nullptr;
    QLabel* wheelLockIntensityLabel = nullptr;
    QDoubleSpinBox* wheelLockIntensityDoubleSpinBox = nullptr;
    QSlider* wheelLockIntensityHorizontalSlider = nullptr;
    QSlider* softKneeSlewRateHorizontalSlider = nullptr;
    QSpinBox* lateralSlipFrequencySpinBox = nullptr;
    QSpinBox* slewAttackSmoothnessSpinBox = nullptr;
    QLabel* riseSlewRateLabel = nullptr;
    QDoubleSpinBox* gearJoltIntensityDoubleSpinBox = nullptr;
    QLabel* lateralSlipFrequencyLabel = nullptr;
    QLabel* smoothingFactorSlewRateLabel = nullptr;
    QSlider* gyroPrecessionIntensityHorizontalSlider = nullptr;
    QDoubleSpinBox* riseSlewRateDoubleSpinBox = nullptr;
    QSlider* riseSlewRateHorizontalSlider = nullptr;
    QLabel* gyroPrecessionSensitivityLabel = nullptr;
    QSlider* gearJoltIntensityHorizontalSlider = nullptr;
    QSlider* gyroPrecessionSensitivityHorizontalSlider = nullptr;
    QSlider* smoothingFactorSlewRateHorizontalSlider = nullptr;
    QLabel* lateralSlipIntensityLabel = nullptr;
    QLabel* gearJoltDurationLabel = nullptr;
    QLabel* fallSlewRateBoxLabel = nullptr;
    QLabel* slewAttackSmoothnessLabel = nullptr;
    QDoubleSpinBox* fallSlewRateDoubleSpinBox = nullptr;
    QSlider* gearJoltDurationHorizontalSlider = nullptr;
    QLabel* jerkSlewRateLabel = nullptr;
    QDoubleSpinBox* gyroPrecessionSensitivityDoubleSpinBox = nullptr;
    QDoubleSpinBox* softKneeSlewRateDoubleSpinBox = nullptr;
    // Typed LabeledLine like the titled separators, although its name is that of a plain label;
    // separator() is the helper that returns this type.
    LabeledLine* label_8 = nullptr;
    QPushButton* advancedSlewParametersPushButton = nullptr;
    QLabel* slewPresetLabel = nullptr;
    ElidedComboBox* slewPresetComboBox = nullptr;
    QToolButton* slewPresetActionsToolButton = nullptr;
    QDoubleSpinBox* jerkSlewRateDoubleSpinBox = nullptr;
    QSlider* jerkSlewRateHorizontalSlider = nullptr;
    QSlider* lateralSlipFrequencyHorizontalSlider = nullptr;
    QLabel* gyroPrecessionIntensityLabel = nullptr;
    QSpinBox* gearJoltDurationSpinBox = nullptr;
    QDoubleSpinBox* lateralSlipIntensityDoubleSpinBox = nullptr;
    QLabel* softKneeSlewRateLabel = nullptr;
    QLabel* gearJoltIntensityLabel = nullptr;
    QSlider* lateralSlipIntensityHorizontalSlider = nullptr;
    QSlider* slewAttackSmoothnessHorizontalSlider = nullptr;
    QDoubleSpinBox* gyroPrecessionIntensityDoubleSpinBox = nullptr;
    QDoubleSpinBox* smoothingFactorSlewRateDoubleSpinBox = nullptr;
    QSlider* fallSlewRateHorizontalSlider = nullptr;
    LabeledLine* plannedEffectsSeparatorLabel = nullptr;

    // Page 3, "Vehicle"
    QWidget* vehicleTab = nullptr;
    // The layouts of this page nest: this column holds vehicleGaugeRowLayout, whose left cell is
    // vehicleGaugeLayout and whose right cell is vehicleReadoutsLayout.
    QVBoxLayout* vehicleTabLayout = nullptr;
    QGridLayout* vehicleGaugeRowLayout = nullptr;
    QVBoxLayout* vehicleGaugeLayout = nullptr;
    QGridLayout* vehicleReadoutsLayout = nullptr;
    RotatedImageLabel* steeringWheelIconLabel = nullptr;
    QLabel* steeringWheelValueLabel = nullptr;
    // The label_ members of this page are the colons between caption and value: label_23 for
    // speed, label_24 for the front slip angle, label_25 for the rear one, label_28 for under/over
    // steer and label_35 for the force.
    QLabel* label_23 = nullptr;
    QLabel* speedValLabel = nullptr;
    QLabel* label_24 = nullptr;
    QLabel* speedLabel = nullptr;
    // Mind the capital S: underOverSteerLabel and underOverSteerValLabel belong to the steer
    // readout, underOversteerForceLabel and underOversteerForceValLabel to the force. The object
    // names differ in the same way, and Qt compares them with case.
    QLabel* underOverSteerLabel = nullptr;
    QLabel* underOversteerForceValLabel = nullptr;
    QLabel* frontAvgSlipAngleLabel = nullptr;
    QLabel* underOversteerForceLabel = nullptr;
    QLabel* rearAvgSlipAngleLabel = nullptr;
    QLabel* label_25 = nullptr;
    QLabel* rearAvgSlipAngleValLabel = nullptr;
    QLabel* label_35 = nullptr;
    QLabel* underOverSteerValLabel = nullptr;
    QLabel* frontAvgSlipAngleValLabel = nullptr;
    QLabel* label_28 = nullptr;

    // Page 4, "Settings": its rows cannot shrink, so the page scrolls on a short desktop.
    QScrollArea* settingsScrollArea = nullptr;
    // The content of the scroll area, not the tab itself. Code that finds or selects page 4 by its
    // widget has to pass settingsScrollArea, because that is what the tab widget holds.
    QWidget* settingsTab = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QHBoxLayout* lmuSettingsLayout = nullptr;
    // The two rows with generic names: horizontalLayout holds the display scale controls,
    // horizontalLayout_2 the stale-data switches and their interval.
    QHBoxLayout* horizontalLayout = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QVBoxLayout* diagnosticsIncludeLayout = nullptr;
    LabeledLine* lmuGameSettingsLabel = nullptr;
    // retranslateOtherPages gives this label no text, since what it shows depends on the game
    // folder.
    ElidedLabel* lmuSettingsSummaryLabel = nullptr;
    QPushButton* useAutomaticLMUFolderPushButton = nullptr;
    QPushButton* chooseLMUFolderPushButton = nullptr;
    QLabel* lmuFfbRateLabel = nullptr;
    LmuFfbRateComboBox* lmuFfbRateComboBox = nullptr;
    QPushButton* startLMUPushButton = nullptr;
    LabeledLine* generalSettingsLabel = nullptr;
    QLabel* globalDisplayScaleLabel = nullptr;
    // Declared as the Qt base class but created as a RoundedDoubleSpinBox, as is
    // steeringFeedforwardDoubleSpinBox on the Debug page. Creating a plain QDoubleSpinBox instead
    // would still compile and lose the subclass's behaviour.
    QDoubleSpinBox* globalDisplayScaleDoubleSpinBox = nullptr;
    QSlider* globalDisplayScaleHorizontalSlider = nullptr;
    QLabel* zeroedFFBLabel = nullptr;
    QCheckBox* ffbDataStaleCheckBox = nullptr;
    QCheckBox* telemetryDataStaleCheckBox = nullptr;
    QFrame* line = nullptr;
    QLabel* dataStaleLabel = nullptr;
    QSpinBox* dataStaleSpinBox = nullptr;
    QCheckBox* alwaysOnTopCheckBox = nullptr;
    QCheckBox* startMinimizedCheckBox = nullptr;
    LabeledLine* autoProfileModeLabel = nullptr;
    // The four modes exclude one another only while they share one parent widget, so none of them
    // may move into a container of its own.
    QRadioButton* autoProfileManualRadioButton = nullptr;
    QRadioButton* autoProfileSavedOnlyRadioButton = nullptr;
    QRadioButton* autoProfileSavedAndNewRadioButton = nullptr;
    QRadioButton* autoProfileSavedAndNewForCircuitsRadioButton = nullptr;
    LabeledLine* widgetSettingsLabel = nullptr;
    QCheckBox* showFFBWidgetCheckBox = nullptr;
    QCheckBox* showSlipAnglesWidgetCheckBox = nullptr;
    QCheckBox* showThrottleBrakeCheckBox = nullptr;
    LabeledLine* gdprSettingsLabel = nullptr;
    // The two upload boxes and the two include boxes are created without an explicit state and so
    // start unchecked, unlike the other check boxes of this page, which are given one through
    // checkBox().
    QCheckBox* uploadCrashReportsCheckBox = nullptr;
    QCheckBox* uploadRoutineDiagnosticsCheckBox = nullptr;
    QCheckBox* includeFFBDeviceTelemetryCheckBox = nullptr;
    QCheckBox* includeProfileDataCheckBox = nullptr;

    // Page 5, "Profile Editor"
    QWidget* settingsEditorTab = nullptr;
    QVBoxLayout* verticalLayout_7 = nullptr;
    SettingsEditorWidget* settingsEditorWidget = nullptr;

    // Page 6, "Debug"
    QWidget* debugTab = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QHBoxLayout* debugControlsLayout = nullptr;
    QLabel* steeringFeedforwardLabel = nullptr;
    QDoubleSpinBox* steeringFeedforwardDoubleSpinBox = nullptr;
    QLabel* calibrationStateLabel = nullptr;
    QPushButton* inputCaptureButton = nullptr;
    QPushButton* forceCaptureButton = nullptr;
    QPushButton* copyDebugDiagnosticsButton = nullptr;
    LogWidget* logWidget = nullptr;
    // recordingPlaybackPanel is a child of this box, so one setVisible call on the box shows or
    // hides both.
    QGroupBox* developerPlaybackGroupBox = nullptr;
    QVBoxLayout* developerPlaybackLayout = nullptr;
    RecordingPlaybackPanel* recordingPlaybackPanel = nullptr;

    // Page 7, "FFB Device"
    QWidget* ffbDeviceTab = nullptr;
    QVBoxLayout* deviceHealthLayout = nullptr;
    QHBoxLayout* deviceStateBannerLayout = nullptr;
    // Gets neither a picture nor a text from its page builder or from retranslateOtherPages; its
    // minimum size holds its place in the banner.
    QLabel* ffbDeviceStatusIconLabel = nullptr;
    ElidedLabel* ffbDeviceStatusTextLabel = nullptr;
    QPushButton* ffbDeviceRetryButton = nullptr;
    DeviceHealthWidget* deviceHealthWidget = nullptr;

    // Page 8, "Support"
    QWidget* supportTab = nullptr;
    QVBoxLayout* supportLayout = nullptr;
    QLabel* supportHeaderLabel = nullptr;
    QLabel* supportInfoLabel = nullptr;
    // The labels of the diagnostics grid are children of this widget rather than of supportTab, so
    // its name is part of their parent path.
    QWidget* supportTelemetryContainer = nullptr;
    QGridLayout* supportTelemetryLayout = nullptr;
    // Captions and values come in pairs, one grid row for each pair, from row 0 for the opt-in to
    // row 4 for the last crash. The ValueLabel member is the one to update at run time.
    QLabel* supportTelemetryOptInLabel = nullptr;
    QLabel* supportTelemetryOptInValueLabel = nullptr;
    QLabel* supportTelemetryFfbOptInLabel = nullptr;
    QLabel* supportTelemetryFfbOptInValueLabel = nullptr;
    QLabel* supportTelemetrySessionLabel = nullptr;
    QLabel* supportTelemetrySessionValueLabel = nullptr;
    QLabel* supportTelemetryLastHeartbeatLabel = nullptr;
    QLabel* supportTelemetryLastHeartbeatValueLabel = nullptr;
    QLabel* supportTelemetryLastCrashLabel = nullptr;
    QLabel* supportTelemetryLastCrashValueLabel = nullptr;
    QLabel* supportTelemetryDetailsLabel = nullptr;
    QHBoxLayout* supportActionsLayout = nullptr;
    QPushButton* viewRequiredUpdateButton = nullptr;

private:
    // The builders for pages 3 to 8 create their page without a parent. Nothing owns such a page
    // until the caller puts it into the tab widget or, for Settings, into the scroll area.
    void setupPipelineSwitches();
    void setupForceFeedbackPage();
    void setupUnderOversteerPage();
    void setupExtraEffectsPage();
    void setupVehiclePage();
    void setupSettingsPage();
    void setupProfileEditorPage();
    void setupDebugPage();
    void setupFfbDevicePage();
    void setupSupportPage();
    // Buddies and tab order join widgets that already exist, so both steps belong after the page
    // builders: before them the members are still null.
    void setBuddies();
    void setFocusOrder();
    void retranslateTuningPages();
    // Covers pages 3 to 8, the same ones whose builders run from setupVehiclePage to
    // setupSupportPage. A control added to one of those builders gets its text here.
    void retranslateOtherPages();
};
