#pragma once

// Least form of the model behind the profile editor's settings tree. It holds what the settings
// controller relies on: the configuration the controller hands over, the edit target, and the
// pending (typed but not applied) edits with their generations, the serials by which a later
// drop recognises that an edit is still the same one. It shows no rows yet and offers no export,
// import or reset; the settings tree completes this class in place.
//
// The model never writes the store on its own account: a commit goes through the commit
// handler the settings controller installs. Without a handler it writes plain values only
// while no widgets are bound, as the finished model will. GUI thread only.

#include "settings/store/settings_json.h"
#include "settings/store/settings_options.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class SettingsTreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // Where an edit goes: the store and group the model showed when the target was made, and
    // whether that group was another than the profile in use.
    struct EditTarget
    {
        QPointer<QSettings> settings;
        QString rootGroup;
        bool inactive = false;
    };

    enum class CommitResult : int
    {
        Committed = 0,     // the values were written
        Staged = 1,        // the edit waits for Apply (commit on edit is off)
        Refused = 2,       // not the current target, no writer, or the write failed
        Dropped = 3,       // discarded without being written (saved elsewhere, reverted)
        UnknownTarget = 5, // the controller could not resolve the target to the profile shown
    };
    Q_ENUM(CommitResult)

    enum class ChangeKind : int
    {
        Applied = 0,  // pending values were committed
        Reverted = 1, // pending edits were discarded or settled; the map holds the values in force
    };
    Q_ENUM(ChangeKind)

    // One pending edit; the generation is unique within the model and changes with every edit.
    struct PendingValue
    {
        QVariant value;
        qint64 generation = 0;

        bool operator==(const PendingValue& other) const = default;
    };

    // Every pending group of one settings source, copied before a reset or save elsewhere.
    struct PendingSnapshot
    {
        QPointer<QSettings> source;
        QHash<QString, QHash<QString, PendingValue>> groups;

        bool operator==(const PendingSnapshot& other) const
        {
            return source.data() == other.source.data() && groups == other.groups;
        }
    };

    // One write the editor asks of the settings controller's mutation handler.
    struct Mutation
    {
        enum Kind : int
        {
            Import = 0,         // a settings JSON payload into a group
            GroupToFactory = 1, // a group replaced from the source group
            KeysToFactory = 2,  // listed control keys replaced from the source group
        };

        Kind kind = Import;
        EditTarget target;
        QString group; // relative to target.rootGroup; empty for the whole group
        QJsonObject payload;
        QString sourceGroup; // full group path; empty for an import
        int mode = 0;        // a RestoreMode
        QStringList keys;    // relative to target.rootGroup; KeysToFactory only
    };

    struct DisplayGroup
    {
        QString title;
        QStringList keys;
    };

    // How the bound controls show in the tree: labels and catalogue ids by group key, and the
    // sections that gather control groups.
    struct ControlDisplay
    {
        QHash<QString, QString> labels;
        QHash<QString, QString> ids;
        QList<DisplayGroup> groups;
    };

    using CommitHandler = std::function<CommitResult(const EditTarget&, const QMap<QString, QVariant>&)>;
    using MutationHandler = std::function<bool(const Mutation&)>;

    explicit SettingsTreeModel(QObject* parent = nullptr);

    // Configuration.
    void setSettingsSource(QSettings* source);
    void setRootGroup(const QString& group);
    void setCaption(const QString& caption);
    void setActiveGroup(const QString& group);
    void setKeyPatterns(const QStringList& patterns);
    void setKeyOrder(const QHash<QString, int>& order);
    void setControlDisplay(ControlDisplay display);
    void setBindingOptions(const QList<QWidget*>& widgets, const SettingsOptions& options);
    void setStrictKeyFilter(bool strict) { strictKeyFilter_ = strict; }
    void setCommitOnEdit(bool commitOnEdit) { commitOnEdit_ = commitOnEdit; }
    void setCommitHandler(CommitHandler handler) { commitHandler_ = std::move(handler); }
    void setMutationHandler(MutationHandler handler) { mutationHandler_ = std::move(handler); }
    void setExportRules(SettingsExportRules rules) { exportRules_ = std::move(rules); }

    QSettings* settingsSource() const { return source_.data(); }
    const QString& rootGroup() const { return rootGroup_; }
    const QString& caption() const { return caption_; }
    const QString& activeGroup() const { return activeGroup_; }
    const QStringList& keyPatterns() const { return keyPatterns_; }
    const QHash<QString, int>& keyOrder() const { return keyOrder_; }
    const ControlDisplay& controlDisplay() const { return display_; }
    bool strictKeyFilter() const { return strictKeyFilter_; }
    bool commitOnEdit() const { return commitOnEdit_; }
    const SettingsOptions& bindingOptions() const { return options_; }
    QList<QWidget*> boundWidgets() const; // the ones still alive
    bool hasCommitHandler() const { return static_cast<bool>(commitHandler_); }
    bool hasMutationHandler() const { return static_cast<bool>(mutationHandler_); }
    const SettingsExportRules& exportRules() const { return exportRules_; }

    // Edits and commits.
    EditTarget currentTarget() const;
    bool isCurrentTarget(const EditTarget& target) const;
    // Records one edit of a key relative to the target's group and commits it when commit on
    // edit is on; the edit stays pending unless the commit answers Committed.
    CommitResult stageEdit(const EditTarget& target, const QString& key, const QVariant& value);
    CommitResult commitValues(const EditTarget& target, const QMap<QString, QVariant>& values);

    // The pending edits of the shown group.
    QMap<QString, QVariant> pendingValues() const;
    bool hasPendingEdits() const;
    bool hasPendingEdit(const QString& key) const;
    // Of any group of the current source.
    bool hasAnyPendingEdits() const;
    QHash<QString, qint64> pendingGenerations(QSettings* source, const QString& group) const;
    // Generations of those keys that are pending in the shown group.
    QHash<QString, qint64> pendingKeysAmong(const QStringList& keys) const;
    // Drops the shown group's edits whose generation is still the given one; reports them with
    // Dropped and returns them.
    QStringList dropPendingKeys(const QHash<QString, qint64>& generations);
    QStringList removePendingByGeneration(QSettings* source, const QString& group,
                                          const QHash<QString, qint64>& generations);
    PendingSnapshot pendingEditsSnapshot() const;
    // Hands a snapshot back after the reset or save it was taken for: its edits that were not
    // changed since are settled (dropped, reported with Dropped, and announced with the values
    // now stored); later edits stay pending. A snapshot of another source is ignored.
    void restorePendingEdits(const PendingSnapshot& snapshot);

    // No rows until the settings tree completes the model.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void valuesChanged(const QString& rootGroup, const QVariantMap& values, SettingsTreeModel::ChangeKind kind);
    void pendingStateChanged(bool hasPending);
    void writeResult(const QString& rootGroup, const QStringList& keys, SettingsTreeModel::CommitResult result);

private:
    using GroupEdits = QHash<QString, PendingValue>;

    void reload();
    // The stored values of a group for its keys, as the bound widgets read them.
    QMap<QString, QVariant> storedValues(const QString& group) const;

    QPointer<QSettings> source_;
    QString rootGroup_;
    QString caption_ = QStringLiteral("Settings");
    QString activeGroup_;
    QStringList keyPatterns_;
    bool strictKeyFilter_ = true;
    QHash<QString, int> keyOrder_;
    ControlDisplay display_;
    QList<QPointer<QWidget>> boundWidgets_;
    SettingsOptions options_;
    bool commitOnEdit_ = true;
    CommitHandler commitHandler_;
    MutationHandler mutationHandler_;
    SettingsExportRules exportRules_;
    // Source to group to key. A source's entry goes when the QSettings object is destroyed.
    QHash<QSettings*, QHash<QString, GroupEdits>> pending_;
    qint64 generation_ = 0;
};

Q_DECLARE_METATYPE(SettingsTreeModel::EditTarget)
