#pragma once

// The demo's profile row: a profile name, "Save as profile" and "Load profile". Saving writes the
// panel's widgets into {base}/Profiles/{name} through the broker's transactional writer; loading
// restores them from there. The result shows in the row's status line.

#include "settings/store/settings_broker.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;

class DemoProfileBar : public QWidget
{
    Q_OBJECT

public:
    DemoProfileBar(SettingsBroker& broker, std::vector<QWidget*> widgets, SettingsOptions options,
                   QWidget* parent = nullptr);

    // Each returns whether it worked and leaves a sentence about it in status().
    bool saveProfile(const QString& name);
    bool loadProfile(const QString& name);
    QString status() const;

private:
    void refreshNames(const QString& current);

    SettingsBroker& broker_;
    std::vector<QWidget*> widgets_;
    SettingsOptions options_;
    QComboBox* name_;
    QLabel* status_;
};
