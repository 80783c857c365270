/*
 * Builds a small panel of widgets and matching store options, so that tests can work with controls
 * whose settings keys are set explicitly. The constructor creates the controls under one root and
 * stamps each with its key; widgets() lists them, and options() derives the released groups from
 * that list on every call. A QApplication must exist before a panel is constructed, because Qt
 * widgets need one.
 */
#pragma once

// Three of today's under/oversteer controls with their explicit keys ("FFB Settings/{object
// name}"), and the options the program passes for them: values only, the released layout of
// those controls, one global control, a label for the understeer strength, fallbacks off.

#include "settings/store/released_control_names.h"
#include "settings/store/settings_options.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QString>
#include <QWidget>

#include <vector>

namespace settingstest {

inline const QString kUndersteerGainKey = QStringLiteral("FFB Settings/understeerGainDoubleSpinBox");
inline const QString kOversteerGainKey = QStringLiteral("FFB Settings/oversteerGainDoubleSpinBox");
inline const QString kLightenCueKey = QStringLiteral("FFB Settings/understeerDecreaseCheckBox");
inline const QString kUndersteerGainReleased = QStringLiteral("under_oversteer/understeer_strength");
inline const QString kOversteerGainReleased = QStringLiteral("under_oversteer/oversteer_strength");
inline const QString kLightenCueReleased = QStringLiteral("under_oversteer/understeer_lighten_cue");
inline const QString kGlobalPort = QStringLiteral("Global/Port");
inline const QString kUndersteerGainLabel = QStringLiteral("Understeer strength");

// The controls are children of root, which deletes them, so the raw pointers are good only while
// the panel lives and must not be deleted by a test.
class ReleasedControlsPanel
{
public:
    ReleasedControlsPanel()
    {
        root.setObjectName(QStringLiteral("tuning"));
        understeerGain = gainBox(QStringLiteral("understeerGainDoubleSpinBox"), kUndersteerGainKey);
        oversteerGain = gainBox(QStringLiteral("oversteerGainDoubleSpinBox"), kOversteerGainKey);
        lightenCue = new QCheckBox(&root);
        lightenCue->setObjectName(QStringLiteral("understeerDecreaseCheckBox"));
        lightenCue->setProperty("settings.key", kLightenCueKey);
    }

    std::vector<QWidget*> widgets() const { return {understeerGain, oversteerGain, lightenCue}; }

    SettingsOptions options() const
    {
        SettingsOptions options;
        options.persistExtraProperties = false;
        options.persistState = false;
        // Taken from the live widgets, so a new control must also be listed in widgets() to be
        // considered here.
        options.releasedGroups = releasedControlGroups(widgets());
        options.globalKeyPrefixes = {kGlobalPort};
        options.exportLabels = {{kUndersteerGainKey, kUndersteerGainLabel}};
        options.fallbackMode = kFallbacksOff;
        return options;
    }

    QWidget root;
    QDoubleSpinBox* understeerGain = nullptr;
    QDoubleSpinBox* oversteerGain = nullptr;
    QCheckBox* lightenCue = nullptr;

private:
    QDoubleSpinBox* gainBox(const QString& objectName, const QString& key)
    {
        auto* box = new QDoubleSpinBox(&root);
        box->setObjectName(objectName);
        // setValue clamps to the range and rounds to the decimals in force, so both are set first;
        // 1.0 lies within 0.0 to 2.0 and stays 1.0.
        box->setRange(0.0, 2.0);
        box->setDecimals(2);
        box->setValue(1.0);
        box->setProperty("settings.key", key);
        return box;
    }
};

} // namespace settingstest
