// Pending edits: staging an edit from the tree, committing it through the controller's handler
// (or, with nothing bound, the store's plain-value writer), applying, reverting and dropping, each
// by generation so that an operation prepared earlier never removes an edit made after it.

#include "ui/settings_editor/settings_tree_model.h"

#include "settings/store/settings_broker.h"

// Keeps unsaved edits in pending_, by source, then group, then key, each stamped with a number
// from generation_. An edit from the view goes through setData to stageEdit, which records it and,
// with commit on edit, passes it to commitValues; otherwise it waits for applyPending, which
// commits the shown group's edits together. Handlers and signal receivers can call back into the
// model or switch what it shows, so functions copy the source and group first and look entries up
// again afterwards. An entry is then removed only if its generation still matches.
SettingsTreeModel::EditTarget SettingsTreeModel::currentTarget() const
{
    return EditTarget{source_, rootGroup_, rootGroup_ != activeGroup_};
}

// The inactive flag is compared with the state now, so a target can expire without the shown group
// changing. A target made for group "A" while "A" was active has inactive false; once "B" becomes
// active the comparison yields true and the target no longer matches.
bool SettingsTreeModel::isCurrentTarget(const EditTarget& target) const
{
    return !source_.isNull() && !rootGroup_.isEmpty() && !target.settings.isNull()
        && target.settings.data() == source_.data() && target.rootGroup == rootGroup_
        && target.inactive == (rootGroup_ != activeGroup_);
}

bool SettingsTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    Node* node = nodeFromIndex(index);
    if (node == nullptr || node->isGroup || index.column() != 1 || source_.isNull() || rootGroup_.isEmpty())
        return false;
    // The row takes the value first, so that both roles hand stageEdit the converted form. For a
    // check box that is a bool, and a partially checked state counts as false.
    if (role == Qt::EditRole)
        node->value = value;
    else if (role == Qt::CheckStateRole)
        node->value = value.toInt() == Qt::Checked;
    else
        return false;
    // The refresh inside repaints the row.
    stageEdit(currentTarget(), node->key, node->value);
    // True means the edit was recorded, not that it was stored; the outcome of a commit is
    // reported through writeResult.
    return true;
}

SettingsTreeModel::CommitResult SettingsTreeModel::stageEdit(const EditTarget& target, const QString& key,
                                                             const QVariant& value)
{
    if (!isCurrentTarget(target))
        return CommitResult::Refused;
    const QPointer<QSettings> source = source_;
    const QString group = target.rootGroup;
    const qint64 generation = ++generation_;
    // Recorded before the commit, so the handler already sees the key as pending and a refused
    // value is not lost. A second edit of the same key replaces the entry and its generation.
    pending_[source.data()][group].insert(key, PendingValue{value, generation});

    const CommitResult result = commitOnEdit_ ? commitValues(target, {{key, value}}) : CommitResult::Staged;

    // A handler may have re-entered the model and edited the key again: that edit is not ours.
    bool current = false;
    // Looked up afresh, because the commit may have changed pending_ or destroyed the source. If
    // this edit got generation 7 and the handler staged the key again as 8, the entry no longer
    // matches: it stays pending, and this call reports no result for it.
    if (!source.isNull()) {
        auto sourceEdits = pending_.find(source.data());
        if (sourceEdits != pending_.end()) {
            auto groupEdits = sourceEdits->find(group);
            if (groupEdits != sourceEdits->end()) {
                auto edit = groupEdits->find(key);
                current = edit != groupEdits->end() && edit->generation == generation;
                if (current && result == CommitResult::Committed) {
                    groupEdits->erase(edit);
                    if (groupEdits->isEmpty())
                        sourceEdits->erase(groupEdits);
                }
            }
        }
    }
    if (commitOnEdit_ && current)
        emit writeResult(group, {key}, result);
    // The commit or a writeResult receiver may have switched the model to another group, where the
    // same key would name a different row.
    if (!source.isNull() && source.data() == source_.data() && group == rootGroup_)
        refreshKey(key);
    // A commit can change more than the edited key, so the other rows are brought up to date as
    // well.
    refreshChangedKeys();
    emit pendingStateChanged(hasPendingEdits());
    return result;
}

// An installed handler decides alone. Without one, values are written directly only when no
// widgets are bound; with bound widgets the commit is refused.
SettingsTreeModel::CommitResult SettingsTreeModel::commitValues(const EditTarget& target,
                                                                const QMap<QString, QVariant>& values)
{
    if (!isCurrentTarget(target))
        return CommitResult::Refused;
    if (commitHandler_)
        return commitHandler_(target, values);
    if (boundWidgets_.isEmpty()) {
        SettingsBroker broker(target.settings.data(), QStringLiteral("App"), nullptr);
        return broker.saveValues(target.rootGroup, values, WidgetWriteIntent::PlainValues) ? CommitResult::Committed
                                                                                           : CommitResult::Refused;
    }
    return CommitResult::Refused;
}

