// The vehicle preset panels of the slew and under/oversteer tabs: the class catalogue, the
// control lists a preset stores, the shared list of classes and presets, picking one with a
// rollback when the profile cannot take it, the automatic save of edits into the preset a panel
// is on (a factory class gets its " Edited" copy), save as, delete and the factory reset.
// Programmatic writes into the controls raise the apply flags so that the panels' own edit
// handlers know them from the user's.

#include "ui/vantorel_main_window.h"

#include "app/core/logger.h"
#include "presets/preset_validation.h"
#include "presets/vehicle_class_catalog.h"
#include "settings/store/settings_layout.h"
#include "settings/store/widget_value_coercion.h"
#include "ui/catalog/control_catalog.h"
#include "ui/catalog/widget_name_index.h"
#include "ui/preset_lists.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace {

using vantorel::presets::LoadedPreset;
using vantorel::presets::MutationResult;
using vantorel::presets::PresetEntry;
using vantorel::presets::PresetIssueCode;
using vantorel::presets::PresetKind;
using vantorel::presets::PresetOrigin;
using vantorel::presets::samePresetIdentity;

const QString kCustomPresetPrefix = QStringLiteral("vehicle:custom/");

// The document's section of the slew panel, or of the under/oversteer panel.
QString sectionKey(bool slew)
{
    return slew ? QStringLiteral("slew") : QStringLiteral("under_oversteer");
}

// A whole number a combo box index can hold.
std::optional<int> wholeIndex(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(number);
}

} // namespace

// ---- The catalogue and the panels ---------------------------------------------------------

void VantorelMainWindow::ensureVehicleClassCatalog()
{
    if (!vehicleClassList.isEmpty())
        return;
    const vantorel::presets::VehicleClassCatalog catalog = vantorel::presets::loadVehicleClassCatalog(installationBaseDirs);
    vehicleClassList = catalog.classes;
    customClassId = catalog.customClassId.isEmpty() ? QStringLiteral("custom") : catalog.customClassId;
    defaultClassId = catalog.defaultClassId.isEmpty() ? customClassId : catalog.defaultClassId;
    const auto carried = [this](const QString& id) {
        return std::any_of(vehicleClassList.cbegin(), vehicleClassList.cend(),
                           [&](const vantorel::presets::VehicleClass& row) { return row.id == id; });
    };
    if (!carried(customClassId) && !vehicleClassList.isEmpty())
        customClassId = vehicleClassList.front().id;
    if (!carried(defaultClassId))
        defaultClassId = customClassId;
}

bool VantorelMainWindow::isCustomVehicleClass(const QString& selection) const
{
    const QString trimmed = selection.trimmed();
    return !trimmed.isEmpty() && trimmed == (customClassId.isEmpty() ? QStringLiteral("custom") : customClassId);
}

VantorelMainWindow::VehiclePanelState& VantorelMainWindow::vehiclePanel(PresetPanel panel)
{
    return vehiclePanels[panel == PresetPanel::Slew ? 0 : 1];
}

const VantorelMainWindow::VehiclePanelState& VantorelMainWindow::vehiclePanel(PresetPanel panel) const
{
    return vehiclePanels[panel == PresetPanel::Slew ? 0 : 1];
}

QComboBox* VantorelMainWindow::presetPanelCombo(PresetPanel panel) const
{
    switch (panel) {
    case PresetPanel::Eq:
        return ui.eqProfileSelectionComboBox;
    case PresetPanel::Slew:
        return ui.slewPresetComboBox;
    case PresetPanel::UnderOver:
        return ui.underOverClassSelectionComboBox;
    }
    return nullptr;
}

VantorelMainWindow::PresetPanel VantorelMainWindow::otherVehiclePanel(PresetPanel panel)
{
    return panel == PresetPanel::Slew ? PresetPanel::UnderOver : PresetPanel::Slew;
}

void VantorelMainWindow::collectPresetPanelControls()
{
    const WidgetNameIndex widgetsByName(this);
    for (PresetPanel panel : {PresetPanel::Slew, PresetPanel::UnderOver}) {
        const QString prefix = sectionKey(panel == PresetPanel::Slew) + QLatin1Char('/');
        QList<PresetPanelControl>& controls = vehiclePanel(panel).controls;
        controls.clear();
        for (const ControlCatalog::Entry& entry : ControlCatalog::controls()) {
            if (!entry.parameterKey.startsWith(prefix))
                continue;
            if (QWidget* widget = widgetsByName.find(entry.objectName))
                controls.append({entry.parameterKey.mid(prefix.size()), widget});
        }
    }
}

QJsonObject VantorelMainWindow::presetPanelValues(PresetPanel panel) const
{
    QJsonObject values;
    for (const PresetPanelControl& row : vehiclePanel(panel).controls) {
        if (const auto* spin = qobject_cast<const QDoubleSpinBox*>(row.control))
            values.insert(row.key, spin->value());
        else if (const auto* box = qobject_cast<const QCheckBox*>(row.control))
            values.insert(row.key, box->isChecked());
        else if (const auto* combo = qobject_cast<const QComboBox*>(row.control))
            values.insert(row.key, combo->currentIndex());
    }
    return values;
}

QSet<QWidget*> VantorelMainWindow::vehiclePanelWidgets(PresetPanel panel) const
{
    QSet<QWidget*> widgets;
    if (QComboBox* combo = presetPanelCombo(panel))
        widgets.insert(combo);
    for (const PresetPanelControl& row : vehiclePanel(panel).controls)
        widgets.insert(row.control);
    return widgets;
}

QSet<QWidget*> VantorelMainWindow::vehicleEditWidgets(PresetPanel panel) const
{
    QSet<QWidget*> widgets = vehiclePanelWidgets(panel);
    if (panel == PresetPanel::Slew && ui.slewAttackSmoothnessSpinBox != nullptr)
        widgets.insert(ui.slewAttackSmoothnessSpinBox);
    return widgets;
}

