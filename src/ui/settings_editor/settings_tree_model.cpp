#include "ui/settings_editor/settings_tree_model.h"

#include "settings/store/settings_broker.h"

#include <vector>

namespace {

// The broker the model reads and writes through: never configured, so it takes no lock and asks
// no discard hook, like every short-lived broker.
constexpr const char* kTemporaryBrokerBase = "App";

} // namespace

SettingsTreeModel::SettingsTreeModel(QObject* parent)
    : QAbstractItemModel(parent)
{
}

void SettingsTreeModel::setSettingsSource(QSettings* source)
{
    if (source != nullptr && !pending_.contains(source)) {
        pending_.insert(source, {});
        connect(source, &QObject::destroyed, this, [this, source] {
            pending_.remove(source);
            if (source_.isNull())
                reload();
        });
    }
    source_ = source;
    reload();
}

void SettingsTreeModel::setRootGroup(const QString& group)
{
    rootGroup_ = group;
    reload();
}

void SettingsTreeModel::setCaption(const QString& caption)
{
    if (caption == caption_)
        return;
    caption_ = caption;
    if (!rootGroup_.isEmpty())
        reload();
}

void SettingsTreeModel::setActiveGroup(const QString& group)
{
    activeGroup_ = group;
}

void SettingsTreeModel::setKeyPatterns(const QStringList& patterns)
{
    keyPatterns_ = patterns;
    reload();
}

void SettingsTreeModel::setKeyOrder(const QHash<QString, int>& order)
{
    keyOrder_ = order;
    reload();
}

void SettingsTreeModel::setControlDisplay(ControlDisplay display)
{
    display_ = std::move(display);
    reload();
}

void SettingsTreeModel::setBindingOptions(const QList<QWidget*>& widgets, const SettingsOptions& options)
{
    options_ = options;
    boundWidgets_.clear();
    for (QWidget* widget : widgets) {
        if (widget != nullptr)
            boundWidgets_.append(widget);
    }
    reload();
}

QList<QWidget*> SettingsTreeModel::boundWidgets() const
{
    QList<QWidget*> alive;
    for (const QPointer<QWidget>& widget : boundWidgets_) {
        if (!widget.isNull())
            alive.append(widget.data());
    }
    return alive;
}

SettingsTreeModel::EditTarget SettingsTreeModel::currentTarget() const
{
    return EditTarget{source_, rootGroup_, rootGroup_ != activeGroup_};
}

bool SettingsTreeModel::isCurrentTarget(const EditTarget& target) const
{
    return !source_.isNull() && !rootGroup_.isEmpty() && !target.settings.isNull()
        && target.settings.data() == source_.data() && target.rootGroup == rootGroup_
        && target.inactive == (rootGroup_ != activeGroup_);
}

SettingsTreeModel::CommitResult SettingsTreeModel::stageEdit(const EditTarget& target, const QString& key,
                                                             const QVariant& value)
{
    if (!isCurrentTarget(target))
        return CommitResult::Refused;
    QPointer<QSettings> source = source_;
    const QString group = target.rootGroup;
    const qint64 generation = ++generation_;
    if (!source.isNull())
        pending_[source.data()][group].insert(key, PendingValue{value, generation});

    const CommitResult result =
        commitOnEdit_ ? commitValues(target, {{key, value}}) : CommitResult::Staged;

    // A handler may have re-entered the model and edited the key again: that edit is not ours.
    bool current = false;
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
    emit pendingStateChanged(hasPendingEdits());
    return result;
}

SettingsTreeModel::CommitResult SettingsTreeModel::commitValues(const EditTarget& target,
                                                                const QMap<QString, QVariant>& values)
{
    if (!isCurrentTarget(target))
        return CommitResult::Refused;
    if (commitHandler_)
        return commitHandler_(target, values);
    if (boundWidgets_.isEmpty()) {
        SettingsBroker broker(target.settings.data(), QString::fromLatin1(kTemporaryBrokerBase), nullptr);
        return broker.saveValues(target.rootGroup, values, WidgetWriteIntent::PlainValues) ? CommitResult::Committed
                                                                                           : CommitResult::Refused;
    }
    return CommitResult::Refused;
}

QMap<QString, QVariant> SettingsTreeModel::pendingValues() const
{
    QMap<QString, QVariant> values;
    const auto sourceEdits = pending_.constFind(source_.data());
    if (source_.isNull() || sourceEdits == pending_.cend())
        return values;
    const GroupEdits edits = sourceEdits->value(rootGroup_);
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        values.insert(it.key(), it->value);
    return values;
}

