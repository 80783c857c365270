/*
 * Switches fallbacks off only if they were on and undoes just that change, so an inner guard on
 * the same store leaves the outer one in force.
 */
#include "settings/store/settings_fallback_guard.h"

#include "settings/store/settings_options.h"

SettingsFallbackGuard::SettingsFallbackGuard(QSettings* store, int fallbackMode)
    : store_(store)
{
    if (store == nullptr || fallbackMode != kFallbacksOff)
        return;
    armed_ = true;
    if (store->fallbacksEnabled()) {
        store->setFallbacksEnabled(false);
        switchedOff_ = true;
    }
}

SettingsFallbackGuard::~SettingsFallbackGuard()
{
    if (armed_ && switchedOff_ && store_)
        store_->setFallbacksEnabled(true);
}
