// The tree: configuration, how stored keys become rows, their order, labels and display groups,
// the display data, and refreshing. Pending edits and commits are in
// settings_tree_model_edits.cpp; export, import and the factory resets in
// settings_tree_model_exchange.cpp.

#include "ui/settings_editor/settings_tree_model.h"

#include "app/core/logger.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_group_scope.h"
#include "settings/store/settings_layout.h"

#include <QColor>
#include <QFont>
#include <QJsonDocument>

#include <algorithm>
#include <climits>

namespace {

// Deeper nesting below the root group is left out of the tree.
constexpr int kMaxTreeDepth = 32;
// Key under which a group stores its caption. groupLabel reads it, and buildGroup passes over the
// name so that it never shows as a row.
const QString kLabelKey = QStringLiteral("__label");
// The legacy user-property key of older layouts.
const QString kLegacyUserKey = QStringLiteral("user");

// A display group is the only row that gathers member keys.
bool isDisplayGroup(const SettingsTreeModel::Node& node)
{
    return !node.memberKeys.isEmpty();
}

// Depth-first search below node that returns the first match in row order. No branch is skipped by
// its path, because display groups have an empty key yet hold rows from anywhere. With leavesOnly,
// a value is still found when a group row bears the same key.
SettingsTreeModel::Node* findByKey(SettingsTreeModel::Node* node, const QString& key, bool leavesOnly)
{
    for (const auto& child : node->children) {
        if (child->key == key && (!leavesOnly || !child->isGroup))
            return child.get();
        if (child->isGroup) {
            if (SettingsTreeModel::Node* found = findByKey(child.get(), key, leavesOnly))
                return found;
        }
    }
    return nullptr;
}

// The collected pointers are borrowed from the tree and dangle after the next reload. Copy what
// you need from them before calling anything that may reload.
void collectLeaves(const SettingsTreeModel::Node& node, QList<const SettingsTreeModel::Node*>& leaves)
{
    for (const auto& child : node.children) {
        if (child->isGroup)
            collectLeaves(*child, leaves);
        else
            leaves.append(child.get());
    }
}

using OwnedNode = std::unique_ptr<SettingsTreeModel::Node>;

// Moves the row out of its parent and hands ownership to the caller; dropping the result destroys
// the row with all below it. The row's parent pointer still names the old parent, so a caller that
// puts it elsewhere must set it.
OwnedNode takeChild(SettingsTreeModel::Node* parent, const SettingsTreeModel::Node* child)
{
    auto& children = parent->children;
    const auto it = std::find_if(children.begin(), children.end(),
                                 [child](const OwnedNode& owned) { return owned.get() == child; });
    if (it == children.end())
        return nullptr;
    OwnedNode owned = std::move(*it);
    children.erase(it);
    return owned;
}

} // namespace

SettingsTreeModel::SettingsTreeModel(QObject* parent)
    : QAbstractItemModel(parent)
{
    // The root is never shown and has no index of its own. Its only child is the top row that
    // rebuild makes, or nothing when there is no source or group.
    root_.name = QStringLiteral("<root>");
    root_.isGroup = true;
}

SettingsTreeModel::~SettingsTreeModel() = default;

void SettingsTreeModel::watchSource(QSettings* source)
{
    // An entry in pending_ marks a source as already watched, so showing it again neither clears
    // its pending edits nor connects a second time.
    if (source == nullptr || pending_.contains(source))
        return;
    pending_.insert(source, {});
    // The edits go with their source. The captured pointer serves only as a map key and is not
    // dereferenced, since the object is being destroyed. The QPointer source_ is already null here
    // if it was the shown source, and then the rows are emptied too.
    connect(source, &QObject::destroyed, this, [this, source] {
        pending_.remove(source);
        if (source_.isNull())
            reload();
    });
}

void SettingsTreeModel::setSettingsSource(QSettings* source)
{
    watchSource(source);
    source_ = source;
    reload();
}