SettingsTreeModel::CommitRequest SettingsTreeModel::commitRequest() const
{
    return CommitRequest{currentTarget(), pendingGenerations(source_.data(), rootGroup_)};
}

bool SettingsTreeModel::applyPending(const CommitRequest& request)
{
    if (!isCurrentTarget(request.target))
        return false;
    QSettings* const source = request.target.settings.data();
    const QString group = request.target.rootGroup;
    // The two maps must be equal. A request holding a at 3 and b at 4 fails if b is now at 5, if b
    // is gone, or if a third key was added, and nothing is written or signalled.
    if (request.generations.isEmpty() || request.generations != pendingGenerations(source, group))
        return false;

    // The target check above guarantees that the shown group is the request's group, so these are
    // the values whose generations were just compared.
    const QMap<QString, QVariant> values = pendingValues();
    const CommitResult result = commitValues(request.target, values);
    if (result != CommitResult::Committed) {
        // The handler may have changed edits meanwhile; only the unchanged ones are this result's.
        const QHash<QString, qint64> now = pendingGenerations(request.target.settings.data(), group);
        QStringList keys;
        for (auto it = request.generations.cbegin(); it != request.generations.cend(); ++it) {
            // Generations start at 1, so the default of -1 for a dropped key never matches. After
            // a failed commit the edits themselves stay pending.
            if (now.value(it.key(), -1) == it.value())
                keys.append(it.key());
        }
        if (!keys.isEmpty())
            emit writeResult(group, keys, result);
        return false;
    }

    // A key edited again during the commit has a newer generation and stays pending, although its
    // earlier value was written.
    const QStringList removed =
        removePendingByGeneration(request.target.settings.data(), group, request.generations);
    if (!removed.isEmpty())
        emit writeResult(group, removed, CommitResult::Committed);
    if (!request.target.settings.isNull() && request.target.settings.data() == source_.data()
        && group == rootGroup_) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            refreshKey(it.key());
    }
    refreshChangedKeys();
    emit pendingStateChanged(hasPendingEdits());
    // The map holds every value that was sent, including keys edited again meanwhile, while
    // writeResult above names only the edits that were removed.
    emit valuesChanged(group, values, ChangeKind::Applied);
    return true;
}

void SettingsTreeModel::applyNow()
{
    // With nothing pending the request is empty and applyPending returns without effect.
    applyPending(commitRequest());
}

void SettingsTreeModel::revertPending()
{
    const QMap<QString, QVariant> pending = pendingValues();
    if (pending.isEmpty())
        return;
    const QString group = rootGroup_;
    const QMap<QString, QVariant> values = storedValues(group);
    QVariantMap stored;
    // A pending key with no stored value is announced with an invalid QVariant.
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        stored.insert(it.key(), values.value(it.key()));
    // Removed before the signal and the reload, so that receivers and rebuilt rows no longer find
    // the discarded edits.
    pending_[source_.data()].remove(group);
    emit writeResult(group, stored.keys(), CommitResult::Dropped);
    reload();
    emit valuesChanged(group, stored, ChangeKind::Reverted);
}

// ---- The pending-edit store ------------------------------------------------------------------

const SettingsTreeModel::GroupEdits* SettingsTreeModel::shownEdits() const
{
    // The returned pointer leads into pending_ and must not be kept across a change to it or a
    // call that may re-enter the model. An empty group counts as no edits.
    if (source_.isNull())
        return nullptr;
    const auto sourceEdits = pending_.constFind(source_.data());
    if (sourceEdits == pending_.cend())
        return nullptr;
    const auto edits = sourceEdits->constFind(rootGroup_);
    return edits == sourceEdits->cend() || edits->isEmpty() ? nullptr : &*edits;
}

QMap<QString, QVariant> SettingsTreeModel::pendingValues() const
{
    QMap<QString, QVariant> values;
    if (const GroupEdits* edits = shownEdits()) {
        for (auto it = edits->cbegin(); it != edits->cend(); ++it)
            values.insert(it.key(), it->value);
    }
    return values;
}

bool SettingsTreeModel::hasPendingEdits() const
{
    return shownEdits() != nullptr;
}

bool SettingsTreeModel::hasPendingEdit(const QString& key) const
{
    const GroupEdits* edits = shownEdits();
    return edits != nullptr && edits->contains(key);
}

bool SettingsTreeModel::hasAnyPendingEdits() const
{
    if (source_.isNull())
        return false;
    for (const GroupEdits& edits : pending_.value(source_.data())) {
        if (!edits.isEmpty())
            return true;
    }
    return false;
}