std::optional<VantorelMainWindow::PresetEntry> VantorelMainWindow::vehiclePresetEntry(const QString& selection) const
{
    for (const PresetEntry& entry : vehiclePresetEntries) {
        if (entry.identity == selection)
            return entry;
    }
    return std::nullopt;
}

bool VantorelMainWindow::isMissingCustomPreset(const QString& selection) const
{
    return vehicleListingClean && selection.startsWith(kCustomPresetPrefix) && !vehiclePresetEntry(selection);
}

bool VantorelMainWindow::isVehiclePresetUsable(const QString& selection) const
{
    return isCustomVehicleClass(selection) || isMissingCustomPreset(selection) || vehiclePresetEntry(selection);
}

int VantorelMainWindow::comboIndexForData(const QComboBox* combo, const QString& data)
{
    const QString trimmed = data.trimmed();
    if (combo == nullptr || trimmed.isEmpty())
        return -1;
    for (int row = 0; row < combo->count(); ++row) {
        if (combo->itemData(row, Qt::UserRole).toString() == trimmed)
            return row;
    }
    return -1;
}

QList<QWidget*> VantorelMainWindow::vehiclePanelTuningWidgets(PresetPanel panel) const
{
    if (panel == PresetPanel::Slew)
        return {ui.slewAttackSmoothnessSpinBox,
                ui.slewAttackSmoothnessHorizontalSlider,
                ui.riseSlewRateDoubleSpinBox,
                ui.riseSlewRateHorizontalSlider,
                ui.fallSlewRateDoubleSpinBox,
                ui.fallSlewRateHorizontalSlider,
                ui.jerkSlewRateDoubleSpinBox,
                ui.jerkSlewRateHorizontalSlider,
                ui.softKneeSlewRateDoubleSpinBox,
                ui.softKneeSlewRateHorizontalSlider,
                ui.smoothingFactorSlewRateDoubleSpinBox,
                ui.smoothingFactorSlewRateHorizontalSlider};
    QList<QWidget*> widgets{ui.understeerGainDoubleSpinBox, ui.understeerGainHorizontalSlider,
                            ui.oversteerGainDoubleSpinBox, ui.oversteerGainHorizontalSlider, ui.underOverLinkCheckBox};
    widgets.append(underOverAdvancedWidgets());
    return widgets;
}

QList<QWidget*> VantorelMainWindow::underOverAdvancedWidgets() const
{
    return {ui.underOverThresholdDoubleSpinBox,
            ui.underOverThresholdHorizontalSlider,
            ui.underOverSpeedRefDoubleSpinBox,
            ui.underOverSpeedRefHorizontalSlider,
            ui.understeerDecreaseCheckBox,
            ui.understeerConstDoubleSpinBox,
            ui.understeerConstHorizontalSlider,
            ui.understeerFeelComboBox,
            ui.understeerEffectWeightDoubleSpinBox,
            ui.understeerTextureCheckBox,
            ui.understeerSmoothOnsetCheckBox,
            ui.oversteerCountersteerAssistCheckBox,
            ui.oversteerConstDoubleSpinBox,
            ui.oversteerConstHorizontalSlider,
            ui.oversteerFeelComboBox,
            ui.oversteerEffectWeightDoubleSpinBox,
            ui.oversteerTextureCheckBox,
            ui.oversteerSmoothOnsetCheckBox};
}

void VantorelMainWindow::setVehiclePanelEnabled(PresetPanel panel, bool enabled)
{
    for (QWidget* widget : vehiclePanelTuningWidgets(panel)) {
        if (widget != nullptr)
            widget->setEnabled(enabled);
    }
}

void VantorelMainWindow::setSlewPanelEnabled(bool enabled)
{
    setVehiclePanelEnabled(PresetPanel::Slew, enabled);
}

void VantorelMainWindow::setUnderOverPanelEnabled(bool enabled)
{
    setVehiclePanelEnabled(PresetPanel::UnderOver, enabled);
}

void VantorelMainWindow::enableVehiclePanels()
{
    setSlewPanelEnabled(isVehiclePresetUsable(vehiclePanel(PresetPanel::Slew).selectedIdentity));
    setUnderOverPanelEnabled(isVehiclePresetUsable(vehiclePanel(PresetPanel::UnderOver).selectedIdentity));
}

void VantorelMainWindow::initUnderOverPresets()
{
    ensureVehicleClassCatalog();
    initVehiclePresetPanel(PresetPanel::UnderOver);
}

void VantorelMainWindow::initSlewPresets()
{
    initVehiclePresetPanel(PresetPanel::Slew);
}