void SettingsTreeModel::showGroup(QSettings* source, const QString& rootGroup, const QString& caption)
{
    // Source, group and caption are set together before a single reload, so views see one reset
    // and no rows are built from the new source with the old group.
    watchSource(source);
    source_ = source;
    rootGroup_ = rootGroup;
    caption_ = caption;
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
    // Without a root group there are no rows, so the new caption just waits for the next build.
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
    // Widgets are held as QPointers, and those destroyed later are filtered out by boundWidgets()
    // at each read. Null entries are dropped here because a non-empty list is what switches the
    // tree to bound mode.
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

std::vector<QWidget*> SettingsTreeModel::liveWidgets() const
{
    const QList<QWidget*> alive = boundWidgets();
    return std::vector<QWidget*>(alive.cbegin(), alive.cend());
}

// Joins without stray slashes: "a" and "b" give "a/b", "" and "b" give "b", "a" and "" give "a".
QString SettingsTreeModel::pathBelow(const QString& group, const QString& path)
{
    if (group.isEmpty())
        return path;
    return path.isEmpty() ? group : group + QLatin1Char('/') + path;
}

QString SettingsTreeModel::groupPath(const QString& path) const
{
    return pathBelow(rootGroup_, path);
}

// ---- Reading ---------------------------------------------------------------------------------

QMap<QString, QVariant> SettingsTreeModel::storedValues(const QString& group) const
{
    if (source_.isNull())
        return {};
    const SettingsBroker broker(source_.data(), QStringLiteral("App"), nullptr);
    const std::vector<QWidget*> widgets = liveWidgets();
    QMap<QString, QVariant> values = broker.readGroupForWidgets(group, widgets, options_, QString());
    // The handler works on the whole group at once, as one value may depend on another. It runs
    // only while there are live widgets; otherwise the values stay as the broker read them.
    if (inForceHandler_.align && !widgets.empty())
        inForceHandler_.align(group, values);
    return values;
}

QMap<QString, QVariant> SettingsTreeModel::currentValues() const
{
    if (source_.isNull())
        return {};
    // Pending edits are laid over the stored values, so they win for a stored key and add an entry
    // for a key that is not stored yet.
    QMap<QString, QVariant> values = storedValues(rootGroup_);
    const QMap<QString, QVariant> pending = pendingValues();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        values.insert(it.key(), it.value());
    return values;
}

QVariant SettingsTreeModel::readStoredValue(const QString& group, const QString& key) const
{
    if (source_.isNull())
        return {};
    const std::vector<QWidget*> widgets = liveWidgets();
    // With no live widget there is nothing to convert by, and the value is taken straight from the
    // store. Otherwise the read takes the whole group if the value may depend on other keys, or
    // just the key's own parent group.
    if (widgets.empty()) {
        const SettingsFallbackGuard guard(source_.data(), options_.fallbackMode);
        const ScopedGroup scope(source_.data(), group);
        return source_->value(key);
    }
    // What is in force may hang on other keys of the group.
    if (inForceHandler_.align && (!inForceHandler_.hangsOnOtherKeys || inForceHandler_.hangsOnOtherKeys(key)))
        return storedValues(group).value(key);
    // The widgets' conversion needs to know where in their key space the value lies.
    const qsizetype cut = key.lastIndexOf(QLatin1Char('/'));
    // For group "P" and key "a/b/c" the prefix is "a/b" and the last part "c", so only "P/a/b" is
    // read. A key without a slash gives cut -1, hence an empty prefix and the whole key as last
    // part.
    const QString prefix = cut < 0 ? QString() : key.left(cut);
    const QString last = key.mid(cut + 1);
    const SettingsBroker broker(source_.data(), QStringLiteral("App"), nullptr);
    return broker.readGroupForWidgets(pathBelow(group, prefix), widgets, options_, prefix).value(last);
}

bool SettingsTreeModel::storeContains(const QString& key) const
{
    // The key is relative to the shown group. Pending edits do not count, which lets refreshKey
    // tell a stored key from one that exists only as an edit.
    if (key.isEmpty() || source_.isNull())
        return false;
    const SettingsFallbackGuard guard(source_.data(), options_.fallbackMode);
    const ScopedGroup scope(source_.data(), rootGroup_);
    return source_->contains(key);
}

// Keys the broker reports as orphaned get no row: buildGroup skips them, and refreshKey reloads
// when one of them still has a row. Without bound widgets the set is empty and hides nothing.
QSet<QString> SettingsTreeModel::storedBoundKeys() const
{
    if (boundWidgets_.isEmpty() || source_.isNull() || rootGroup_.isEmpty())
        return {};
    const SettingsBroker broker(source_.data(), QStringLiteral("App"), nullptr);
    return broker.storedOrphanedKeys(rootGroup_, liveWidgets(), options_);
}

bool SettingsTreeModel::matchesKeyPatterns(const QString& key) const
{
    return keyPatterns_.isEmpty()
        || std::any_of(keyPatterns_.cbegin(), keyPatterns_.cend(),
                       [&key](const QString& pattern) { return isKeyWithin(key, pattern); });
}

// ---- Building the tree -------------------------------------------------------------------------

void SettingsTreeModel::reload()
{
    // The reset must begin before the nodes are destroyed, because the indexes of views and
    // proxies point into them. With rowsOnDemand_ the tree stays empty until something asks for
    // rows, which can already happen inside endResetModel.
    beginResetModel();
    root_.children.clear();
    rowsStale_ = true;
    if (!rowsOnDemand_)
        ensureRows();
    endResetModel();
    emit pendingStateChanged(hasPendingEdits());
}

void SettingsTreeModel::ensureRows() const
{
    if (!rowsStale_)
        return;
    // Cleared before the build, so that a request for rows made during it cannot start a second
    // one.
    rowsStale_ = false;
    // Only reads the store: the reset was announced by the reload, and no index was handed out since.
    const_cast<SettingsTreeModel*>(this)->rebuild();
}

void SettingsTreeModel::rebuild()
{
    root_.children.clear();
    if (source_.isNull() || rootGroup_.isEmpty())
        return;
    // Held for the whole build, so every read in the recursion below uses the same fallback mode.
    const SettingsFallbackGuard guard(source_.data(), options_.fallbackMode);

    auto top = std::make_unique<Node>();
    top->isGroup = true;
    top->name = caption_.isEmpty() ? QStringLiteral("Settings") : caption_;
    top->parent = &root_;

    // Pending keys, skipped keys and values are gathered once and passed down, so all levels of
    // the tree show the same state and the group is not read again for each row.
    const QStringList pendingKeys = pendingValues().keys();
    const KeySet skipKeys = storedBoundKeys();
    const QMap<QString, QVariant> values = currentValues();
    buildGroup(top.get(), QString(), pendingKeys, skipKeys, values, 0);
    // Sorting comes before the display groups are formed. These therefore stay at the end in their
    // configured order, and their members keep the order of the group's key list.
    sortChildren(top.get());
    applyDisplayGroups(top.get());
    root_.children.push_back(std::move(top));
}

void SettingsTreeModel::buildGroup(Node* parent, const QString& path, const QStringList& pendingKeys,
                                   const KeySet& skipKeys, const QMap<QString, QVariant>& values, int depth)
{
    // The depth equals the number of path segments, starting at 0 for the top row. A group 32
    // segments deep is still built; one of 33 is logged and left out.
    if (depth > kMaxTreeDepth) {
        logWarning("Settings tree depth exceeded {} levels at {}", kMaxTreeDepth, path);
        return;
    }

    QStringList groupNames;
    QStringList keyNames;
    KeySet seenGroups;
    KeySet seenKeys;
    // Sorts the rest of a key into this level's names, each once and in order of first appearance:
    // "gain" is a value here, while "gain/x/max" only proves a group "gain". The same name may be
    // both.
    const auto addBelow = [&](const QString& rest) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0) {
            if (!seenKeys.contains(rest)) {
                seenKeys.insert(rest);
                keyNames.append(rest);
            }
            return;
        }
        const QString first = rest.left(slash);
        if (!seenGroups.contains(first)) {
            seenGroups.insert(first);
            groupNames.append(first);
        }
    };
    // The trailing slash keeps the keys of "ab" out of group "a". As QMap is ordered, all keys
    // with this prefix lie together, and the bound loop can stop at the first that lacks it.
    const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
    const bool bound = !boundWidgets_.isEmpty();
    if (bound) {
        // In bound mode the rows are the values the widgets read, explicit keys respelled.
        for (auto it = values.lowerBound(prefix); it != values.cend() && it.key().startsWith(prefix); ++it)
            addBelow(it.key().mid(prefix.size()));
    } else {
        {
            // The group is closed again before the recursion, since every level opens its own by
            // the full path.
            const ScopedGroup scope(source_.data(), groupPath(path));
            groupNames = source_->childGroups();
            keyNames = source_->childKeys();
        }
        // Seeded with the stored names, so a pending edit of a stored key does not add a second
        // row.
        seenGroups = KeySet(groupNames.cbegin(), groupNames.cend());
        seenKeys = KeySet(keyNames.cbegin(), keyNames.cend());
        // Edits of keys not stored yet are rows too.
        for (const QString& key : pendingKeys) {
            if (key.startsWith(prefix))
                addBelow(key.mid(prefix.size()));
        }
    }

    const auto anyPattern = [this](const auto& test) {
        return std::any_of(keyPatterns_.cbegin(), keyPatterns_.cend(), test);
    };
    const bool inPattern =
        keyPatterns_.isEmpty() || anyPattern([&path](const QString& p) { return isKeyWithin(path, p); });
    // With pattern "a/b", path "a/b/c" is in the pattern, "a" is only near it as an ancestor, and
    // "x" is neither. Ancestors must be walked to reach the matching keys.
    const bool nearPattern = keyPatterns_.isEmpty() || anyPattern([&path](const QString& p) {
                                 return isKeyWithin(p, path) || isKeyWithin(path, p);
                             });

    // Rows go to target, which stays the parent when this group gets no row of its own. That holds
    // for the top level, for a properties segment and, with the strict filter, for mere ancestors
    // of a pattern, whose contents then move up one level.
    Node* target = parent;
    std::unique_ptr<Node> groupRow;
    const QString lastSegment = path.section(QLatin1Char('/'), -1);
    if (path.isEmpty() || lastSegment == QLatin1String(kPropsSegment)) {
        // A widget's properties show directly under the widget's row.
    } else if (inPattern || !strictKeyFilter_) {
        groupRow = std::make_unique<Node>();
        groupRow->isGroup = true;
        groupRow->key = path;
        groupRow->name = groupLabel(path);
        if (groupRow->name.isEmpty())
            groupRow->name = unescapeKeySegment(lastSegment);
        groupRow->parent = parent;
        target = groupRow.get();
    } else if (!nearPattern) {
        return;
    }

    for (const QString& name : std::as_const(groupNames)) {
        if (name == kLabelKey)
            continue;
        const QString child = pathBelow(path, name);
        if (!keyPatterns_.isEmpty()
            && !anyPattern([&child](const QString& p) { return isKeyWithin(p, child) || isKeyWithin(child, p); }))
            continue;
        buildGroup(target, child, pendingKeys, skipKeys, values, depth + 1);
    }
    for (const QString& name : std::as_const(keyNames)) {
        if (name == kLabelKey || name == kLegacyUserKey)
            continue;
        const QString child = pathBelow(path, name);
        // Stricter than the test for groups: nothing lies below a value, so being an ancestor of a
        // pattern is not enough. With pattern "a/b", group "a" is entered but a value "a" is left
        // out.
        if (!keyPatterns_.isEmpty() && !anyPattern([&child](const QString& p) { return isKeyWithin(child, p); }))
            continue;
        if (skipKeys.contains(child))
            continue;
        auto leaf = std::make_unique<Node>();
        leaf->key = child;
        leaf->name = unescapeKeySegment(name);
        // Taken from the merged map and not from the store, so that pending edits show. A key
        // missing there leaves an invalid value, which displays as empty text.
        leaf->value = values.value(child);
        leaf->parent = target;
        target->children.push_back(std::move(leaf));
    }

    // The row is attached only once its children are known. In bound mode a group without rows is
    // dropped, while in plain mode an empty stored group stays visible. Moving the pointer does
    // not move the node, so the children's parent pointers stay valid.
    if (groupRow && (!bound || !groupRow->children.empty()))
        parent->children.push_back(std::move(groupRow));
}

