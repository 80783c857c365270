/*
 * Saves the panel's widgets as a named profile or loads one into them, and announces the name so
 * that a listener can make it the active one. Both ways check the name first and leave the store
 * and the widgets alone when it fails. A save is announced only when it succeeded, a load as soon
 * as it has run, even if some widgets were not restored.
 */
#include "demo_profile_bar.h"

#include "settings/store/key_paths.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

DemoProfileBar::DemoProfileBar(SettingsBroker& broker, SettingsController& controller, std::vector<QWidget*> widgets,
                               SettingsOptions options, QWidget* parent)
    : QWidget(parent)
    , broker_(broker)
    , controller_(controller)
    , widgets_(std::move(widgets))
    , options_(std::move(options))
    , name_(new QComboBox(this))
    , status_(new QLabel(this))
{
    // Not a persisted widget itself.
    setProperty("settings.exclude", true);
    // Editable, because a save may use a name that is not in the list yet.
    name_->setEditable(true);
    name_->setMinimumContentsLength(16);
    name_->setToolTip(QStringLiteral("The profile to save the panel as, or to load into it"));
    auto* save = new QPushButton(QStringLiteral("Save as profile"), this);
    auto* load = new QPushButton(QStringLiteral("Load profile"), this);
    status_->setWordWrap(true);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Profile"), this));
    row->addWidget(name_, 1);
    row->addWidget(save);
    row->addWidget(load);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addWidget(status_);

    // Trimmed here because saveProfile() refuses spaces at either end; callers that pass a name
    // directly must trim it themselves.
    connect(save, &QPushButton::clicked, this, [this] { saveProfile(name_->currentText().trimmed()); });
    connect(load, &QPushButton::clicked, this, [this] { loadProfile(name_->currentText().trimmed()); });
    refreshNames(QString());
}

bool DemoProfileBar::saveProfile(const QString& name)
{
    // The name becomes one segment of the profile's key, and a slash would split it into two.
    if (!isValidKeySegment(name)) {
        status_->setText(QStringLiteral("Give the profile a name without \"/\", \"\\\" or spaces at either end."));
        return false;
    }
    const bool saved = broker_.saveProfile(name, widgets_, options_, {}, {}, std::nullopt, std::nullopt);
    status_->setText(saved ? QStringLiteral("Saved profile %1.").arg(name)
                           : QStringLiteral("Profile %1 was not saved; the store is as it was. The log says why.")
                                 .arg(name));
    // Done after a failed save too, which keeps the name in the field for another try.
    refreshNames(name);
    if (saved)
        emit activeProfileChanged(name);
    return saved;
}

bool DemoProfileBar::loadProfile(const QString& name)
{
    if (!broker_.profileNames().contains(name)) {
        status_->setText(QStringLiteral("There is no profile %1 to load. Save one first.").arg(name));
        return false;
    }
    LoadReport report;
    // The report is filled by reference inside the scope and read right after it.
    controller_.runInRestoreScope(SettingsController::RestoreKind::Replacement,
                                  [&] { report = broker_.loadProfile(name, widgets_, options_); });
    name_->setCurrentText(name);
    emit activeProfileChanged(name);
    status_->setText(QStringLiteral("Loaded profile %1: %2 of %3 widgets restored, %4 not restored.")
                         .arg(name)
                         .arg(report.restoredCount)
                         .arg(report.widgetCount)
                         .arg(report.notRestoredCount));
    // A partial load returns false although its values are already in the panel: 9 of 10 widgets
    // restored is still a failure here.
    return report.notRestoredCount == 0;
}

void DemoProfileBar::showActiveProfile(const QString& name)
{
    name_->setCurrentText(name);
    status_->setText(QStringLiteral("Edits are saved into profile %1 as you make them.").arg(name));
}

QString DemoProfileBar::status() const
{
    return status_->text();
}

void DemoProfileBar::refreshNames(const QString& current)
{
    name_->clear();
    name_->addItems(broker_.profileNames());
    // Must come last, since clearing and refilling the list changes the text shown.
    name_->setCurrentText(current);
}
