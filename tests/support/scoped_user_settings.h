#pragma once

// Points the user-scope QSettings of this process (organisation and application stores, as the
// main window opens them) at a folder of the test's own while it lives, so tests never read or
// write the real settings of the account that runs them, nor each other's.

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

class ScopedUserSettings
{
public:
    ScopedUserSettings()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_.path());
    }
    ~ScopedUserSettings()
    {
        const QString standard = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, standard);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, standard);
    }
    ScopedUserSettings(const ScopedUserSettings&) = delete;
    ScopedUserSettings& operator=(const ScopedUserSettings&) = delete;

    QString path() const { return folder_.path(); }
    // The store the main window opens.
    QString windowStorePath() const { return folder_.filePath(QStringLiteral("Kavro/Vantorel.conf")); }

private:
    QTemporaryDir folder_;
};
