/*
 * Builds the main window's widgets in code and stores them in the form's member pointers, which
 * the methods share. setupUi drives it all: it creates the central widget and the row of pipeline
 * switches, runs the page builders from a table that also fixes the tab order, and adds the menu
 * and status bars. Buddies, focus order and texts come last, because those steps use the member
 * pointers and need the widgets to exist. The helpers in form_detail give spin boxes, check boxes
 * and scrolling pages a common setup.
 */
#include "ui/main_window_form.h"

#include "ui/main_window_form_builders.h"
#include "settings/store/settings_layout.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/focused_wheel.h"
#include "ui/widgets/labeled_line.h"
#include "ui/widgets/lmu_ffb_rate_combo_box.h"
#include "ui/widgets/picture_read_ahead.h"
#include "ui/widgets/searchable_combo_box.h"
#include "ui/calibration/rotated_image_label.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QRect>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <future>
#include <iterator>
#include <utility>

using namespace form_detail;

namespace form_detail {

// Applies only the fields the spec has; the others keep Qt's defaults. The order matters: Qt
// rounds limits and value to the decimals in force and clamps the value to the range in force.
// With the default range of 0 to 99.99, a value of 250 set before a maximum of 500 would end as
// 99.99, and 0.004 set before three decimals would be rounded to 0.
void configure(QDoubleSpinBox* box, const SpinSpec& spec)
{
    if (spec.decimals)
        box->setDecimals(*spec.decimals);
    if (spec.minimum)
        box->setMinimum(*spec.minimum);
    if (spec.maximum)
        box->setMaximum(*spec.maximum);
    // With the adaptive type Qt works the step out from the current value, so a fixed step in the
    // same spec does not decide how far an arrow click goes.
    if (spec.step)
        box->setSingleStep(*spec.step);
    if (spec.adaptiveStep)
        box->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    if (spec.value)
        box->setValue(*spec.value);
}

// The integer twin: decimals are ignored and each number is cut towards zero, so 2.9 becomes 2 and
// a step of 0.5 becomes 0. Specs for integer boxes should hold whole numbers. Limits again come
// before the value, as the default range ends at 99 and would clamp a larger one.
void configure(QSpinBox* box, const SpinSpec& spec)
{
    if (spec.minimum)
        box->setMinimum(static_cast<int>(*spec.minimum));
    if (spec.maximum)
        box->setMaximum(static_cast<int>(*spec.maximum));
    if (spec.step)
        box->setSingleStep(static_cast<int>(*spec.step));
    if (spec.adaptiveStep)
        box->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    if (spec.value)
        box->setValue(static_cast<int>(*spec.value));
}

// The starting state is given here so that it is in place before the box reaches its caller.
QCheckBox* checkBox(const char* name, QWidget* parent, bool checked)
{
    auto* box = named<QCheckBox>(name, parent);
    box->setChecked(checked);
    return box;
}

LabeledLine* separator(const char* name, QWidget* parent)
{
    auto* line = named<LabeledLine>(name, parent);
    line->setAlignment(Qt::AlignCenter);
    return line;
}

// Wraps a page so that it can scroll. The area has no parent yet: it takes over the page, and
// whoever adds it to a tab widget or layout takes over the area. From then on the area, not the
// page, is what the tab widget knows.
QScrollArea* scrollable(const char* name, QWidget* page)
{
    auto* area = named<QScrollArea>(name);
    area->setFrameShape(QFrame::NoFrame);
    // Lets the page grow with the window; without it the page would keep its own size inside the
    // area.
    area->setWidgetResizable(true);
    area->setWidget(page);
    takeWheelOnlyWithFocus(*area);
    // No Tab stop of its own: it shows no focus, and the keys reach the page's controls.
    area->setFocusPolicy(Qt::NoFocus);
    // The page paints as the other pages do, over the tab widget's own background (a scroll area
    // makes its page fill itself).
    area->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns the page's background filling on.
    page->setAutoFillBackground(false);
    // The settings keys of the page's controls stay those of a page held by the tab widget.
    area->setProperty(kSettingsHideInPathProperty, true);
    // The viewport sits between the area and the page as a parent of its own, so marking the area
    // alone would still leave one extra step in the page's path.
    area->viewport()->setProperty(kSettingsHideInPathProperty, true);
    return area;
}

} // namespace form_detail

