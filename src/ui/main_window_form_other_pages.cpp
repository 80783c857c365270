// The main window form's Vehicle, Settings, Profile Editor, Debug, FFB Device and Support pages.
// Three of them host views that other parts of the program build; the form only creates, names
// and places those.

#include "ui/main_window_form.h"

#include "app/log/log_widget.h"
#include "ui/calibration/rotated_image_label.h"
#include "ui/diagnostics/device_health_widget.h"
#include "ui/main_window_form_builders.h"
#include "ui/playback/recording_playback_panel.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/support_contact.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/labeled_line.h"
#include "ui/widgets/lmu_ffb_rate_combo_box.h"
#include "ui/widgets/rounded_double_spin_box.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QVariant>

using namespace form_detail;

namespace {

// Both elided labels show text from outside the program (the game folder, the wheel's USB name):
// their tooltips are shown as literal text, never as rich text.
constexpr int kLiteralToolTips = 1;

// Makes a label whose text can be marked and copied with the mouse. The call replaces the whole
// set of flags, so keyboard selection stays off and links in such a label do not react to clicks.
QLabel* selectableLabel(const char* name, QWidget* parent)
{
    auto* label = named<QLabel>(name, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Builds a row of two cells, the wheel gauge on the left and five readouts on the right, above a
// stretch that holds them at the top. The nested layouts start without a parent and are adopted by
// addLayout. The widgets name the page as parent themselves, so their parent path is right before
// that happens.
void MainWindowForm::setupVehiclePage()
{
    QWidget* page = vehicleTab = named<QWidget>("vehicleTab");
    vehicleTabLayout = named<QVBoxLayout>("vehicleTabLayout", page);
    vehicleGaugeRowLayout = named<QGridLayout>("vehicleGaugeRowLayout");

    vehicleGaugeLayout = named<QVBoxLayout>("vehicleGaugeLayout");
    steeringWheelIconLabel = named<RotatedImageLabel>("steeringWheelIconLabel", page);
    steeringWheelIconLabel->setAlignment(Qt::AlignCenter);
    steeringWheelIconLabel->setScaledContents(false);
    // Its picture is read ahead by setupUi.
    vehicleGaugeLayout->addWidget(steeringWheelIconLabel);
    steeringWheelValueLabel = named<QLabel>("steeringWheelValueLabel", page);
    steeringWheelValueLabel->setAlignment(Qt::AlignCenter);
    vehicleGaugeLayout->addWidget(steeringWheelValueLabel);
    vehicleGaugeRowLayout->addLayout(vehicleGaugeLayout, 0, 0);

    vehicleReadoutsLayout = named<QGridLayout>("vehicleReadoutsLayout");
    QGridLayout* readouts = vehicleReadoutsLayout;
    // Creates one label, stores it in the member passed by reference and puts it in the given
    // cell, so the order of the calls does not matter for the place. Column 1 is the caption, 2
    // the colon and 3 the value: row 1 starts out as "Front Avg Slip Angle", ":" and "0".
    const auto readout = [&](QLabel*& member, const char* name, int row, int column) {
        member = named<QLabel>(name, page);
        readouts->addWidget(member, row, column);
    };
    readout(label_23, "label_23", 0, 2);
    readout(speedValLabel, "speedValLabel", 0, 3);
    readout(label_24, "label_24", 1, 2);
    readout(speedLabel, "speedLabel", 0, 1);
    readout(underOverSteerLabel, "underOverSteerLabel", 3, 1);
    readout(underOversteerForceValLabel, "underOversteerForceValLabel", 4, 3);
    readout(frontAvgSlipAngleLabel, "frontAvgSlipAngleLabel", 1, 1);
    readout(underOversteerForceLabel, "underOversteerForceLabel", 4, 1);
    readout(rearAvgSlipAngleLabel, "rearAvgSlipAngleLabel", 2, 1);
    readout(label_25, "label_25", 2, 2);
    readout(rearAvgSlipAngleValLabel, "rearAvgSlipAngleValLabel", 2, 3);
    readout(label_35, "label_35", 4, 2);
    readout(underOverSteerValLabel, "underOverSteerValLabel", 3, 3);
    readout(frontAvgSlipAngleValLabel, "frontAvgSlipAngleValLabel", 1, 3);
    readout(label_28, "label_28", 3, 2);
    // A grid column has one width for all its rows, so this single spacer in column 0 sets off all
    // five readouts from the gauge, although it sits in row 2.
    readouts->addItem(spacer(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 0);
    // Column 3 is the only one with a stretch factor: spare width goes to the values, which keeps
    // captions and colons close together.
    readouts->setColumnStretch(3, 1);
    // With an alignment the grid gives the readouts their preferred height and centres them beside
    // the wheel; without it the five rows could spread over the full height of the gauge.
    vehicleGaugeRowLayout->addLayout(readouts, 0, 1, Qt::AlignVCenter);

    vehicleTabLayout->addLayout(vehicleGaugeRowLayout);
    vehicleTabLayout->addItem(spacer(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// Fills one column from top to bottom, so the order of the add calls is the order on screen. Five
// separators open the groups for the game, general options, profile mode, widgets and data
// uploads. settingsScrollArea is not assigned here and has to be made around the finished page.
void MainWindowForm::setupSettingsPage()
{
    QWidget* page = settingsTab = named<QWidget>("settingsTab");
    verticalLayout_2 = named<QVBoxLayout>("verticalLayout_2", page);
    QVBoxLayout* column = verticalLayout_2;

    lmuGameSettingsLabel = separator("lmuGameSettingsLabel", page);
    column->addWidget(lmuGameSettingsLabel);

    lmuSettingsLayout = named<QHBoxLayout>("lmuSettingsLayout");
    lmuSettingsSummaryLabel = named<ElidedLabel>("lmuSettingsSummaryLabel", page, kLiteralToolTips);
    lmuSettingsLayout->addWidget(lmuSettingsSummaryLabel);
    useAutomaticLMUFolderPushButton = named<QPushButton>("useAutomaticLMUFolderPushButton", page);
    lmuSettingsLayout->addWidget(useAutomaticLMUFolderPushButton);
    chooseLMUFolderPushButton = named<QPushButton>("chooseLMUFolderPushButton", page);
    lmuSettingsLayout->addWidget(chooseLMUFolderPushButton);
    lmuFfbRateLabel = named<QLabel>("lmuFfbRateLabel", page);
    lmuFfbRateLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    lmuSettingsLayout->addWidget(lmuFfbRateLabel);
    lmuFfbRateComboBox = named<LmuFfbRateComboBox>("lmuFfbRateComboBox", page);
    lmuSettingsLayout->addWidget(lmuFfbRateComboBox);
    startLMUPushButton = named<QPushButton>("startLMUPushButton", page);
    lmuSettingsLayout->addWidget(startLMUPushButton);
    lmuSettingsLayout->setStretch(0, 1); // the folder summary takes the free width
    column->addLayout(lmuSettingsLayout);

    generalSettingsLabel = separator("generalSettingsLabel", page);
    column->addWidget(generalSettingsLabel);

    horizontalLayout = named<QHBoxLayout>("horizontalLayout");
    globalDisplayScaleLabel = named<QLabel>("globalDisplayScaleLabel", page);
    horizontalLayout->addWidget(globalDisplayScaleLabel);
    globalDisplayScaleDoubleSpinBox = named<RoundedDoubleSpinBox>("globalDisplayScaleDoubleSpinBox", page);
    // The decimals are left out, so configure does not touch them. The range has to be in place
    // before the value, because a spin box clamps a new value to its current range. From the start
    // value 1, nine steps of 0.1 lead down to the minimum and forty lead up to 5.
    configure(globalDisplayScaleDoubleSpinBox, {.minimum = 0.1, .maximum = 5, .step = 0.1, .value = 1});
    horizontalLayout->addWidget(globalDisplayScaleDoubleSpinBox);
    // Only the orientation is set, so the slider keeps Qt's range of 0 to 99 and position 0 while
    // the box beside it starts at 1. Code that ties the two together has to set the slider's range
    // and position.
    globalDisplayScaleHorizontalSlider =
        named<QSlider>("globalDisplayScaleHorizontalSlider", Qt::Horizontal, page);
    horizontalLayout->addWidget(globalDisplayScaleHorizontalSlider);
    column->addLayout(horizontalLayout);

    horizontalLayout_2 = named<QHBoxLayout>("horizontalLayout_2");
    zeroedFFBLabel = named<QLabel>("zeroedFFBLabel", page);
    horizontalLayout_2->addWidget(zeroedFFBLabel);
    ffbDataStaleCheckBox = checkBox("ffbDataStaleCheckBox", page, true);
    horizontalLayout_2->addWidget(ffbDataStaleCheckBox);
    telemetryDataStaleCheckBox = checkBox("telemetryDataStaleCheckBox", page, true);
    horizontalLayout_2->addWidget(telemetryDataStaleCheckBox);
    line = named<QFrame>("line", page);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    horizontalLayout_2->addWidget(line);
    dataStaleLabel = named<QLabel>("dataStaleLabel", page);
    horizontalLayout_2->addWidget(dataStaleLabel);
    // The window's constructor gives it its range and value.
    dataStaleSpinBox = named<QSpinBox>("dataStaleSpinBox", page);
    // Until that range is set the box has Qt's 0 to 99, where one step up from 0 gives 50 and the
    // next stops at 99.
    dataStaleSpinBox->setSingleStep(50);
    horizontalLayout_2->addWidget(dataStaleSpinBox);
    horizontalLayout_2->addItem(spacer(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    column->addLayout(horizontalLayout_2);

    alwaysOnTopCheckBox = checkBox("alwaysOnTopCheckBox", page, true);
    column->addWidget(alwaysOnTopCheckBox);
    startMinimizedCheckBox = checkBox("startMinimizedCheckBox", page, false);
    column->addWidget(startMinimizedCheckBox);

    autoProfileModeLabel = separator("autoProfileModeLabel", page);
    column->addWidget(autoProfileModeLabel);
    // Siblings without a button group: Qt's automatic exclusivity makes them one choice.
    for (auto [member, name] : {std::pair{&autoProfileManualRadioButton, "autoProfileManualRadioButton"},
                                std::pair{&autoProfileSavedOnlyRadioButton, "autoProfileSavedOnlyRadioButton"},
                                std::pair{&autoProfileSavedAndNewRadioButton, "autoProfileSavedAndNewRadioButton"},
                                std::pair{&autoProfileSavedAndNewForCircuitsRadioButton,
                                          "autoProfileSavedAndNewForCircuitsRadioButton"}}) {
        *member = named<QRadioButton>(name, page);
        // The pair carries the member's address, so the loop can fill it, next to the object name
        // as text. The compiler does not compare the two: a new entry has to spell the name like
        // the member.
        column->addWidget(*member);
    }
    // Has to come after the loop, when the button exists. The third mode, "Create profiles for new
    // cars", is the start choice, and checking another one clears it. Exclusivity goes by the
    // shared parent, so a further radio button put directly on this page would join the same
    // group; an unrelated choice needs a QButtonGroup or a container of its own.
    autoProfileSavedAndNewRadioButton->setChecked(true);

    widgetSettingsLabel = separator("widgetSettingsLabel", page);
    column->addWidget(widgetSettingsLabel);
    showFFBWidgetCheckBox = checkBox("showFFBWidgetCheckBox", page, true);
    column->addWidget(showFFBWidgetCheckBox);
    showSlipAnglesWidgetCheckBox = checkBox("showSlipAnglesWidgetCheckBox", page, true);
    column->addWidget(showSlipAnglesWidgetCheckBox);
    showThrottleBrakeCheckBox = checkBox("showThrottleBrakeCheckBox", page, true);
    column->addWidget(showThrottleBrakeCheckBox);

    gdprSettingsLabel = separator("gdprSettingsLabel", page);
    column->addWidget(gdprSettingsLabel);
    uploadCrashReportsCheckBox = named<QCheckBox>("uploadCrashReportsCheckBox", page);
    column->addWidget(uploadCrashReportsCheckBox);
    uploadRoutineDiagnosticsCheckBox = named<QCheckBox>("uploadRoutineDiagnosticsCheckBox", page);
    column->addWidget(uploadRoutineDiagnosticsCheckBox);
    // Indented under the routine-diagnostics box; the other margins stay the style's.
    diagnosticsIncludeLayout = named<QVBoxLayout>("diagnosticsIncludeLayout");
    diagnosticsIncludeLayout->setContentsMargins(24, -1, -1, -1);
    // Both include boxes have the page as parent, not the box above them. The indent is only
    // visual: unticking or disabling the routine-diagnostics box does nothing to these two unless
    // other code passes it on.
    includeFFBDeviceTelemetryCheckBox = named<QCheckBox>("includeFFBDeviceTelemetryCheckBox", page);
    diagnosticsIncludeLayout->addWidget(includeFFBDeviceTelemetryCheckBox);
    includeProfileDataCheckBox = named<QCheckBox>("includeProfileDataCheckBox", page);
    diagnosticsIncludeLayout->addWidget(includeProfileDataCheckBox);
    column->addLayout(diagnosticsIncludeLayout);

    // 259 is only the preferred height. The Expanding policy lets the spacer grow to fill a tall
    // page and shrink to nothing on a short one.
    column->addItem(spacer(20, 259, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// The page is a frame for one view, which fills it as the layout's only item. FileFolders is
// passed default-made, so the form itself names no folder.
void MainWindowForm::setupProfileEditorPage()
{
    settingsEditorTab = named<QWidget>("settingsEditorTab");
    verticalLayout_7 = named<QVBoxLayout>("verticalLayout_7", settingsEditorTab);
    settingsEditorWidget =
        named<SettingsEditorWidget>("settingsEditorWidget", settingsEditorTab, SettingsEditorWidget::FileFolders{});
    verticalLayout_7->addWidget(settingsEditorWidget);
}

// Stacks the control row, the log and the playback box. Both setStretch calls count items in the
// order they were added: item 2 of the row is the calibration label, after the feedforward caption
// and its box, and item 1 of the column is the log. An item inserted ahead of either means
// changing the index.
void MainWindowForm::setupDebugPage()
{
    QWidget* page = debugTab = named<QWidget>("debugTab");
    verticalLayout_5 = named<QVBoxLayout>("verticalLayout_5", page);

    debugControlsLayout = named<QHBoxLayout>("debugControlsLayout");
    steeringFeedforwardLabel = named<QLabel>("steeringFeedforwardLabel", page);
    debugControlsLayout->addWidget(steeringFeedforwardLabel);
    steeringFeedforwardDoubleSpinBox = named<RoundedDoubleSpinBox>("steeringFeedforwardDoubleSpinBox", page);
    // No value is given, so the box starts at Qt's 0, the lower end of the range, and thirty steps
    // of 0.05 reach 1.5. The step needs both decimals: with one, a value of 0.05 would be rounded
    // away.
    configure(steeringFeedforwardDoubleSpinBox, {.decimals = 2, .minimum = 0, .maximum = 1.5, .step = 0.05});
    debugControlsLayout->addWidget(steeringFeedforwardDoubleSpinBox);
    calibrationStateLabel = named<QLabel>("calibrationStateLabel", page);
    // Ignored takes the width of the text out of the layout's sums. A long state text is cut off
    // at the label's edge instead of widening the window, and the stretch factor set below gives
    // the label the room that is left.
    calibrationStateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Angle brackets in the state text show as typed instead of being read as markup.
    calibrationStateLabel->setTextFormat(Qt::PlainText);
    calibrationStateLabel->setWordWrap(false);
    calibrationStateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    debugControlsLayout->addWidget(calibrationStateLabel);
    inputCaptureButton = named<QPushButton>("inputCaptureButton", page);
    debugControlsLayout->addWidget(inputCaptureButton);
    forceCaptureButton = named<QPushButton>("forceCaptureButton", page);
    debugControlsLayout->addWidget(forceCaptureButton);
    copyDebugDiagnosticsButton = named<QPushButton>("copyDebugDiagnosticsButton", page);
    debugControlsLayout->addWidget(copyDebugDiagnosticsButton);
    debugControlsLayout->setStretch(2, 1);
    verticalLayout_5->addLayout(debugControlsLayout);

    // Both folder texts empty: the default "logs" folder, and Documents to browse from.
    logWidget = named<LogWidget>("logWidget", page, DialogFolders{});
    verticalLayout_5->addWidget(logWidget);

    developerPlaybackGroupBox = named<QGroupBox>("developerPlaybackGroupBox", page);
    // Explicitly hidden, so showing the window or the page does not bring it up; that takes
    // setVisible(true) on the box itself. While hidden it takes no room in the column.
    developerPlaybackGroupBox->setVisible(false);
    // Developer mode decides whether it shows; the settings store leaves it alone.
    developerPlaybackGroupBox->setProperty("settings.include", false);
    developerPlaybackLayout = named<QVBoxLayout>("developerPlaybackLayout", developerPlaybackGroupBox);
    recordingPlaybackPanel = named<RecordingPlaybackPanel>("recordingPlaybackPanel", developerPlaybackGroupBox);
    developerPlaybackLayout->addWidget(recordingPlaybackPanel);
    verticalLayout_5->addWidget(developerPlaybackGroupBox);
    verticalLayout_5->setStretch(1, 1); // the log takes the free height
}

void MainWindowForm::setupFfbDevicePage()
{
    QWidget* page = ffbDeviceTab = named<QWidget>("ffbDeviceTab");
    deviceHealthLayout = named<QVBoxLayout>("deviceHealthLayout", page);

    deviceStateBannerLayout = named<QHBoxLayout>("deviceStateBannerLayout");
    ffbDeviceStatusIconLabel = named<QLabel>("ffbDeviceStatusIconLabel", page);
    // Reserves the icon's square while the label is still empty, so the status text does not jump
    // sideways when a picture up to that size arrives.
    ffbDeviceStatusIconLabel->setMinimumSize(24, 24);
    deviceStateBannerLayout->addWidget(ffbDeviceStatusIconLabel);
    ffbDeviceStatusTextLabel = named<ElidedLabel>("ffbDeviceStatusTextLabel", page, kLiteralToolTips);
    ffbDeviceStatusTextLabel->setAlignment(Qt::AlignVCenter);
    deviceStateBannerLayout->addWidget(ffbDeviceStatusTextLabel);
    deviceStateBannerLayout->addItem(spacer(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ffbDeviceRetryButton = named<QPushButton>("ffbDeviceRetryButton", page);
    ffbDeviceRetryButton->setVisible(false);
    deviceStateBannerLayout->addWidget(ffbDeviceRetryButton);
    // Item 1 is the status text. It alone has a stretch factor, so the text rather than the spacer
    // behind it takes the spare width.
    deviceStateBannerLayout->setStretch(1, 1);
    deviceHealthLayout->addLayout(deviceStateBannerLayout);

    deviceHealthWidget = named<DeviceHealthWidget>("deviceHealthWidget", page);
    // Zero sets no minimum width; the 220 pixels keep the view from being squeezed flat in a low
    // window.
    deviceHealthWidget->setMinimumSize(0, 220);
    deviceHealthLayout->addWidget(deviceHealthWidget);
}

// Stacks a heading, the contact text, a grid of diagnostics states, free space and a row for the
// update button. The grid sits in a container widget of its own, so it can be hidden or moved as a
// whole.
void MainWindowForm::setupSupportPage()
{
    QWidget* page = supportTab = named<QWidget>("supportTab");
    supportLayout = named<QVBoxLayout>("supportLayout", page);

    supportHeaderLabel = named<QLabel>("supportHeaderLabel", page);
    QFont bold;
    bold.setBold(true);
    supportHeaderLabel->setFont(bold);
    supportHeaderLabel->setAlignment(Qt::AlignHCenter);
    supportLayout->addWidget(supportHeaderLabel);
    supportInfoLabel = named<QLabel>("supportInfoLabel", page);
    supportInfoLabel->setAlignment(Qt::AlignHCenter);
    supportInfoLabel->setWordWrap(true);
    supportInfoLabel->setOpenExternalLinks(true);
    supportLayout->addWidget(supportInfoLabel);
    supportLayout->addItem(spacer(20, 16, QSizePolicy::Minimum, QSizePolicy::Fixed));

    supportTelemetryContainer = named<QWidget>("supportTelemetryContainer", page);
    supportTelemetryLayout = named<QGridLayout>("supportTelemetryLayout", supportTelemetryContainer);
    QWidget* box = supportTelemetryContainer;
    // Builds one line of the grid, with the caption in column 0 and the value in column 1, and
    // stores both labels through the references. A call needs a row number not yet used, since two
    // widgets in one cell are drawn on top of each other. Row 2, for example, puts the session
    // caption at (2, 0) and its selectable value at (2, 1).
    const auto row = [&](QLabel*& caption, const char* captionName, QLabel*& value, const char* valueName,
                         bool selectable, int r) {
        caption = named<QLabel>(captionName, box);
        supportTelemetryLayout->addWidget(caption, r, 0);
        value = selectable ? selectableLabel(valueName, box) : named<QLabel>(valueName, box);
        supportTelemetryLayout->addWidget(value, r, 1);
    };
    row(supportTelemetryOptInLabel, "supportTelemetryOptInLabel", supportTelemetryOptInValueLabel,
        "supportTelemetryOptInValueLabel", false, 0);
    row(supportTelemetryFfbOptInLabel, "supportTelemetryFfbOptInLabel", supportTelemetryFfbOptInValueLabel,
        "supportTelemetryFfbOptInValueLabel", false, 1);
    row(supportTelemetrySessionLabel, "supportTelemetrySessionLabel", supportTelemetrySessionValueLabel,
        "supportTelemetrySessionValueLabel", true, 2);
    row(supportTelemetryLastHeartbeatLabel, "supportTelemetryLastHeartbeatLabel",
        supportTelemetryLastHeartbeatValueLabel, "supportTelemetryLastHeartbeatValueLabel", true, 3);
    row(supportTelemetryLastCrashLabel, "supportTelemetryLastCrashLabel", supportTelemetryLastCrashValueLabel,
        "supportTelemetryLastCrashValueLabel", true, 4);
    // The window fills in the help text with its link and opens that link itself.
    supportTelemetryDetailsLabel = named<QLabel>("supportTelemetryDetailsLabel", box);
    // The text is read as markup whatever it looks like, so plain data put into it must be escaped
    // first.
    supportTelemetryDetailsLabel->setTextFormat(Qt::RichText);
    supportTelemetryDetailsLabel->setWordWrap(true);
    // With this off, QLabel emits linkActivated on a click instead of opening the link, and
    // without a handler the click does nothing.
    supportTelemetryDetailsLabel->setOpenExternalLinks(false);
    supportTelemetryLayout->addWidget(supportTelemetryDetailsLabel, 5, 0, 1, 2);
    supportLayout->addWidget(supportTelemetryContainer);

    supportLayout->addItem(spacer(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    supportActionsLayout = named<QHBoxLayout>("supportActionsLayout");
    viewRequiredUpdateButton = named<QPushButton>("viewRequiredUpdateButton", page);
    // Hidden until other code shows it; the spacer added after it then keeps the button at the
    // left edge.
    viewRequiredUpdateButton->setVisible(false);
    supportActionsLayout->addWidget(viewRequiredUpdateButton);
    supportActionsLayout->addItem(spacer(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    supportLayout->addLayout(supportActionsLayout);
}

// Writes starting values as well as captions: readouts go to "0" or "n/a", the opt-in states to
// "Disabled", and the session, heartbeat and crash values to "N/A". Run again on a live window, it
// would overwrite what they show until the next update. There is no null check, so the six page
// builders must have run. Translations are found by context and source text, so a reworded string
// needs a new entry.
void MainWindowForm::retranslateOtherPages()
{
    // Vehicle
    steeringWheelValueLabel->setText(tr("n/a"));
    for (QLabel* colon : {label_23, label_24, label_25, label_35, label_28})
        colon->setText(tr(":"));
    for (QLabel* value : {speedValLabel, underOversteerForceValLabel, rearAvgSlipAngleValLabel, underOverSteerValLabel,
                          frontAvgSlipAngleValLabel})
        value->setText(tr("0"));
    speedLabel->setText(tr("Speed"));
    underOverSteerLabel->setText(tr("Under/Over Steer"));
    frontAvgSlipAngleLabel->setText(tr("Front Avg Slip Angle"));
    underOversteerForceLabel->setText(tr("Under/Over Force"));
    rearAvgSlipAngleLabel->setText(tr("Rear Avg Slip Angle"));

    // Settings
    lmuGameSettingsLabel->setText(tr("LMU Game Settings"));
    useAutomaticLMUFolderPushButton->setText(tr("Use automatic"));
    chooseLMUFolderPushButton->setText(tr("Choose folder..."));
    lmuFfbRateLabel->setText(tr("FFB rate:"));
    startLMUPushButton->setText(tr("Start LMU"));
    generalSettingsLabel->setText(tr("General Settings"));
    globalDisplayScaleLabel->setText(tr("Global Display Scale"));
    zeroedFFBLabel->setText(tr("Zero-out FFB When:"));
    ffbDataStaleCheckBox->setText(tr("FFB Data Stale"));
    telemetryDataStaleCheckBox->setText(tr("Telemetry Stale"));
    dataStaleLabel->setText(tr("Data Stale Interval"));
    // The suffix belongs to the display only: value() still returns the bare number, and the
    // leading space separates the two, as in "50 ms".
    dataStaleSpinBox->setSuffix(tr(" ms"));
    alwaysOnTopCheckBox->setText(tr("Always On Top"));
    startMinimizedCheckBox->setText(tr("Start Minimized"));
    autoProfileModeLabel->setText(tr("Profile from telemetry"));
    autoProfileManualRadioButton->setText(tr("Manual"));
    autoProfileSavedOnlyRadioButton->setText(tr("Use saved profiles"));
    autoProfileSavedAndNewRadioButton->setText(tr("Create profiles for new cars"));
    autoProfileSavedAndNewForCircuitsRadioButton->setText(tr("Create profiles for new cars and circuits"));
    widgetSettingsLabel->setText(tr("Widget Settings"));
    showFFBWidgetCheckBox->setText(tr("Show Input/Output FFB Widget"));
    showSlipAnglesWidgetCheckBox->setText(tr("Show Front/Rear Slip Angles Widget"));
    showThrottleBrakeCheckBox->setText(tr("Show Throttle/Brake Pedal Inputs"));
    gdprSettingsLabel->setText(tr("GDPR Settings"));
    uploadCrashReportsCheckBox->setText(tr("Upload crash reports"));
    // The wording comes from a shared constant, and the translation is looked up at run time by
    // that wording. Changing the constant therefore changes the lookup key too.
    uploadRoutineDiagnosticsCheckBox->setText(tr(support_contact::kRoutineDiagnosticsText));
    includeFFBDeviceTelemetryCheckBox->setText(
        tr("Include FFB device details (wheel model, product IDs and calibration state)"));
    includeProfileDataCheckBox->setText(tr("Include current profile data"));

    // Debug
    steeringFeedforwardLabel->setText(tr("Steering Feedforward (test)"));
    calibrationStateLabel->setText(tr("No wheel selected"));
    inputCaptureButton->setToolTip(tr("Measure native LMU locks, input drops, and reader CPU. Start while LMU is "
                                      "sending force, then stop and copy the report."));
    inputCaptureButton->setText(tr("Start input count"));
    forceCaptureButton->setToolTip(tr("Count wheel force updates and recovery events. Start while force data is "
                                      "coming in, then stop and copy the report."));
    forceCaptureButton->setText(tr("Start force count"));
    copyDebugDiagnosticsButton->setToolTip(tr("Copy wheel diagnostics and any capture results to paste into a message."));
    copyDebugDiagnosticsButton->setText(tr("Copy diagnostics"));
    developerPlaybackGroupBox->setTitle(tr("Recording playback"));

    // FFB Device
    ffbDeviceStatusTextLabel->setText(tr("Select a device to begin"));
    ffbDeviceRetryButton->setText(tr("Retry"));

    // Support
    supportHeaderLabel->setText(tr("We're here to help"));
    // Set as it comes, with no lookup here. The label has no text format of its own, so QLabel
    // detects the markup by itself.
    supportInfoLabel->setText(support_contact::supportInfoHtml());
    supportTelemetryOptInLabel->setText(tr("Diagnostics opt-in"));
    supportTelemetryOptInValueLabel->setText(tr("Disabled"));
    supportTelemetryFfbOptInLabel->setText(tr("FFB diagnostics"));
    supportTelemetryFfbOptInValueLabel->setText(tr("Disabled"));
    supportTelemetrySessionLabel->setText(tr("Diagnostics session"));
    supportTelemetrySessionValueLabel->setText(tr("N/A"));
    supportTelemetryLastHeartbeatLabel->setText(tr("Last heartbeat"));
    supportTelemetryLastHeartbeatValueLabel->setText(tr("N/A"));
    supportTelemetryLastCrashLabel->setText(tr("Last crash report"));
    supportTelemetryLastCrashValueLabel->setText(tr("N/A"));
    supportTelemetryDetailsLabel->setText(tr("Diagnostics payload summary."));
    viewRequiredUpdateButton->setText(tr("View update"));
}