QString SettingsTreeModel::groupLabel(const QString& path) const
{
    // A configured label wins over the stored one, even when it is empty; buildGroup then falls
    // back to the last path segment.
    const auto label = display_.labels.constFind(path);
    if (label != display_.labels.cend())
        return *label;
    if (source_.isNull())
        return {};
    const SettingsFallbackGuard guard(source_.data(), options_.fallbackMode);
    const ScopedGroup scope(source_.data(), groupPath(path));
    return source_->value(kLabelKey).toString();
}

void SettingsTreeModel::sortChildren(Node* node)
{
    // Keys without a configured order rank last and are sorted by name, ignoring case. With b at 1
    // and c at 2, the rows a, b, c come out as b, c, a. The stable sort keeps build order for
    // ties, so a group precedes a value of the same name.
    const auto rank = [this](const Node& row) { return keyOrder_.value(row.key, INT_MAX); };
    std::stable_sort(node->children.begin(), node->children.end(),
                     [&rank](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
                         const int rankA = rank(*a);
                         const int rankB = rank(*b);
                         if (rankA != rankB)
                             return rankA < rankB;
                         return a->name.toLower() < b->name.toLower();
                     });
    for (const auto& child : node->children)
        sortChildren(child.get());
}

void SettingsTreeModel::applyDisplayGroups(Node* top)
{
    // Appended only at the end, so a later display group cannot take a row an earlier one gathered.
    std::vector<std::unique_ptr<Node>> sections;
    for (const DisplayGroup& group : std::as_const(display_.groups)) {
        auto section = std::make_unique<Node>();
        section->name = group.title;
        section->isGroup = true;
        section->parent = top;
        for (const QString& key : group.keys) {
            Node* row = findByKey(top, key, false);
            // Only group rows with content are gathered; keys of single values are passed over. A
            // key listed twice is no longer found the second time, because its row has already
            // left the tree under top.
            if (row == nullptr || !row->isGroup || row->children.empty())
                continue;
            // Remembered before the move, as the row's parent is about to change and the cleanup
            // below starts from the old one.
            Node* former = row->parent;
            std::unique_ptr<Node> moved = takeChild(former, row);
            moved->parent = section.get();
            section->children.push_back(std::move(moved));
            section->memberKeys.append(key);
            // Rows left empty by the move go, up to but never including the top row.
            while (former != top && former->children.empty()) {
                // Read before takeChild, whose dropped result destroys former. If "a/b" was the
                // only row under "a", then "a" goes too, and the loop continues with its parent.
                Node* up = former->parent;
                takeChild(up, former);
                former = up;
            }
        }
        // Sections that gathered nothing are dropped, so each display group in the tree has member
        // keys, which is what isDisplayGroup relies on.
        if (!section->children.empty())
            sections.push_back(std::move(section));
    }
    for (auto& section : sections)
        top->children.push_back(std::move(section));
}