void VantorelMainWindow::initVehiclePresetPanel(PresetPanel panel)
{
    QComboBox* combo = presetPanelCombo(panel);
    if (combo == nullptr)
        return;
    {
        const QSignalBlocker blocker(combo);
        refreshVehiclePresetPanels(false, {});
    }
    VehiclePanelState& state = vehiclePanel(panel);
    // The catalogue's rows are the panel's controls; the attack smoothness has its own wiring.
    for (const PresetPanelControl& row : std::as_const(state.controls)) {
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(row.control))
            connect(spin, &QDoubleSpinBox::valueChanged, this, [this, panel] { onVehiclePanelEdited(panel); });
        else if (auto* box = qobject_cast<QCheckBox*>(row.control))
            connect(box, &QCheckBox::toggled, this, [this, panel] { onVehiclePanelEdited(panel); });
        else if (auto* feel = qobject_cast<QComboBox*>(row.control))
            connect(feel, &QComboBox::currentIndexChanged, this, [this, panel] { onVehiclePanelEdited(panel); });
    }
    connect(combo, &QComboBox::activated, this, [this, panel, combo](int index) {
        const QString selection =
            index >= 0 && index < combo->count() ? combo->itemData(index, Qt::UserRole).toString().trimmed() : QString();
        applyVehiclePresetSelection(panel, selection);
    });
    for (QAbstractSlider* slider : vehiclePanelSliders(panel))
        connect(slider, &QAbstractSlider::sliderReleased, this, [this, panel] { onVehiclePanelSliderReleased(panel); });
    state.customValues = presetPanelValues(panel);
    state.selectedIdentity = combo->currentData(Qt::UserRole).toString();
    state.selectedEntry = vehiclePresetEntry(state.selectedIdentity);
    setVehiclePanelEnabled(panel, isVehiclePresetUsable(state.selectedIdentity));
    if (panel == PresetPanel::Slew)
        buildPresetMenu(panel, ui.slewPresetActionsToolButton, QStringLiteral("slewPreset"));
    else
        buildPresetMenu(panel, ui.underOverPresetActionsToolButton, QStringLiteral("underOverPreset"));
}

QList<QAbstractSlider*> VantorelMainWindow::vehiclePanelSliders(PresetPanel panel) const
{
    QList<QAbstractSlider*> sliders;
    for (QWidget* widget : vehiclePanelTuningWidgets(panel)) {
        if (auto* slider = qobject_cast<QAbstractSlider*>(widget))
            sliders.append(slider);
    }
    return sliders;
}

// ---- The lists ----------------------------------------------------------------------------

void VantorelMainWindow::fillVehiclePresetCombo(QComboBox* combo)
{
    if (combo == nullptr)
        return;
    ensureVehicleClassCatalog();
    QString wanted = combo->property(kSettingsPendingCurrentDataProperty).toString().trimmed();
    if (wanted.isEmpty())
        wanted = combo->currentData(Qt::UserRole).toString().trimmed();
    const QSignalBlocker blocker(combo);
    combo->clear();

    QList<PresetListItem> items;
    const auto carried = [&items](const QString& data) {
        return std::any_of(items.cbegin(), items.cend(), [&](const PresetListItem& item) { return item.data == data; });
    };
    for (const vantorel::presets::VehicleClass& row : std::as_const(vehicleClassList))
        items.append({row.label, row.id});
    for (const PresetEntry& entry : std::as_const(vehiclePresetEntries)) {
        if (carried(entry.identity))
            continue;
        items.append({entry.origin == PresetOrigin::Custom ? entry.displayName + tr(" [Custom]") : entry.displayName,
                      entry.identity});
    }
    if (!wanted.isEmpty() && !carried(wanted)) {
        if (isMissingCustomPreset(wanted))
            items.append({QFileInfo(wanted.section(QLatin1Char('/'), 1)).completeBaseName() + tr(" [Missing]"), wanted});
        else
            items.append({wanted + tr(" [Unavailable]"), wanted});
    }
    makeUniquePresetLabels(items, {});
    for (const PresetListItem& item : std::as_const(items))
        combo->addItem(item.label, item.data);

    int row = comboIndexForData(combo, wanted);
    if (wanted.isEmpty()) {
        row = comboIndexForData(combo, defaultClassId);
        if (row < 0 && combo->count() > 0)
            row = 0;
    }
    combo->setCurrentIndex(row);
    combo->setProperty(kSettingsPendingCurrentDataProperty, QVariant());
}

void VantorelMainWindow::refreshVehiclePresetPanels(bool adoptDigests, const QList<PresetEntry>& keep)
{
    ensurePresetLibrary();
    const std::array<std::optional<PresetEntry>, 2> before{vehiclePanel(PresetPanel::Slew).selectedEntry,
                                                           vehiclePanel(PresetPanel::UnderOver).selectedEntry};
    const vantorel::presets::PresetListing listing = presetLibrary->listPresets(PresetKind::Vehicle);
    reportPresetProblems(listing.issues);
    vehicleListingClean = listing.issues.isEmpty();
    vehiclePresetEntries = mergeListedPresets(listing, keep);
    fillVehiclePresetCombo(ui.slewPresetComboBox);
    fillVehiclePresetCombo(ui.underOverClassSelectionComboBox);
    refreshVehiclePresetSelections(adoptDigests);
    setAsideUnshownVehiclePresets(before, SetAsideCause::FileChanged);
    enableVehiclePanels();
}

void VantorelMainWindow::setAsideUnshownVehiclePresets(const std::array<std::optional<PresetEntry>, 2>& before,
                                                      SetAsideCause cause)
{
    QList<PresetPanel> aside;
    QList<PresetEntry> entries;
    for (PresetPanel panel : {PresetPanel::Slew, PresetPanel::UnderOver}) {
        VehiclePanelState& state = vehiclePanel(panel);
        const QComboBox* combo = presetPanelCombo(panel);
        const std::optional<PresetEntry>& held = before[panel == PresetPanel::Slew ? 0 : 1];
        if (combo == nullptr || !state.selectedEntry || state.selectedEntry->identity != state.selectedIdentity
            || combo->currentData(Qt::UserRole).toString() != state.selectedIdentity
            || (held && samePresetIdentity(*held, *state.selectedEntry)))
            continue;
        // The panel is on a file its values were never read from: rewritten on disk, back after
        // it was missing, or restored with a profile's values. Named as it is, the panel would
        // pass its values off as the file's, and its next automatic save would write them over
        // what the file holds (or into an Edited copy of a factory preset).
        // Compared as a pick would apply it: a key the file lacks leaves the control's value.
        const LoadedPreset resolved = presetLibrary->resolve(*state.selectedEntry);
        const QJsonObject section = resolved.json.value(sectionKey(panel == PresetPanel::Slew)).toObject();
        if (resolved.issue.isOk() && panelMatchesPresetSection(panel, sectionValues(panel, section))) {
            state.selectedEntry = vantorel::presets::entryOf(resolved);
            continue;
        }
        aside.append(panel);
        entries.append(*state.selectedEntry);
    }
    if (aside.isEmpty())
        return;
    // A file changed on disk is left as a pick of Custom would leave it, in the profile too. A
    // restore leaves the profile's selection: every restore checks it anew, so the panel is back
    // on the preset while the profile's values are the file's.
    if (cause == SetAsideCause::FileChanged)
        moveVehiclePanelsToCustom(aside);
    else
        reselectPresetInPanels(aside, customClassId);
    beginSetAsideNotice();
    for (qsizetype i = 0; i < aside.size(); ++i) {
        updatePresetPanelActions(aside[i]);
        noteSetAsidePreset(entries[i], aside[i], cause);
    }
    endSetAsideNotice();
}

