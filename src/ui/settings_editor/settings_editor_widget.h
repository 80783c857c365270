#pragma once

// The "Profile Editor" page: the stored settings of one profile as a tree behind a text filter,
// with typed in-place value editors; a side panel that explains the selected row; Apply and Revert
// of pending edits with an "Apply now" switch; export and import of the shown profile as a
// settings JSON file; reset to Factory of one value, a group, a display group or the whole
// profile; "Clear All Settings"; and on the left the saved profiles with a search field and the
// profile operations (Make current, Add, Delete).
//
// The page never writes the store. Edits, imports and resets go through the handlers the settings
// controller installs in the model; profile-level actions leave as requests, which the main window
// and the controller carry out and answer by calling showProfile, setProfileList,
// setActiveProfile and refreshKey. Every question the page asks runs inside a profile operation
// (profileOperationStarted ... profileOperationFinished, which nest), and after each dialog the
// page checks that what it asked about is unchanged before it acts: the dialogs run nested event
// loops in which timers, runtime data and automatic profile choice go on. GUI thread only.

#include "calibration/calibration_reset.h"
#include "settings/store/settings_broker.h"
#include "settings/store/widget_introspector.h"
#include "ui/settings_editor/settings_tree_model.h"
#include "ui/settings_editor/settings_tree_view.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class SettingsValueDelegate;

class SettingsEditorWidget : public QWidget
{
    Q_OBJECT

public:
    // Folders for the export and import dialogs; empty fields mean the defaults.
    struct FileFolders
    {
        QString dataRoot;       // root of the per-user data folders ("profiles" lies below it)
        QString browseFallback; // where the dialogs start when that folder cannot be used
    };

    // For tests: makes the export's file writes or its final commit fail, as a full disk would.
    enum class ExportFault
    {
        None,
        Write,
        Commit,
    };

    using UsedByProvider = std::function<QStringList(const QString&)>;
    using CopyNameProvider = std::function<QString(const QString&)>;

    explicit SettingsEditorWidget(QWidget* parent = nullptr, FileFolders folders = {});
    // A refused text still offered when the page goes is logged: nothing stored it.
    ~SettingsEditorWidget() override;

    const FileFolders& folders() const { return folders_; }
    SettingsTreeModel* model() const { return model_; }
    SettingsBroker* settingsBroker() const { return broker_.data(); }
    const QString& shownProfile() const { return shownProfile_; }
    const QString& activeProfile() const { return activeProfile_; }
    const QStringList& profileNames() const { return profileNames_; }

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
    void setInForceHandler(SettingsTreeModel::InForceHandler handler);

    // Limits and choices of the bound widgets, for the value editors.
    WidgetIntrospector& introspector() { return introspector_; }

    // Shows that profile's group; pending edits of other groups stay in the model.
    void showProfile(const QString& name);
    void refreshKey(const QString& key);
    QHash<QString, qint64> pendingKeysAmong(const QStringList& keys) const;
    // The texts the value editors refused that the page still offers, each with its row: not
    // stored, and gone if the page goes.
    const QList<SettingsTreeView::RefusedText>& refusedTexts() const { return tree_->refusedTexts(); }
    // Drops the pending edits whose serial is still the given one (reported with write result
    // 3 through writeResult) and returns their keys.
    QStringList dropPendingKeys(const QHash<QString, qint64>& keyGenerations);

    // The profile list: the stored names in order, the profile in use, and whether profiles can
    // be switched, added and deleted at all (the window has a settings store and controller).
    // Rebuilt only when the names or their order change, so the current item and the scroll
    // position survive.
    void setProfileList(const QStringList& names, const QString& activeName, bool available);
    // "Used by: ..." for the shown profile, from the used-by provider.
    void updateUsedByLabel();
    // The car models and circuits assigned to a profile, one text each.
    void setUsedByProvider(UsedByProvider provider);
    // The proposed name of a copy of a profile.
    void setCopyNameProvider(CopyNameProvider provider);

    void setExportFaultForTesting(ExportFault fault) { exportFault_ = fault; }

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void onFilterTextChanged(const QString& s);
    void onTreeSelectionChanged();
    void onBtnExport();
    void onBtnImport();
    void onBtnResetFactory();

private:
    void buildLayout();
    QWidget* addCaptionRow(const QString& caption, QLabel* valueLabel);

