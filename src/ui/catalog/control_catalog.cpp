/*
 * Keeps one constant table that describes the interface's controls and turns it on first use into
 * shared read-only data. Rows become entries with decoded and translated texts, entries with a
 * tooltip or a link become tooltip entries, and those fill an index by object name; each stage is
 * a function-local static that pulls in the one before it. Translation happens during that first
 * build, so a translator has to be installed before it, and a later change of language does not
 * reach the cached texts. A separate step writes the labels onto a live widget tree by name.
 */
#include "ui/catalog/control_catalog.h"

#include "ui/catalog/auto_tool_tip_helper.h"
#include "ui/catalog/widget_name_index.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>

#include <iterator>
#include <string_view>
#include <utility>

namespace {

// One row of the table. Texts are plain byte strings and nullptr is an absent text. Object names,
// ids, buddies, linked controls, categories and parameters are Latin-1; the released path is
// UTF-8; label, tree label and tooltip are source texts translated in the context
// "ControlCatalog". A buddy equal to the object name means the control shows its own label.
struct Row
{
    // Has to equal the QObject name of the widget letter for letter, case included, as lookups
    // compare it unchanged: "fFBDeviceSelectionComboBox" starts with a small f. It is the key
    // under which tooltips are resolved and indexed and under which applyLabels looks for an
    // override, even when the text then lands on another widget. A name that matches nothing
    // raises no error; the control just goes without its tooltip from here.
    const char* objectName = nullptr;
    // For a bound row settingsTreePath builds the settings path from this id, so a changed id is a
    // changed path. The numbers have gaps, for example C0100 is followed by C0103 and C0106 by
    // C0111, so an id cannot be worked out from a row's position and a new row needs a number of
    // its own.
    const char* controlId = nullptr;
    // Shown by applyLabels on the widget named in buddyName. A row without a buddy still has a
    // label, such as "EQ Band Gains" for eqGraphicsView, but it is then just data in the entry and
    // no widget gets it. On a tab or button Qt reads a single "&" as a shortcut mark, so a visible
    // ampersand is written twice: "Slew Rate && Extra Effects" appears with one.
    const char* label = nullptr;
    // Names the widget that shows the label, which need not be the control: a check box shows its
    // own text, while a spin box has a separate label, as overallGainDoubleSpinBox has
    // overallGainLabel. This is a lookup by object name and is independent of the buddy that
    // QLabel itself stores. When the label widget has a row of its own, as globalDisplayScaleLabel
    // does, that row leaves this field out, so the text is written once, from the row of the
    // control.
    const char* buddyName = nullptr;
    // Doubles as the switch between bound and unbound: 0, the value of a row that does not mention
    // it, gives an entry without a settings path. Values 1 to 6 select a name in groupName. The
    // groups do not follow the id order; C0043 is in group 4, C0044 in group 5 and C0046 in group
    // 3, so a listing by group has to filter or sort.
    int group = 0;
    // A slash separates the levels, so one inside a name is written as %2F: "dB/x" ends the path
    // "FFB Settings/Global/dB%2Fx". The last part is fixed text and not derived from the label;
    // C0024 is labelled "Logarithmic Construction" but its path ends in "Log Frequency Spacing".
    // Editing a label therefore leaves the path as it is. Being bound does not imply a path: C0111
    // and C0204 to C0207 are in group 6 and have none, so a reader of the entry has to expect an
    // empty string.
    const char* releasedPath = nullptr;
    // Given where the label alone would be unclear outside its place in the window: both texture
    // boxes are labelled "Texture", and this field tells "Understeer Texture" from "Oversteer
    // Texture". Without it the entry's tree label stays empty; toEntry does not copy the label
    // over, so that choice is left to whoever reads the entry.
    const char* treeLabel = nullptr;
    // First half of the parameter key, either "under_oversteer" or "slew" in the rows that set it.
    // toEntry looks at it only when parameter is present, so the empty default goes unread in the
    // other rows, while a row with a parameter and no category would get a key that starts with a
    // slash.
    std::string_view category{};
    // Second half of the parameter key, and its presence decides whether there is a key at all.
    // Bound rows may lack it: the preset boxes C0027 and C0047, for example, have a settings path
    // and no parameter key.
    const char* parameter = nullptr;
    // Tokens such as %MIN% stay in the text here and in the entry; expandPlaceholders replaces
    // them after translation with the limits of the live widget, so a translation has to keep them
    // unchanged. The unit follows as plain text: "(%MIN% to %MAX% ms)" with limits of 100 and 5000
    // would read "(100 to 5000 ms)", and in "(%MIN% to %MAX% %)" the last sign stands alone and is
    // kept as the percent unit. A row with neither tooltip nor linked control is left out of the
    // tooltip entries and falls to the generated texts.
    const char* toolTip = nullptr;
    // Object name of the row whose tooltip this one shares, used for sliders beside a spin box and
    // for value labels beside a caption. The target has to have a tooltip of its own rather than
    // another link, because linked entries are resolved in one pass in table order and a link to a
    // later linked row would find no text yet. The linked rows in this table keep to that and
    // leave toolTip out, so a wording is maintained in one place.
    const char* linkedControl = nullptr;
};

// The 62 bound controls (groups 1 to 6) and the 124 that are only labelled or given a tooltip
// (group 0), in control-id order. Tooltips that show a range name it as (%MIN% to %MAX%) with
// the unit after %MAX%.
constexpr Row kRows[] = {
    {.objectName = "enableEqCheckBox", .controlId = "C0001", .label = "Enable FFB Equalizer",
     .buddyName = "enableEqCheckBox", .group = 1, .releasedPath = "FFB Settings/Global/Enable FFB Equalizer",
     .toolTip = "Run the game's force through the equalizer below. Untick to hear the force without any EQ "
       "shaping."},
    {.objectName = "enableOEFCheckBox", .controlId = "C0002", .label = "Enable Adaptive Smoothness",
     .buddyName = "enableOEFCheckBox", .group = 1, .releasedPath = "FFB Settings/Global/Enable Adaptive Smoothness",
     .toolTip = "Smooth out noise in the game's force signal before any other processing. The strength is set "
       "by Adaptive Smoothness."},
    {.objectName = "enableSlipUnderOversteerCheckBox", .controlId = "C0003", .label = "Enable Under/Over Steer",
     .buddyName = "enableSlipUnderOversteerCheckBox", .group = 1,
     .releasedPath = "FFB Settings/Global/Enable Under%2FOver Steer",
     .toolTip = "Add understeer and oversteer cues worked out from the tyres' slip angles. The cues are tuned "
       "on the Under/Over Steer tab."},
    {.objectName = "enableCrashOverrideCheckBox", .controlId = "C0004", .label = "Enable Crash Override",
     .buddyName = "enableCrashOverrideCheckBox", .group = 1,
     .releasedPath = "FFB Settings/Global/Enable Crash Override",
     .toolTip = "Fade the force to zero after a heavy impact so the wheel does not snap in your hands, then "
       "bring it back gradually."},
    {.objectName = "enableFFBProcessCheckBox", .controlId = "C0005", .label = "Enable FFB Processing",
     .buddyName = "enableFFBProcessCheckBox", .group = 1,
     .releasedPath = "FFB Settings/Global/Enable FFB Processing",
     .toolTip = "Run the whole processing chain. Untick to send the game's force unchanged to the wheel; the "
       "switch crossfades so the wheel does not jump."},
    {.objectName = "enableFFBForceCheckBox", .controlId = "C0006", .label = "Enable FFB Force",
     .buddyName = "enableFFBForceCheckBox", .group = 1, .releasedPath = "FFB Settings/Global/Enable FFB Force",
     .toolTip = "Send force to the wheel at all. Untick to keep everything running while the wheel stays limp."},
    {.objectName = "ffbDataStaleCheckBox", .controlId = "C0007", .label = "FFB Data Stale",
     .buddyName = "ffbDataStaleCheckBox", .group = 1, .releasedPath = "FFB Settings/Global/FFB Data Stale",
     .toolTip = "Fade the force out when the game stops sending force data for longer than the Data Stale "
       "Interval."},
    {.objectName = "telemetryDataStaleCheckBox", .controlId = "C0008", .label = "Telemetry Stale",
     .buddyName = "telemetryDataStaleCheckBox", .group = 1, .releasedPath = "FFB Settings/Global/Telemetry Stale",
     .toolTip = "Fade the force out when the game stops sending telemetry for longer than the Data Stale "
       "Interval."},
    {.objectName = "dataStaleSpinBox", .controlId = "C0009", .label = "Data Stale Interval",
     .buddyName = "dataStaleLabel", .group = 1, .releasedPath = "FFB Settings/Global/Data Stale Interval",
     .toolTip = "How long the game may stay silent before the force fades out, for the stale checks ticked "
       "above."},
    {.objectName = "alwaysOnTopCheckBox", .controlId = "C0010", .label = "Always On Top",
     .buddyName = "alwaysOnTopCheckBox", .group = 1, .releasedPath = "FFB Settings/Global/Always On Top",
     .toolTip = "Keep this window above the game and other windows."},
    {.objectName = "startMinimizedCheckBox", .controlId = "C0011", .label = "Start Minimized",
     .buddyName = "startMinimizedCheckBox", .group = 1, .releasedPath = "FFB Settings/Global/Start Minimized",
     .toolTip = "Start Vantorel minimized, so it runs in the background from the first moment."},
    {.objectName = "globalDisplayScaleDoubleSpinBox", .controlId = "C0012", .label = "Global Display Scale",
     .buddyName = "globalDisplayScaleLabel", .group = 1, .releasedPath = "FFB Settings/Global/Global Display Scale",
     .toolTip = "Make every text and control of Vantorel larger or smaller. Applies at once and is remembered."},
    {.objectName = "showEqWidgetCheckBox", .controlId = "C0013", .label = "Always Update Power Spectra",
     .buddyName = "showEqWidgetCheckBox", .group = 1,
     .releasedPath = "FFB Settings/Global/Always Update Power Spectra",
     .toolTip = "Keep the power spectra behind the EQ curve updating while you drive. Untick to save a little "
       "processor time."},
    {.objectName = "showEqdBCheckBox", .controlId = "C0014", .label = "dB/x", .buddyName = "showEqdBCheckBox",
     .group = 1, .releasedPath = "FFB Settings/Global/dB%2Fx", .treeLabel = "EQ Gain Display",
     .toolTip = "Show EQ gains in decibels instead of as multipliers."},
    {.objectName = "showFFBWidgetCheckBox", .controlId = "C0015", .label = "Show Input/Output FFB Widget",
     .buddyName = "showFFBWidgetCheckBox", .group = 1,
     .releasedPath = "FFB Settings/Global/Show Input%2FOutput FFB Widget",
     .toolTip = "Show the floating plot of the game's force and the force sent to the wheel."},
    {.objectName = "showSlipAnglesWidgetCheckBox", .controlId = "C0016",
     .label = "Show Front/Rear Slip Angles Widget", .buddyName = "showSlipAnglesWidgetCheckBox", .group = 1,
     .releasedPath = "FFB Settings/Global/Show Front%2FRear Slip Angles Widget",
     .toolTip = "Show the floating plot of the front and rear slip angles."},
    {.objectName = "showThrottleBrakeCheckBox", .controlId = "C0017", .label = "Show Throttle/Brake Pedal Inputs",
     .buddyName = "showThrottleBrakeCheckBox", .group = 1,
     .releasedPath = "FFB Settings/Global/Show Throttle%2FBrake Pedal Inputs",
     .toolTip = "Show the floating plot of the throttle and brake pedals."},
    {.objectName = "tabWidget", .controlId = "C0018", .label = "Selected Tab", .group = 1,
     .releasedPath = "FFB Settings/Global/Selected Tab",
     .toolTip = "Switch between force-feedback setup, telemetry, diagnostics and support. The selected tab is "
       "remembered while profile saving is on."},
    {.objectName = "blendOrigFFBSpinBox", .controlId = "C0019", .label = "Blend Original FFB",
     .buddyName = "blendOrigFFBLabel", .group = 2, .releasedPath = "FFB Settings/Force Feedback/Blend Original FFB",
     .toolTip = "Mix the game's original force into the result (%MIN% to %MAX% %). 0 is fully processed, 100 is "
       "the game's force."},
    {.objectName = "overallGainDoubleSpinBox", .controlId = "C0020", .label = "Overall Gain",
     .buddyName = "overallGainLabel", .group = 2, .releasedPath = "FFB Settings/Force Feedback/Overall Gain",
     .toolTip = "Overall force strength (%MIN% to %MAX%x). Strong forces round off softly toward your wheel's "
       "maximum; if long corners feel full but flat, try lowering it."},
    {.objectName = "eqBandSpinBox", .controlId = "C0021", .label = "Auto Calculate EQ Bands",
     .buddyName = "eqBandsLabel", .group = 2, .releasedPath = "FFB Settings/Force Feedback/Auto Calculate EQ Bands",
     .toolTip = "Number of EQ bands (%MIN% to %MAX%). Changing the count rebuilds the Auto layout and remaps "
       "gains from all stored bands, including inactive bands."},
    {.objectName = "eqGraphicsView", .controlId = "C0022", .label = "EQ Band Gains", .group = 2,
     .releasedPath = "FFB Settings/Force Feedback/EQ Band Gains",
     .toolTip = "The gain of each EQ band over frequency. Drag a band to change its gain; the shaded spectra "
       "show what the force carries."},
    {.objectName = "cutMaxFreqCheckBox", .controlId = "C0023", .label = "HF Cutoff",
     .buddyName = "cutMaxFreqCheckBox", .group = 2, .releasedPath = "FFB Settings/Force Feedback/HF Cutoff",
     .toolTip = "Cut the force above the highest EQ band, removing high-frequency buzz."},
    {.objectName = "logLinFreqCheckBox", .controlId = "C0024", .label = "Logarithmic Construction",
     .buddyName = "logLinFreqCheckBox", .group = 2,
     .releasedPath = "FFB Settings/Force Feedback/Log Frequency Spacing",
     .toolTip = "Space the automatic EQ bands evenly on a logarithmic frequency scale. Untick for linear "
       "spacing."},
    {.objectName = "noiseSmoothnessDoubleSpinBox", .controlId = "C0025", .label = "Adaptive Smoothness",
     .buddyName = "noiseSmoothnessLabel", .group = 2,
     .releasedPath = "FFB Settings/Force Feedback/Adaptive Smoothness",
     .toolTip = "How strongly noise in the game's force is smoothed (%MIN% to %MAX%). Higher values feel calmer "
       "but soften quick details."},
    {.objectName = "underOverThresholdDoubleSpinBox", .controlId = "C0026", .label = "Slip Reference Angle",
     .buddyName = "underOverThresholdLabel", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Slip Reference Angle", .category = "under_oversteer",
     .parameter = "under_over_threshold_deg",
     .toolTip = "The slip angle that the under- and oversteer cues are measured against. Lower values make the "
       "cues start earlier."},
    {.objectName = "underOverClassSelectionComboBox", .controlId = "C0027", .label = "Presets",
     .buddyName = "underOverPresetLabel", .group = 4, .releasedPath = "FFB Settings/Under & Oversteer/Class Profile",
     .treeLabel = "Under/Over Preset",
     .toolTip = "Load a set of under- and oversteer settings made for a class of car."},
    {.objectName = "underOverLinkCheckBox", .controlId = "C0028", .label = "Link Under/Over",
     .buddyName = "underOverLinkCheckBox", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Link Under%2FOver", .category = "under_oversteer",
     .parameter = "link_under_over",
     .toolTip = "Use the same strength, shape, weight and texture settings for understeer and oversteer."},
    {.objectName = "understeerDecreaseCheckBox", .controlId = "C0029", .label = "Understeer Lighten Cue",
     .buddyName = "understeerDecreaseCheckBox", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Understeer Reduce Assist", .category = "under_oversteer",
     .parameter = "understeer_lighten_cue",
     .toolTip = "Make the wheel lighter when the front tyres lose grip. Untick to make it heavier instead."},
    {.objectName = "understeerGainDoubleSpinBox", .controlId = "C0030", .label = "Understeer Strength",
     .buddyName = "understeerGainLabel", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Understeer Strength", .category = "under_oversteer",
     .parameter = "understeer_strength", .toolTip = "How strongly understeer changes the force (%MIN% to %MAX%)."},
    {.objectName = "understeerConstDoubleSpinBox", .controlId = "C0031", .label = "Understeer Response Shape",
     .buddyName = "understeerConstLabel", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Understeer Response Shape", .category = "under_oversteer",
     .parameter = "understeer_response_shape",
     .toolTip = "How quickly the understeer cue builds up as the front slides more (%MIN% to %MAX%). Higher "
       "values reach full strength sooner."},
    {.objectName = "understeerFeelComboBox", .controlId = "C0032", .label = "Under Feel",
     .buddyName = "understeerFeelLabel", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Understeer Feel", .treeLabel = "Understeer Feel",
     .category = "under_oversteer", .parameter = "understeer_feel_index",
     .toolTip = "The feel of the understeer cue: steady, or pulsed in one of several shapes."},
    {.objectName = "understeerEffectWeightDoubleSpinBox", .controlId = "C0033", .label = "Understeer Pulse Weight",
     .group = 4, .releasedPath = "FFB Settings/Under & Oversteer/Understeer Pulse Weight",
     .category = "under_oversteer", .parameter = "understeer_effect_weight",
     .toolTip = "How much of the understeer cue is pulsed when a pulsed feel is chosen."},
    {.objectName = "understeerTextureCheckBox", .controlId = "C0034", .label = "Texture",
     .buddyName = "understeerTextureCheckBox", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Understeer Texture", .treeLabel = "Understeer Texture",
     .category = "under_oversteer", .parameter = "understeer_texture_only",
     .toolTip = "Give understeer only a texture in the wheel, without changing its weight."},
    {.objectName = "understeerSmoothOnsetCheckBox", .controlId = "C0035", .label = "Smooth Onset",
     .buddyName = "understeerSmoothOnsetCheckBox", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Understeer Smooth Onset",
     .treeLabel = "Understeer Smooth Onset", .category = "under_oversteer", .parameter = "understeer_smooth_onset",
     .toolTip = "Let the understeer cue start gently from zero instead of with a small step."},
    {.objectName = "oversteerCountersteerAssistCheckBox", .controlId = "C0036",
     .label = "Oversteer Countersteer Cue", .buddyName = "oversteerCountersteerAssistCheckBox", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Oversteer Countersteer Assist", .category = "under_oversteer",
     .parameter = "oversteer_countersteer_cue",
     .toolTip = "Push the wheel toward the countersteer direction when the rear steps out. Untick to make the "
       "wheel lighter instead."},
    {.objectName = "oversteerGainDoubleSpinBox", .controlId = "C0037", .label = "Oversteer Strength",
     .buddyName = "oversteerGainLabel", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Oversteer Strength", .category = "under_oversteer",
     .parameter = "oversteer_strength", .toolTip = "How strongly oversteer changes the force (%MIN% to %MAX%)."},
    {.objectName = "oversteerConstDoubleSpinBox", .controlId = "C0038", .label = "Oversteer Response Shape",
     .buddyName = "oversteerConstLabel", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Oversteer Response Shape", .category = "under_oversteer",
     .parameter = "oversteer_response_shape",
     .toolTip = "How quickly the oversteer cue builds up as the rear slides more (%MIN% to %MAX%). Higher "
       "values reach full strength sooner."},
    {.objectName = "oversteerFeelComboBox", .controlId = "C0039", .label = "Over Feel",
     .buddyName = "oversteerFeelLabel", .group = 4, .releasedPath = "FFB Settings/Under & Oversteer/Oversteer Feel",
     .treeLabel = "Oversteer Feel", .category = "under_oversteer", .parameter = "oversteer_feel_index",
     .toolTip = "The feel of the oversteer cue: steady, or pulsed in one of several shapes."},
    {.objectName = "oversteerEffectWeightDoubleSpinBox", .controlId = "C0040", .label = "Oversteer Pulse Weight",
     .group = 4, .releasedPath = "FFB Settings/Under & Oversteer/Oversteer Pulse Weight",
     .category = "under_oversteer", .parameter = "oversteer_effect_weight",
     .toolTip = "How much of the oversteer cue is pulsed when a pulsed feel is chosen."},
    {.objectName = "oversteerTextureCheckBox", .controlId = "C0041", .label = "Texture",
     .buddyName = "oversteerTextureCheckBox", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Oversteer Texture", .treeLabel = "Oversteer Texture",
     .category = "under_oversteer", .parameter = "oversteer_texture_only",
     .toolTip = "Give oversteer only a texture in the wheel, without changing its weight."},
    {.objectName = "oversteerSmoothOnsetCheckBox", .controlId = "C0042", .label = "Smooth Onset",
     .buddyName = "oversteerSmoothOnsetCheckBox", .group = 4,
     .releasedPath = "FFB Settings/Under & Oversteer/Oversteer Smooth Onset", .treeLabel = "Oversteer Smooth Onset",
     .category = "under_oversteer", .parameter = "oversteer_smooth_onset",
     .toolTip = "Let the oversteer cue start gently from zero instead of with a small step."},
    {.objectName = "underOverSpeedRefDoubleSpinBox", .controlId = "C0043", .label = "Speed Ramp",
     .buddyName = "underOverSpeedRefLabel", .group = 4, .releasedPath = "FFB Settings/Under & Oversteer/Speed Ramp",
     .category = "under_oversteer", .parameter = "speed_ref_kmh",
     .toolTip = "The speed at which the under- and oversteer cues reach full strength (%MIN% to %MAX% km/h). "
       "Below it they fade in, so parking speeds stay quiet."},
    {.objectName = "crashMaxGDoubleSpinBox", .controlId = "C0044", .label = "Crash Max G",
     .buddyName = "crashMaxGLabel", .group = 5, .releasedPath = "FFB Settings/Crash Protection/Crash Max G",
     .toolTip = "The impact strength that counts as a crash (%MIN% to %MAX% g). Lower values react to lighter "
       "hits."},
    {.objectName = "crashDurationSpinBox", .controlId = "C0045", .label = "Crash Recovery Interval",
     .buddyName = "crashDurationLabel", .group = 5,
     .releasedPath = "FFB Settings/Crash Protection/Crash Recovery Interval",
     .toolTip = "How long the force stays faded after a crash before it returns (%MIN% to %MAX% ms)."},
    {.objectName = "enableSlewRateCheckBox", .controlId = "C0046", .label = "Enable Slew Rate",
     .buddyName = "enableSlewRateCheckBox", .group = 3, .releasedPath = "FFB Settings/Slew Rate/Enable Slew Rate",
     .toolTip = "Limit how fast the force may change, taking the edge off sudden kicks."},
    {.objectName = "slewPresetComboBox", .controlId = "C0047", .label = "Class Profile",
     .buddyName = "slewPresetLabel", .group = 3, .releasedPath = "FFB Settings/Slew Rate/Slew Class Profile",
     .treeLabel = "Slew Class Profile", .toolTip = "Load slew settings made for a class of car."},
    {.objectName = "slewAttackSmoothnessSpinBox", .controlId = "C0048", .label = "Attack Smoothness",
     .buddyName = "slewAttackSmoothnessLabel", .group = 3,
     .releasedPath = "FFB Settings/Slew Rate/Slew Attack Smoothness",
     .toolTip = "One control for how soft force changes feel (%MIN% to %MAX%). It sets all five slew values "
       "below together."},
    {.objectName = "riseSlewRateDoubleSpinBox", .controlId = "C0049", .label = "Rise %/ms",
     .buddyName = "riseSlewRateLabel", .group = 3, .releasedPath = "FFB Settings/Slew Rate/Rise Percent%2Fmillis",
     .category = "slew", .parameter = "rise_percent_per_ms",
     .toolTip = "The fastest the force may grow, in percent of full force per millisecond (%MIN% to %MAX%). "
       "Lower values soften kicks."},
    {.objectName = "fallSlewRateDoubleSpinBox", .controlId = "C0050", .label = "Fall %/ms",
     .buddyName = "fallSlewRateBoxLabel", .group = 3, .releasedPath = "FFB Settings/Slew Rate/Fall Percent%2Fmillis",
     .category = "slew", .parameter = "fall_percent_per_ms",
     .toolTip = "The fastest the force may drop, in percent of full force per millisecond (%MIN% to %MAX%)."},
    {.objectName = "jerkSlewRateDoubleSpinBox", .controlId = "C0051", .label = "Jerk %/ms²",
     .buddyName = "jerkSlewRateLabel", .group = 3, .releasedPath = "FFB Settings/Slew Rate/Jerk Percent%2Fmillis2",
     .category = "slew", .parameter = "jerk_percent_per_ms2",
     .toolTip = "How fast the rate of change itself may change (%MIN% to %MAX%). Lower values round off the "
       "start of every change."},
    {.objectName = "softKneeSlewRateDoubleSpinBox", .controlId = "C0052", .label = "Soft Knee %",
     .buddyName = "softKneeSlewRateLabel", .group = 3, .releasedPath = "FFB Settings/Slew Rate/Soft Knee Percent",
     .category = "slew", .parameter = "soft_knee_percent",
     .toolTip = "How gently changes run into the rise and fall limits (%MIN% to %MAX% %). 0 is a hard corner."},
    {.objectName = "smoothingFactorSlewRateDoubleSpinBox", .controlId = "C0053", .label = "Smoothing Factor",
     .buddyName = "smoothingFactorSlewRateLabel", .group = 3,
     .releasedPath = "FFB Settings/Slew Rate/Smoothing Factor", .category = "slew", .parameter = "param_smooth",
     .toolTip = "How gradually new slew settings take over while you drive (%MIN% to %MAX%). 0 applies them at "
       "once."},
    {.objectName = "enableExtraEffectsCheckBox", .controlId = "C0054", .label = "Enable Extra Effects",
     .buddyName = "enableExtraEffectsCheckBox", .group = 6,
     .releasedPath = "FFB Settings/Extra Effects/Enable Extra Effects",
     .toolTip = "Add the extra effects below (ABS, curbs, lock-up) to the force."},
    {.objectName = "absIntensityDoubleSpinBox", .controlId = "C0055", .label = "ABS Intensity",
     .buddyName = "absIntensityLabel", .group = 6, .releasedPath = "FFB Settings/Extra Effects/ABS Intensity",
     .toolTip = "Strength of the ABS vibration (%MIN% to %MAX%)."},
    {.objectName = "curbIntensityDoubleSpinBox", .controlId = "C0056", .label = "Curb Intensity",
     .buddyName = "curbIntensityLabel", .group = 6, .releasedPath = "FFB Settings/Extra Effects/Curb Intensity",
     .toolTip = "Strength of the rumble from raised curbs (%MIN% to %MAX%)."},
    {.objectName = "flatCurbIntensityDoubleSpinBox", .controlId = "C0057", .label = "Flat Curb Intensity",
     .buddyName = "flatCurbIntensityLabel", .group = 6,
     .releasedPath = "FFB Settings/Extra Effects/Flat Curb Intensity",
     .toolTip = "Strength of the rumble from flat curbs and painted lines (%MIN% to %MAX%)."},
    {.objectName = "ffbTab", .controlId = "C0058", .label = "Force Feedback", .buddyName = "ffbTab",
     .toolTip = "The wheel, the profile, the overall force and the equalizer."},
    {.objectName = "underOversteerTab", .controlId = "C0059", .label = "Under/Over Steer && Crash Protection",
     .buddyName = "underOversteerTab", .toolTip = "Cues for understeer and oversteer, and the crash protection."},
    {.objectName = "extraEffectsTab", .controlId = "C0060", .label = "Slew Rate && Extra Effects",
     .buddyName = "extraEffectsTab", .toolTip = "The slew-rate limiter and the extra effects."},
    {.objectName = "vehicleTab", .controlId = "C0061", .label = "Vehicle", .buddyName = "vehicleTab",
     .toolTip = "Live readouts of the steering wheel, speed and slip."},
    {.objectName = "settingsTab", .controlId = "C0062", .label = "Settings", .buddyName = "settingsTab",
     .toolTip = "LMU game settings, display, data checks, profiles from telemetry and privacy."},
    {.objectName = "settingsEditorTab", .controlId = "C0063", .label = "Profile Editor",
     .buddyName = "settingsEditorTab",
     .toolTip = "Browse, edit, export and import every stored setting of your profiles."},
    {.objectName = "debugTab", .controlId = "C0064", .label = "Debug", .buddyName = "debugTab",
     .toolTip = "The log and developer tools."},
    {.objectName = "ffbDeviceTab", .controlId = "C0065", .label = "FFB Device", .buddyName = "ffbDeviceTab",
     .toolTip = "The state and health of the selected wheel."},
    {.objectName = "supportTab", .controlId = "C0066", .label = "Support", .buddyName = "supportTab",
     .toolTip = "How to reach us, and the diagnostics you share."},
    {.objectName = "enableLUTCheckBox", .controlId = "C0067", .label = "Enable LUT Output Calibration",
     .buddyName = "enableLUTCheckBox",
     .toolTip = "Shape the output with the lookup table loaded for this wheel in its calibration."},
    {.objectName = "lmuFfbRateComboBox", .controlId = "C0068", .label = "FFB rate:", .buddyName = "lmuFfbRateLabel",
     .toolTip = "How often LMU sends force and telemetry data. Changes affect other LMU tools and apply when "
       "LMU next starts."},
    {.objectName = "lmuFfbRateLabel", .controlId = "C0069", .label = "FFB rate:",
     .linkedControl = "lmuFfbRateComboBox"},
    {.objectName = "autoProfileManualRadioButton", .controlId = "C0070", .label = "Manual",
     .buddyName = "autoProfileManualRadioButton",
     .toolTip = "Choose profiles yourself; the car you drive never changes the profile."},
    {.objectName = "autoProfileSavedOnlyRadioButton", .controlId = "C0071", .label = "Use saved profiles",
     .buddyName = "autoProfileSavedOnlyRadioButton",
     .toolTip = "Switch to the profile saved for the car you drive, when there is one."},
    {.objectName = "autoProfileSavedAndNewRadioButton", .controlId = "C0072",
     .label = "Create profiles for new cars", .buddyName = "autoProfileSavedAndNewRadioButton",
     .toolTip = "Switch to the profile saved for the car you drive, and create one for a car that has none."},
    {.objectName = "fFBDeviceSelectionComboBox", .controlId = "C0073", .label = "Selected FFB Device",
     .buddyName = "fFBDeviceSelectionLabel", .toolTip = "The force-feedback wheel that Vantorel drives."},
    {.objectName = "refreshFfbDevicesPushButton", .controlId = "C0074", .label = "Refresh FFB Devices",
     .toolTip = "Look again for connected force-feedback wheels."},
    {.objectName = "testFfbDevicePushButton", .controlId = "C0075", .label = "Test",
     .buddyName = "testFfbDevicePushButton", .toolTip = "Send a short test pulse to the selected wheel."},
    {.objectName = "calibratePushButton", .controlId = "C0076", .label = "Calibrate",
     .buddyName = "calibratePushButton",
     .toolTip = "Open the calibration of the selected wheel: range, center, force direction and lookup table."},
    {.objectName = "blendOrigFFBHorizontalSlider", .controlId = "C0077", .label = "Blend Original FFB",
     .linkedControl = "blendOrigFFBSpinBox"},
    {.objectName = "overallGainHorizontalSlider", .controlId = "C0078", .label = "Overall Gain",
     .linkedControl = "overallGainDoubleSpinBox"},
    {.objectName = "eqBandHorizontalSlider", .controlId = "C0079", .label = "Auto Calculate EQ Bands",
     .linkedControl = "eqBandSpinBox"},
    {.objectName = "eqWeightSpinBox", .controlId = "C0080", .label = "Steering Load Feel",
     .buddyName = "eqWeightLabel",
     .toolTip = "Tilt the EQ toward low or high frequencies (%MIN% to %MAX%). 50 leaves the curve as it is."},
    {.objectName = "eqWeightHorizontalSlider", .controlId = "C0081", .label = "Steering Load Feel",
     .linkedControl = "eqWeightSpinBox"},
    {.objectName = "advancedEqControlsPushButton", .controlId = "C0082", .label = "EQ Controls",
     .toolTip = "Switch between the simple and the advanced EQ controls."},
    {.objectName = "currentProfileComboBox", .controlId = "C0083", .label = "Current Profile",
     .buddyName = "currentProfileLabel", .toolTip = "The profile whose settings are in use. Type to search."},
    {.objectName = "eqProfileSelectionComboBox", .controlId = "C0084", .label = "EQ Presets",
     .toolTip = "Load an EQ preset into the equalizer."},
    {.objectName = "eqPresetActionsToolButton", .controlId = "C0085", .label = "Manage",
     .buddyName = "eqPresetActionsToolButton", .toolTip = "Save, rename, delete or reset EQ presets."},
    {.objectName = "underOverAdvancedPushButton", .controlId = "C0086", .label = "Under/Over Parameters",
     .toolTip = "Switch between the simple and the advanced under/oversteer controls."},
    {.objectName = "underOverPresetActionsToolButton", .controlId = "C0087", .label = "Manage",
     .buddyName = "underOverPresetActionsToolButton",
     .toolTip = "Save, rename, delete or reset under/oversteer presets."},
    {.objectName = "noiseSmoothnessHorizontalSlider", .controlId = "C0088", .label = "Adaptive Smoothness",
     .linkedControl = "noiseSmoothnessDoubleSpinBox"},
    {.objectName = "riseSlewRateHorizontalSlider", .controlId = "C0089", .label = "Rise %/ms",
     .linkedControl = "riseSlewRateDoubleSpinBox"},
    {.objectName = "fallSlewRateHorizontalSlider", .controlId = "C0090", .label = "Fall %/ms",
     .linkedControl = "fallSlewRateDoubleSpinBox"},
    {.objectName = "jerkSlewRateHorizontalSlider", .controlId = "C0091", .label = "Jerk %/ms²",
     .linkedControl = "jerkSlewRateDoubleSpinBox"},
    {.objectName = "softKneeSlewRateHorizontalSlider", .controlId = "C0092", .label = "Soft Knee %",
     .linkedControl = "softKneeSlewRateDoubleSpinBox"},
    {.objectName = "smoothingFactorSlewRateHorizontalSlider", .controlId = "C0093", .label = "Smoothing Factor",
     .linkedControl = "smoothingFactorSlewRateDoubleSpinBox"},
    {.objectName = "slewAttackSmoothnessHorizontalSlider", .controlId = "C0094", .label = "Attack Smoothness",
     .linkedControl = "slewAttackSmoothnessSpinBox"},
    {.objectName = "advancedSlewParametersPushButton", .controlId = "C0095", .label = "Slew Parameters",
     .toolTip = "Switch between the simple and the advanced slew controls."},
    {.objectName = "slewPresetActionsToolButton", .controlId = "C0096", .label = "Manage",
     .buddyName = "slewPresetActionsToolButton", .toolTip = "Save, rename, delete or reset slew presets."},
    {.objectName = "steeringFeedforwardDoubleSpinBox", .controlId = "C0097", .label = "Steering Feedforward (test)",
     .buddyName = "steeringFeedforwardLabel",
     .toolTip = "Experimental: how far the force anticipates the steering (%MIN% to %MAX%)."},
    {.objectName = "absIntensityHorizontalSlider", .controlId = "C0098", .label = "ABS Intensity",
     .linkedControl = "absIntensityDoubleSpinBox"},
    {.objectName = "curbIntensityHorizontalSlider", .controlId = "C0099", .label = "Curb Intensity",
     .linkedControl = "curbIntensityDoubleSpinBox"},
    {.objectName = "flatCurbIntensityHorizontalSlider", .controlId = "C0100", .label = "Flat Curb Intensity",
     .linkedControl = "flatCurbIntensityDoubleSpinBox"},
    {.objectName = "gearJoltIntensityDoubleSpinBox", .controlId = "C0103", .label = "Gear Jolt Intensity",
     .buddyName = "gearJoltIntensityLabel",
     .toolTip = "Planned: strength of the jolt on a gear change (%MIN% to %MAX%)."},
    {.objectName = "gearJoltIntensityHorizontalSlider", .controlId = "C0104", .label = "Gear Jolt Intensity",
     .linkedControl = "gearJoltIntensityDoubleSpinBox"},
    {.objectName = "gearJoltDurationSpinBox", .controlId = "C0105", .label = "Gear Jolt Duration",
     .buddyName = "gearJoltDurationLabel",
     .toolTip = "Planned: how long the gear-change jolt lasts (%MIN% to %MAX% ms)."},
    {.objectName = "gearJoltDurationHorizontalSlider", .controlId = "C0106", .label = "Gear Jolt Duration",
     .linkedControl = "gearJoltDurationSpinBox"},
    {.objectName = "wheelLockIntensityDoubleSpinBox", .controlId = "C0111", .label = "Lock-up Intensity",
     .buddyName = "wheelLockIntensityLabel", .group = 6,
     .toolTip = "Strength of the vibration when a wheel locks under braking."},
    {.objectName = "wheelLockIntensityHorizontalSlider", .controlId = "C0112", .label = "Lock-up Intensity",
     .linkedControl = "wheelLockIntensityDoubleSpinBox"},
    {.objectName = "lateralSlipIntensityDoubleSpinBox", .controlId = "C0115", .label = "Lateral Slip Intensity",
     .buddyName = "lateralSlipIntensityLabel",
     .toolTip = "Planned: strength of the vibration when the tyres slide sideways (%MIN% to %MAX%)."},
    {.objectName = "lateralSlipIntensityHorizontalSlider", .controlId = "C0116", .label = "Lateral Slip Intensity",
     .linkedControl = "lateralSlipIntensityDoubleSpinBox"},
    {.objectName = "lateralSlipFrequencySpinBox", .controlId = "C0117", .label = "Lateral Slip Frequency",
     .buddyName = "lateralSlipFrequencyLabel",
     .toolTip = "Planned: frequency of the sideways-slide vibration (%MIN% to %MAX% Hz)."},
    {.objectName = "lateralSlipFrequencyHorizontalSlider", .controlId = "C0118", .label = "Lateral Slip Frequency",
     .linkedControl = "lateralSlipFrequencySpinBox"},
    {.objectName = "gyroPrecessionIntensityDoubleSpinBox", .controlId = "C0119",
     .label = "Gyro Precession Intensity", .buddyName = "gyroPrecessionIntensityLabel",
     .toolTip = "Planned: strength of the gyroscopic effect of the spinning front wheels (%MIN% to %MAX%)."},
    {.objectName = "gyroPrecessionIntensityHorizontalSlider", .controlId = "C0120",
     .label = "Gyro Precession Intensity", .linkedControl = "gyroPrecessionIntensityDoubleSpinBox"},
    {.objectName = "gyroPrecessionSensitivityDoubleSpinBox", .controlId = "C0121", .label = "Gyro Precession Sense",
     .buddyName = "gyroPrecessionSensitivityLabel",
     .toolTip = "Planned: how readily the gyroscopic effect responds (%MIN% to %MAX%)."},
    {.objectName = "gyroPrecessionSensitivityHorizontalSlider", .controlId = "C0122",
     .label = "Gyro Precession Sense", .linkedControl = "gyroPrecessionSensitivityDoubleSpinBox"},
    {.objectName = "underOverThresholdHorizontalSlider", .controlId = "C0123", .label = "Slip Reference Angle",
     .linkedControl = "underOverThresholdDoubleSpinBox"},
    {.objectName = "underOverSpeedRefHorizontalSlider", .controlId = "C0124", .label = "Speed Ramp",
     .linkedControl = "underOverSpeedRefDoubleSpinBox"},
    {.objectName = "understeerGainHorizontalSlider", .controlId = "C0125", .label = "Understeer Strength",
     .linkedControl = "understeerGainDoubleSpinBox"},
    {.objectName = "understeerConstHorizontalSlider", .controlId = "C0126", .label = "Understeer Response Shape",
     .linkedControl = "understeerConstDoubleSpinBox"},
    {.objectName = "oversteerGainHorizontalSlider", .controlId = "C0127", .label = "Oversteer Strength",
     .linkedControl = "oversteerGainDoubleSpinBox"},
    {.objectName = "oversteerConstHorizontalSlider", .controlId = "C0128", .label = "Oversteer Response Shape",
     .linkedControl = "oversteerConstDoubleSpinBox"},
    {.objectName = "crashMaxGHorizontalSlider", .controlId = "C0129", .label = "Crash Max G",
     .linkedControl = "crashMaxGDoubleSpinBox"},
    {.objectName = "crashDurationHorizontalSlider", .controlId = "C0130", .label = "Crash Recovery Interval",
     .linkedControl = "crashDurationSpinBox"},
    {.objectName = "understeerDisplayWidget", .controlId = "C0131", .label = "Understeer Plot",
     .toolTip = "The understeer cue over slip, drawn from the settings above."},
    {.objectName = "oversteerDisplayWidget", .controlId = "C0132", .label = "Oversteer Plot",
     .toolTip = "The oversteer cue over slip, drawn from the settings above."},
    {.objectName = "steeringWheelIconLabel", .controlId = "C0133", .label = "Steering Wheel",
     .toolTip = "The selected wheel's position in degrees from center, from its calibrated range and center. "
       "n/a until the wheel is ready and has a range."},
    {.objectName = "steeringWheelValueLabel", .controlId = "C0134", .label = "Steering Angle",
     .linkedControl = "steeringWheelIconLabel"},
    {.objectName = "speedLabel", .controlId = "C0135", .label = "Speed", .buddyName = "speedLabel",
     .toolTip = "The car's speed from the game's telemetry."},
    {.objectName = "speedValLabel", .controlId = "C0136", .label = "Speed", .linkedControl = "speedLabel"},
    {.objectName = "frontAvgSlipAngleLabel", .controlId = "C0137", .label = "Front Avg Slip Angle",
     .buddyName = "frontAvgSlipAngleLabel", .toolTip = "The average slip angle of the front tyres, in degrees."},
    {.objectName = "frontAvgSlipAngleValLabel", .controlId = "C0138", .label = "Front Average Slip Angle",
     .linkedControl = "frontAvgSlipAngleLabel"},
    {.objectName = "rearAvgSlipAngleLabel", .controlId = "C0139", .label = "Rear Avg Slip Angle",
     .buddyName = "rearAvgSlipAngleLabel", .toolTip = "The average slip angle of the rear tyres, in degrees."},
    {.objectName = "rearAvgSlipAngleValLabel", .controlId = "C0140", .label = "Rear Average Slip Angle",
     .linkedControl = "rearAvgSlipAngleLabel"},
    {.objectName = "underOverSteerLabel", .controlId = "C0141", .label = "Under/Over Steer",
     .buddyName = "underOverSteerLabel",
     .toolTip = "Whether the car understeers, oversteers or is neutral, and how strongly."},
    {.objectName = "underOverSteerValLabel", .controlId = "C0142", .label = "Under/Over Steer",
     .linkedControl = "underOverSteerLabel"},
    {.objectName = "underOversteerForceLabel", .controlId = "C0143", .label = "Under/Over Force",
     .buddyName = "underOversteerForceLabel",
     .toolTip = "The part of the force that the under- and oversteer cues add."},
    {.objectName = "underOversteerForceValLabel", .controlId = "C0144", .label = "Under/Over Force",
     .linkedControl = "underOversteerForceLabel"},
    {.objectName = "logWidget", .controlId = "C0145", .label = "Debug Log",
     .toolTip = "Messages from Vantorel. Filter them, or export them to a file for support."},
    {.objectName = "settingsEditorWidget", .controlId = "C0146", .label = "Profile Editor",
     .toolTip = "Every stored setting of the selected profile. Edit values here, then apply or revert them."},
    {.objectName = "calibrationStateLabel", .controlId = "C0147", .label = "Calibration Status",
     .toolTip = "Whether the selected wheel is calibrated, and where its values come from."},
    {.objectName = "chooseLMUFolderPushButton", .controlId = "C0148", .label = "Choose folder...",
     .buddyName = "chooseLMUFolderPushButton", .toolTip = "Choose the folder where LMU is installed."},
    {.objectName = "useAutomaticLMUFolderPushButton", .controlId = "C0149", .label = "Use automatic",
     .buddyName = "useAutomaticLMUFolderPushButton", .toolTip = "Find the LMU folder through Steam again."},
    {.objectName = "lmuSettingsSummaryLabel", .controlId = "C0150", .label = "LMU Settings",
     .toolTip = "The LMU folder in use and the game settings read from it."},
    {.objectName = "startLMUPushButton", .controlId = "C0151", .label = "Start LMU",
     .buddyName = "startLMUPushButton", .toolTip = "Start LMU through Steam."},
    {.objectName = "uploadCrashReportsCheckBox", .controlId = "C0152", .label = "Upload crash reports",
     .buddyName = "uploadCrashReportsCheckBox",
     .toolTip = "Send a report to us when Vantorel crashes, so we can fix the cause."},
    {.objectName = "includeFFBDeviceTelemetryCheckBox", .controlId = "C0154",
     .label = "Include FFB device details (wheel model, product IDs and calibration state)",
     .buddyName = "includeFFBDeviceTelemetryCheckBox",
     .toolTip = "Add your wheel's model, product IDs and calibration state to the diagnostics you share."},
    {.objectName = "includeProfileDataCheckBox", .controlId = "C0155", .label = "Include current profile data",
     .buddyName = "includeProfileDataCheckBox",
     .toolTip = "Add the settings of the current profile to the diagnostics you share."},
    {.objectName = "globalDisplayScaleHorizontalSlider", .controlId = "C0156", .label = "Global Display Scale",
     .linkedControl = "globalDisplayScaleDoubleSpinBox"},
    {.objectName = "globalDisplayScaleLabel", .controlId = "C0157", .label = "Global Display Scale",
     .linkedControl = "globalDisplayScaleDoubleSpinBox"},
    {.objectName = "ffbDeviceRetryButton", .controlId = "C0158", .label = "Retry",
     .buddyName = "ffbDeviceRetryButton", .toolTip = "Try to open the selected wheel again."},
    {.objectName = "ffbEqualizerLabel", .controlId = "C0167", .label = "FFB Equalizer",
     .buddyName = "ffbEqualizerLabel"},
    {.objectName = "ffbEqualizerSimpleLabel", .controlId = "C0168", .label = "FFB Equalizer",
     .buddyName = "ffbEqualizerSimpleLabel"},
    {.objectName = "useProfileForCarButton", .controlId = "C0169", .label = "Assign",
     .buddyName = "useProfileForCarButton"},
    {.objectName = "crashSeparatorLabel", .controlId = "C0170", .label = "Crash", .buddyName = "crashSeparatorLabel"},
    {.objectName = "underOverStartLabel", .controlId = "C0171", .label = "Under/Over Steer",
     .buddyName = "underOverStartLabel"},
    {.objectName = "extraEffectsSeparatorLabel", .controlId = "C0172", .label = "Extra Parameters (Experimental)",
     .buddyName = "extraEffectsSeparatorLabel"},
    {.objectName = "label_8", .controlId = "C0173", .label = "Slew Limiter Parameters", .buddyName = "label_8"},
    {.objectName = "plannedEffectsSeparatorLabel", .controlId = "C0174",
     .label = "Other Planned Parameters (Telemetry Dependent, Might not be available on ALL titles)",
     .buddyName = "plannedEffectsSeparatorLabel"},
    {.objectName = "lmuGameSettingsLabel", .controlId = "C0175", .label = "LMU Game Settings",
     .buddyName = "lmuGameSettingsLabel"},
    {.objectName = "generalSettingsLabel", .controlId = "C0176", .label = "General Settings",
     .buddyName = "generalSettingsLabel"},
    {.objectName = "zeroedFFBLabel", .controlId = "C0177", .label = "Zero-out FFB When:",
     .buddyName = "zeroedFFBLabel"},
    {.objectName = "autoProfileModeLabel", .controlId = "C0178", .label = "Profile from telemetry",
     .buddyName = "autoProfileModeLabel"},
    {.objectName = "widgetSettingsLabel", .controlId = "C0179", .label = "Widget Settings",
     .buddyName = "widgetSettingsLabel"},
    {.objectName = "gdprSettingsLabel", .controlId = "C0180", .label = "GDPR Settings",
     .buddyName = "gdprSettingsLabel"},
    {.objectName = "developerPlaybackGroupBox", .controlId = "C0181", .label = "Recording playback",
     .buddyName = "developerPlaybackGroupBox"},
    {.objectName = "recordingPlaybackPanel", .controlId = "C0182", .label = "Recording Playback"},
    {.objectName = "ffbDeviceStatusIconLabel", .controlId = "C0183", .label = "Device Status Indicator"},
    {.objectName = "ffbDeviceStatusTextLabel", .controlId = "C0184", .label = "Device Status"},
    {.objectName = "deviceHealthWidget", .controlId = "C0185", .label = "Device Health"},
    {.objectName = "supportHeaderLabel", .controlId = "C0186", .label = "We're here to help",
     .buddyName = "supportHeaderLabel"},
    {.objectName = "supportInfoLabel", .controlId = "C0187", .label = "Support Links"},
    {.objectName = "supportTelemetryOptInLabel", .controlId = "C0188", .label = "Diagnostics opt-in",
     .buddyName = "supportTelemetryOptInLabel"},
    {.objectName = "supportTelemetryOptInValueLabel", .controlId = "C0189", .label = "Diagnostics Opt-in Status"},
    {.objectName = "supportTelemetryFfbOptInLabel", .controlId = "C0190", .label = "FFB diagnostics",
     .buddyName = "supportTelemetryFfbOptInLabel"},
    {.objectName = "supportTelemetryFfbOptInValueLabel", .controlId = "C0191", .label = "FFB Diagnostics Status"},
    {.objectName = "supportTelemetrySessionLabel", .controlId = "C0192", .label = "Diagnostics session",
     .buddyName = "supportTelemetrySessionLabel"},
    {.objectName = "supportTelemetrySessionValueLabel", .controlId = "C0193", .label = "Diagnostics Session Status"},
    {.objectName = "supportTelemetryLastHeartbeatLabel", .controlId = "C0194", .label = "Last heartbeat",
     .buddyName = "supportTelemetryLastHeartbeatLabel"},
    {.objectName = "supportTelemetryLastHeartbeatValueLabel", .controlId = "C0195", .label = "Last Heartbeat Time"},
    {.objectName = "supportTelemetryLastCrashLabel", .controlId = "C0196", .label = "Last crash report",
     .buddyName = "supportTelemetryLastCrashLabel"},
    {.objectName = "supportTelemetryLastCrashValueLabel", .controlId = "C0197", .label = "Last Crash Report Time"},
    {.objectName = "supportTelemetryDetailsLabel", .controlId = "C0198", .label = "Diagnostics Details"},
    {.objectName = "autoProfileSavedAndNewForCircuitsRadioButton", .controlId = "C0203",
     .label = "Create profiles for new cars and circuits",
     .buddyName = "autoProfileSavedAndNewForCircuitsRadioButton",
     .toolTip = "Switch to the profile saved for the car and circuit, and create one for a new combination."},
    {.objectName = "enableAbsEffectCheckBox", .controlId = "C0204", .label = "ABS", .group = 6,
     .toolTip = "Untick to leave LMU's ABS buzz to the usual force processing. Tick and lower ABS Intensity to "
       "calm it."},
    {.objectName = "enableCurbEffectCheckBox", .controlId = "C0205", .label = "Curb", .group = 6,
     .toolTip = "Add a rumble when the car runs over raised curbs."},
    {.objectName = "enableFlatCurbEffectCheckBox", .controlId = "C0206", .label = "Flat Curb", .group = 6,
     .toolTip = "Add a rumble when the car runs over flat curbs."},
    {.objectName = "enableLockupEffectCheckBox", .controlId = "C0207", .label = "Lock-up", .group = 6,
     .toolTip = "Add a vibration when a wheel locks under braking."},
};

// Turns an absent text into an empty string, so users of the entry test isEmpty and need not
// handle null pointers. Each byte becomes one character, which is right for names and ids in plain
// ASCII but would garble UTF-8: the "²" in "Jerk %/ms²" takes two bytes there and would come out
// as two characters. Labels and tooltips therefore have to go through translated, and the released
// path through fromUtf8.
QString latin1(const char* text)
{
    return text != nullptr ? QString::fromLatin1(text) : QString();
}

// Without an installed translator, or when it has no match, translate hands back the source text
// read as UTF-8, so the English wording is the fallback and characters such as "²" come through.
// The context has to stay the same here and in groupName, since a translation is found by context
// and source text together.
QString translated(const char* source)
{
    // An absent text stays empty rather than asking the translator about "".
    return source != nullptr ? QCoreApplication::translate("ControlCatalog", source) : QString();
}

// Decodes one row; controls calls it once per row, during the first build, and the result is kept
// from then on. How a field is decoded has to follow its kind: names and keys untranslated,
// because code compares them, shown texts through the translator. A new field of the row must be
// carried over here to be of use, since code outside this source file sees entries and not rows.
ControlCatalog::Entry toEntry(const Row& row)
{
    ControlCatalog::Entry entry;
    entry.objectName = latin1(row.objectName);
    entry.controlId = latin1(row.controlId);
    // Derived from the group rather than kept in the row, so the two cannot disagree in a built
    // entry. A row that leaves group out has 0 and becomes unbound, as C0058 does;
    // settingsTreePath later gives such an entry no path.
    entry.unbound = row.group == 0;
    entry.label = translated(row.label);
    entry.buddyName = latin1(row.buddyName);
    entry.toolTip = translated(row.toolTip);
    // An empty string means no link at this stage; toolTipEntries turns it into an optional, which
    // is what applyCatalogToolTips tests.
    entry.linkedControl = latin1(row.linkedControl);
    entry.releasedPath = row.releasedPath != nullptr ? QString::fromUtf8(row.releasedPath) : QString();
    entry.treeLabel = translated(row.treeLabel);
    entry.group = row.group;
    // Tested on the parameter alone, as the category is just its prefix. Row C0053 with "slew" and
    // "param_smooth" yields "slew/param_smooth"; C0009, which has no parameter, keeps an empty
    // key.
    if (row.parameter != nullptr) {
        // The length is passed along because a string_view does not promise a closing zero byte.
        // Its size is unsigned while Qt counts in the signed qsizetype, hence the cast.
        entry.parameterKey = QString::fromLatin1(row.category.data(), static_cast<qsizetype>(row.category.size()))
            + QLatin1Char('/') + QLatin1String(row.parameter);
    }
    return entry;
}

// The widget of that name: root itself, else its first descendant widget of the name.
QWidget* namedWidget(QWidget* root, const WidgetNameIndex& descendants, const QString& name)
{
    // The index is built for the widgets below root, so root has to be compared by itself. Both
    // arguments carry a precondition: root is dereferenced at once, and an empty name would match
    // a root that was never named. applyLabels rules both out before it calls.
    if (root->objectName() == name)
        return root;
    return descendants.find(name);
}

} // namespace

