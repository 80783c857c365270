#include "ui/settings_editor/settings_editor_widget.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

SettingsEditorWidget::SettingsEditorWidget(QWidget* parent, FileFolders folders)
    : QWidget(parent)
    , folders_(std::move(folders))
    , model_(new SettingsTreeModel(this))
{
    auto* layout = new QVBoxLayout(this);
    auto* notice = new QLabel(tr("The profile editor is not available in this version."), this);
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice);

    connect(model_, &SettingsTreeModel::writeResult, this, &SettingsEditorWidget::writeResult);
    connect(model_, &SettingsTreeModel::valuesChanged, this, &SettingsEditorWidget::valuesEdited);
}

void SettingsEditorWidget::setSettingsBroker(SettingsBroker* broker)
{
    broker_ = broker;
}

void SettingsEditorWidget::setBoundWidgets(const QHash<QString, QWidget*>& widgets)
{
    introspector_.setWidgets(widgets);
}

void SettingsEditorWidget::setStrictKeyFilter(bool strict)
{
    model_->setStrictKeyFilter(strict);
}

void SettingsEditorWidget::setKeyPatterns(const QStringList& patterns)
{
    model_->setKeyPatterns(patterns);
}

void SettingsEditorWidget::setBindingOptions(const QList<QWidget*>& widgets, const SettingsOptions& options)
{
    model_->setBindingOptions(widgets, options);
}

void SettingsEditorWidget::setExportRules(SettingsExportRules rules)
{
    model_->setExportRules(std::move(rules));
}

void SettingsEditorWidget::setKeyOrder(const QHash<QString, int>& order)
{
    model_->setKeyOrder(order);
}

void SettingsEditorWidget::setControlDisplay(SettingsTreeModel::ControlDisplay display)
{
    model_->setControlDisplay(std::move(display));
}

void SettingsEditorWidget::setActiveProfile(const QString& name)
{
    activeProfile_ = name;
    model_->setActiveGroup(broker_.isNull() ? QString() : broker_->profileGroup(name));
    if (shownProfile_.isEmpty())
        showProfile(name);
}

void SettingsEditorWidget::setCommitHandler(SettingsTreeModel::CommitHandler handler)
{
    model_->setCommitHandler(std::move(handler));
}

void SettingsEditorWidget::setMutationHandler(SettingsTreeModel::MutationHandler handler)
{
    model_->setMutationHandler(std::move(handler));
}

void SettingsEditorWidget::showProfile(const QString& name)
{
    shownProfile_ = name;
    model_->setSettingsSource(broker_.isNull() ? nullptr : broker_->store());
    model_->setRootGroup(broker_.isNull() ? QString() : broker_->profileGroup(name));
    model_->setCaption(name);
}

QHash<QString, qint64> SettingsEditorWidget::pendingKeysAmong(const QStringList& keys) const
{
    return model_->pendingKeysAmong(keys);
}

QStringList SettingsEditorWidget::dropPendingKeys(const QHash<QString, qint64>& keyGenerations)
{
    return model_->dropPendingKeys(keyGenerations);
}