void VantorelMainWindow::refreshVehiclePresetSelections(bool adoptDigests)
{
    for (PresetPanel panel : {PresetPanel::Slew, PresetPanel::UnderOver}) {
        VehiclePanelState& state = vehiclePanel(panel);
        const QComboBox* combo = presetPanelCombo(panel);
        std::optional<PresetEntry> entry =
            combo != nullptr ? vehiclePresetEntry(combo->currentData(Qt::UserRole).toString()) : std::nullopt;
        // A plain relisting keeps the digest the preset was chosen with, so a file changed since
        // is still recognised as changed.
        if (!adoptDigests && entry && state.selectedEntry && state.selectedEntry->identity == entry->identity)
            entry->sha256 = state.selectedEntry->sha256;
        state.selectedEntry = entry;
        updatePresetPanelActions(panel);
    }
}

void VantorelMainWindow::resyncVehiclePresetPanels(bool adoptDigests)
{
    fillVehiclePresetCombo(ui.slewPresetComboBox);
    fillVehiclePresetCombo(ui.underOverClassSelectionComboBox);
    for (PresetPanel panel : {PresetPanel::Slew, PresetPanel::UnderOver}) {
        const QComboBox* combo = presetPanelCombo(panel);
        if (combo == nullptr)
            continue;
        VehiclePanelState& state = vehiclePanel(panel);
        state.selectedIdentity = combo->currentIndex() >= 0 ? combo->currentData(Qt::UserRole).toString().trimmed()
                                                            : QString();
        state.customValues.reset();
        if (isCustomVehicleClass(state.selectedIdentity))
            state.customValues = presetPanelValues(panel);
        setVehiclePanelEnabled(panel, isVehiclePresetUsable(state.selectedIdentity));
    }
    refreshVehiclePresetSelections(adoptDigests);
    setAsideUnshownVehiclePresets({}, SetAsideCause::Restore);
}

void VantorelMainWindow::resyncPresetPanelsAfterRestore()
{
    beginSetAsideNotice();
    resyncVehiclePresetPanels(true);
    restoreStoredEqPresetSelection();
    endSetAsideNotice();
}

// ---- Selection ----------------------------------------------------------------------------

void VantorelMainWindow::applyVehiclePresetSelection(PresetPanel panel, const QString& selection)
{
    if (selection.isEmpty() || slewApplyInProgress || underOverApplyInProgress || presetApplyInProgress
        || restoreDepth > 0)
        return;
    const QString profile = settingsController ? settingsController->activeProfileName() : QString();
    QComboBox* combo = presetPanelCombo(panel);
    VehiclePanelState& state = vehiclePanel(panel);
    {
        // The combo shows the new entry only once the change is made.
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(comboIndexForData(combo, state.selectedIdentity));
    }
    if (!settingsController || !presetActionAllowed())
        return;
    flushPresetAutoSave(panel, true);
    if (settingsController->activeProfileName() != profile || comboIndexForData(combo, selection) < 0)
        return;
    std::optional<QJsonObject> target;
    if (isCustomVehicleClass(selection))
        target = state.customValues ? *state.customValues : presetPanelValues(panel);
    else
        target = classProfileValues(panel, selection);
    if (!target)
        return;
    const QSet<QWidget*> widgets = vehicleEditWidgets(panel);
    const std::optional<QMap<QString, QVariant>> captured = captureCurrentTuning(widgets);
    if (!captured)
        return;

    const std::optional<QJsonObject> keptCustomValues = state.customValues;
    const std::optional<PresetEntry> keptEntry = state.selectedEntry;
    const QString keptIdentity = state.selectedIdentity;
    const bool previousApply = std::exchange(presetApplyInProgress, true);
    QSet<QObject*> controls;
    for (QWidget* widget : widgets)
        controls.insert(widget);
    const SettingsController::SaveResult result = settingsController->applyProgrammaticEdit(controls, combo, [&] {
        if (isCustomVehicleClass(state.selectedIdentity))
            state.customValues = presetPanelValues(panel);
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(comboIndexForData(combo, selection));
        applyPanelValues(panel, *target);
        if (panel == PresetPanel::Slew)
            syncSlewAttackSmoothness(0);
        state.selectedIdentity = selection;
        state.selectedEntry = vehiclePresetEntry(selection);
    });
    if (result != SettingsController::SaveResult::Saved && result != SettingsController::SaveResult::Paused) {
        const bool previousUnderOver = std::exchange(underOverApplyInProgress, true);
        const bool previousSlew = std::exchange(slewApplyInProgress, true);
        const bool previousProgrammatic = std::exchange(slewProgrammaticChange, true);
        settingsController->restoreControlValues(*captured);
        state.selectedIdentity = keptIdentity;
        state.selectedEntry = keptEntry;
        state.customValues = keptCustomValues;
        slewProgrammaticChange = previousProgrammatic;
        slewApplyInProgress = previousSlew;
        underOverApplyInProgress = previousUnderOver;
    } else {
        withdrawSetAsideNotice(selection);
    }
    reapplyRestoredSettings(true);
    enableVehiclePanels();
    updatePresetPanelActions(panel);
    presetApplyInProgress = previousApply;
}