QHash<QString, qint64> SettingsTreeModel::pendingGenerations(QSettings* source, const QString& group) const
{
    QHash<QString, qint64> generations;
    if (source == nullptr)
        return generations;
    // Looking up with value() copies and adds no entry for an unknown source or group, which
    // simply gives an empty result.
    const GroupEdits edits = pending_.value(source).value(group);
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        generations.insert(it.key(), it->generation);
    return generations;
}

QHash<QString, qint64> SettingsTreeModel::pendingKeysAmong(const QStringList& keys) const
{
    QHash<QString, qint64> among;
    const GroupEdits* edits = shownEdits();
    if (edits == nullptr)
        return among;
    for (const QString& key : keys) {
        const auto found = edits->constFind(key);
        if (found != edits->cend())
            among.insert(key, found->generation);
    }
    return among;
}

// Keys that are missing or carry another generation are skipped silently. The returned list names
// just the edits removed, in no particular order, so callers report from it and not from what they
// asked for.
QStringList SettingsTreeModel::removePendingByGeneration(QSettings* source, const QString& group,
                                                         const QHash<QString, qint64>& generations)
{
    QStringList removed;
    auto sourceEdits = pending_.find(source);
    if (source == nullptr || sourceEdits == pending_.end())
        return removed;
    auto groupEdits = sourceEdits->find(group);
    if (groupEdits == sourceEdits->end())
        return removed;
    for (auto it = generations.cbegin(); it != generations.cend(); ++it) {
        auto edit = groupEdits->find(it.key());
        if (edit != groupEdits->end() && edit->generation == it.value()) {
            groupEdits->erase(edit);
            removed.append(it.key());
        }
    }
    // A group left without edits loses its entry; groupEdits is invalid from here on.
    if (groupEdits->isEmpty())
        sourceEdits->erase(groupEdits);
    return removed;
}

QStringList SettingsTreeModel::dropPendingKeys(const QHash<QString, qint64>& generations)
{
    const QPointer<QSettings> source = source_;
    const QString group = rootGroup_;
    const QStringList removed = removePendingByGeneration(source.data(), group, generations);
    if (!removed.isEmpty())
        emit writeResult(group, removed, CommitResult::Dropped);
    // A receiver of writeResult may have switched the source or group, and then these keys no
    // longer belong to the rows shown.
    if (!source.isNull() && source.data() == source_.data() && group == rootGroup_) {
        for (const QString& key : removed)
            refreshKey(key);
    }
    if (!removed.isEmpty())
        emit pendingStateChanged(hasPendingEdits());
    return removed;
}

SettingsTreeModel::PendingSnapshot SettingsTreeModel::pendingEditsSnapshot() const
{
    PendingSnapshot snapshot;
    const auto sourceEdits = pending_.constFind(source_.data());
    if (source_.isNull() || sourceEdits == pending_.cend())
        return snapshot;
    snapshot.source = source_;
    // The groups are copied, so later edits in the model leave the snapshot as it was.
    for (auto it = sourceEdits->cbegin(); it != sourceEdits->cend(); ++it) {
        if (!it->isEmpty())
            snapshot.groups.insert(it.key(), *it);
    }
    return snapshot;
}

void SettingsTreeModel::dropSnapshotEdits(const PendingSnapshot& snapshot)
{
    if (snapshot.source.isNull() || snapshot.source.data() != source_.data())
        return;
    // The loop walks the snapshot and not pending_, which the removals and the signal receivers
    // may change. The source is checked again each round, since a receiver may have switched it.
    for (auto group = snapshot.groups.cbegin(); group != snapshot.groups.cend(); ++group) {
        if (source_.data() != snapshot.source.data())
            return;
        const QMap<QString, QVariant> stored = storedValues(group.key());
        QHash<QString, qint64> generations;
        for (auto edit = group->cbegin(); edit != group->cend(); ++edit)
            generations.insert(edit.key(), edit->generation);
        // With a at 3 and b at 4 in the snapshot and b since edited as 9, only a is removed and
        // announced. A group whose edits have all changed is passed over without a signal.
        const QStringList removed = removePendingByGeneration(snapshot.source.data(), group.key(), generations);
        if (removed.isEmpty())
            continue;
        QVariantMap values;
        for (const QString& key : removed)
            values.insert(key, stored.value(key));
        emit writeResult(group.key(), removed, CommitResult::Dropped);
        if (source_.data() != snapshot.source.data())
            return;
        // Other groups have no rows on show, so they need only the signals.
        if (group.key() == rootGroup_)
            reload();
        emit valuesChanged(group.key(), values, ChangeKind::Reverted);
    }
    emit pendingStateChanged(hasPendingEdits());
}
