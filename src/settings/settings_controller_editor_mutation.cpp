// The profile editor's subtree commits: a settings JSON payload imported into a node, a node
// reset to the factory values, or chosen controls reset to them. The commit works out everything
// the profile will hold afterwards, checks that every control it reaches can take its values (or
// falls back on a factory value for every key it loses), and writes it all in one transaction.

#include "settings/settings_controller.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_json_import.h"
#include "settings/store/widget_key_ownership.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_properties.h"
#include "ui/eq_editor/eq_graph_view.h"

#include <QComboBox>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

using Mutation = SettingsTreeModel::Mutation;
using ValueMap = QMap<QString, QVariant>;

// An empty path names the group itself, so no trailing slash is added: group "g" with path "a/b"
// gives "g/a/b", and with an empty path it gives "g".
QString childGroup(const QString& group, const QString& path)
{
    return path.isEmpty() ? group : group + QLatin1Char('/') + path;
}

} // namespace

// Works in two stages: everything before the importSubtreeValues call reads values and computes
// maps, so a false returned there has handed the broker nothing to write. Keys come in two forms,
// relative to the root group or to the node at mutation.group; rootRelative and nodeRelative
// convert between them, and mixing them up would look up the wrong entry whenever the path is not
// empty.
bool SettingsController::commitEditorMutation(const Mutation& mutation)
{
    const EditTargetResolution resolution = resolveEditTargetForCommit(mutation.target);
    // A subtree commit is refused while the editor holds pending values, so the two kinds of edit
    // are not mixed.
    if (!resolution.valid || !editor_->model()->pendingValues().isEmpty())
        return false;
    // The mode arrives as a plain integer and is compared with both accepted values before the
    // cast below; any other number refuses the commit.
    if (mutation.mode != static_cast<int>(RestoreMode::Merge)
        && mutation.mode != static_cast<int>(RestoreMode::Replace))
        return false;
    const RestoreMode mode = static_cast<RestoreMode>(mutation.mode);
    const KeyOwnerScope owners(*this);
    const bool other = resolution.isOtherProfile != 0;
    const bool resetKeys = mutation.kind == Mutation::KeysToFactory;
    const QString& root = mutation.target.rootGroup;
    const QString& path = mutation.group;

    // A reset of listed keys must come from the factory group, name no node path and use Replace.
    // The other two kinds must carry no keys, because the key list is also passed to the broker at
    // the end.
    if (resetKeys) {
        if (mutation.sourceGroup != broker_->factoryGroup() || !path.isEmpty() || mode != RestoreMode::Replace
            || !validateExplicitKeys(mutation.keys, boundWidgets_, options_))
            return false;
    } else if (mutation.kind == Mutation::Import || mutation.kind == Mutation::GroupToFactory) {
        if (!mutation.keys.isEmpty())
            return false;
    } else {
        return false;
    }

    // Keys relative to the root group lie in scope; node-relative keys are below the path.
    const auto inScope = [&](const QString& key) {
        // With listed keys, being within one of them is enough; otherwise the node path alone
        // decides. The argument is relative to the root group in both cases.
        if (resetKeys)
            return std::any_of(mutation.keys.cbegin(), mutation.keys.cend(),
                               [&key](const QString& listed) { return isKeyWithin(key, listed); });
        return isKeyWithin(key, path);
    };
    const auto rootRelative = [&path](const QString& nodeKey) {
        return path.isEmpty() ? nodeKey : path + QLatin1Char('/') + nodeKey;
    };
    // The node's own key has no relative form, hence the size test. With path "a/b", the key
    // "a/b/c" gives "c", while "a/b" gives nothing.
    const auto nodeRelative = [&path](const QString& key) -> std::optional<QString> {
        if (path.isEmpty())
            return key;
        if (key.size() <= path.size() || !isKeyWithin(key, path))
            return std::nullopt;
        return key.mid(path.size() + 1);
    };

    // What the mutation brings.
    ValueMap incoming;
    if (mutation.kind == Mutation::Import) {
        incoming = jsonPayloadForWidgets(mutation.payload, path, boundWidgets_, options_);
        // The payload's keys are relative to the node but the prefix list is matched against
        // root-relative keys, so each is converted first.
        incoming.removeIf([&](const auto& entry) { return matchesKeyPrefixList(rootRelative(entry.key()), options_); });
        // A file's values are taken as the store's are read: as the controls hold them.
        coerceGroupValuesForWidgets(incoming, boundWidgets_, options_, path);
    } else {
        incoming = broker_->readGroupForWidgets(childGroup(mutation.sourceGroup, path), boundWidgets_, options_, path);
        if (incoming.isEmpty())
            return false;
        // Orphaned keys of the source are left out, as is everything out of scope, which for a key
        // reset means whatever is not within a listed key.
        const QSet<QString> orphaned = broker_->storedOrphanedKeys(mutation.sourceGroup, boundWidgets_, options_);
        incoming.removeIf([&](const auto& entry) {
            const QString key = rootRelative(entry.key());
            return !inScope(key) || orphaned.contains(key);
        });
        if (mutation.kind == Mutation::GroupToFactory && path.isEmpty()) {
            // The profile keeps what belongs to no control, such as its ProfileInfo.
            const QSet<QString> controlSections = topLevelWidgetKeys(boundWidgets_, options_);
            const ValueMap own = broker_->readGroupForWidgets(root, boundWidgets_, options_, QString());
            for (auto it = own.cbegin(); it != own.cend(); ++it) {
                // Only the first section of the key is compared with the controls' sections. The
                // values kept join the incoming ones because a Replace projection drops each
                // current key that is not brought back.
                if (!controlSections.contains(it.key().section(QLatin1Char('/'), 0, 0)))
                    incoming.insert(it.key(), it.value());
            }
        }
    }
    // The filters above may have removed everything; a commit that brings nothing is refused
    // rather than treated as clearing the node.
    if (incoming.isEmpty())
        return false;

    ValueMap current = broker_->readGroupForWidgets(childGroup(root, path), boundWidgets_, options_, path);
    // Without this narrowing, the Replace projection would count the keys nobody listed as lost.
    if (resetKeys)
        current.removeIf([&](const auto& entry) { return !inScope(rootRelative(entry.key())); });

    // Two maps are kept in step: written is what the broker receives, merged is what the node is
    // expected to hold afterwards. In Merge mode merged starts from the current values, in Replace
    // mode from nothing.
    ValueMap written = incoming;
    ValueMap merged = mode == RestoreMode::Merge ? current : ValueMap();
    QSet<QString> changed;
    QStringList imported;
    for (auto it = incoming.cbegin(); it != incoming.cend(); ++it) {
        const QString key = rootRelative(it.key());
        if (mutation.kind == Mutation::Import)
            imported.append(key);
        QVariant converted;
        // The fit is tested before the Merge skip below, so an unsuitable incoming value refuses
        // the commit even where the profile's own value would be kept.
        if (!valueFitsKey(key, it.value(), 1, &converted))
            return false;
        // In Merge mode a key the node already has keeps its value and does not count as changed.
        if (mode == RestoreMode::Merge && current.contains(it.key()))
            continue;
        written.insert(it.key(), converted);
        merged.insert(it.key(), converted);
        changed.insert(key);
    }
    // One orphaned key refuses the whole import. The list also holds keys that Merge skipped,
    // since it is filled before that skip.
    if (mutation.kind == Mutation::Import && !orphanedWidgetKeys(imported, boundWidgets_, options_, {}).isEmpty())
        return false;

    const ValueMap targetValues = broker_->readGroupForWidgets(root, boundWidgets_, options_, QString());
    // The whole profile as it would be after the commit: with current keys a and b and merged keys
    // b and c, a disappears, b takes its merged value and c is added. Keys outside the node stay
    // as they are.
    ValueMap projected = targetValues;
    for (auto it = current.cbegin(); it != current.cend(); ++it)
        projected.remove(rootRelative(it.key()));
    for (auto it = merged.cbegin(); it != merged.cend(); ++it)
        projected.insert(rootRelative(it.key()), it.value());
    const ValueMap factory = broker_->readGroupForWidgets(broker_->factoryGroup(), boundWidgets_, options_, QString());
    ValueMap factoryInScope;
    for (auto it = factory.cbegin(); it != factory.cend(); ++it) {
        if (const std::optional<QString> nodeKey = nodeRelative(it.key()); nodeKey && inScope(it.key()))
            factoryInScope.insert(*nodeKey, it.value());
    }

    // A linked pair the import reaches is stored as the window uses it: with the link on, the
    // second control holds the first's value. A value the import may not write (one the profile
    // keeps in "Add missing only") refuses the import instead.
    for (const LinkedPairKeys& pair : linkedPairKeys()) {
        if (!changed.contains(pair.link) && !changed.contains(pair.first) && !changed.contains(pair.second))
            continue;
        const QVariant link = lookUpOverBase(factory, projected, pair.link).value_or(QVariant());
        // A link that is missing or is not a real boolean counts as off, and the pair is left
        // alone.
        if (link.typeId() != QMetaType::Bool || !link.toBool())
            continue;
        const QVariant first = lookUpOverBase(factory, projected, pair.first).value_or(QVariant());
        const QVariant second = lookUpOverBase(factory, projected, pair.second).value_or(QVariant());
        if (!first.isValid() || sameLinkedValue(first, second))
            continue;
        const std::optional<QString> nodeKey = nodeRelative(pair.second);
        QVariant shared;
        if (!nodeKey || !inScope(pair.second) || (mode == RestoreMode::Merge && current.contains(*nodeKey))
            || !valueFitsKey(pair.second, first, 1, &shared))
            return false;
        // The shared value goes into all four collections, so that the EQ reconciliation and the
        // control checks below see the same state that is written.
        written.insert(*nodeKey, shared);
        merged.insert(*nodeKey, shared);
        projected.insert(pair.second, shared);
        changed.insert(pair.second);
    }

    ValueMap derived;
    if (!reconcileEqStateEdit(projected, targetValues, factory, changed, mode, resolution.isOtherProfile, derived))
        return false;
    // Derived EQ values may lie outside the node. Those stay root-relative and travel in a map of
    // their own, within the same broker call.
    ValueMap outside;
    QStringList eqKeys;
    for (auto it = derived.cbegin(); it != derived.cend(); ++it) {
        eqKeys.append(it.key());
        const std::optional<QString> nodeKey = nodeRelative(it.key());
        if (nodeKey && inScope(it.key())) {
            written.insert(*nodeKey, it.value());
            merged.insert(*nodeKey, it.value());
        } else {
            outside.insert(it.key(), it.value());
        }
    }

    // The controls the commit reaches.
    const std::vector<QWidget*> persisted = filterPersistedWidgets(boundWidgets_, options_);
    std::vector<QWidget*> affected;
    for (QWidget* control : persisted) {
        const QString key = widgetSettingsKey(control);
        // The test runs in both directions: the control may lie within the scope, or the node may
        // lie within the control, as when a single value of it is imported. A key reset has an
        // empty path, so the second direction is left out for it.
        const bool reached = inScope(key) || (!resetKeys && isKeyWithin(path, key))
            || std::any_of(eqKeys.cbegin(), eqKeys.cend(),
                           [&key](const QString& eqKey) { return isKeyWithin(eqKey, key); });
        if (reached)
            affected.push_back(control);
    }
    const QSet<QWidget*> eqState = eqStateWidgets();
    const auto isEqState = [&eqState](QWidget* control) { return eqState.contains(control); };
    // The EQ-state controls are handled as a set: when one is reached, the other persisted ones
    // are checked and applied too.
    if (std::any_of(affected.cbegin(), affected.cend(), isEqState)) {
        for (QWidget* control : persisted) {
            if (eqState.contains(control) && std::find(affected.cbegin(), affected.cend(), control) == affected.cend())
                affected.push_back(control);
        }
    }

    const auto factoryFallbackFits = [&](const QString& key) {
        const std::optional<QString> nodeKey = nodeRelative(key);
        return nodeKey && factoryInScope.contains(*nodeKey)
            && valueFitsKey(key, factoryInScope.value(*nodeKey), 1, nullptr);
    };
    for (QWidget* control : affected) {
        if (!controlAcceptsValues(control, options_, factory, projected, other ? 1 : 0))
            return false;
        const QString widgetKey = widgetSettingsKey(control);
        QStringList keys;
        const auto list = [&keys](const QString& key) {
            if (!keys.contains(key))
                keys.append(key);
        };
        for (const QString& name : persistedPropertyNames(control))
            list(widgetKey + QLatin1Char('/') + name);
        for (const QString& key : widgetPropsKeys(control, options_))
            list(key);
        auto* graph = qobject_cast<EqGraphView*>(control);
        // A graph's indexed keys are not listed here; eqGraphAcceptsValues below judges graphs
        // other than the EQ-state one.
        if (graph == nullptr) {
            for (const QString& key : controlKeyIndex_.value(control))
                list(key);
        }
        // Every key about to disappear needs a factory value to fall back on.
        const QStringList stateKeys = qobject_cast<QComboBox*>(control) != nullptr ? comboStateKeysFor(control)
                                                                                    : QStringList();
        for (const QString& key : std::as_const(keys)) {
            if (!inScope(key))
                continue;
            const std::optional<QString> nodeKey = nodeRelative(key);
            // Only a key the node holds now and will not hold afterwards needs cover.
            if (!nodeKey || !current.contains(*nodeKey) || merged.contains(*nodeKey))
                continue;
            const QString remainder = key.mid(widgetKey.size() + 1);
            bool covered = false;
            if (key.startsWith(widgetKey + QLatin1Char('/')) && stateKeys.contains(remainder)) {
                // A combo box's state keys stand in for one another: if two are stored and only
                // one survives in merged, the other may go without a factory value of its own.
                covered = std::any_of(stateKeys.cbegin(), stateKeys.cend(), [&](const QString& state) {
                    const QString stateKey = widgetKey + QLatin1Char('/') + state;
                    const std::optional<QString> stateNodeKey = nodeRelative(stateKey);
                    return (stateNodeKey && merged.contains(*stateNodeKey)) || factoryFallbackFits(stateKey);
                });
            } else {
                covered = factoryFallbackFits(key);
            }
            if (!covered)
                return false;
        }
        if (graph != nullptr && graph != eqStateControls_[1].data()
            && !eqGraphAcceptsValues(graph, factory, projected, other))
            return false;
    }

    // The mutation's key list is empty except for a key reset, as checked at the start.
    if (!broker_->importSubtreeValues(root, path, written, mode, outside, boundWidgets_, options_,
                                      WidgetWriteIntent::WidgetSnapshot, mutation.keys)) {
        if (resetKeys)
            reportWriteResult(root, affected, SettingsTreeModel::CommitResult::Refused, {});
        return false;
    }
    // The controls show the active profile, so a commit to another one applies nothing to them.
    // The restore scope keeps handleControlChanged from saving the applied values again as user
    // edits.
    if (!other) {
        runInRestoreScope(RestoreKind::ActiveProfileChange, [&] {
            if (!affected.empty())
                applyProfile(activeProfile_, affected, options_);
            announceActiveProfile();
            emit crashContextNeedsRefresh();
        });
    }
    reportWriteResult(root, affected, SettingsTreeModel::CommitResult::Committed, {});
    return true;
}