std::optional<QJsonObject> VantorelMainWindow::resolveVehiclePresetDocument(const QString& identity)
{
    if (!vehiclePresetEntry(identity)) {
        reportPresetProblem({PresetIssueCode::Unavailable, identity,
                             tr("This vehicle preset is unavailable. Refresh the library after repairing its file.")});
        return std::nullopt;
    }
    ensurePresetLibrary();
    const LoadedPreset resolved = presetLibrary->resolve(*vehiclePresetEntry(identity));
    if (!resolved.issue.isOk()) {
        reportPresetProblem(resolved.issue);
        return std::nullopt;
    }
    const PresetEntry fresh = vantorel::presets::entryOf(resolved);
    for (PresetEntry& listed : vehiclePresetEntries) {
        if (listed.identity == identity)
            listed = fresh;
    }
    return resolved.json;
}

std::optional<QJsonObject> VantorelMainWindow::classProfileValues(PresetPanel panel, const QString& identity)
{
    const std::optional<QJsonObject> document = resolveVehiclePresetDocument(identity);
    const std::optional<PresetEntry> entry = vehiclePresetEntry(identity);
    if (!document || !entry)
        return std::nullopt;
    const QString key = sectionKey(panel == PresetPanel::Slew);
    logInfo("Loaded {} class profile for '{}' from '{}'", key, identity, entry->relativePath);
    return sectionValues(panel, document->value(key).toObject());
}

QJsonObject VantorelMainWindow::sectionValues(PresetPanel panel, const QJsonObject& section) const
{
    // Clamping is left to applyPanelValues; here a value only has to fit its control's kind.
    QJsonObject values = presetPanelValues(panel);
    for (const PresetPanelControl& row : vehiclePanel(panel).controls) {
        const QJsonValue value = section.value(row.key);
        bool fits = false;
        if (qobject_cast<const QDoubleSpinBox*>(row.control) != nullptr)
            fits = value.isDouble();
        else if (qobject_cast<const QCheckBox*>(row.control) != nullptr)
            fits = value.isBool();
        else if (qobject_cast<const QComboBox*>(row.control) != nullptr)
            fits = wholeIndex(value).has_value();
        if (fits)
            values.insert(row.key, value);
    }
    return values;
}

void VantorelMainWindow::applyPanelValues(PresetPanel panel, const QJsonObject& values)
{
    bool& flag = panel == PresetPanel::Slew ? slewApplyInProgress : underOverApplyInProgress;
    const bool previous = std::exchange(flag, true);
    for (const PresetPanelControl& row : vehiclePanel(panel).controls) {
        const QJsonValue value = values.value(row.key);
        if (auto* spin = qobject_cast<QDoubleSpinBox*>(row.control)) {
            const double number = resolveStoredZero(spin, value.toDouble(0.0));
            spin->setValue(std::clamp(number, spin->minimum(), spin->maximum()));
        } else if (auto* box = qobject_cast<QCheckBox*>(row.control)) {
            box->setChecked(value.toBool(false));
        } else if (auto* combo = qobject_cast<QComboBox*>(row.control); combo != nullptr && combo->count() > 0) {
            const double index = value.toDouble(0.0);
            combo->setCurrentIndex(std::isfinite(index) ? static_cast<int>(std::clamp(
                                                              index, 0.0, static_cast<double>(combo->count() - 1)))
                                                        : 0);
        }
    }
    if (panel == PresetPanel::UnderOver)
        copyLinkedUndersteerValues();
    if (runtimeController)
        runtimeController->scheduleParamsFlush();
    flag = previous;
}

std::optional<QMap<QString, QVariant>> VantorelMainWindow::captureCurrentTuning(const QSet<QWidget*>& widgets)
{
    std::optional<QMap<QString, QVariant>> captured;
    if (settingsController)
        captured = settingsController->captureCurrentValues(widgets);
    if (!captured)
        statusBar()->showMessage(tr("The current tuning could not be captured. Nothing was changed. Finish any "
                                    "incomplete control edit and repeat the action."));
    return captured;
}

bool VantorelMainWindow::panelMatchesPresetSection(PresetPanel panel, const QJsonObject& section) const
{
    QJsonObject expected;
    for (const PresetPanelControl& row : vehiclePanel(panel).controls) {
        const QJsonValue value = section.value(row.key);
        if (const auto* spin = qobject_cast<const QDoubleSpinBox*>(row.control)) {
            if (!value.isDouble())
                return false;
            // What the spin box would hold: its own rounding and range.
            QDoubleSpinBox scratch;
            scratch.setDecimals(spin->decimals());
            scratch.setRange(spin->minimum(), spin->maximum());
            scratch.setValue(resolveStoredZero(spin, value.toDouble()));
            expected.insert(row.key, scratch.value());
        } else if (qobject_cast<const QCheckBox*>(row.control) != nullptr) {
            if (!value.isBool())
                return false;
            expected.insert(row.key, value);
        } else if (const auto* combo = qobject_cast<const QComboBox*>(row.control)) {
            const std::optional<int> index = wholeIndex(value);
            if (!index || combo->count() == 0)
                return false;
            expected.insert(row.key, std::clamp(*index, 0, combo->count() - 1));
        } else {
            return false;
        }
    }
    if (panel == PresetPanel::UnderOver && expected.value(QStringLiteral("link_under_over")).toBool()) {
        const UndersteerTwins twins = understeerTwins();
        const auto keyOf = [this, panel](const QWidget* control) {
            for (const PresetPanelControl& row : vehiclePanel(panel).controls) {
                if (row.control == control)
                    return row.key;
            }
            return QString();
        };
        const auto copy = [&](const QWidget* understeer, const QWidget* oversteer) {
            const QString from = keyOf(understeer);
            const QString to = keyOf(oversteer);
            if (!from.isEmpty() && !to.isEmpty())
                expected.insert(to, expected.value(from));
        };
        for (const auto& [understeer, oversteer] : twins.spinBoxes)
            copy(understeer, oversteer);
        for (const auto& [understeer, oversteer] : twins.checkBoxes)
            copy(understeer, oversteer);
    }
    return expected == presetPanelValues(panel);
}