bool SettingsTreeModel::hasPendingEdits() const
{
    return !pendingGenerations(source_.data(), rootGroup_).isEmpty();
}

bool SettingsTreeModel::hasPendingEdit(const QString& key) const
{
    return pendingGenerations(source_.data(), rootGroup_).contains(key);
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
    const GroupEdits edits = pending_.value(source).value(group);
    for (auto it = edits.cbegin(); it != edits.cend(); ++it)
        generations.insert(it.key(), it->generation);
    return generations;
}

QHash<QString, qint64> SettingsTreeModel::pendingKeysAmong(const QStringList& keys) const
{
    const QHash<QString, qint64> generations = pendingGenerations(source_.data(), rootGroup_);
    QHash<QString, qint64> among;
    for (const QString& key : keys) {
        const auto found = generations.constFind(key);
        if (found != generations.cend())
            among.insert(key, *found);
    }
    return among;
}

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
    if (groupEdits->isEmpty())
        sourceEdits->erase(groupEdits);
    return removed;
}

QStringList SettingsTreeModel::dropPendingKeys(const QHash<QString, qint64>& generations)
{
    const QString group = rootGroup_;
    const QStringList removed = removePendingByGeneration(source_.data(), group, generations);
    if (!removed.isEmpty()) {
        emit writeResult(group, removed, CommitResult::Dropped);
        emit pendingStateChanged(hasPendingEdits());
    }
    return removed;
}

SettingsTreeModel::PendingSnapshot SettingsTreeModel::pendingEditsSnapshot() const
{
    PendingSnapshot snapshot;
    const auto sourceEdits = pending_.constFind(source_.data());
    if (source_.isNull() || sourceEdits == pending_.cend())
        return snapshot;
    snapshot.source = source_;
    for (auto it = sourceEdits->cbegin(); it != sourceEdits->cend(); ++it) {
        if (!it->isEmpty())
            snapshot.groups.insert(it.key(), *it);
    }
    return snapshot;
}

void SettingsTreeModel::restorePendingEdits(const PendingSnapshot& snapshot)
{
    if (snapshot.source.isNull() || snapshot.source.data() != source_.data())
        return;
    for (auto group = snapshot.groups.cbegin(); group != snapshot.groups.cend(); ++group) {
        if (source_.data() != snapshot.source.data())
            return;
        const QMap<QString, QVariant> stored = storedValues(group.key());
        QHash<QString, qint64> generations;
        for (auto edit = group->cbegin(); edit != group->cend(); ++edit)
            generations.insert(edit.key(), edit->generation);
        const QStringList removed = removePendingByGeneration(snapshot.source.data(), group.key(), generations);
        if (removed.isEmpty())
            continue;
        QVariantMap values;
        for (const QString& key : removed)
            values.insert(key, stored.value(key));
        emit writeResult(group.key(), removed, CommitResult::Dropped);
        if (source_.data() != snapshot.source.data())
            return;
        if (group.key() == rootGroup_)
            reload();
        emit valuesChanged(group.key(), values, ChangeKind::Reverted);
    }
    emit pendingStateChanged(hasPendingEdits());
}

QMap<QString, QVariant> SettingsTreeModel::storedValues(const QString& group) const
{
    if (source_.isNull())
        return {};
    SettingsBroker broker(source_.data(), QString::fromLatin1(kTemporaryBrokerBase), nullptr);
    const QList<QWidget*> alive = boundWidgets();
    return broker.readGroupForWidgets(group, std::vector<QWidget*>(alive.cbegin(), alive.cend()), options_,
                                      QString());
}

void SettingsTreeModel::reload()
{
    beginResetModel();
    endResetModel();
    emit pendingStateChanged(hasPendingEdits());
}

QModelIndex SettingsTreeModel::index(int, int, const QModelIndex&) const
{
    return {};
}

QModelIndex SettingsTreeModel::parent(const QModelIndex&) const
{
    return {};
}

int SettingsTreeModel::rowCount(const QModelIndex&) const
{
    return 0;
}

int SettingsTreeModel::columnCount(const QModelIndex&) const
{
    return 3;
}

QVariant SettingsTreeModel::data(const QModelIndex&, int) const
{
    return {};
}

QVariant SettingsTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return tr("Setting");
    case 1:
        return tr("Value");
    case 2:
        return tr("ID");
    default:
        return {};
    }
}
