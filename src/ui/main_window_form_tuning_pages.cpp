// The three tuning pages of the main window's form: Force Feedback, Under/Over Steer and Crash
// Protection, Slew Rate and Extra Effects. Objects are created in a fixed order: where two share
// a grid cell, the later one lies on top.

#include "ui/main_window_form.h"

#include "ui/widgets/menu_tool_button.h"
#include "ui/widgets/simple_plot_widget.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/main_window_form_builders.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/labeled_line.h"
#include "ui/widgets/rounded_double_spin_box.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

using namespace form_detail;

namespace {

// Gives the slider its name and parent but no range, and the three page functions connect no
// slider to a spin box. Which two controls belong together shows only in their place on the same
// grid row and in the shared start of their names, as with overallGainHorizontalSlider and
// overallGainDoubleSpinBox.
QSlider* slider(const char* name, QWidget* parent)
{
    return named<QSlider>(name, Qt::Horizontal, parent);
}

// The labels that sit directly left of a control on the same row use this to be right-aligned, so
// the caption ends next to its field instead of at the far edge of the cell.
QLabel* alignedLabel(const char* name, QWidget* parent, Qt::Alignment alignment)
{
    auto* label = named<QLabel>(name, parent);
    label->setAlignment(alignment);
    return label;
}

// The object built is a RoundedDoubleSpinBox, though callers see only a QDoubleSpinBox. The
// limits, step and start value come from the spec through configure, so a field the spec leaves
// out takes the default of SpinSpec.
QDoubleSpinBox* doubleSpinBox(const char* name, QWidget* parent, const SpinSpec& spec)
{
    auto* box = named<RoundedDoubleSpinBox>(name, parent);
    configure(box, spec);
    return box;
}

// Integer counterpart of doubleSpinBox, for whole-number settings such as milliseconds and band
// counts. It builds a plain QSpinBox and reads the same SpinSpec.
QSpinBox* spinBox(const char* name, QWidget* parent, const SpinSpec& spec)
{
    auto* box = named<QSpinBox>(name, parent);
    configure(box, spec);
    return box;
}

// The preset selectors keep their choice when a profile is activated again.
template <typename Combo>
Combo* presetComboBox(const char* name, QWidget* parent, int minimumContentsLength)
{
    // Combo must be a QComboBox type, since the two sizing calls below belong to that class. The
    // pages use it with SearchableComboBox and ElidedComboBox.
    auto* box = named<Combo>(name, parent);
    // With this policy the width hint follows the minimum contents length, not the longest entry.
    // Without it, one long preset name could widen its grid columns and push the neighbouring
    // controls aside.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(minimumContentsLength);
    return box;
}

QToolButton* presetActionsButton(const char* name, QWidget* parent)
{
    // Its menu's arrow gets room of its own, clear of the text.
    auto* button = named<MenuToolButton>(name, parent);
    // StrongFocus accepts focus by Tab and by click. A plain QToolButton takes it by Tab only, so
    // a click would leave the focus in the field being edited.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Makes the buttons that stay pressed, used for the advanced toggles of the three pages. A new
// button starts released, so the pages start with their advanced state off.
QPushButton* checkableButton(const char* name, QWidget* parent)
{
    auto* button = named<QPushButton>(name, parent);
    button->setCheckable(true);
    return button;
}

// Takes widgets of mixed types as QWidget pointers and does not test them for null, so it may run
// only after the listed members have been created. Disabled widgets are greyed out and take
// neither mouse nor keyboard input.
void disable(std::initializer_list<QWidget*> widgets)
{
    for (QWidget* widget : widgets)
        widget->setEnabled(false);
}

} // namespace

// Builds the page on an 11-column grid: captions in column 0, a gap in column 1, controls in
// columns 2 to 10. A typical setting has its number box in column 2 and its slider over columns 3
// to 10. Rows 5 and 6 hold alternative sets of controls in the same cells, so their visibility has
// to be switched as a set. No texts are set here; retranslateTuningPages adds them and must run
// afterwards.
void MainWindowForm::setupForceFeedbackPage()
{
    // The page is created without a parent, so the window has to insert it into a parent widget,
    // which then owns it. The controls take the page as their parent at once, before their layout
    // is attached.
    QWidget* page = ffbTab = named<QWidget>("ffbTab");
    verticalLayout_3 = named<QVBoxLayout>("verticalLayout_3", page);
    // The grid has no parent yet. It is filled first and joined to verticalLayout_3 in the last
    // statement of this function; only then does it belong to the page and position the controls.
    ffbGridLayout = named<QGridLayout>("ffbGridLayout");
    QGridLayout* grid = ffbGridLayout;

    eqDisplayOptionsLayout = named<QHBoxLayout>("eqDisplayOptionsLayout");
    // The expanding spacer comes first, so it takes up the free width and pushes the two check
    // boxes to the right end of columns 6 to 8. Added after them, it would push them left.
    eqDisplayOptionsLayout->addItem(spacer(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    showEqdBCheckBox = named<QCheckBox>("showEqdBCheckBox", page);
    eqDisplayOptionsLayout->addWidget(showEqdBCheckBox);
    showEqWidgetCheckBox = checkBox("showEqWidgetCheckBox", page, true);
    eqDisplayOptionsLayout->addWidget(showEqWidgetCheckBox);
    grid->addLayout(eqDisplayOptionsLayout, 5, 6, 1, 3);

    advancedEqControlsPushButton = checkableButton("advancedEqControlsPushButton", page);
    advancedEqControlsPushButton->setChecked(false);
    // An Expanding width lets the button fill both of its columns, 9 and 10, while the Fixed
    // height keeps it as low as the other controls on the row.
    advancedEqControlsPushButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    grid->addWidget(advancedEqControlsPushButton, 5, 9, 1, 2);
    overallGainHorizontalSlider = slider("overallGainHorizontalSlider", page);
    grid->addWidget(overallGainHorizontalSlider, 2, 3, 1, 8);
    // The short header shows beside the preset controls, the wide one in their place.
    ffbEqualizerLabel = separator("ffbEqualizerLabel", page);
    grid->addWidget(ffbEqualizerLabel, 5, 0, 1, 2);
    // Spans nine columns, 0 to 8, which is exactly the room of what it replaces: the short header
    // (2), the preset selector (3), its actions button (1) and the display options (3). The
    // advanced button in columns 9 and 10 stays clear of it. If one of those spans changes, this
    // one has to follow.
    ffbEqualizerSimpleLabel = separator("ffbEqualizerSimpleLabel", page);
    grid->addWidget(ffbEqualizerSimpleLabel, 5, 0, 1, 9);
    // The range starts at 0.01, so a gain of exactly 0 cannot be entered here; the start value of
    // 1 lies well below the upper limit of 5.
    overallGainDoubleSpinBox = doubleSpinBox("overallGainDoubleSpinBox", page,
                                             {.decimals = 2, .minimum = 0.01, .maximum = 5, .step = 0.1,
                                              .adaptiveStep = true, .value = 1});
    grid->addWidget(overallGainDoubleSpinBox, 2, 2);
    // The graph takes the full width of 11 columns on the row below the two rows of EQ controls,
    // so it stays in place whichever set of those controls is shown.
    eqGraphicsView = named<EqGraphView>("eqGraphicsView", page);
    grid->addWidget(eqGraphicsView, 7, 0, 1, 11);
    calibratePushButton = named<QPushButton>("calibratePushButton", page);
    grid->addWidget(calibratePushButton, 0, 10);
    blendOrigFFBSpinBox = spinBox("blendOrigFFBSpinBox", page,
                                  {.minimum = 0, .maximum = 100, .step = 10, .adaptiveStep = true});
    grid->addWidget(blendOrigFFBSpinBox, 3, 2);
    refreshFfbDevicesPushButton = named<QPushButton>("refreshFfbDevicesPushButton", page);
    grid->addWidget(refreshFfbDevicesPushButton, 0, 8);
    testFfbDevicePushButton = named<QPushButton>("testFfbDevicePushButton", page);
    grid->addWidget(testFfbDevicePushButton, 0, 9);
    // Row 6 serves two sets of controls. This label, eqWeightSpinBox in column 2 and
    // eqWeightHorizontalSlider in columns 3 to 10 form one. The other is cutMaxFreqCheckBox in
    // column 0, logLinFreqCheckBox in 2 and 3, eqBandsLabel in 4 and 5, eqBandSpinBox in 6 and
    // eqBandHorizontalSlider in 7 to 10. Shown together, the two sets would cover each other.
    eqWeightLabel = named<QLabel>("eqWeightLabel", page);
    grid->addWidget(eqWeightLabel, 6, 0);
    noiseSmoothnessHorizontalSlider = slider("noiseSmoothnessHorizontalSlider", page);
    grid->addWidget(noiseSmoothnessHorizontalSlider, 4, 3, 1, 8);
    overallGainLabel = named<QLabel>("overallGainLabel", page);
    grid->addWidget(overallGainLabel, 2, 0);
    fFBDeviceSelectionLabel = named<QLabel>("fFBDeviceSelectionLabel", page);
    grid->addWidget(fFBDeviceSelectionLabel, 0, 0);
    // Column 1 is a 12-pixel gap between the captions and the controls.
    grid->addItem(spacer(12, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 1);
    // Ten characters is the minimum width here, against twelve for currentProfileComboBox, which
    // has six columns to fill while this one shares its row with the header, the actions button
    // and the display options.
    eqProfileSelectionComboBox = presetComboBox<SearchableComboBox>("eqProfileSelectionComboBox", page, 10);
    grid->addWidget(eqProfileSelectionComboBox, 5, 2, 1, 3);
    eqPresetActionsToolButton = presetActionsButton("eqPresetActionsToolButton", page);
    grid->addWidget(eqPresetActionsToolButton, 5, 5);
    noiseSmoothnessLabel = named<QLabel>("noiseSmoothnessLabel", page);
    grid->addWidget(noiseSmoothnessLabel, 4, 0);
    // Shares cell (6, 0) with eqWeightLabel and belongs to the band controls of that row. It is
    // created later than the label, so it would hide it if both were visible.
    cutMaxFreqCheckBox = checkBox("cutMaxFreqCheckBox", page, false);
    grid->addWidget(cutMaxFreqCheckBox, 6, 0);
    noiseSmoothnessDoubleSpinBox = doubleSpinBox("noiseSmoothnessDoubleSpinBox", page,
                                                 {.decimals = 0, .minimum = 0, .maximum = 100, .step = 1, .value = 50});
    grid->addWidget(noiseSmoothnessDoubleSpinBox, 4, 2);
    currentProfileComboBox = presetComboBox<SearchableComboBox>("currentProfileComboBox", page, 12);
    grid->addWidget(currentProfileComboBox, 1, 2, 1, 6);
    // Unlike the preset selectors, this box does not go through presetComboBox, so no minimum
    // contents length is set for it; its width comes mainly from the six columns it spans.
    fFBDeviceSelectionComboBox = named<SearchableComboBox>("fFBDeviceSelectionComboBox", page);
    grid->addWidget(fFBDeviceSelectionComboBox, 0, 2, 1, 6);
    // Columns 8 to 10 are the ones that the refresh, test and calibrate buttons take on the row
    // above, so this single button lines up with the three of them.
    useProfileForCarButton = named<QPushButton>("useProfileForCarButton", page);
    grid->addWidget(useProfileForCarButton, 1, 8, 1, 3);
    blendOrigFFBLabel = alignedLabel("blendOrigFFBLabel", page, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(blendOrigFFBLabel, 3, 0);
    currentProfileLabel = named<QLabel>("currentProfileLabel", page);
    grid->addWidget(currentProfileLabel, 1, 0);
    eqWeightSpinBox = spinBox("eqWeightSpinBox", page, {.minimum = 0, .maximum = 100, .value = 50});
    grid->addWidget(eqWeightSpinBox, 6, 2);
    blendOrigFFBHorizontalSlider = slider("blendOrigFFBHorizontalSlider", page);
    grid->addWidget(blendOrigFFBHorizontalSlider, 3, 3, 1, 8);
    eqWeightHorizontalSlider = slider("eqWeightHorizontalSlider", page);
    grid->addWidget(eqWeightHorizontalSlider, 6, 3, 1, 8);
    // The window's constructor gives the band count its range.
    eqBandSpinBox = spinBox("eqBandSpinBox", page, {.value = 3});
    grid->addWidget(eqBandSpinBox, 6, 6);
    // Starts in column 7, not in column 3 like the other sliders of this page, because the band
    // set needs columns 2 to 6 for its check box, label and number box.
    eqBandHorizontalSlider = slider("eqBandHorizontalSlider", page);
    grid->addWidget(eqBandHorizontalSlider, 6, 7, 1, 4);
    eqBandsLabel = alignedLabel("eqBandsLabel", page, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(eqBandsLabel, 6, 4, 1, 2);
    logLinFreqCheckBox = checkBox("logLinFreqCheckBox", page, true);
    grid->addWidget(logLinFreqCheckBox, 6, 2, 1, 2);

    // The nine control columns share the spare width equally. Columns 0 and 1 keep a stretch of 0,
    // so the captions and the gap stay at their natural width when the window grows.
    for (int column = 2; column <= 10; ++column)
        grid->setColumnStretch(column, 1);
    // Hands the filled grid to the page's outer layout, which becomes its owner. Without this call
    // the controls would be children of the page but would not be arranged.
    verticalLayout_3->addLayout(grid);
}

// Builds a page of ten columns in two mirrored halves: understeer in columns 0 to 4, oversteer in
// columns 5 to 9. On rows 2 to 5 an oversteer control sits five columns right of its understeer
// twin, so the gain sliders start in columns 2 and 7. Row 1 holds two settings common to both
// halves, and rows 6 to 8 use the full width for the crash settings. A change on one side normally
// needs the same change on the other.
void MainWindowForm::setupUnderOversteerPage()
{
    QWidget* page = underOversteerTab = named<QWidget>("underOversteerTab");
    underOverTabLayout = named<QVBoxLayout>("underOverTabLayout", page);
    underOverCrashGridLayout = named<QGridLayout>("underOverCrashGridLayout");
    QGridLayout* grid = underOverCrashGridLayout;

    oversteerFeelPulseLayout = named<QHBoxLayout>("oversteerFeelPulseLayout");
    // The box starts without entries, so its current index is -1 until it is filled. Code that
    // reads the choice has to run after that.
    oversteerFeelComboBox = named<QComboBox>("oversteerFeelComboBox", page);
    oversteerFeelPulseLayout->addWidget(oversteerFeelComboBox);
    // Range, step and start value match understeerEffectWeightDoubleSpinBox. Equal limits on both
    // sides mean that a weight copied from one half to the other is never clamped.
    oversteerEffectWeightDoubleSpinBox = doubleSpinBox("oversteerEffectWeightDoubleSpinBox", page,
                                                       {.minimum = 0.01, .maximum = 1, .step = 0.1, .value = 0.3});
    oversteerFeelPulseLayout->addWidget(oversteerEffectWeightDoubleSpinBox);
    // Index 0 is the combo box, since it was added first. It takes the spare width of the cell
    // while the weight box keeps its natural size. An item inserted before it would receive the
    // stretch instead.
    oversteerFeelPulseLayout->setStretch(0, 1);
    grid->addLayout(oversteerFeelPulseLayout, 2, 7, 1, 3);

    // The value is shown in g through the suffix set in retranslateTuningPages. Even the lowest
    // setting is 0.5, so the threshold cannot be entered as 0.
    crashMaxGDoubleSpinBox = doubleSpinBox("crashMaxGDoubleSpinBox", page, {.minimum = 0.5, .maximum = 10, .value = 6});
    grid->addWidget(crashMaxGDoubleSpinBox, 7, 1);
    oversteerGainLabel = named<QLabel>("oversteerGainLabel", page);
    grid->addWidget(oversteerGainLabel, 3, 5);
    // The slip angle is in degrees, from 0.5 to 15. One decimal is enough to show the step of 0.5
    // exactly; with none, 0.5 would be rounded to a whole number.
    underOverThresholdDoubleSpinBox = doubleSpinBox("underOverThresholdDoubleSpinBox", page,
                                                    {.decimals = 1, .minimum = 0.5, .maximum = 15, .step = 0.5,
                                                     .adaptiveStep = true, .value = 5});
    grid->addWidget(underOverThresholdDoubleSpinBox, 1, 1);
    understeerGainLabel = named<QLabel>("understeerGainLabel", page);
    grid->addWidget(understeerGainLabel, 3, 0);
    understeerConstDoubleSpinBox = doubleSpinBox("understeerConstDoubleSpinBox", page,
                                                 {.minimum = 0, .maximum = 10, .step = 0.1, .adaptiveStep = true,
                                                  .value = 1.5});
    grid->addWidget(understeerConstDoubleSpinBox, 4, 1);
    underOverSpeedRefHorizontalSlider = slider("underOverSpeedRefHorizontalSlider", page);
    grid->addWidget(underOverSpeedRefHorizontalSlider, 1, 7, 1, 3);
    understeerFeelLabel = alignedLabel("understeerFeelLabel", page, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(understeerFeelLabel, 2, 1);
    // The spec equals that of oversteerGainDoubleSpinBox: 0.02 to 10, starting at 0.25. Keep the
    // two alike, or a strength valid on one side could be cut off on the other.
    understeerGainDoubleSpinBox = doubleSpinBox("understeerGainDoubleSpinBox", page,
                                                {.minimum = 0.02, .maximum = 10, .adaptiveStep = true, .value = 0.25});
    grid->addWidget(understeerGainDoubleSpinBox, 3, 1);
    underOverThresholdHorizontalSlider = slider("underOverThresholdHorizontalSlider", page);
    grid->addWidget(underOverThresholdHorizontalSlider, 1, 2, 1, 3);
    // The understeer plot fills the five columns of its half and oversteerDisplayWidget the other
    // five, so the two plots lie side by side under the settings they go with.
    understeerDisplayWidget = named<SimplePlotWidget>("understeerDisplayWidget", page);
    grid->addWidget(understeerDisplayWidget, 5, 0, 1, 5);
    crashSeparatorLabel = separator("crashSeparatorLabel", page);
    grid->addWidget(crashSeparatorLabel, 6, 0, 1, 10);
    underOverSpeedRefLabel = named<QLabel>("underOverSpeedRefLabel", page);
    grid->addWidget(underOverSpeedRefLabel, 1, 5);
    // Milliseconds, from half a second to ten seconds. The start value lies on the step grid: 500
    // plus ten steps of 250 gives 3000. A start value off that grid would make the arrows stop at
    // uneven numbers.
    crashDurationSpinBox = spinBox("crashDurationSpinBox", page,
                                   {.minimum = 500, .maximum = 10000, .step = 250, .value = 3000});
    grid->addWidget(crashDurationSpinBox, 8, 1);
    // The speed is in km/h and has no decimals, so it takes whole numbers only. It sits in the
    // oversteer half just to use the free columns beside the threshold.
    underOverSpeedRefDoubleSpinBox = doubleSpinBox("underOverSpeedRefDoubleSpinBox", page,
                                                   {.decimals = 0, .minimum = 20, .maximum = 300, .step = 10,
                                                    .value = 80});
    grid->addWidget(underOverSpeedRefDoubleSpinBox, 1, 6);
    oversteerGainHorizontalSlider = slider("oversteerGainHorizontalSlider", page);
    grid->addWidget(oversteerGainHorizontalSlider, 3, 7, 1, 3);
    understeerConstLabel = named<QLabel>("understeerConstLabel", page);
    grid->addWidget(understeerConstLabel, 4, 0);
    oversteerDisplayWidget = named<SimplePlotWidget>("oversteerDisplayWidget", page);
    grid->addWidget(oversteerDisplayWidget, 5, 5, 1, 5);
    crashDurationLabel = named<QLabel>("crashDurationLabel", page);
    grid->addWidget(crashDurationLabel, 8, 0);
    oversteerCountersteerAssistCheckBox = checkBox("oversteerCountersteerAssistCheckBox", page, true);
    grid->addWidget(oversteerCountersteerAssistCheckBox, 2, 5);
    understeerDecreaseCheckBox = checkBox("understeerDecreaseCheckBox", page, true);
    grid->addWidget(understeerDecreaseCheckBox, 2, 0);
    oversteerGainDoubleSpinBox = doubleSpinBox("oversteerGainDoubleSpinBox", page,
                                               {.minimum = 0.02, .maximum = 10, .adaptiveStep = true, .value = 0.25});
    grid->addWidget(oversteerGainDoubleSpinBox, 3, 6);
    crashMaxGLabel = named<QLabel>("crashMaxGLabel", page);
    grid->addWidget(crashMaxGLabel, 7, 0);
    crashDurationHorizontalSlider = slider("crashDurationHorizontalSlider", page);
    grid->addWidget(crashDurationHorizontalSlider, 8, 2, 1, 8);
    oversteerFeelLabel = alignedLabel("oversteerFeelLabel", page, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(oversteerFeelLabel, 2, 6);
    crashMaxGHorizontalSlider = slider("crashMaxGHorizontalSlider", page);
    grid->addWidget(crashMaxGHorizontalSlider, 7, 2, 1, 8);
    // Same spec as understeerConstDoubleSpinBox, 0 to 10 with a start value of 1.5. Unlike the
    // strengths, this shape value may be 0.
    oversteerConstDoubleSpinBox = doubleSpinBox("oversteerConstDoubleSpinBox", page,
                                                {.minimum = 0, .maximum = 10, .step = 0.1, .adaptiveStep = true,
                                                 .value = 1.5});
    grid->addWidget(oversteerConstDoubleSpinBox, 4, 6);
    understeerGainHorizontalSlider = slider("understeerGainHorizontalSlider", page);
    grid->addWidget(understeerGainHorizontalSlider, 3, 2, 1, 3);
    underOverThresholdLabel = named<QLabel>("underOverThresholdLabel", page);
    grid->addWidget(underOverThresholdLabel, 1, 0);

    understeerFeelPulseLayout = named<QHBoxLayout>("understeerFeelPulseLayout");
    understeerFeelComboBox = named<QComboBox>("understeerFeelComboBox", page);
    understeerFeelPulseLayout->addWidget(understeerFeelComboBox);
    understeerEffectWeightDoubleSpinBox = doubleSpinBox("understeerEffectWeightDoubleSpinBox", page,
                                                        {.minimum = 0.01, .maximum = 1, .step = 0.1, .value = 0.3});
    understeerFeelPulseLayout->addWidget(understeerEffectWeightDoubleSpinBox);
    // As in the oversteer half, the stretch goes to the combo box at index 0, so the two feel rows
    // divide their width in the same way.
    understeerFeelPulseLayout->setStretch(0, 1);
    grid->addLayout(understeerFeelPulseLayout, 2, 2, 1, 3);

    oversteerConstLabel = named<QLabel>("oversteerConstLabel", page);
    grid->addWidget(oversteerConstLabel, 4, 5);
    underOverStartLabel = separator("underOverStartLabel", page);
    grid->addWidget(underOverStartLabel, 0, 0);

    // The preset bar is centred across the whole first row, over the section header.
    underOverPresetLayout = named<QGridLayout>("underOverPresetLayout");
    // The preset bar is a small grid of three columns: caption, selector and actions button. The
    // fixed spacing of 6 pixels is the same on either side of the selector, which its centring
    // depends on.
    underOverPresetLayout->setSpacing(6);
    underOverPresetLabel = alignedLabel("underOverPresetLabel", page, Qt::AlignRight | Qt::AlignVCenter);
    underOverPresetLayout->addWidget(underOverPresetLabel, 0, 0);
    underOverClassSelectionComboBox = presetComboBox<ElidedComboBox>("underOverClassSelectionComboBox", page, 10);
    // Marks the selector through a property looked up by name at run time, as is also done for
    // slewPresetComboBox. The compiler does not check the string, so a changed spelling has to be
    // changed wherever it is read as well.
    underOverClassSelectionComboBox->setProperty("saveOnReactivation", true);
    underOverPresetLayout->addWidget(underOverClassSelectionComboBox, 0, 1);
    underOverPresetActionsToolButton = presetActionsButton("underOverPresetActionsToolButton", page);
    underOverPresetLayout->addWidget(underOverPresetActionsToolButton, 0, 2, Qt::AlignLeft);
    // Equal minimum widths for the outer columns keep the selector in the middle of the bar: 72
    // pixels plus the spacing of 6 make 78 on each side. This holds while neither the caption nor
    // the button needs more than 72; a longer translation of one of them would shift the selector.
    underOverPresetLayout->setColumnMinimumWidth(0, 72);
    underOverPresetLayout->setColumnMinimumWidth(2, 72);
    // The alignment keeps the bar at its natural width. Without it the bar would stretch over all
    // ten columns and run under the header, the link box and the advanced button, which lie on the
    // same row.
    grid->addLayout(underOverPresetLayout, 0, 0, 1, 10, Qt::AlignHCenter);

    // Lies over the last three columns of the preset bar's cell. As it is created later, it gets
    // the clicks wherever the two meet in a narrow window.
    underOverAdvancedPushButton = checkableButton("underOverAdvancedPushButton", page);
    grid->addWidget(underOverAdvancedPushButton, 0, 7, 1, 3);
    // Aligned left so that the box takes only the width of its text. Stretched over columns 1 to 4
    // it would lie on top of part of the preset bar and catch mouse clicks meant for the selector.
    underOverLinkCheckBox = checkBox("underOverLinkCheckBox", page, true);
    grid->addWidget(underOverLinkCheckBox, 0, 1, 1, 4, Qt::AlignLeft);
    // Takes column 2 alone, where the strength slider above spans columns 2 to 4, because the
    // texture and onset check boxes need columns 3 and 4. The oversteer half does the same with
    // columns 7, 8 and 9.
    understeerConstHorizontalSlider = slider("understeerConstHorizontalSlider", page);
    grid->addWidget(understeerConstHorizontalSlider, 4, 2);
    oversteerConstHorizontalSlider = slider("oversteerConstHorizontalSlider", page);
    grid->addWidget(oversteerConstHorizontalSlider, 4, 7);

    understeerCueShapeLayout = named<QHBoxLayout>("understeerCueShapeLayout");
    understeerTextureCheckBox = named<QCheckBox>("understeerTextureCheckBox", page);
    understeerCueShapeLayout->addWidget(understeerTextureCheckBox);
    understeerSmoothOnsetCheckBox = checkBox("understeerSmoothOnsetCheckBox", page, true);
    understeerCueShapeLayout->addWidget(understeerSmoothOnsetCheckBox);
    grid->addLayout(understeerCueShapeLayout, 4, 3, 1, 2);

    oversteerCueShapeLayout = named<QHBoxLayout>("oversteerCueShapeLayout");
    oversteerTextureCheckBox = named<QCheckBox>("oversteerTextureCheckBox", page);
    oversteerCueShapeLayout->addWidget(oversteerTextureCheckBox);
    oversteerSmoothOnsetCheckBox = checkBox("oversteerSmoothOnsetCheckBox", page, true);
    oversteerCueShapeLayout->addWidget(oversteerSmoothOnsetCheckBox);
    grid->addLayout(oversteerCueShapeLayout, 4, 8, 1, 2);

    // The stretched columns are mirrored, 2 and 3 on the left and 7 and 8 on the right, so both
    // halves grow at the same rate. A stretch changed on one side only would make the two plots
    // unequal in width.
    for (const int column : {2, 3, 7, 8})
        grid->setColumnStretch(column, 1);
    // No other row has a stretch, so the extra height of a taller window goes to the plots and the
    // rows of controls stay compact.
    grid->setRowStretch(5, 1); // the cue plots
    underOverTabLayout->addLayout(grid);
}

// Builds a grid of eight columns in two groups of four: enable box, caption, number box and
// slider, first in columns 0 to 3 and again in 4 to 7. Rows 0 to 7 hold the slew limiter, rows 9
// to 11 the working effects and rows 13 to 28 the planned ones. Skipped row numbers hold nothing
// and take no height. The last step disables the planned controls, so it has to stay after their
// creation.
void MainWindowForm::setupExtraEffectsPage()
{
    QWidget* page = extraEffectsTab = named<QWidget>("extraEffectsTab");
    // This grid is installed on the page directly, with no outer vertical layout as on the other
    // two pages. It is therefore active from the start and needs no addLayout at the end.
    extraEffectsGridLayout = named<QGridLayout>("extraEffectsGridLayout", page);
    QGridLayout* grid = extraEffectsGridLayout;
    // Two templates for the intensity boxes, whole numbers up to 100 or up to 200. They carry no
    // start value and are const, so an effect copies one and sets its own value in the copy.
    const SpinSpec percent{.decimals = 0, .minimum = 0, .maximum = 100, .step = 1};
    const SpinSpec boost{.decimals = 0, .minimum = 0, .maximum = 200, .step = 1};

    extraEffectsSeparatorLabel = separator("extraEffectsSeparatorLabel", page);
    grid->addWidget(extraEffectsSeparatorLabel, 9, 0, 1, 8);
    // The effect boxes are labelled by the intensity captions beside them.
    enableAbsEffectCheckBox = checkBox("enableAbsEffectCheckBox", page, true);
    grid->addWidget(enableAbsEffectCheckBox, 10, 0);
    absIntensityLabel = named<QLabel>("absIntensityLabel", page);
    grid->addWidget(absIntensityLabel, 10, 1);
    // The copy leaves percent unchanged. ABS ends up with 0 to 100 and a start value of 50, and is
    // the only one of the four working effects whose range stops at 100.
    SpinSpec abs = percent;
    abs.value = 50;
    absIntensityDoubleSpinBox = doubleSpinBox("absIntensityDoubleSpinBox", page, abs);
    grid->addWidget(absIntensityDoubleSpinBox, 10, 2);
    absIntensityHorizontalSlider = slider("absIntensityHorizontalSlider", page);
    grid->addWidget(absIntensityHorizontalSlider, 10, 3);
    enableCurbEffectCheckBox = checkBox("enableCurbEffectCheckBox", page, true);
    grid->addWidget(enableCurbEffectCheckBox, 11, 0);
    curbIntensityLabel = named<QLabel>("curbIntensityLabel", page);
    grid->addWidget(curbIntensityLabel, 11, 1);
    // The curb and flat curb boxes share this one spec, 0 to 200 starting at 75. Changing it
    // alters both effects; a separate value for one of them needs its own copy of boost.
    SpinSpec curb = boost;
    curb.value = 75;
    curbIntensityDoubleSpinBox = doubleSpinBox("curbIntensityDoubleSpinBox", page, curb);
    grid->addWidget(curbIntensityDoubleSpinBox, 11, 2);
    curbIntensityHorizontalSlider = slider("curbIntensityHorizontalSlider", page);
    grid->addWidget(curbIntensityHorizontalSlider, 11, 3);
    enableFlatCurbEffectCheckBox = checkBox("enableFlatCurbEffectCheckBox", page, true);
    grid->addWidget(enableFlatCurbEffectCheckBox, 11, 4);
    flatCurbIntensityLabel = named<QLabel>("flatCurbIntensityLabel", page);
    grid->addWidget(flatCurbIntensityLabel, 11, 5);
    flatCurbIntensityDoubleSpinBox = doubleSpinBox("flatCurbIntensityDoubleSpinBox", page, curb);
    grid->addWidget(flatCurbIntensityDoubleSpinBox, 11, 6);
    flatCurbIntensityHorizontalSlider = slider("flatCurbIntensityHorizontalSlider", page);
    grid->addWidget(flatCurbIntensityHorizontalSlider, 11, 7);
    // Belongs to row 10, to the right of the ABS controls, although it is created after the curb
    // rows. The position on the page comes from the grid cell, not from the creation order.
    enableLockupEffectCheckBox = checkBox("enableLockupEffectCheckBox", page, true);
    grid->addWidget(enableLockupEffectCheckBox, 10, 4);
    wheelLockIntensityLabel = named<QLabel>("wheelLockIntensityLabel", page);
    grid->addWidget(wheelLockIntensityLabel, 10, 5);
    // Lock-up uses the wider range as well but starts at 100, which is the middle of 0 to 200.
    SpinSpec lockup = boost;
    lockup.value = 100;
    wheelLockIntensityDoubleSpinBox = doubleSpinBox("wheelLockIntensityDoubleSpinBox", page, lockup);
    grid->addWidget(wheelLockIntensityDoubleSpinBox, 10, 6);
    wheelLockIntensityHorizontalSlider = slider("wheelLockIntensityHorizontalSlider", page);
    grid->addWidget(wheelLockIntensityHorizontalSlider, 10, 7);
    softKneeSlewRateHorizontalSlider = slider("softKneeSlewRateHorizontalSlider", page);
    grid->addWidget(softKneeSlewRateHorizontalSlider, 3, 7);
    // Built without a SpinSpec, like the other number boxes of the planned effects, so configure
    // never runs on it and it keeps the default range of its class.
    lateralSlipFrequencySpinBox = named<QSpinBox>("lateralSlipFrequencySpinBox", page);
    grid->addWidget(lateralSlipFrequencySpinBox, 26, 6);
    slewAttackSmoothnessSpinBox = spinBox("slewAttackSmoothnessSpinBox", page, {.minimum = 0, .maximum = 100});
    grid->addWidget(slewAttackSmoothnessSpinBox, 1, 2);
    riseSlewRateLabel = named<QLabel>("riseSlewRateLabel", page);
    grid->addWidget(riseSlewRateLabel, 3, 1);
    gearJoltIntensityDoubleSpinBox = named<RoundedDoubleSpinBox>("gearJoltIntensityDoubleSpinBox", page);
    grid->addWidget(gearJoltIntensityDoubleSpinBox, 18, 2);
    lateralSlipFrequencyLabel = named<QLabel>("lateralSlipFrequencyLabel", page);
    grid->addWidget(lateralSlipFrequencyLabel, 26, 5);
    smoothingFactorSlewRateLabel = named<QLabel>("smoothingFactorSlewRateLabel", page);
    grid->addWidget(smoothingFactorSlewRateLabel, 5, 5);
    gyroPrecessionIntensityHorizontalSlider = slider("gyroPrecessionIntensityHorizontalSlider", page);
    grid->addWidget(gyroPrecessionIntensityHorizontalSlider, 28, 3);
    // In the unit of its caption, 2.5 %/ms covers 100 % in 100 / 2.5 = 40 ms. The minimum of 0.1
    // stays above zero, which a logarithmic slider needs because zero has no logarithm.
    riseSlewRateDoubleSpinBox = doubleSpinBox("riseSlewRateDoubleSpinBox", page,
                                              {.minimum = 0.1, .maximum = 100, .step = 0.1, .value = 2.5});
    grid->addWidget(riseSlewRateDoubleSpinBox, 3, 2);
    riseSlewRateHorizontalSlider = slider("riseSlewRateHorizontalSlider", page);
    // Asks for a logarithmic scale because the range from 0.1 to 100 covers three powers of ten.
    // On a linear scale 2.5 would lie at about 2 % of the travel; on a plain logarithmic one it
    // lies at log10(25) / 3, about 47 %, which leaves room to adjust small rates.
    riseSlewRateHorizontalSlider->setProperty("logarithmicSlider", true);
    grid->addWidget(riseSlewRateHorizontalSlider, 3, 3);
    gyroPrecessionSensitivityLabel = named<QLabel>("gyroPrecessionSensitivityLabel", page);
    grid->addWidget(gyroPrecessionSensitivityLabel, 28, 5);
    gearJoltIntensityHorizontalSlider = slider("gearJoltIntensityHorizontalSlider", page);
    grid->addWidget(gearJoltIntensityHorizontalSlider, 18, 3);
    gyroPrecessionSensitivityHorizontalSlider = slider("gyroPrecessionSensitivityHorizontalSlider", page);
    grid->addWidget(gyroPrecessionSensitivityHorizontalSlider, 28, 7);
    smoothingFactorSlewRateHorizontalSlider = slider("smoothingFactorSlewRateHorizontalSlider", page);
    grid->addWidget(smoothingFactorSlewRateHorizontalSlider, 5, 7);
    lateralSlipIntensityLabel = named<QLabel>("lateralSlipIntensityLabel", page);
    grid->addWidget(lateralSlipIntensityLabel, 26, 1);
    gearJoltDurationLabel = named<QLabel>("gearJoltDurationLabel", page);
    grid->addWidget(gearJoltDurationLabel, 18, 5);
    fallSlewRateBoxLabel = named<QLabel>("fallSlewRateBoxLabel", page);
    grid->addWidget(fallSlewRateBoxLabel, 5, 1);
    slewAttackSmoothnessLabel = named<QLabel>("slewAttackSmoothnessLabel", page);
    grid->addWidget(slewAttackSmoothnessLabel, 1, 1);
    // Same range as the rise rate but with a slightly faster start value: 3 %/ms covers 100 % in
    // about 33 ms, against 40 ms for the rise.
    fallSlewRateDoubleSpinBox = doubleSpinBox("fallSlewRateDoubleSpinBox", page,
                                              {.minimum = 0.1, .maximum = 100, .step = 0.1, .value = 3});
    grid->addWidget(fallSlewRateDoubleSpinBox, 5, 2);
    gearJoltDurationHorizontalSlider = slider("gearJoltDurationHorizontalSlider", page);
    grid->addWidget(gearJoltDurationHorizontalSlider, 18, 7);
    jerkSlewRateLabel = named<QLabel>("jerkSlewRateLabel", page);
    grid->addWidget(jerkSlewRateLabel, 7, 1);
    gyroPrecessionSensitivityDoubleSpinBox =
        named<RoundedDoubleSpinBox>("gyroPrecessionSensitivityDoubleSpinBox", page);
    grid->addWidget(gyroPrecessionSensitivityDoubleSpinBox, 28, 6);
    // Shares row 3 with the rise rate but belongs to the right-hand group. It takes whole numbers
    // up to 50 and moves in steps of 5.
    softKneeSlewRateDoubleSpinBox = doubleSpinBox("softKneeSlewRateDoubleSpinBox", page,
                                                  {.decimals = 0, .minimum = 0, .maximum = 50, .step = 5, .value = 30});
    grid->addWidget(softKneeSlewRateDoubleSpinBox, 3, 6);

    // The header's controls sit side by side in one horizontal layout across the eight columns, so
    // they cannot overlap as those on the first row of the under/over page can. The order of the
    // addWidget calls is their order from left to right.
    slewLimiterHeaderLayout = named<QHBoxLayout>("slewLimiterHeaderLayout");
    slewLimiterHeaderLayout->setContentsMargins(0, 0, 0, 0);
    label_8 = separator("label_8", page);
    slewLimiterHeaderLayout->addWidget(label_8);
    advancedSlewParametersPushButton = checkableButton("advancedSlewParametersPushButton", page);
    slewLimiterHeaderLayout->addWidget(advancedSlewParametersPushButton);
    slewPresetLabel = named<QLabel>("slewPresetLabel", page);
    slewLimiterHeaderLayout->addWidget(slewPresetLabel);
    slewPresetComboBox = presetComboBox<ElidedComboBox>("slewPresetComboBox", page, 10);
    // Same marker as on underOverClassSelectionComboBox; the two selectors have to use the
    // identical property name.
    slewPresetComboBox->setProperty("saveOnReactivation", true);
    slewLimiterHeaderLayout->addWidget(slewPresetComboBox);
    slewPresetActionsToolButton = presetActionsButton("slewPresetActionsToolButton", page);
    slewLimiterHeaderLayout->addWidget(slewPresetActionsToolButton);
    grid->addLayout(slewLimiterHeaderLayout, 0, 0, 1, 8);

    // Three decimals allow values finer than the step of 0.01, such as 0.125, which two decimals
    // would round. In the units of the captions, a jerk of 0.15 %/ms² needs about 17 ms to build
    // up the default rise rate of 2.5 %/ms.
    jerkSlewRateDoubleSpinBox = doubleSpinBox("jerkSlewRateDoubleSpinBox", page,
                                              {.decimals = 3, .minimum = 0.01, .maximum = 10, .step = 0.01,
                                               .value = 0.15});
    // A stored 0 (or less) means the limiter is open: it restores as the maximum.
    jerkSlewRateDoubleSpinBox->setProperty("storedZeroMeansMaximum", true);
    grid->addWidget(jerkSlewRateDoubleSpinBox, 7, 2);
    jerkSlewRateHorizontalSlider = slider("jerkSlewRateHorizontalSlider", page);
    // The range from 0.01 to 10 again covers three powers of ten. The start value of 0.15 would
    // lie near 1 % of a linear slider, but at log10(15) / 3, about 39 %, of a plain logarithmic
    // one.
    jerkSlewRateHorizontalSlider->setProperty("logarithmicSlider", true);
    grid->addWidget(jerkSlewRateHorizontalSlider, 7, 3);
    lateralSlipFrequencyHorizontalSlider = slider("lateralSlipFrequencyHorizontalSlider", page);
    grid->addWidget(lateralSlipFrequencyHorizontalSlider, 26, 7);
    gyroPrecessionIntensityLabel = named<QLabel>("gyroPrecessionIntensityLabel", page);
    grid->addWidget(gyroPrecessionIntensityLabel, 28, 1);
    gearJoltDurationSpinBox = named<QSpinBox>("gearJoltDurationSpinBox", page);
    grid->addWidget(gearJoltDurationSpinBox, 18, 6);
    lateralSlipIntensityDoubleSpinBox = named<RoundedDoubleSpinBox>("lateralSlipIntensityDoubleSpinBox", page);
    grid->addWidget(lateralSlipIntensityDoubleSpinBox, 26, 2);
    softKneeSlewRateLabel = named<QLabel>("softKneeSlewRateLabel", page);
    grid->addWidget(softKneeSlewRateLabel, 3, 5);
    gearJoltIntensityLabel = named<QLabel>("gearJoltIntensityLabel", page);
    grid->addWidget(gearJoltIntensityLabel, 18, 1);
    lateralSlipIntensityHorizontalSlider = slider("lateralSlipIntensityHorizontalSlider", page);
    grid->addWidget(lateralSlipIntensityHorizontalSlider, 26, 3);
    // Row 1 has no right-hand group, so this slider runs on through columns 3 to 7 to the edge of
    // the grid.
    slewAttackSmoothnessHorizontalSlider = slider("slewAttackSmoothnessHorizontalSlider", page);
    grid->addWidget(slewAttackSmoothnessHorizontalSlider, 1, 3, 1, 5);
    gyroPrecessionIntensityDoubleSpinBox = named<RoundedDoubleSpinBox>("gyroPrecessionIntensityDoubleSpinBox", page);
    grid->addWidget(gyroPrecessionIntensityDoubleSpinBox, 28, 2);
    smoothingFactorSlewRateDoubleSpinBox = doubleSpinBox("smoothingFactorSlewRateDoubleSpinBox", page,
                                                         {.minimum = 0, .maximum = 1, .step = 0.01, .value = 0.1});
    grid->addWidget(smoothingFactorSlewRateDoubleSpinBox, 5, 6);
    fallSlewRateHorizontalSlider = slider("fallSlewRateHorizontalSlider", page);
    // Uses the same scale as the rise slider. With equal ranges and equal scales, the two sliders
    // show equal rates at the same position and can be compared by eye.
    fallSlewRateHorizontalSlider->setProperty("logarithmicSlider", true);
    grid->addWidget(fallSlewRateHorizontalSlider, 5, 3);
    plannedEffectsSeparatorLabel = separator("plannedEffectsSeparatorLabel", page);
    grid->addWidget(plannedEffectsSeparatorLabel, 13, 0, 1, 8);

    // Fixed gaps of 12 pixels in rows 8 and 12 set off the section headers in rows 9 and 13 from
    // the controls above them.
    grid->addItem(spacer(20, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 8, 0);
    grid->addItem(spacer(20, 12, QSizePolicy::Minimum, QSizePolicy::Fixed), 12, 0);
    // Row 30 lies below the last row in use, 28, and takes up the spare height, so the controls
    // stay together at the top. A new row of controls has to go above it.
    grid->addItem(spacer(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 30, 0);

    // Effects that the game's telemetry does not carry yet: shown, never reachable.
    disable({gearJoltIntensityLabel, gearJoltIntensityDoubleSpinBox, gearJoltIntensityHorizontalSlider,
             gearJoltDurationLabel, gearJoltDurationSpinBox, gearJoltDurationHorizontalSlider,
             lateralSlipIntensityLabel, lateralSlipIntensityDoubleSpinBox, lateralSlipIntensityHorizontalSlider,
             lateralSlipFrequencyLabel, lateralSlipFrequencySpinBox, lateralSlipFrequencyHorizontalSlider,
             gyroPrecessionIntensityLabel, gyroPrecessionIntensityDoubleSpinBox,
             gyroPrecessionIntensityHorizontalSlider, gyroPrecessionSensitivityLabel,
             gyroPrecessionSensitivityDoubleSpinBox, gyroPrecessionSensitivityHorizontalSlider});
}

// Sets the visible texts, units and accessible names of the three pages. It dereferences the
// members directly, so the three setup functions must have run first. It creates nothing and
// changes no values, so it can be called again after a change of language. A new control with a
// text needs a line here, or it appears blank.
void MainWindowForm::retranslateTuningPages()
{
    // Force Feedback
    showEqdBCheckBox->setText(tr("dB/x"));
    showEqWidgetCheckBox->setText(tr("Always Update Power Spectra"));
    advancedEqControlsPushButton->setText(tr("Advanced EQ"));
    ffbEqualizerLabel->setText(tr("FFB Equalizer"));
    // The same text as the short header, because the one stands in for the other; a change to one
    // caption has to be made in both.
    ffbEqualizerSimpleLabel->setText(tr("FFB Equalizer"));
    calibratePushButton->setText(tr("Calibrate"));
    refreshFfbDevicesPushButton->setText(tr("Refresh"));
    testFfbDevicePushButton->setText(tr("Test"));
    eqWeightLabel->setText(tr("Steering Load Feel"));
    overallGainLabel->setText(tr("Overall Gain"));
    fFBDeviceSelectionLabel->setText(tr("Selected FFB Device"));
    eqPresetActionsToolButton->setText(tr("Manage"));
    // Three buttons read "Manage", one for each kind of preset. The accessible name tells a screen
    // reader user which one has the focus, which the visible text cannot.
    eqPresetActionsToolButton->setAccessibleName(tr("EQ preset actions"));
    noiseSmoothnessLabel->setText(tr("Adaptive Smoothness"));
    cutMaxFreqCheckBox->setText(tr("HF Cutoff"));
    useProfileForCarButton->setText(tr("Assign"));
    blendOrigFFBLabel->setText(tr("Blend Original FFB"));
    currentProfileLabel->setText(tr("Current Profile"));
    eqBandsLabel->setText(tr("Auto Calculate EQ Bands"));
    logLinFreqCheckBox->setText(tr("Logarithmic Construction"));

    // Under/Over Steer and Crash Protection
    oversteerEffectWeightDoubleSpinBox->setSuffix(QString());
    crashMaxGDoubleSpinBox->setSuffix(tr(" g"));
    oversteerGainLabel->setText(tr("Oversteer Strength"));
    underOverThresholdDoubleSpinBox->setSuffix(tr(" °"));
    understeerGainLabel->setText(tr("Understeer Strength"));
    understeerFeelLabel->setText(tr("Under Feel"));
    crashSeparatorLabel->setText(tr("Crash"));
    underOverSpeedRefLabel->setText(tr("Speed Ramp"));
    // The suffix carries its own leading space, so 3000 reads "3000 ms". A translation has to keep
    // that space, or number and unit run together. The suffix is display only; value() still
    // returns the plain number.
    crashDurationSpinBox->setSuffix(tr(" ms"));
    underOverSpeedRefDoubleSpinBox->setSuffix(tr(" km/h"));
    understeerConstLabel->setText(tr("Understeer Response Shape"));
    crashDurationLabel->setText(tr("Crash Recovery Interval"));
    oversteerCountersteerAssistCheckBox->setText(tr("Oversteer Countersteer Cue"));
    understeerDecreaseCheckBox->setText(tr("Understeer Lighten Cue"));
    crashMaxGLabel->setText(tr("Crash Max G"));
    oversteerFeelLabel->setText(tr("Over Feel"));
    underOverThresholdLabel->setText(tr("Slip Reference Angle"));
    understeerEffectWeightDoubleSpinBox->setSuffix(QString());
    oversteerConstLabel->setText(tr("Oversteer Response Shape"));
    underOverStartLabel->setText(tr("Under/Over Steer"));
    underOverPresetLabel->setText(tr("Presets"));
    underOverPresetActionsToolButton->setText(tr("Manage"));
    underOverPresetActionsToolButton->setAccessibleName(tr("Under/Over preset actions"));
    underOverAdvancedPushButton->setText(tr("Advanced Parameters"));
    underOverLinkCheckBox->setText(tr("Link Under/Over"));
    understeerTextureCheckBox->setText(tr("Texture"));
    understeerSmoothOnsetCheckBox->setText(tr("Smooth Onset"));
    oversteerTextureCheckBox->setText(tr("Texture"));
    oversteerSmoothOnsetCheckBox->setText(tr("Smooth Onset"));

    // Slew Rate and Extra Effects
    extraEffectsSeparatorLabel->setText(tr("Extra Parameters (Experimental)"));
    // The four effect boxes have no text of their own. Without an accessible name a screen reader
    // would announce a check box with no hint of which effect it switches.
    enableAbsEffectCheckBox->setAccessibleName(tr("ABS"));
    absIntensityLabel->setText(tr("ABS Intensity"));
    enableCurbEffectCheckBox->setAccessibleName(tr("Curb"));
    curbIntensityLabel->setText(tr("Curb Intensity"));
    enableFlatCurbEffectCheckBox->setAccessibleName(tr("Flat Curb"));
    flatCurbIntensityLabel->setText(tr("Flat Curb Intensity"));
    enableLockupEffectCheckBox->setAccessibleName(tr("Lock-up"));
    wheelLockIntensityLabel->setText(tr("Lock-up Intensity"));
    riseSlewRateLabel->setText(tr("Rise %/ms"));
    lateralSlipFrequencyLabel->setText(tr("Lateral Slip Frequency"));
    smoothingFactorSlewRateLabel->setText(tr("Smoothing Factor"));
    gyroPrecessionSensitivityLabel->setText(tr("Gyro Precession Sense"));
    lateralSlipIntensityLabel->setText(tr("Lateral Slip Intensity"));
    gearJoltDurationLabel->setText(tr("Gear Jolt Duration"));
    fallSlewRateBoxLabel->setText(tr("Fall %/ms"));
    slewAttackSmoothnessLabel->setText(tr("Attack Smoothness"));
    jerkSlewRateLabel->setText(tr("Jerk %/ms²"));
    // This label is the header of the slew limiter section, the first item of
    // slewLimiterHeaderLayout.
    label_8->setText(tr("Slew Limiter Parameters"));
    advancedSlewParametersPushButton->setText(tr("Advanced Parameters"));
    slewPresetLabel->setText(tr("Class Profile"));
    slewPresetActionsToolButton->setText(tr("Manage"));
    slewPresetActionsToolButton->setAccessibleName(tr("Slew preset actions"));
    gyroPrecessionIntensityLabel->setText(tr("Gyro Precession Intensity"));
    softKneeSlewRateLabel->setText(tr("Soft Knee %"));
    gearJoltIntensityLabel->setText(tr("Gear Jolt Intensity"));
    // Heads the rows that setupExtraEffectsPage disables: gear jolt, lateral slip and gyro
    // precession. An effect that becomes usable has to leave the disable list there and move out
    // from under this heading.
    plannedEffectsSeparatorLabel->setText(
        tr("Other Planned Parameters (Telemetry Dependent, Might not be available on ALL titles)"));
}