// Runs toEntry over the table on the first call and returns the same list ever after, in table
// order, so references to entries stay valid while the program runs. C++ guarantees that a
// function-local static is initialised once even if threads arrive together. The first call fixes
// the language of the labels, tooltips and tree labels, so it should come after the translators
// are installed; toolTipEntries, toolTipEntryIndex and applyLabels can be that first call too,
// since they come here.
const QList<ControlCatalog::Entry>& ControlCatalog::controls()
{
    static const QList<Entry> entries = [] {
        QList<Entry> built;
        built.reserve(static_cast<qsizetype>(std::size(kRows)));
        for (const Row& row : kRows)
            built.append(toEntry(row));
        return built;
    }();
    return entries;
}

// Picks the controls that have something to say in a tooltip and gives them in the form
// applyCatalogToolTips takes: the name, the unexpanded text and, where there is one, the linked
// control. Rows that are only labelled, such as ffbEqualizerLabel, drop out. The list is built
// once from controls and shares its order and its language; applyCatalogToolTips separates plain
// and linked entries itself, so it makes no difference how those two kinds are mixed here.
const QList<ControlCatalog::ToolTipEntry>& ControlCatalog::toolTipEntries()
{
    static const QList<ToolTipEntry> entries = [] {
        QList<ToolTipEntry> built;
        // Building this list triggers the build of controls when that has not happened yet. The
        // dependency has to stay one-way: if building controls ever called back here, the
        // initialisation of a static would be entered while still running, which C++ leaves
        // undefined.
        for (const Entry& entry : controls()) {
            // Both tests are needed. A linked row such as speedValLabel has no text of its own and
            // would be lost if the tooltip alone decided; a row with neither, such as
            // supportInfoLabel, would only add an entry that can never resolve to a text.
            if (entry.toolTip.isEmpty() && entry.linkedControl.isEmpty())
                continue;
            ToolTipEntry tip{entry.objectName, entry.toolTip, std::nullopt};
            // Set only for a real name, because applyCatalogToolTips asks whether the optional
            // holds a value, not whether the value is empty. An optional with an empty string in
            // it would send a plain entry through the second pass, looking for a control without a
            // name, and it would then depend on table order whether its text is ready for the
            // entries linked to it.
            if (!entry.linkedControl.isEmpty())
                tip.linkedControl = entry.linkedControl;
            built.append(std::move(tip));
        }
        return built;
    }();
    return entries;
}

