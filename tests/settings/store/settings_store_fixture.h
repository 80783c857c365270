#pragma once

// A settings store of the test's own, and the two ways a test reads it back.
//
// SettingsStoreSandbox points QSettings' user and system scopes of the native format into a fresh
// temporary folder for its lifetime, so the store (Kavro/Vantorel), the organisation-wide file
// (Kavro.conf) and the system files are the test's own, and puts Qt's default folders back at the
// end.
//
// A second QSettings object in the same process still gets the typed values another one wrote
// (Qt keeps parsed files cached while they are unchanged on disk), whereas after a restart every
// value comes back as text (an int as "7", a list of numbers as a QStringList). openStore gives
// the first kind, reopenStore the second: it rewrites the files from outside first, so Qt parses
// them again. Tests that read the store check both (StoreOpening as the test parameter).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace settingstest {

enum class StoreOpening
{
    Fresh,    // same process: typed values
    Reopened, // as after a restart: text values
};

inline std::ostream& operator<<(std::ostream& out, StoreOpening opening)
{
    return out << (opening == StoreOpening::Fresh ? "Fresh" : "Reopened");
}

// For INSTANTIATE_TEST_SUITE_P: names the cases Fresh and Reopened.
inline std::string storeOpeningName(const ::testing::TestParamInfo<StoreOpening>& info)
{
    return info.param == StoreOpening::Fresh ? "Fresh" : "Reopened";
}

inline const QString kOrganisation = QStringLiteral("Kavro");
inline const QString kApplication = QStringLiteral("Vantorel");

class SettingsStoreSandbox
{
public:
    SettingsStoreSandbox()
    {
        EXPECT_TRUE(folder_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, userFolder());
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemFolder());
    }

    ~SettingsStoreSandbox()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           QLibraryInfo::path(QLibraryInfo::SettingsPath));
    }

    SettingsStoreSandbox(const SettingsStoreSandbox&) = delete;
    SettingsStoreSandbox& operator=(const SettingsStoreSandbox&) = delete;

    QString userFolder() const { return folder_.filePath(QStringLiteral("user")); }
    QString systemFolder() const { return folder_.filePath(QStringLiteral("system")); }
    QString userFilePath() const { return userFolder() + QStringLiteral("/Kavro/Vantorel.conf"); }
    QString organisationFilePath() const { return userFolder() + QStringLiteral("/Kavro.conf"); }
    QString systemFilePath() const { return systemFolder() + QStringLiteral("/Kavro/Vantorel.conf"); }
    QString systemOrganisationFilePath() const { return systemFolder() + QStringLiteral("/Kavro.conf"); }

    // The store as the program opens it; fallbacks on, as QSettings makes it.
    static std::unique_ptr<QSettings> openStore()
    {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganisation,
                                           kApplication);
    }

    std::unique_ptr<QSettings> reopenStore() const
    {
        for (const QString& path :
             {userFilePath(), organisationFilePath(), systemFilePath(), systemOrganisationFilePath()})
            touchFromOutside(path);
        return openStore();
    }

    std::unique_ptr<QSettings> open(StoreOpening opening) const
    {
        return opening == StoreOpening::Fresh ? openStore() : reopenStore();
    }

    // Writes the values into the user's store and syncs.
    static void seed(const QMap<QString, QVariant>& values)
    {
        const std::unique_ptr<QSettings> store = openStore();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            store->setValue(it.key(), it.value());
        store->sync();
        EXPECT_EQ(store->status(), QSettings::NoError);
    }

    // A hand-written INI file (the organisation-wide file, a system file, the store itself).
    static void writeFile(const QString& path, const QByteArray& text)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }

private:
    // Appending a line ending changes the size, so Qt's cache takes the file as changed.
    static void touchFromOutside(const QString& path)
    {
        QFile file(path);
        if (!file.exists())
            return;
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write("\n"), 1);
    }

    QTemporaryDir folder_;
};

} // namespace settingstest