// ---- Refreshing --------------------------------------------------------------------------------

SettingsTreeModel::Node* SettingsTreeModel::findLeaf(const QString& key) const
{
    ensureRows();
    return findByKey(const_cast<Node*>(&root_), key, true);
}

void SettingsTreeModel::refreshKey(const QString& key)
{
    // Rows not built yet will read the value when they are.
    if (rowsStale_ || source_.isNull() || rootGroup_.isEmpty() || key.isEmpty() || !matchesKeyPatterns(key))
        return;
    Node* row = findLeaf(key);
    // A key that must not have a row needs work only if it still has one. This check comes first
    // because such a key is in the store and would otherwise count as due a row.
    if (storedBoundKeys().contains(key)) {
        if (row != nullptr)
            reload();
        return;
    }
    const bool exists = storeContains(key);
    const bool pending = hasPendingEdit(key);
    // Reloads when a row has to appear or go. A key deleted from the store with no edit pending,
    // but still shown, gives false against true. A pending edit of a key not stored also rebuilds.
    if ((exists || pending) != (row != nullptr) || (pending && !exists)) {
        reload();
        return;
    }
    if (row == nullptr)
        return;
    // The value changes in place, so expanded rows and the selection survive, which a reload would
    // not allow. The edits are dereferenced only when one is known to be pending for this key.
    row->value = pending ? shownEdits()->value(key).value : readStoredValue(rootGroup_, key);
    const QModelIndex cell = indexForNode(row, 1);
    if (!cell.isValid()) {
        logWarning("Failed to refresh settings key '{}' because its QModelIndex could not be resolved", key);
        return;
    }
    // Font and colour are included because the pending state may have changed even where the value
    // did not.
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole, Qt::CheckStateRole, Qt::FontRole, Qt::ForegroundRole});
}