// Looks one control up by object name without walking the list. The value is the stored entry as
// it is: a linked control comes back with an empty text and the name of its partner, so the caller
// has to follow the link, as speedValLabel leads to speedLabel, and the tokens are still
// unexpanded. Controls without a tooltip or link are missing from the hash. QHash keeps no order,
// so code that needs table order should go through toolTipEntries.
const QHash<QString, ControlCatalog::ToolTipEntry>& ControlCatalog::toolTipEntryIndex()
{
    static const QHash<QString, ToolTipEntry> index = [] {
        QHash<QString, ToolTipEntry> built;
        // This first use of toolTipEntries also builds that list, and the controls behind it, if
        // need be; the size then spares the hash repeated growth.
        built.reserve(toolTipEntries().size());
        for (const ToolTipEntry& entry : toolTipEntries()) {
            // insert would replace an earlier value, so the contains test is what lets the first
            // row win when a name occurs twice. An empty name is refused, since a lookup with the
            // name of an unnamed widget would otherwise find an entry.
            if (!entry.objectName.isEmpty() && !built.contains(entry.objectName))
                built.insert(entry.objectName, entry);
        }
        return built;
    }();
    return index;
}

// Maps the group numbers of the rows to the names people see. Unlike the labels in the entries,
// the name is translated on each call and follows a change of language. The numbers start at 1:
// group 3 reads position 2 and gives "Slew Rate".
QString ControlCatalog::groupName(int group)
{
    // The position is the meaning: a name inserted in the middle would shift the groups behind it,
    // so a new group goes at the end and gets the next number in the rows. The same English words
    // also occur in the released paths, but as separate literals; renaming a group here leaves
    // those paths alone.
    static constexpr const char* kGroupNames[] = {"Global",           "Force Feedback",  "Slew Rate",
                                                  "Under & Oversteer", "Crash Protection", "Extra Effects"};
    // Keeps the subtraction below inside the array. Group 0, which marks unbound rows, gives an
    // empty string, as do negative numbers and 7. The upper limit is taken from the array, so it
    // grows with it; the cast makes the comparison one between signed numbers.
    if (group < 1 || group > static_cast<int>(std::size(kGroupNames)))
        return {};
    return QCoreApplication::translate("ControlCatalog", kGroupNames[group - 1]);
}

