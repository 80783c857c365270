// The window's settings set-up: the one settings store and its broker, the settings controller
// with the bound controls and the profiles, the diagnostics consent, and the developer playback
// panel.
//
// The controls bound are the control catalogue's bound entries found in the form, each under
// "FFB Settings/{object name}". Until developer mode exists the recording playback panel is shown
// on the Debug page and its requests go straight to the game-input worker.

#include "ui/vantorel_main_window.h"

#include "settings/settings_controller.h"
#include "settings/store/key_paths.h"
#include "settings/store/released_control_names.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_layout.h"
#include "settings/store/settings_store.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_properties.h"
#include "ui/catalog/control_catalog.h"
#include "ui/eq_editor/eq_graph_view.h"
#include "ui/playback/recording_playback_panel.h"
#include "ui/settings_editor/settings_editor_widget.h"
#include "ui/widgets/elided_combo_box.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

#include <array>

namespace {

const QString kBaseGroup = QStringLiteral("Vantorel");
const QString kPreferredProfile = QString::fromLatin1(kDefaultProfileName);

} // namespace

void VantorelMainWindow::initSettings()
{
    auto* store = createSettingsStore(this);
    settingsBroker = new SettingsBroker(store, kBaseGroup, this);

    if (RecordingPlaybackPanel* panel = ui.recordingPlaybackPanel) {
        connect(panel, &RecordingPlaybackPanel::playbackRequested, runtimeController.get(),
                &RuntimeController::sendPlaybackControl);
        // No developer mode to leave yet: the button would claim to save a setting that does not exist.
        if (auto* off = panel->findChild<QPushButton*>(QStringLiteral("disableDeveloperModeButton")))
            off->hide();
    }
    if (ui.developerPlaybackGroupBox != nullptr)
        ui.developerPlaybackGroupBox->setVisible(true);

    // The bound controls and the tables the controller and the settings editor need.
    std::vector<QWidget*> bound;
    QList<QString> keys;
    QHash<QString, QWidget*> keyToWidget;
    QHash<QObject*, QStringList> controlKeyIndex;
    QHash<QString, int> order;
    const QString keyGroup = QString::fromUtf8(kCurrentControlKeyGroup.data(), kCurrentControlKeyGroup.size());
    for (const ControlCatalog::Entry& entry : ControlCatalog::controls()) {
        if (entry.unbound)
            continue;
        QWidget* widget = findChild<QWidget*>(entry.objectName);
        if (widget == nullptr)
            continue;
        const QString key = keyGroup + QLatin1Char('/') + widget->objectName();
        widget->setProperty("settings.key", key);
        bound.push_back(widget);
        keys.append(key);
        const int number = static_cast<int>(bound.size()) * 100 + 900;
        order.insert(key, number);
        const QString widgetKey = widgetSettingsKey(widget);
        int next = number;
        for (const QString& property : persistedPropertyNames(widget)) {
            const QString propertyKey = widgetKey + QLatin1Char('/') + property;
            keyToWidget.insert(propertyKey, widget);
            controlKeyIndex[widget].append(propertyKey);
            order.insert(propertyKey, ++next);
        }
    }

    SettingsOptions options;
    // Values only. The factory layer and the first profile are captured before the window is
    // shown, so every other writable property of a control (visible among them) would be stored
    // as it stands then and restored at the next start: the controls would come back hidden.
    options.includedProperties = {QStringLiteral("checked"),      QStringLiteral("value"),
                                  QStringLiteral("text"),         QStringLiteral("plainText"),
                                  QStringLiteral("html"),         QStringLiteral("date"),
                                  QStringLiteral("time"),         QStringLiteral("dateTime"),
                                  QStringLiteral("eqGainsDb"),    QStringLiteral("currentIndex"),
                                  QStringLiteral("currentText"),  QStringLiteral("currentData")};
    options.releasedGroups = releasedControlGroups(bound);
    // The diagnostics opt-in controls join these once the control catalogue names their labels.
    options.globalKeyPrefixes = {joinKeyPath({keyGroup, QStringLiteral("Global"), QStringLiteral("LMU Telemetry Port")})};
    options.fallbackMode = kFallbacksOff;

    settingsController = std::make_unique<SettingsController>(settingsBroker, options, this, installationBaseDirs);
    SettingsController* controller = settingsController.get();
    connect(controller, &SettingsController::settingsWriteResult, this,
            [this, controller](const QStringList& written, SettingsTreeModel::CommitResult result) {
                const bool failed = result != SettingsTreeModel::CommitResult::Committed
                    && controller->writeFailureNotice() == SettingsController::WriteFailureNotice::Notify;
                noteSettingsWriteResult(written, failed);
            });
    connect(controller, &SettingsController::restoreScopeBegin, this,
            [this](bool startupContext) { beginRestoreScope(!startupContext); });
    connect(controller, &SettingsController::restoreScopeEnd, this,
            [this](bool startupContext) { endRestoreScope(!startupContext); });

    controller->setBoundWidgets(bound);
    const std::array<std::pair<QWidget*, QWidget*>, 5> linked{{
        {ui.understeerGainDoubleSpinBox, ui.oversteerGainDoubleSpinBox},
        {ui.understeerConstDoubleSpinBox, ui.oversteerConstDoubleSpinBox},
        {ui.understeerEffectWeightDoubleSpinBox, ui.oversteerEffectWeightDoubleSpinBox},
        {ui.understeerTextureCheckBox, ui.oversteerTextureCheckBox},
        {ui.understeerSmoothOnsetCheckBox, ui.oversteerSmoothOnsetCheckBox},
    }};
    for (const auto& [first, second] : linked)
        controller->addLinkedPair(ui.underOverLinkCheckBox, first, second);
    // Chosen by the window's own panels, which save them; a change is only announced.
    for (QObject* control : {static_cast<QObject*>(ui.slewPresetComboBox),
                             static_cast<QObject*>(ui.underOverClassSelectionComboBox),
                             static_cast<QObject*>(ui.cutMaxFreqCheckBox)}) {
        if (control != nullptr)
            controller->setControlRole(control, 1);
    }
    controller->setControlKeyIndex(controlKeyIndex);
    controller->setEqStateControls(ui.eqBandSpinBox, ui.eqGraphicsView, ui.logLinFreqCheckBox, ui.cutMaxFreqCheckBox);

    const QString active = controller->initializeProfiles(kPreferredProfile);
    SettingsTreeModel::ControlDisplay display;
    controller->setUiBindings(ui.settingsEditorWidget, keyToWidget, keys, order,
                              active.isEmpty() ? kPreferredProfile : active, display);

    initDiagnosticsConsent();
    // A reset of all settings withdraws every consent at once; the "off" values are written again
    // only when the reset failed (a successful one leaves no key to read as on).
    connect(controller, &SettingsController::settingsResetStarting, this, [this] {
        if (diagnosticsConsentController) {
            diagnosticsConsentController->revokeAll();
            syncDiagnosticsConsentBoxes();
        }
    });
    connect(controller, &SettingsController::settingsResetCompleted, this, [this](bool resetOk) {
        if (diagnosticsConsentController)
            diagnosticsConsentController->setPersistAllPending(!resetOk);
    });
    connect(controller, &SettingsController::crashContextNeedsRefresh, this,
            [this] { scheduleTelemetrySnapshotRefresh(); });
}
