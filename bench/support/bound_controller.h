#pragma once

// The settings controller on the store of 20 profiles, bound to the 400 spin boxes and watching
// them, with P07 active: the start of the benchmarks of settings edits and profile decisions.

#include "settings/settings_controller.h"
#include "support/settings_profile_store.h"

#include <QSettings>
#include <QStringList>

#include <memory>

namespace benchsupport {

inline const QString kActiveProfile = QStringLiteral("P07");

struct BoundController
{
    BoundController()
        : store(createSettingsStore(nullptr))
        , broker(store.get(), kBase, nullptr)
        , controller(std::make_unique<SettingsController>(&broker, controllerOptions(), nullptr, QStringList()))
    {
        controller->setBoundWidgets(panel.widgets());
        controller->setActiveProfileForTesting(kActiveProfile);
        controller->watchBoundControls();
    }

    ProfileStore profiles;
    SpinPanel panel;
    std::unique_ptr<QSettings> store;
    SettingsBroker broker;
    std::unique_ptr<SettingsController> controller;
};

} // namespace benchsupport