void SettingsTreeModel::refreshChangedKeys()
{
    if (rowsStale_)
        return;
    const QMap<QString, QVariant> values = currentValues();
    QList<const Node*> leaves;
    collectLeaves(root_, leaves);
    // Keys are collected first, since refreshKey may reload and destroy the nodes in leaves. Only
    // keys that already have a row are compared.
    QStringList changed;
    for (const Node* leaf : std::as_const(leaves)) {
        if (leaf->value != values.value(leaf->key))
            changed.append(leaf->key);
    }
    for (const QString& key : std::as_const(changed))
        refreshKey(key);
}

QModelIndex SettingsTreeModel::indexForKey(const QString& key) const
{
    ensureRows();
    if (root_.children.empty())
        return {};
    const Node* top = root_.children.front().get();
    // An empty key means the top row.
    if (key.isEmpty())
        return indexForNode(top, 0);
    return indexForNode(findByKey(const_cast<Node*>(top), key, false), 0);
}

QModelIndex SettingsTreeModel::indexForNode(const Node* node, int column) const
{
    // The root and detached nodes have no index. For other nodes the row number is searched among
    // the siblings, as nodes do not store it.
    if (node == nullptr || node == &root_ || node->parent == nullptr)
        return {};
    const auto& siblings = node->parent->children;
    const auto it = std::find_if(siblings.cbegin(), siblings.cend(),
                                 [node](const std::unique_ptr<Node>& sibling) { return sibling.get() == node; });
    if (it == siblings.cend())
        return {};
    return createIndex(static_cast<int>(it - siblings.cbegin()), column, const_cast<Node*>(node));
}