// ---- Automatic save -----------------------------------------------------------------------

void VantorelMainWindow::onVehiclePanelEdited(PresetPanel panel)
{
    const bool slew = panel == PresetPanel::Slew;
    const bool applying = slew ? slewApplyInProgress || slewProgrammaticChange
                               : underOverApplyInProgress || linkCopyInProgress;
    if (applying || presetApplyInProgress || restoreDepth > 0 || presetPanelCombo(panel) == nullptr)
        return;
    flushPresetAutoSave(panel, false);
    VehiclePanelState& state = vehiclePanel(panel);
    if (isCustomVehicleClass(state.selectedIdentity))
        state.customValues = presetPanelValues(panel);
}

void VantorelMainWindow::onVehiclePanelSliderReleased(PresetPanel panel)
{
    dropStalePendingPresetSaves();
    if (vehiclePanel(panel).pendingSave)
        flushPresetAutoSave(panel, false);
}

bool VantorelMainWindow::isVehiclePanelHeld(PresetPanel panel) const
{
    const QList<QAbstractSlider*> sliders = vehiclePanelSliders(panel);
    return std::any_of(sliders.cbegin(), sliders.cend(), [](const QAbstractSlider* slider) { return slider->isSliderDown(); });
}

bool VantorelMainWindow::vehiclePresetWorkInProgress() const
{
    return presetApplyInProgress || presetAutoSaveInProgress || linkCopyInProgress || slewApplyInProgress
           || underOverApplyInProgress || slewProgrammaticChange || restoreDepth > 0;
}

bool VantorelMainWindow::canAutoSaveVehiclePreset(PresetPanel panel) const
{
    if (!settingsController || settingsController->isProfileSavingPaused() || vehiclePresetWorkInProgress()
        || updateShutdownApproved || settingsController->activeProfileName().isEmpty())
        return false;
    const SettingsEditorWidget* editor = settingsController->editor();
    if (!stagedEditsLetGo && editor != nullptr && editor->model() != nullptr && editor->model()->hasAnyPendingEdits())
        return false;
    const VehiclePanelState& state = vehiclePanel(panel);
    const QComboBox* combo = presetPanelCombo(panel);
    return state.selectedEntry && combo != nullptr
           && combo->currentData(Qt::UserRole).toString() == state.selectedEntry->identity;
}

bool VantorelMainWindow::flushPresetAutoSave(PresetPanel panel, bool now)
{
    VehiclePanelState& state = vehiclePanel(panel);
    if (!settingsController || settingsController->isProfileSavingPaused()) {
        state.pendingSave.reset();
        return true;
    }
    if (vehiclePresetWorkInProgress())
        return true;
    const std::optional<PresetEntry> selected = state.selectedEntry;
    const QString profile = settingsController->activeProfileName();
    const QJsonObject values = presetPanelValues(panel);
    if (state.pendingSave
        && !(state.pendingSave->profile == profile && selected && samePresetIdentity(*selected, state.pendingSave->entry)
             && state.pendingSave->values == values)) {
        state.pendingSave.reset();
        if (now)
            return true;
    }
    if (!canAutoSaveVehiclePreset(panel) || (now && !state.pendingSave))
        return true;
    if (isVehiclePanelHeld(panel) && !now) {
        state.pendingSave = PendingPresetSave{profile, *selected, values};
        return true;
    }

    const PresetEntry source = state.pendingSave ? state.pendingSave->entry : *selected;
    state.pendingSave.reset();
    ensurePresetLibrary();
    const bool factory = source.origin == PresetOrigin::Factory;
    MutationResult result;
    {
        const bool previous = std::exchange(presetAutoSaveInProgress, true);
        result = factory ? presetLibrary->saveEditedCopy(source, QJsonObject{{sectionKey(panel == PresetPanel::Slew), values}})
                         : presetLibrary->saveVehicleSection(source, panel == PresetPanel::UnderOver, values);
        presetAutoSaveInProgress = previous;
    }
    // A factory preset's edits stay in the profile alone (the panel moves to Custom); a custom
    // preset owes them while its save may pass later, whatever the panel shows meanwhile.
    const bool owed = !result.entry && !factory && result.issue.mayPassLater();
    if (result.entry)
        noteOwnPresetWrite(panel, source, *result.entry);
    else if (owed)
        owePresetSave({panel, profile, source, values, result.issue});
    // A result for another profile or selection no longer concerns the panel.
    if (settingsController->activeProfileName() != profile || !state.selectedEntry
        || !samePresetIdentity(*state.selectedEntry, source))
        return !owed;
    if (result.entry) {
        if (source.origin == PresetOrigin::Custom)
            updateCompanionPanelAfterSave(panel, source, *result.entry);
        completeVehiclePresetMutation(panel, result, PresetFailureReport::LogOnly);
        return true;
    }
    logWarning("Automatic preset save failed for '{}': {}", result.issue.subject, result.issue.message);
    if (factory) {
        QComboBox* combo = presetPanelCombo(panel);
        settingsController->applyProgrammaticEdit({combo}, combo, [this, panel] { moveVehiclePresetToCustom(panel); });
        updatePresetPanelActions(panel);
        return true;
    }
    // The panel stays on the preset, which would look saved: the user is told.
    reportPresetSaveFailure(result.issue, PresetFailureReport::Show);
    return !owed;
}

