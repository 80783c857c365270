#pragma once

// Least form of the Profile Editor page, the settings tree of one profile with the profile list.
// It takes the configuration the settings controller hands it (broker, bound widgets, key
// patterns, options, export rules, key order, control display, the active profile and the two
// handlers), owns the tree model with its pending edits, remembers the profile it shows and the
// one in use, and re-emits the model's signals. Its face only says that the editor is not
// available yet: the tree view, the profile list and the profile operations come with the
// settings editor, which completes this class in place.

#include "calibration/calibration_reset.h"
#include "settings/store/settings_broker.h"
#include "settings/store/widget_introspector.h"
#include "ui/settings_editor/settings_tree_model.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class SettingsEditorWidget : public QWidget
{
    Q_OBJECT

public:
    // Folders for the export and import dialogs; empty fields mean the defaults.
    struct FileFolders
    {
        QString dataRoot;
        QString browseFallback;
    };

    explicit SettingsEditorWidget(QWidget* parent = nullptr, FileFolders folders = {});

    const FileFolders& folders() const { return folders_; }
    SettingsTreeModel* model() const { return model_; }
    SettingsBroker* settingsBroker() const { return broker_.data(); }
    const QString& shownProfile() const { return shownProfile_; }
    const QString& activeProfile() const { return activeProfile_; }

    // Configuration, in the order the settings controller calls it.
    void setSettingsBroker(SettingsBroker* broker);
    // Settings key to bound widget, for the value editors' limits and choices.
    void setBoundWidgets(const QHash<QString, QWidget*>& widgets);
    void setStrictKeyFilter(bool strict);
    void setKeyPatterns(const QStringList& patterns);
    void setBindingOptions(const QList<QWidget*>& widgets, const SettingsOptions& options);
    void setExportRules(SettingsExportRules rules);
    void setKeyOrder(const QHash<QString, int>& order);
    void setControlDisplay(SettingsTreeModel::ControlDisplay display);
    void setActiveProfile(const QString& name);
    void setCommitHandler(SettingsTreeModel::CommitHandler handler);
    void setMutationHandler(SettingsTreeModel::MutationHandler handler);

    // Limits and choices of the bound widgets, for the value editors.
    WidgetIntrospector& introspector() { return introspector_; }

    // Shows that profile's group; pending edits of other groups stay in the model.
    void showProfile(const QString& name);
    QHash<QString, qint64> pendingKeysAmong(const QStringList& keys) const;
    // Drops the pending edits whose serial is still the given one (reported with write result
    // 3 through writeResult) and returns their keys.
    QStringList dropPendingKeys(const QHash<QString, qint64>& keyGenerations);

signals:
    void profileSelectionRequested(const QString& key);
    void makeCurrentRequested(const QString& key);
    void addProfileRequested(const QString& name, const QString& expectedSource);
    void deleteProfileRequested(const QString& key);
    void valuesEdited(const QString& rootGroup, const QVariantMap& values, SettingsTreeModel::ChangeKind kind);
    void writeResult(const QString& rootGroup, const QStringList& keys, SettingsTreeModel::CommitResult result);
    void destroyAllSettingsRequested(
        vantorel::calibration::CalibrationReset calibration = vantorel::calibration::CalibrationReset::Keep);
    void profileOperationStarted();
    void profileOperationFinished();

private:
    FileFolders folders_;
    QPointer<SettingsBroker> broker_;
    SettingsTreeModel* model_;
    WidgetIntrospector introspector_;
    QString activeProfile_;
    QString shownProfile_;
};
