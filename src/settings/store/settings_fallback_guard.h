#pragma once

// Keeps one read of the store to the user's own settings: when asked to, and the store's
// fallbacks (organisation-wide file, system scope) are on, switches them off for the guard's
// lifetime and back on at its end, also when an exception passes, provided the store still exists.

#include <QPointer>
#include <QSettings>

class SettingsFallbackGuard
{
public:
    // fallbackMode 1 switches fallbacks off; any other value leaves the store as it is.
    SettingsFallbackGuard(QSettings* store, int fallbackMode);
    ~SettingsFallbackGuard();

    SettingsFallbackGuard(const SettingsFallbackGuard&) = delete;
    SettingsFallbackGuard& operator=(const SettingsFallbackGuard&) = delete;

private:
    QPointer<QSettings> store_;
    bool switchedOff_ = false;
    bool armed_ = false;
};