    // The tree side.
    QString currentKeyPath(bool* isGroup) const;
    void selectKeyPath(const QString& path);
    void rememberSelectionBeforeReset();
    void restoreSelectionAfterReset();
    // The tree view gets its rows on the first show: a view with a model lays the rows out
    // whenever it is resized, even hidden, which would build the whole tree at start.
    void attachTree();
    // Opens and selects the rows as the last showProfile or reset left them to be.
    void applyPendingTreeState();
    void updateApplyRevertButtons();
    void onApplyNowToggled(bool on);
    // The pending-edits prompt before an operation changes the profile; true when the operation
    // may go on (nothing pending any more).
    bool resolvePendingEdits();
    // Shows the changed-profile warning when changed; returns changed.
    bool warnIfTargetChanged(bool changed);
    QString profileDialogFolder();
    void confirmClearAllSettings();
    // Drops the refused texts the predicate picks and says they were not stored.
    void dropRefusedTexts(const std::function<bool(const SettingsTreeView::RefusedText&)>& picks);
    void showRefusedTexts();

    // The profile pane.
    bool canMakeCurrent(const QString& name) const;
    bool canDeleteProfile(const QString& name) const;
    bool isShowingActiveProfile() const;
    void markActiveProfileItem();
    void updateProfileButtons();
    void applyProfileSearch();
    void syncProfileListSelection();
    void activateProfileItem(QListWidgetItem* item);
    void showProfileRowMenu(const QPoint& position);
    // By value: a name taken from shownProfile must not change while a question is open.
    void requestMakeCurrent(QString name);
    void addProfileFromShown();
    void confirmDeleteProfile(QString name);
    QStringList usesOf(const QString& name) const;

    FileFolders folders_;
    QPointer<SettingsBroker> broker_;
    SettingsTreeModel* model_;
    QSortFilterProxyModel* proxy_;
    SettingsValueDelegate* delegate_;
    WidgetIntrospector introspector_;

    QString activeProfile_;
    QString shownProfile_;
    QStringList profileNames_;
    bool profilesAvailable_ = true;
    bool syncingListSelection_ = false;
    UsedByProvider usedByProvider_;
    CopyNameProvider copyNameProvider_;
    QString savedKeyPath_;
    QStringList savedMemberKeys_;
    // Rows open before a model reset: by key, and display groups by their first member key.
    QStringList savedExpandedKeys_;
    QStringList savedExpandedSections_;
    // While the page is hidden the tree's rows are not read: what showProfile or a reset would
    // have opened and selected waits here for the next show.
    enum class PendingTreeState
    {
        None,
        FreshProfile, // opened to depth 1, the top row selected
        Restore,      // the saved selection and open rows
    };
    PendingTreeState pendingTreeState_ = PendingTreeState::None;
    ExportFault exportFault_ = ExportFault::None;

    QLineEdit* profileSearch_ = nullptr;
    QListWidget* profileList_ = nullptr;
    QPlainTextEdit* usedBy_ = nullptr;
    QLineEdit* filter_ = nullptr;
    SettingsTreeView* tree_ = nullptr;
    // What is offered refused, or what was dropped unstored since the last edit began.
    QLabel* refusedMessage_ = nullptr;
    QString droppedNotice_;
    QLabel* settingLabel_ = nullptr;
    QLabel* typeLabel_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QGroupBox* profileBox_ = nullptr;
    QPushButton* makeCurrentButton_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QGroupBox* selectionBox_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    QPushButton* revertButton_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* clearAllButton_ = nullptr;
    QCheckBox* liveApply_ = nullptr;
};

// A profile operation for the length of a scope: profileOperationStarted when made,
// profileOperationFinished on every way out (once, and only while the page lives).
class ProfileOperationGuard
{
public:
    explicit ProfileOperationGuard(SettingsEditorWidget& page);
    ~ProfileOperationGuard();
    ProfileOperationGuard(const ProfileOperationGuard&) = delete;
    ProfileOperationGuard& operator=(const ProfileOperationGuard&) = delete;

    // Ends the operation before the scope does.
    void finish();

private:
    QPointer<SettingsEditorWidget> page_;
};
