// Export, import and the resets to factory of the shown group. The writes go to the controller's
// mutation handler; only with no handler and nothing bound does the model write imports and group
// copies itself. None of them runs over pending edits of the shown group, which the user applies
// or reverts first.

#include "ui/settings_editor/settings_tree_model.h"

#include "app/core/logger.h"
#include "settings/store/settings_broker.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_group_scope.h"

// With live widgets the broker builds the JSON from them, using the model's options and export
// rules; with none it exports the group by its path alone. An empty byte array means there was no
// source or no root group.
QByteArray SettingsTreeModel::exportJson(const QString& path) const
{
    if (source_.isNull() || rootGroup_.isEmpty())
        return {};
    const SettingsBroker broker(source_.data(), QStringLiteral("App"), nullptr);
    const std::vector<QWidget*> widgets = liveWidgets();
    if (widgets.empty())
        return broker.exportGroupJson(groupPath(path));
    // Without an align handler the collected values go out unchanged.
    const auto inForce = [this](QVariantMap& values) {
        if (inForceHandler_.align)
            inForceHandler_.align(rootGroup_, values);
    };
    return broker.exportWidgetGroupJson(rootGroup_, path, widgets, options_, exportRules_, inForce);
}

bool SettingsTreeModel::importJson(const EditTarget& target, const QString& path, const QByteArray& bytes, int mode)
{
    if (!isCurrentTarget(target) || hasPendingEdits() || storeContains(path))
        return false;
    const std::optional<QJsonObject> payload = SettingsBroker::parseSettingsJson(bytes);
    if (!payload)
        return false;
    bool written = false;
    // The handler receives the parsed object, not the bytes, so malformed JSON has already ended
    // the call and reaches neither writer.
    if (mutationHandler_) {
        written = mutationHandler_(Mutation{Mutation::Import, target, path, *payload, QString(), mode, {}});
    } else if (boundWidgets_.isEmpty()) {
        SettingsBroker broker(target.settings.data(), QStringLiteral("App"), nullptr);
        written = broker.importGroupJson(pathBelow(target.rootGroup, path), *payload,
                                         static_cast<RestoreMode>(mode), WidgetWriteIntent::PlainValues);
    }
    if (written)
        reload();
    return written;
}

bool SettingsTreeModel::resetGroupToFactory(const EditTarget& target, const QString& path, const QString& sourceGroup)
{
    if (!isCurrentTarget(target) || hasPendingEdits() || storeContains(path))
        return false;
    bool written = false;
    if (mutationHandler_) {
        written = mutationHandler_(Mutation{Mutation::GroupToFactory, target, path, QJsonObject(), sourceGroup,
                                            static_cast<int>(RestoreMode::Replace), {}});
    } else if (boundWidgets_.isEmpty()) {
        SettingsBroker broker(target.settings.data(), QStringLiteral("App"), nullptr);
        // The destination comes first and the source second. The same path is put below both
        // groups, so a subgroup is filled from its counterpart under sourceGroup.
        written = broker.copyGroup(pathBelow(target.rootGroup, path), pathBelow(sourceGroup, path),
                                   WidgetWriteIntent::PlainValues);
    }
    if (written)
        reload();
    return written;
}

bool SettingsTreeModel::resetKeysToFactory(const EditTarget& target, const QStringList& keys,
                                           const QString& sourceGroup)
{
    // No writer of the model's own: only the controller knows which keys make up a control.
    if (!isCurrentTarget(target) || hasPendingEdits() || keys.isEmpty() || !mutationHandler_)
        return false;
    const bool written = mutationHandler_(Mutation{Mutation::KeysToFactory, target, QString(), QJsonObject(),
                                                   sourceGroup, static_cast<int>(RestoreMode::Replace), keys});
    if (written)
        reload();
    return written;
}

SettingsTreeModel::CommitResult SettingsTreeModel::resetKeyFromGroup(const EditTarget& target, const QString& key,
                                                                     const QString& sourceGroup, bool quiet)
{
    // Pending edits do not stop this reset, unlike the three above, because the value found is
    // staged through stageEdit rather than sent as a mutation.
    if (!isCurrentTarget(target) || key.isEmpty())
        return CommitResult::Refused;
    bool found = false;
    {
        // The lookup has its own block so that the group scope and the fallback guard end before
        // readStoredValue, which is given the group itself, and before anything is staged.
        const SettingsFallbackGuard guard(source_.data(), options_.fallbackMode);
        const ScopedGroup scope(source_.data(), sourceGroup);
        found = source_->contains(key);
    }
    if (found) {
        const CommitResult result = stageEdit(target, key, readStoredValue(sourceGroup, key));
        // Runs whatever stageEdit answered, so the model is reloaded after a refusal too.
        reload();
        return result;
    }
    // A quiet caller gets Refused, the same answer as for a stale target or an empty key, and no
    // log entry. Otherwise the missing key is logged and reported as Dropped.
    if (quiet)
        return CommitResult::Refused;
    logWarning("resetKeyFromGroup: key '{}' not found under '{}', skipping", key, sourceGroup);
    return CommitResult::Dropped;
}