void VantorelMainWindow::dropStalePendingPresetSaves()
{
    for (PresetPanel panel : {PresetPanel::Slew, PresetPanel::UnderOver}) {
        VehiclePanelState& state = vehiclePanel(panel);
        if (!state.pendingSave)
            continue;
        const QComboBox* combo = presetPanelCombo(panel);
        const bool current = settingsController && !settingsController->isProfileSavingPaused()
                             && state.pendingSave->profile == settingsController->activeProfileName()
                             && state.selectedEntry && samePresetIdentity(*state.selectedEntry, state.pendingSave->entry)
                             && combo != nullptr
                             && combo->currentData(Qt::UserRole).toString() == state.pendingSave->entry.identity
                             && presetPanelValues(panel) == state.pendingSave->values;
        if (!current)
            state.pendingSave.reset();
    }
}

bool VantorelMainWindow::flushPendingPresetSaves()
{
    // A deferred save holds the panel's latest values: written, it carries what the panel owed.
    for (PresetPanel panel : {PresetPanel::Slew, PresetPanel::UnderOver}) {
        if (vehiclePanel(panel).pendingSave)
            flushPresetAutoSave(panel, true);
    }
    return retryOwedPresetSaves(true);
}

void VantorelMainWindow::moveVehiclePresetToCustom(PresetPanel panel)
{
    // The values stay; they become the Custom values.
    reselectPresetInPanels({panel}, customClassId);
}

void VantorelMainWindow::updateCompanionPanelAfterSave(PresetPanel panel, const PresetEntry& source,
                                                       const PresetEntry& saved)
{
    VehiclePanelState& other = vehiclePanel(otherVehiclePanel(panel));
    const PresetPanel otherPanel = otherVehiclePanel(panel);
    if (source.origin != PresetOrigin::Custom || !other.pendingSave || !other.selectedEntry
        || !samePresetIdentity(other.pendingSave->entry, source) || !samePresetIdentity(*other.selectedEntry, source)
        || !settingsController || other.pendingSave->profile != settingsController->activeProfileName()
        || other.selectedIdentity != source.identity || presetPanelValues(otherPanel) != other.pendingSave->values)
        return;
    other.selectedEntry = saved;
    other.pendingSave->entry = saved;
}

void VantorelMainWindow::completeVehiclePresetMutation(PresetPanel panel, const MutationResult& result,
                                                       PresetFailureReport report)
{
    if (!result.entry) {
        reportPresetSaveFailure(result.issue, report);
        return;
    }
    const PresetEntry& saved = *result.entry;
    const PresetPanel otherPanel = otherVehiclePanel(panel);
    VehiclePanelState& state = vehiclePanel(panel);
    VehiclePanelState& other = vehiclePanel(otherPanel);
    const std::optional<PresetEntry> noted = state.selectedEntry;
    const std::optional<PresetEntry> otherNoted = other.selectedEntry;
    QComboBox* combo = presetPanelCombo(panel);

    const auto sameFile = [](const PresetEntry& a, const PresetEntry& b) {
        return a.identity == b.identity && a.relativePath == b.relativePath && a.kind == b.kind && a.origin == b.origin;
    };
    auto listed = std::find_if(vehiclePresetEntries.begin(), vehiclePresetEntries.end(),
                               [&](const PresetEntry& entry) { return sameFile(entry, saved); });
    const bool inPlace = noted && noted->origin == PresetOrigin::Custom && sameFile(*noted, saved)
                         && state.selectedIdentity == saved.identity
                         && combo->currentData(Qt::UserRole).toString() == saved.identity
                         && listed != vehiclePresetEntries.end();
    bool stored = false;
    if (inPlace) {
        *listed = saved;
        const QString key = settingsController ? settingsController->activeProfileKeyOf(combo) : QString();
        const bool unsaved = std::any_of(unsavedSettingKeys.cbegin(), unsavedSettingKeys.cend(), [&](const QString& k) {
            return k == key || k.startsWith(key + QLatin1Char('/'));
        });
        stored = !key.isEmpty() && !unsaved
                 && settingsController->storedPropertyEquals(combo, QStringLiteral("currentData"), saved.identity);
    } else {
        refreshVehiclePresetPanels(false, {saved});
    }
    if (!stored) {
        const auto select = [this, panel, combo, &state, &saved] {
            const QSignalBlocker blocker(combo);
            if (isCustomVehicleClass(state.selectedIdentity))
                state.customValues = presetPanelValues(panel);
            combo->setCurrentIndex(comboIndexForData(combo, saved.identity));
            state.selectedIdentity = saved.identity;
        };
        if (settingsController)
            settingsController->applyProgrammaticEdit({combo}, combo, select);
        else
            select();
    }
    state.selectedEntry = saved;
    bool otherChanged = false;
    if (noted && noted->origin == PresetOrigin::Custom && otherNoted && samePresetIdentity(*otherNoted, *noted)
        && saved.identity == noted->identity && saved.relativePath == noted->relativePath) {
        other.selectedEntry = saved;
        otherChanged = true;
    }
    if (inPlace) {
        updatePresetPanelActions(panel);
        if (otherChanged)
            updatePresetPanelActions(otherPanel);
    } else {
        enableVehiclePanels();
        updatePresetPanelActions(PresetPanel::Slew);
        updatePresetPanelActions(PresetPanel::UnderOver);
    }
    if (!result.issue.isOk())
        reportPresetSaveFailure(result.issue, report);
    else if (report == PresetFailureReport::Show)
        statusBar()->showMessage(tr("Preset saved: %1").arg(saved.relativePath));
}

// ---- Save as, delete ----------------------------------------------------------------------

