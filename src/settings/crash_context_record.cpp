/*
 * Builds a JSON record of the active profile from the live widgets and keeps a copy that other
 * threads can take. refresh calls profileRecordJson, which captures the bound widgets, compares
 * them with the store until one differs and cleans the values for JSON; the finished object then
 * replaces record_ under mutex_. The controller's signal leads there through scheduleRefresh,
 * which has at most one queued call outstanding.
 */
#include "settings/crash_context_record.h"

#include "app/core/nul_characters.h"
#include "settings/settings_controller.h"
#include "settings/store/exact_numbers.h"
#include "settings/store/key_paths.h"
#include "settings/store/settings_layout.h"
#include "settings/store/widget_settings_keys.h"
#include "settings/store/widget_value_coercion.h"
#include "settings/store/widget_value_properties.h"

#include <QHash>
#include <QJsonArray>
#include <QMetaObject>

#include <utility>

namespace {

QJsonObject omittedTooLong()
{
    return QJsonObject{{QStringLiteral("omitted"), QStringLiteral("tooLong")}};
}

} // namespace

QJsonValue sanitizeCrashValue(const QJsonValue& value)
{
    return replaceNulCharactersInJson(value, [](const QString& text) -> QJsonValue {
        // The limit counts encoded bytes, not characters: 1000 characters of three bytes each make
        // 3000 and are left out, while a text of exactly 2048 bytes stays.
        if (text.toUtf8().size() > kCrashValueMaxUtf8Bytes)
            return omittedTooLong();
        return text;
    });
}

bool SettingsController::storedValueMatchesCapture(const QString& key, const QVariant& stored,
                                                   const QVariant& captured) const
{
    if (!stored.isValid())
        return false;
    // QVariant can call values of different types equal, such as an int 1 and a double 1.0, so
    // this shortcut also asks for the same type; other pairs go through the comparison below.
    if (stored.metaType() == captured.metaType() && stored == captured)
        return true;
    // After a restart the store gives text back: bring it into the form the widget holds first.
    const auto [owner, remainder] = widgetForKey(key);
    // Without a widget, or with nothing after its part of the key, there is no property to coerce
    // for, so the two values are compared as they are.
    if (owner == nullptr || remainder.isEmpty())
        return storedValueEquals(stored, captured);
    std::optional<QVariant> coerced;
    if (remainder.startsWith(kPropsPrefix))
        coerced = coercePropertyValue(owner, options_, remainder.mid(kPropsPrefix.size()), stored,
                                      CoercionMode::FromStorage);
    else if (isPersistedProperty(owner, remainder))
        coerced = coerceWidgetValue(owner, remainder, stored, CoercionMode::FromStorage);
    else
        coerced = stored;
    // A stored value that cannot be coerced for the widget counts as a mismatch.
    return coerced.has_value() && storedValueEquals(*coerced, captured);
}

QJsonObject SettingsController::profileRecordJson() const
{
    if (broker_ == nullptr || broker_->store() == nullptr || activeProfile_.isEmpty())
        return {};
    const QVariantMap captured = SettingsBroker::captureWidgets(boundWidgets_, options_);
    const KeyOwnerScope owners(*this);
    const QString prefix = broker_->profileGroup(activeProfile_) + QLatin1Char('/');
    bool stored = true;
    QJsonArray settings;
    for (auto it = captured.constBegin(); it != captured.constEnd(); ++it) {
        // One mismatch settles the flag for the whole profile, so later keys are no longer read
        // from the store, but their values still go into the record. The comparison takes the raw
        // captured value, before cleaning can alter it.
        if (stored)
            stored = storedValueMatchesCapture(it.key(), broker_->value(prefix + it.key()), it.value());
        const QJsonValue value = sanitizeCrashValue(QJsonValue::fromVariant(it.value()));
        settings.append(QJsonObject{{QStringLiteral("key"), replaceNulCharacters(it.key())},
                                    {QStringLiteral("value"), value}});
    }
    return QJsonObject{{QStringLiteral("profileKey"), replaceNulCharacters(activeProfile_)},
                       {QStringLiteral("profileVersion"), broker_->profileVersion()},
                       {QStringLiteral("settingsFormatVersion"), 1},
                       {QStringLiteral("settings"), settings},
                       {QStringLiteral("profileStored"), stored}};
}

CrashContextRecord::CrashContextRecord(SettingsController* controller, QObject* parent)
    : QObject(parent)
    , controller_(controller)
{
    if (controller == nullptr)
        return;
    connect(controller, &SettingsController::crashContextNeedsRefresh, this, &CrashContextRecord::scheduleRefresh);
    refresh();
}

QJsonObject CrashContextRecord::record() const
{
    const std::lock_guard lock(mutex_);
    return record_;
}

void CrashContextRecord::refresh()
{
    // Cleared before the record is built, so a request made during the build queues another
    // refresh instead of being dropped.
    refreshScheduled_ = false;
    // Built before the lock is taken, so a thread in record() waits only for the move and not for
    // the widget capture. Once the controller is destroyed the record becomes empty.
    QJsonObject fresh = controller_.isNull() ? QJsonObject() : controller_->profileRecordJson();
    const std::lock_guard lock(mutex_);
    record_ = std::move(fresh);
}

void CrashContextRecord::scheduleRefresh()
{
    // An edit asks for every change it makes; one copy per pass of the event loop is enough.
    if (refreshScheduled_)
        return;
    refreshScheduled_ = true;
    // Queued even on the same thread, so the capture runs after the current handler has returned
    // and sees all the changes it made.
    QMetaObject::invokeMethod(this, &CrashContextRecord::refresh, Qt::QueuedConnection);
}