// ---- The item model ----------------------------------------------------------------------------

SettingsTreeModel::Node* SettingsTreeModel::nodeFromIndex(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex SettingsTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    ensureRows();
    // hasIndex checks the position against rowCount and columnCount, so out-of-range requests
    // yield an invalid index.
    if (!hasIndex(row, column, parent))
        return {};
    const Node* node = parent.isValid() ? nodeFromIndex(parent) : &root_;
    if (node == nullptr || row >= static_cast<int>(node->children.size()))
        return {};
    return createIndex(row, column, node->children[static_cast<size_t>(row)].get());
}

QModelIndex SettingsTreeModel::parent(const QModelIndex& index) const
{
    const Node* node = nodeFromIndex(index);
    if (node == nullptr || node->parent == nullptr || node->parent == &root_)
        return {};
    Node* parentNode = node->parent;
    const Node* grandParent = parentNode->parent != nullptr ? parentNode->parent : &root_;
    const auto& siblings = grandParent->children;
    const auto it = std::find_if(siblings.cbegin(), siblings.cend(), [parentNode](const std::unique_ptr<Node>& s) {
        return s.get() == parentNode;
    });
    const int row = it == siblings.cend() ? 0 : static_cast<int>(it - siblings.cbegin());
    // The parent index is in column 0, whichever column the child was in, so that all cells of a
    // row report the same parent.
    return createIndex(row, 0, parentNode);
}