void VantorelMainWindow::runVehiclePresetAction(PresetPanel panel, int action)
{
    if (action == 3) {
        refreshPresetLibrary();
        return;
    }
    if (!presetActionAllowed())
        return;
    if (action == 1) {
        resetPresetPanel(panel);
        return;
    }
    ensurePresetLibrary();
    const std::optional<PresetEntry> selected = vehiclePanel(panel).selectedEntry;
    hidePresetLibraryWarning();
    if (action == 2)
        deleteVehiclePreset(panel);
    else if (action == 0)
        saveVehiclePresetAs(panel, selected);
}

void VantorelMainWindow::saveVehiclePresetAs(PresetPanel panel, const std::optional<PresetEntry>& selected)
{
    QString label = tr("Preset name:");
    QString start;
    QList<PresetEntry> depends;
    if (selected)
        depends.append(*selected);
    for (;;) {
        const std::optional<QString> typed = askCustomPresetName(presetPanelCombo(panel), start, label, depends);
        if (!typed)
            return;
        start = *typed;
        QJsonObject document;
        if (selected) {
            const LoadedPreset resolved = presetLibrary->resolve(*selected);
            if (!resolved.issue.isOk()) {
                reportPresetProblem(resolved.issue);
                return;
            }
            if (const vantorel::presets::PresetIssue changed = vantorel::presets::checkUnchanged(*selected, resolved);
                !changed.isOk()) {
                reportPresetProblem(changed);
                return;
            }
            document = resolved.json;
        }
        document.insert(QStringLiteral("schema"), 1);
        document.insert(QStringLiteral("class"), *typed);
        for (PresetPanel section : {PresetPanel::Slew, PresetPanel::UnderOver}) {
            QJsonObject values = document.value(sectionKey(section == PresetPanel::Slew)).toObject();
            const QJsonObject current = presetPanelValues(section);
            for (auto it = current.constBegin(); it != current.constEnd(); ++it)
                values.insert(it.key(), it.value());
            document.insert(sectionKey(section == PresetPanel::Slew), values);
        }
        const MutationResult result = presetLibrary->saveAsCustom(PresetKind::Vehicle, *typed, document);
        if (result.entry) {
            completeVehiclePresetMutation(panel, result, PresetFailureReport::Show);
            return;
        }
        if (result.issue.code != PresetIssueCode::Conflict && result.issue.code != PresetIssueCode::InvalidName) {
            reportPresetProblem(result.issue);
            return;
        }
        label = result.issue.message + tr("\nChoose another preset name:");
    }
}

void VantorelMainWindow::deleteVehiclePreset(PresetPanel panel)
{
    const std::optional<PresetEntry> selected = vehiclePanel(panel).selectedEntry;
    if (!selected || selected->origin != PresetOrigin::Custom)
        return;
    const PresetEntry entry = *selected;
    const PresetQuestionContext context =
        capturePresetQuestionContext(PresetGuard::Mutation, presetPanelCombo(panel), {entry});
    if (!confirmPresetDelete(entry, context))
        return;
    QList<PresetPanel> moved;
    for (PresetPanel candidate : {PresetPanel::Slew, PresetPanel::UnderOver}) {
        if (vehiclePanel(candidate).selectedIdentity == entry.identity)
            moved.append(candidate);
    }
    const MutationResult result = presetLibrary->deleteCustomPreset(entry);
    if (!result.entry) {
        reportPresetProblem(result.issue);
        return;
    }
    dropOwedPresetSaves(entry);
    moveVehiclePanelsToCustom(moved);
    refreshVehiclePresetPanels(false, {});
    statusBar()->showMessage(tr("Preset deleted: %1").arg(result.entry->displayName));
}

void VantorelMainWindow::moveVehiclePanelsToCustom(const QList<PresetPanel>& panels)
{
    if (panels.isEmpty())
        return;
    const QString fallback = customClassId.isEmpty() ? QStringLiteral("custom") : customClassId;
    QSet<QObject*> combos;
    for (PresetPanel panel : panels)
        combos.insert(presetPanelCombo(panel));
    // The profile stores the move with the panels' selections, as one edit.
    if (settingsController)
        settingsController->applyProgrammaticEdit(combos, presetPanelCombo(panels.front()),
                                                  [this, panels, fallback] { reselectPresetInPanels(panels, fallback); });
    else
        reselectPresetInPanels(panels, fallback);
}

void VantorelMainWindow::reselectPresetInPanels(const QList<PresetPanel>& panels, const QString& selection)
{
    for (PresetPanel panel : panels) {
        QComboBox* combo = presetPanelCombo(panel);
        VehiclePanelState& state = vehiclePanel(panel);
        {
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(comboIndexForData(combo, selection));
        }
        state.selectedIdentity = selection;
        state.customValues = presetPanelValues(panel);
        state.selectedEntry.reset();
    }
}

// ---- Reset to factory values: the vehicle panel's own steps --------------------------------

void VantorelMainWindow::resetVehiclePanelToDefaultClass(PresetPanel panel)
{
    QComboBox* combo = presetPanelCombo(panel);
    VehiclePanelState& state = vehiclePanel(panel);
    {
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(comboIndexForData(combo, defaultClassId));
    }
    state.selectedIdentity = defaultClassId;
    state.selectedEntry = vehiclePresetEntry(defaultClassId);
    if (panel == PresetPanel::UnderOver)
        copyLinkedUndersteerValues();
    else
        syncSlewAttackSmoothness(0);
    state.customValues = presetPanelValues(panel);
}

bool VantorelMainWindow::vehiclePanelMatchesSelectedPreset(PresetPanel panel, const QJsonObject& document) const
{
    return panelMatchesPresetSection(panel, document.value(sectionKey(panel == PresetPanel::Slew)).toObject());
}