// Call once on a window, before any other use of the members. The order inside is not free: pages
// need tabWidget, the wheel picture needs the Vehicle page's label, and the last steps need the
// widgets of every page.
void MainWindowForm::setupUi(QMainWindow* window)
{
    // The Vehicle page's wheel, decoded while the pages before it are built.
    std::future<QImage> wheelPicture = readPictureAhead(QStringLiteral(":/images/wheel.png"));
    // A name the caller has already given the window is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("VantorelMainWindow"));
    window->resize(1094, 1037);

    centralwidget = named<QWidget>("centralwidget", window);
    verticalLayout = named<QVBoxLayout>("verticalLayout", centralwidget);
    setupPipelineSwitches();
    // Added before the tab widget, which puts the switches above the tabs.
    verticalLayout->addWidget(enableDisablePipeline);

    tabWidget = named<QTabWidget>("tabWidget", centralwidget);
    // Each entry pairs a builder with the member it fills. The order here is the order of the
    // tabs, and the first one is the page shown at start. A new page needs an entry here and a
    // title in retranslateUi.
    const std::pair<void (MainWindowForm::*)(), QWidget* MainWindowForm::*> pages[] = {
        {&MainWindowForm::setupForceFeedbackPage, &MainWindowForm::ffbTab},
        {&MainWindowForm::setupUnderOversteerPage, &MainWindowForm::underOversteerTab},
        {&MainWindowForm::setupExtraEffectsPage, &MainWindowForm::extraEffectsTab},
        {&MainWindowForm::setupVehiclePage, &MainWindowForm::vehicleTab},
        {&MainWindowForm::setupSettingsPage, &MainWindowForm::settingsTab},
        {&MainWindowForm::setupProfileEditorPage, &MainWindowForm::settingsEditorTab},
        {&MainWindowForm::setupDebugPage, &MainWindowForm::debugTab},
        {&MainWindowForm::setupFfbDevicePage, &MainWindowForm::ffbDeviceTab},
        {&MainWindowForm::setupSupportPage, &MainWindowForm::supportTab},
    };
    for (const auto& [setupPage, page] : pages) {
        (this->*setupPage)();
        // Read through the member pointer only now, since the builder that has just run is what
        // sets it.
        QWidget* tab = this->*page;
        // Only the Settings page is wrapped for scrolling. The tab then holds settingsScrollArea,
        // so looking up settingsTab in the tab widget would find nothing.
        if (page == &MainWindowForm::settingsTab)
            tab = settingsScrollArea = scrollable("settingsScrollArea", settingsTab);
        // The titles stay empty until retranslateUi fills them in, so the visible texts are kept
        // in one place.
        tabWidget->addTab(tab, QString());
    }
    // get() waits if the picture is not ready, and can be called only once on this future. The
    // worker's result is a QImage because QPixmap belongs to the GUI thread, so the conversion
    // happens here. It stands after the loop because the label is made by a page builder.
    steeringWheelIconLabel->setSourcePixmap(QPixmap::fromImage(wheelPicture.get()));
    verticalLayout->addWidget(tabWidget);
    window->setCentralWidget(centralwidget);

    menubar = named<QMenuBar>("menubar", window);
    menubar->setGeometry(QRect(0, 0, 1094, 33));
    window->setMenuBar(menubar);

    statusbar = named<QStatusBar>("statusbar", window);
    statusbar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
    window->setStatusBar(statusbar);

    // These three go through the member pointers of all pages, so they cannot move above the loop.
    setBuddies();
    setFocusOrder();
    retranslateUi(window);
    tabWidget->setCurrentIndex(0);
    // The window has no slots named for this, so nothing connects; kept so a later one would.
    QMetaObject::connectSlotsByName(window);
}