// Builds the path from the control id, which is neither translated nor shown as a label, so
// rewording or translating a control does not move its setting. The overall gain, C0020, gets "FFB
// Settings/C0020". Bound controls of different groups share this one level; the group does not
// appear in the path. The released path in the entry is a different string for the same control,
// and the two are not interchangeable.
QString ControlCatalog::settingsTreePath(const Entry& entry)
{
    // An unbound control has an id too, so without this test the controls that are only labelled
    // or given a tooltip would get paths as well. Callers have to treat the empty result as "no
    // setting".
    if (entry.unbound)
        return {};
    return QStringLiteral("FFB Settings/") + entry.controlId;
}

// Goes through the table in order and writes a text to the buddy widgets it finds under root, in
// the way that fits the widget's kind. An override is keyed by the control's object name, not by
// the buddy's: the key "overallGainDoubleSpinBox" changes the text on overallGainLabel. Generated
// tooltips and the LABEL placeholder quote the text shown at that moment, so labels have to be in
// place before AutoToolTipHelper runs to show up there. Calling it again simply writes the texts
// anew.
void ControlCatalog::applyLabels(QWidget* root, const QHash<QString, QString>& overrides)
{
    if (root == nullptr)
        return;
    // Collected once before the loop, since findChildren walks the whole tree and the loop below
    // does not add or remove tabs. findChildren leaves root out, hence the separate test for a
    // root that is a tab widget itself.
    QList<QTabWidget*> tabWidgets = root->findChildren<QTabWidget*>();
    if (auto* rootTabs = qobject_cast<QTabWidget*>(root))
        tabWidgets.prepend(rootTabs);

    // One index serves the whole loop, in place of a tree search per entry. It has to match the
    // tree while the loop runs, and it can: the loop changes texts and titles but no names and no
    // parents.
    const WidgetNameIndex descendants(root);
    for (const Entry& entry : controls()) {
        // Sliders and live value labels take no caption from the table and so have no buddy. The
        // test also guards namedWidget, where an empty name would match an unnamed root.
        if (entry.buddyName.isEmpty())
            continue;
        QWidget* target = namedWidget(root, descendants, entry.buddyName);
        // Not an error: root may hold just a part of the interface, while the table lists controls
        // of several tabs, and such entries are passed over.
        if (target == nullptr)
            continue;
        // constFind rather than value, so that an override with an empty text can be told from no
        // override: the first clears the shown text, the second leaves the catalogue label in
        // force. It also gets by with a single lookup.
        const auto override = overrides.constFind(entry.objectName);
        const QString& text = override != overrides.constEnd() ? *override : entry.label;
        // QLabel, QAbstractButton and QGroupBox are unrelated classes, so the order of the three
        // tests is free. Each has its own setter, and a plain page widget has none, which is why
        // tabs are left for the last branch. A target that fits no branch, for example a spin box
        // that is not a tab page, keeps what it shows.
        if (auto* label = qobject_cast<QLabel*>(target)) {
            label->setText(text);
        } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
            button->setText(text);
        } else if (auto* group = qobject_cast<QGroupBox*>(target)) {
            group->setTitle(text);
        } else {
            // The caption of a page such as "ffbTab" belongs to the tab widget that holds it, so
            // the page has to be traced back to its tab. The tab widgets are tried one after
            // another, as there may be several and the page's direct parent is not the tab widget
            // itself.
            for (QTabWidget* tabs : std::as_const(tabWidgets)) {
                // Searches from the last tab down, so that -1 can mean "not here", also for a tab
                // widget without tabs. With three tabs and the page on the second, index goes 2, 1
                // and stops there.
                int index = tabs->count() - 1;
                // Compares through tabPage because a page may sit in a scroll area, and the object
                // name then belongs to the inner widget; comparing with widget(index) would miss
                // it. The bound is tested first, so tabPage is not asked for index -1.
                while (index >= 0 && AutoToolTipHelper::tabPage(*tabs, index) != target)
                    --index;
                if (index >= 0) {
                    tabs->setTabText(index, text);
                    // Leaves the loop over tab widgets and goes on with the next entry: a widget
                    // has one parent and so sits on one tab.
                    break;
                }
            }
        }
    }
}
