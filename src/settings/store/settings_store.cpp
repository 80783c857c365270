#include "settings/store/settings_store.h"

#include "app/core/application_identity.h"
#include "app/core/logger.h"
#include "settings/store/checked_store_sync.h"

#include <mutex>

QSettings* createSettingsStore(QObject* parent)
{
    auto* store = new QSettings(QSettings::defaultFormat(), QSettings::UserScope,
                                QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication),
                                parent);
    // A save killed half-way leaves a whole earlier copy of the file behind, hidden; the next start
    // clears them, under the lock that whole-store commits hold.
    const std::lock_guard lock(installationIdentityMutex());
    if (const int removed = CheckedStoreSync::removeLeftovers(*store); removed > 0)
        logInfo("Removed {} leftover copies of {} from interrupted saves", removed, store->fileName());
    return store;
}
