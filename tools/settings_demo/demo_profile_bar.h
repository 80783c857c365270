#pragma once

// The demo's profile row: a profile name, "Save as profile" and "Load profile". Saving writes the
// panel's widgets into {base}/Profiles/{name} through the broker's transactional writer; loading
// restores them from there as the program's own change, not an edit. Either makes the profile the
// active one, which the panel's edits then go to. The result shows in the row's status line.

#include "settings/settings_controller.h"
#include "settings/store/settings_broker.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;

class DemoProfileBar : public QWidget
{
    Q_OBJECT

public:
    DemoProfileBar(SettingsBroker& broker, SettingsController& controller, std::vector<QWidget*> widgets,
                   SettingsOptions options, QWidget* parent = nullptr);

    // Each returns whether it worked and leaves a sentence about it in status().
    bool saveProfile(const QString& name);
    bool loadProfile(const QString& name);
    QString status() const;
    // Names the profile edits go to.
    void showActiveProfile(const QString& name);

signals:
    void activeProfileChanged(const QString& name);

private:
    void refreshNames(const QString& current);

    SettingsBroker& broker_;
    SettingsController& controller_;
    std::vector<QWidget*> widgets_;
    SettingsOptions options_;
    QComboBox* name_;
    QLabel* status_;
};
