#pragma once

// The model behind the profile editor's settings tree: every stored setting of one group of a
// settings store as a tree of groups and values in three columns ("Setting", "Value", "ID"), with
// the user's edits kept as pending edits until they are committed.
//
// The model never writes the store on its own account: a commit, an import or a reset goes
// through the handlers the settings controller installs. Only when no handler is installed and
// no widgets are bound does it write plain values, imports and factory copies itself, through a
// short-lived broker. Pending edits carry generations from one counter per model, so an operation
// prepared earlier removes only the edits that are still the ones it saw.
//
// Reads that walk the store directly keep to the user's own file when the binding options ask
// for that. GUI thread only.

#include "settings/store/settings_json.h"
#include "settings/store/settings_options.h"

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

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

    // Every pending group of one settings source, copied before a reset or save elsewhere. The
    // values let a caller see whether the edits are still the same; dropSnapshotEdits goes by the
    // generations alone.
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

    // The shown group's pending edits by generation, taken before the user is asked to apply.
    struct CommitRequest
    {
        EditTarget target;
        QHash<QString, qint64> generations;
    };

    enum Role : int
    {
        KeyRole = Qt::UserRole + 1,        // the row's key, relative to the root group
        TypeNameRole = Qt::UserRole + 2,   // a leaf's value type name; empty for groups
        IsGroupRole = Qt::UserRole + 3,    // groups, the top row and display groups
        MemberKeysRole = Qt::UserRole + 4, // a display group's gathered group keys
    };

    // One row. The top row, display groups and the invisible root are groups with an empty key.
    struct Node
    {
        QString name;
        QString key;
        QStringList memberKeys; // display groups only
        bool isGroup = false;
        QVariant value; // leaves only: the pending value when there is one
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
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
    // align turns a group's stored values (read for the bound widgets, keys relative to the group)
    // into the values in force where the controls take them otherwise, so that the rows and an
    // export show what is in force. hangsOnOtherKeys names the keys whose value in force depends on
    // other keys of the group (none given: every key): only those are read with the whole group.
    struct InForceHandler
    {
        std::function<void(const QString& group, QMap<QString, QVariant>& values)> align;
        std::function<bool(const QString& key)> hangsOnOtherKeys;
    };

    explicit SettingsTreeModel(QObject* parent = nullptr);
    ~SettingsTreeModel() override;

    // Configuration.
    void setSettingsSource(QSettings* source);
    void setRootGroup(const QString& group);
    void setCaption(const QString& caption);
    // The three above at once, with one reload: what showing another profile changes.
    void showGroup(QSettings* source, const QString& rootGroup, const QString& caption);
    void setActiveGroup(const QString& group);
    void setKeyPatterns(const QStringList& patterns);
    void setKeyOrder(const QHash<QString, int>& order);
    void setControlDisplay(ControlDisplay display);
    void setBindingOptions(const QList<QWidget*>& widgets, const SettingsOptions& options);
    void setStrictKeyFilter(bool strict) { strictKeyFilter_ = strict; }
    void setCommitOnEdit(bool commitOnEdit) { commitOnEdit_ = commitOnEdit; }
    void setCommitHandler(CommitHandler handler) { commitHandler_ = std::move(handler); }
    void setMutationHandler(MutationHandler handler) { mutationHandler_ = std::move(handler); }
    void setInForceHandler(InForceHandler handler) { inForceHandler_ = std::move(handler); }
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

    // Reading and refreshing.
    void reload();
    // On demand, a reload announces the reset at once but builds the rows only when something
    // first reads them, and refreshes of rows not read since are left to that build: a page no
    // one looks at does not walk the store.
    void setRowsOnDemand(bool onDemand) { rowsOnDemand_ = onDemand; }
    // Updates one row in place when the set of rows stays as it is, else reloads.
    void refreshKey(const QString& key);
    // Refreshes every leaf whose value is no longer the current one.
    void refreshChangedKeys();
    // Column 0; the top row for an empty key; invalid when there is no such row.
    QModelIndex indexForKey(const QString& key) const;
    QModelIndex indexForNode(const Node* node, int column) const;
    // The text the tree shows for a value; the value editors use it too.
    static QString valueText(const QVariant& value);
    // The stored values of the shown group as the bound widgets read them, with the pending
    // values over them.
    QMap<QString, QVariant> currentValues() const;
    // One stored value of a group; converted to the bound widget's type in bound mode.
    QVariant readStoredValue(const QString& group, const QString& key) const;
    // A stored value (not a group) under the shown group.
    bool storeContains(const QString& key) const;
    // The stored keys in the bound widgets' key space that no live widget backs: never rows.
    QSet<QString> storedBoundKeys() const;
    bool matchesKeyPatterns(const QString& key) const;

    // Edits and commits.
    EditTarget currentTarget() const;
    bool isCurrentTarget(const EditTarget& target) const;
    // Records one edit of a key relative to the target's group and commits it when commit on
    // edit is on; the edit stays pending unless the commit answers Committed.
    CommitResult stageEdit(const EditTarget& target, const QString& key, const QVariant& value);
    CommitResult commitValues(const EditTarget& target, const QMap<QString, QVariant>& values);
    CommitRequest commitRequest() const;
    // Commits the request's edits unless an edit was made, re-made or dropped since it was taken.
    bool applyPending(const CommitRequest& request);
    void applyNow();
    // Discards the shown group's pending edits and announces the stored values.
    void revertPending();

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
    // After the reset or save a snapshot was taken for: its edits whose generation did not change
    // since are dropped, reported with Dropped and announced with the values now stored; later
    // edits stay pending. A snapshot of another source is ignored.
    void dropSnapshotEdits(const PendingSnapshot& snapshot);

    // Export, import and reset to factory; paths are relative to the root group, empty for the
    // root group itself. None runs over pending edits of the shown group.
    QByteArray exportJson(const QString& path) const;
    bool importJson(const EditTarget& target, const QString& path, const QByteArray& bytes, int mode);
    bool resetGroupToFactory(const EditTarget& target, const QString& path, const QString& sourceGroup);
    bool resetKeysToFactory(const EditTarget& target, const QStringList& keys, const QString& sourceGroup);
    // Stages the source group's value of the key as an edit; quiet leaves a missing key unlogged.
    CommitResult resetKeyFromGroup(const EditTarget& target, const QString& key, const QString& sourceGroup,
                                   bool quiet);

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void valuesChanged(const QString& rootGroup, const QVariantMap& values, SettingsTreeModel::ChangeKind kind);
    void pendingStateChanged(bool hasPending);
    void writeResult(const QString& rootGroup, const QStringList& keys, SettingsTreeModel::CommitResult result);

private:
    using GroupEdits = QHash<QString, PendingValue>;
    using KeySet = QSet<QString>;

    void rebuild();
    // Builds the rows a reload left for later; every reader of root_ goes through it.
    void ensureRows() const;
    // Starts keeping pending edits for the source, which drops them when it is destroyed.
    void watchSource(QSettings* source);
    void buildGroup(Node* parent, const QString& path, const QStringList& pendingKeys, const KeySet& skipKeys,
                    const QMap<QString, QVariant>& values, int depth);
    QString groupLabel(const QString& path) const;
    void sortChildren(Node* node);
    void applyDisplayGroups(Node* top);
    Node* nodeFromIndex(const QModelIndex& index) const;
    Node* findLeaf(const QString& key) const;
    // The shown group's edits, or null.
    const GroupEdits* shownEdits() const;
    // The stored values of a group for its keys, as the bound widgets read them.
    QMap<QString, QVariant> storedValues(const QString& group) const;
    std::vector<QWidget*> liveWidgets() const;
    // The shown group, or a path below it.
    QString groupPath(const QString& path) const;
    // group + "/" + path, or either alone when the other is empty.
    static QString pathBelow(const QString& group, const QString& path);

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
    InForceHandler inForceHandler_;
    SettingsExportRules exportRules_;
    // Source to group to key. A source's entry goes when the QSettings object is destroyed.
    QHash<QSettings*, QHash<QString, GroupEdits>> pending_;
    qint64 generation_ = 0;
    // Built on first read after a reload (reset announced, rows not yet read), hence mutable.
    mutable Node root_;
    mutable bool rowsStale_ = false;
    bool rowsOnDemand_ = false;
};

Q_DECLARE_METATYPE(SettingsTreeModel::EditTarget)
