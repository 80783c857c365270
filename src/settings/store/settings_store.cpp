#include "settings/store/settings_store.h"

#include "app/core/application_identity.h"
#include "app/core/logger.h"
#include "settings/store/checked_store_sync.h"

#include <QEvent>

#include <mutex>

namespace {

// QSettings also saves on its own, when the event loop next runs after a change and when it goes
// (at the latest as the program quits), each time under its lock file: a lock file that a killed
// save left behind goes first, so no save waits for it.
class ProgramSettingsStore final : public QSettings
{
public:
    using QSettings::QSettings;
    ~ProgramSettingsStore() override { CheckedStoreSync::removeAbandonedLock(*this); }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            CheckedStoreSync::removeAbandonedLock(*this);
        return QSettings::event(event);
    }
};

} // namespace

QSettings* createSettingsStore(QObject* parent)
{
    auto* store = new ProgramSettingsStore(QSettings::defaultFormat(), QSettings::UserScope,
                                           QString::fromLatin1(kSettingsOrganization),
                                           QString::fromLatin1(kSettingsApplication), parent);
    // A save killed half-way leaves a whole earlier copy of the file behind, hidden; the next start
    // clears them, under the lock that whole-store commits hold.
    const std::lock_guard lock(installationIdentityMutex());
    if (const int removed = CheckedStoreSync::removeLeftovers(*store); removed > 0)
        logInfo("Removed {} leftover copies of {} from interrupted saves", removed, store->fileName());
    return store;
}