// Lays the switches out in two rows at columns 1, 3, 5 and 7, with room for stretch between them.
// The order of creation does not matter for the Tab key, as setFocusOrder sets that explicitly.
void MainWindowForm::setupPipelineSwitches()
{
    enableDisablePipeline = named<QWidget>("enableDisablePipeline", centralwidget);
    gridLayout_4 = named<QGridLayout>("gridLayout_4", enableDisablePipeline);
    const auto makeSwitch = [this](const char* name, bool checked) {
        return checkBox(name, enableDisablePipeline, checked);
    };

    enableSlipUnderOversteerCheckBox = makeSwitch("enableSlipUnderOversteerCheckBox", true);
    gridLayout_4->addWidget(enableSlipUnderOversteerCheckBox, 0, 5);
    enableCrashOverrideCheckBox = makeSwitch("enableCrashOverrideCheckBox", true);
    gridLayout_4->addWidget(enableCrashOverrideCheckBox, 1, 5);
    enableFFBProcessCheckBox = makeSwitch("enableFFBProcessCheckBox", true);
    gridLayout_4->addWidget(enableFFBProcessCheckBox, 0, 7);

    // Two switches share the cell at row 1, column 3, so they get a layout of their own. It is
    // made without a parent, and addLayout hands it to the grid.
    slewAndExtraEffectsLayout = named<QHBoxLayout>("slewAndExtraEffectsLayout");
    enableSlewRateCheckBox = makeSwitch("enableSlewRateCheckBox", false);
    slewAndExtraEffectsLayout->addWidget(enableSlewRateCheckBox);
    enableExtraEffectsCheckBox = makeSwitch("enableExtraEffectsCheckBox", true);
    slewAndExtraEffectsLayout->addWidget(enableExtraEffectsCheckBox);
    gridLayout_4->addLayout(slewAndExtraEffectsLayout, 1, 3);

    enableOEFCheckBox = makeSwitch("enableOEFCheckBox", true);
    gridLayout_4->addWidget(enableOEFCheckBox, 0, 3);
    enableFFBForceCheckBox = makeSwitch("enableFFBForceCheckBox", true);
    gridLayout_4->addWidget(enableFFBForceCheckBox, 1, 7);
    enableEqCheckBox = makeSwitch("enableEqCheckBox", true);
    gridLayout_4->addWidget(enableEqCheckBox, 0, 1);
    // No LUT is loaded yet, so its stage cannot be switched on.
    enableLUTCheckBox = makeSwitch("enableLUTCheckBox", false);
    enableLUTCheckBox->setEnabled(false);
    gridLayout_4->addWidget(enableLUTCheckBox, 1, 1);

    // Expanding spacers in these columns share out the spare width, which keeps the switch columns
    // evenly apart as the window widens. One row is enough, since a grid column has one width for
    // both rows.
    for (const int column : {9, 6, 0, 4, 2})
        gridLayout_4->addItem(spacer(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, column);
}

// A buddy receives the focus when the label's mnemonic key is pressed, and it ties the label to
// its control for screen readers. Each label here is dereferenced, so the pages must be built
// first; a label left out of the table still shows but leads nowhere.
void MainWindowForm::setBuddies()
{
    const std::pair<QLabel*, QWidget*> buddies[] = {
        // Force Feedback
        {eqWeightLabel, eqWeightSpinBox},
        {overallGainLabel, overallGainDoubleSpinBox},
        {fFBDeviceSelectionLabel, fFBDeviceSelectionComboBox},
        {noiseSmoothnessLabel, noiseSmoothnessDoubleSpinBox},
        {blendOrigFFBLabel, blendOrigFFBSpinBox},
        {currentProfileLabel, currentProfileComboBox},
        {eqBandsLabel, eqBandSpinBox},
        // Under/Over Steer and Crash Protection
        {oversteerGainLabel, oversteerGainDoubleSpinBox},
        {understeerGainLabel, understeerGainDoubleSpinBox},
        {understeerFeelLabel, understeerFeelComboBox},
        {underOverSpeedRefLabel, underOverSpeedRefDoubleSpinBox},
        {understeerConstLabel, understeerConstDoubleSpinBox},
        {crashDurationLabel, crashDurationSpinBox},
        {crashMaxGLabel, crashMaxGDoubleSpinBox},
        {oversteerFeelLabel, oversteerFeelComboBox},
        {underOverThresholdLabel, underOverThresholdDoubleSpinBox},
        {oversteerConstLabel, oversteerConstDoubleSpinBox},
        {underOverPresetLabel, underOverClassSelectionComboBox},
        // Slew Rate and Extra Effects
        {absIntensityLabel, absIntensityDoubleSpinBox},
        {curbIntensityLabel, curbIntensityDoubleSpinBox},
        {flatCurbIntensityLabel, flatCurbIntensityDoubleSpinBox},
        {wheelLockIntensityLabel, wheelLockIntensityDoubleSpinBox},
        {riseSlewRateLabel, riseSlewRateDoubleSpinBox},
        {lateralSlipFrequencyLabel, lateralSlipFrequencySpinBox},
        {smoothingFactorSlewRateLabel, smoothingFactorSlewRateDoubleSpinBox},
        {gyroPrecessionSensitivityLabel, gyroPrecessionSensitivityDoubleSpinBox},
        {lateralSlipIntensityLabel, lateralSlipIntensityDoubleSpinBox},
        {gearJoltDurationLabel, gearJoltDurationSpinBox},
        {fallSlewRateBoxLabel, fallSlewRateDoubleSpinBox},
        {slewAttackSmoothnessLabel, slewAttackSmoothnessSpinBox},
        {jerkSlewRateLabel, jerkSlewRateDoubleSpinBox},
        {slewPresetLabel, slewPresetComboBox},
        {gyroPrecessionIntensityLabel, gyroPrecessionIntensityDoubleSpinBox},
        {softKneeSlewRateLabel, softKneeSlewRateDoubleSpinBox},
        {gearJoltIntensityLabel, gearJoltIntensityDoubleSpinBox},
        // Settings
        {lmuFfbRateLabel, lmuFfbRateComboBox},
        {globalDisplayScaleLabel, globalDisplayScaleDoubleSpinBox},
        {dataStaleLabel, dataStaleSpinBox},
        // Debug
        {steeringFeedforwardLabel, steeringFeedforwardDoubleSpinBox},
    };
    for (const auto& [label, buddy] : buddies)
        label->setBuddy(buddy);
}

// Sets the Tab order as one chain over the switches, the tab bar and then the pages' controls. The
// first nine entries follow the switches row by row, left to right. A new control belongs at its
// visible place in this list, or its position falls back on the order of creation.
void MainWindowForm::setFocusOrder()
{
    // Disabled or hidden widgets can stand in the chain: Tab passes over enableLUTCheckBox while
    // it is disabled and stops there once it is enabled.
    QWidget* const chain[] = {
        enableEqCheckBox, enableOEFCheckBox, enableSlipUnderOversteerCheckBox, enableFFBProcessCheckBox,
        enableLUTCheckBox, enableSlewRateCheckBox, enableExtraEffectsCheckBox, enableCrashOverrideCheckBox,
        enableFFBForceCheckBox, tabWidget,
        // Force Feedback
        fFBDeviceSelectionComboBox, refreshFfbDevicesPushButton, testFfbDevicePushButton, calibratePushButton,
        currentProfileComboBox, useProfileForCarButton, overallGainDoubleSpinBox, overallGainHorizontalSlider,
        blendOrigFFBSpinBox, blendOrigFFBHorizontalSlider, noiseSmoothnessDoubleSpinBox,
        noiseSmoothnessHorizontalSlider, eqProfileSelectionComboBox, eqPresetActionsToolButton, showEqdBCheckBox,
        showEqWidgetCheckBox, advancedEqControlsPushButton, eqWeightSpinBox, eqWeightHorizontalSlider,
        cutMaxFreqCheckBox, logLinFreqCheckBox, eqBandSpinBox, eqBandHorizontalSlider, eqGraphicsView,
        // Under/Over Steer and Crash Protection
        underOverLinkCheckBox, underOverClassSelectionComboBox, underOverPresetActionsToolButton,
        underOverAdvancedPushButton, underOverThresholdDoubleSpinBox, underOverThresholdHorizontalSlider,
        underOverSpeedRefDoubleSpinBox, underOverSpeedRefHorizontalSlider, understeerDecreaseCheckBox,
        understeerFeelComboBox, understeerEffectWeightDoubleSpinBox, oversteerCountersteerAssistCheckBox,
        oversteerFeelComboBox, oversteerEffectWeightDoubleSpinBox, understeerGainDoubleSpinBox,
        understeerGainHorizontalSlider, oversteerGainDoubleSpinBox, oversteerGainHorizontalSlider,
        understeerConstDoubleSpinBox, understeerConstHorizontalSlider, understeerTextureCheckBox,
        understeerSmoothOnsetCheckBox, oversteerConstDoubleSpinBox, oversteerConstHorizontalSlider,
        oversteerTextureCheckBox, oversteerSmoothOnsetCheckBox, crashMaxGDoubleSpinBox, crashMaxGHorizontalSlider,
        crashDurationSpinBox, crashDurationHorizontalSlider,
        // Slew Rate and Extra Effects
        advancedSlewParametersPushButton, slewPresetComboBox, slewPresetActionsToolButton,
        slewAttackSmoothnessSpinBox, slewAttackSmoothnessHorizontalSlider, riseSlewRateDoubleSpinBox,
        riseSlewRateHorizontalSlider, softKneeSlewRateDoubleSpinBox, softKneeSlewRateHorizontalSlider,
        fallSlewRateDoubleSpinBox, fallSlewRateHorizontalSlider, smoothingFactorSlewRateDoubleSpinBox,
        smoothingFactorSlewRateHorizontalSlider, jerkSlewRateDoubleSpinBox, jerkSlewRateHorizontalSlider,
        enableAbsEffectCheckBox, absIntensityDoubleSpinBox, absIntensityHorizontalSlider, enableLockupEffectCheckBox,
        wheelLockIntensityDoubleSpinBox, wheelLockIntensityHorizontalSlider, enableCurbEffectCheckBox,
        curbIntensityDoubleSpinBox, curbIntensityHorizontalSlider, enableFlatCurbEffectCheckBox,
        flatCurbIntensityDoubleSpinBox, flatCurbIntensityHorizontalSlider, gearJoltIntensityDoubleSpinBox,
        gearJoltIntensityHorizontalSlider, gearJoltDurationSpinBox, gearJoltDurationHorizontalSlider,
        lateralSlipIntensityDoubleSpinBox, lateralSlipIntensityHorizontalSlider, lateralSlipFrequencySpinBox,
        lateralSlipFrequencyHorizontalSlider, gyroPrecessionIntensityDoubleSpinBox,
        gyroPrecessionIntensityHorizontalSlider, gyroPrecessionSensitivityDoubleSpinBox,
        gyroPrecessionSensitivityHorizontalSlider,
        // Settings
        useAutomaticLMUFolderPushButton, chooseLMUFolderPushButton, lmuFfbRateComboBox, startLMUPushButton,
        globalDisplayScaleDoubleSpinBox, globalDisplayScaleHorizontalSlider, ffbDataStaleCheckBox,
        telemetryDataStaleCheckBox, dataStaleSpinBox, alwaysOnTopCheckBox, startMinimizedCheckBox,
        autoProfileManualRadioButton, autoProfileSavedOnlyRadioButton, autoProfileSavedAndNewRadioButton,
        autoProfileSavedAndNewForCircuitsRadioButton, showFFBWidgetCheckBox, showSlipAnglesWidgetCheckBox,
        showThrottleBrakeCheckBox, uploadCrashReportsCheckBox, uploadRoutineDiagnosticsCheckBox,
        includeFFBDeviceTelemetryCheckBox, includeProfileDataCheckBox,
        // FFB Device and Support
        ffbDeviceRetryButton, viewRequiredUpdateButton,
    };
    // Each call puts one widget right after its predecessor, so the pairs must go from front to
    // back: for A, B, C first A-B, then B-C. The widgets must already be in the same window, which
    // is why this runs after the tabs are added.
    for (size_t i = 1; i < std::size(chain); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Sets texts on widgets that already exist, so it must come after the page builders. It also gives
// the tabs the titles that setupUi left empty.
void MainWindowForm::retranslateUi(QMainWindow* /*window*/)
{
    enableSlipUnderOversteerCheckBox->setText(tr("Enable Under/Over Steer"));
    enableCrashOverrideCheckBox->setText(tr("Enable Crash Override"));
    enableFFBProcessCheckBox->setText(tr("Enable FFB Processing"));
    enableSlewRateCheckBox->setText(tr("Enable Slew Rate"));
    enableExtraEffectsCheckBox->setText(tr("Enable Extra Effects"));
    enableOEFCheckBox->setText(tr("Enable Adaptive Smoothness"));
    enableFFBForceCheckBox->setText(tr("Enable FFB Force"));
    enableEqCheckBox->setText(tr("Enable FFB Equalizer"));
    enableLUTCheckBox->setText(tr("Enable LUT Output Calibration"));

    // A doubled ampersand shows as a single one; alone it would be taken as the mark of a shortcut
    // key. The Settings entry names the scroll area, because that is the widget the tab holds.
    const std::pair<QWidget*, const char*> tabTitles[] = {
        {ffbTab, "Force Feedback"},
        {underOversteerTab, "Under/Over Steer && Crash Protection"},
        {extraEffectsTab, "Slew Rate && Extra Effects"},
        {vehicleTab, "Vehicle"},
        {settingsScrollArea, "Settings"},
        {settingsEditorTab, "Profile Editor"},
        {debugTab, "Debug"},
        {ffbDeviceTab, "FFB Device"},
        {supportTab, "Support"},
    };
    // Tabs are found by their widget and not by a number, so reordering the pages in setupUi
    // cannot put a title on the wrong tab.
    for (const auto& [page, title] : tabTitles)
        tabWidget->setTabText(tabWidget->indexOf(page), tr(title));

    retranslateTuningPages();
    retranslateOtherPages();
}