int SettingsTreeModel::rowCount(const QModelIndex& parent) const
{
    ensureRows();
    const Node* node = parent.isValid() ? nodeFromIndex(parent) : &root_;
    return node == nullptr ? 0 : static_cast<int>(node->children.size());
}

int SettingsTreeModel::columnCount(const QModelIndex&) const
{
    return 3;
}

QVariant SettingsTreeModel::data(const QModelIndex& index, int role) const
{
    const Node* node = nodeFromIndex(index);
    if (node == nullptr)
        return {};
    const int column = index.column();
    const bool leaf = !node->isGroup;
    switch (role) {
    case Qt::DisplayRole:
        if (column == 0)
            return node->name;
        if (column == 1 && leaf)
            return valueText(node->value);
        // The ID column is filled only for group rows with a configured ID.
        if (column == 2 && node->isGroup && display_.ids.contains(node->key))
            return display_.ids.value(node->key);
        return {};
    case Qt::EditRole:
        if (column == 0)
            return node->name;
        if (column == 1 && leaf)
            return node->value;
        return {};
    case Qt::FontRole:
        if (column == 1 && leaf && hasPendingEdit(node->key)) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        if (column == 1 && leaf && hasPendingEdit(node->key))
            return QColor(Qt::yellow).darker(115);
        return {};
    case Qt::CheckStateRole:
        // Only booleans return a check state; an invalid result means that the view draws no check
        // box.
        if (column == 1 && leaf && node->value.typeId() == QMetaType::Bool)
            return static_cast<int>(node->value.toBool() ? Qt::Checked : Qt::Unchecked);
        return {};
    case KeyRole:
        // A display group gives an invalid variant because it stands for no stored path, whereas
        // the top row gives a valid but empty key. Callers can tell the two apart this way.
        return isDisplayGroup(*node) ? QVariant() : QVariant(node->key);
    case TypeNameRole:
        return leaf ? QString::fromLatin1(node->value.typeName()) : QString();
    case IsGroupRole:
        return node->isGroup;
    case MemberKeysRole:
        return isDisplayGroup(*node) ? QVariant(node->memberKeys) : QVariant();
    default:
        return {};
    }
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

Qt::ItemFlags SettingsTreeModel::flags(const QModelIndex& index) const
{
    const Node* node = nodeFromIndex(index);
    if (node == nullptr)
        return Qt::NoItemFlags;
    // Only the value cell of a leaf can be edited; names, IDs and group rows can just be selected.
    if (node->isGroup || index.column() != 1)
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    if (node->value.typeId() == QMetaType::Bool)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QString SettingsTreeModel::valueText(const QVariant& value)
{
    if (!value.isValid())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Twelve significant digits hide binary rounding: 0.30000000000000004 shows as 0.3. The
        // edit role still returns the full value.
        return QString::number(value.toDouble(), 'g', 12);
    case QMetaType::QVariantMap:
        return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    case QMetaType::QVariantList: {
        QStringList texts;
        // Recursive, so nested lists and numbers follow the same rules: a list of 1.5 and the list
        // 1, 2 reads "[1.5, [1, 2]]".
        for (const QVariant& element : value.toList())
            texts.append(valueText(element));
        return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QStringList:
        // Elements are not quoted, so one text "a, b" looks the same as the two texts "a" and "b".
        // This text is for display and cannot be parsed back.
        return QLatin1Char('[') + value.toStringList().join(QStringLiteral(", ")) + QLatin1Char(']');
    case QMetaType::QByteArray:
        return QStringLiteral("Binary (%1 bytes)").arg(value.toByteArray().size());
    default:
        // Types without a text form show as an empty cell.
        return value.canConvert<QString>() ? value.toString() : QString();
    }
}
