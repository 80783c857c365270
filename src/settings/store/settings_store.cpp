#include "settings/store/settings_store.h"

#include "app/core/application_identity.h"

QSettings* createSettingsStore(QObject* parent)
{
    return new QSettings(QSettings::defaultFormat(), QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
                         QString::fromLatin1(kSettingsApplication), parent);
}
