/*
 * Checks the stored installation identifier, the fingerprint made from it and the application
 * version. The fixture sends the settings to a temporary directory, so each case starts with an
 * empty store. Failures come from a custom settings format whose writes are refused and whose
 * reads fail on demand. Settings path, format and read flag are process-wide, so they are set
 * again for each case.
 */
#include "app/core/application_identity.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The lines written for the failing store spell this key out as License/installationId, so the two
// must stay the same.
const QString kGroupKey = QString::fromLatin1(kInstallationIdSettingsPath);

// A line-based settings format whose reads and writes can be made to fail, standing in for a
// store that cannot be written (tests run as root, so file permissions would not stop a write).
bool gFailReads = false;

// Returning false makes QSettings report an error instead of an empty store. An empty file, in
// contrast, is read successfully and gives no keys.
bool readLines(QIODevice& device, QSettings::SettingsMap& map)
{
    if (gFailReads)
        return false;
    for (const QByteArray& line : device.readAll().split('\n')) {
        // Splits at the first equals sign, so a value may contain more of them. Lines without one,
        // or with nothing before it, are skipped.
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            map.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return true;
}

// QSettings reports a failed save when this returns false.
bool refuseWrite(QIODevice&, const QSettings::SettingsMap&)
{
    return false;
}

class ApplicationIdentityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Applies to QSettings objects created from now on, so it has to come before the first
        // identity call.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        setInstallationSettingsFormat(QSettings::NativeFormat);
        gFailReads = false;
    }

    // The directory is about to be deleted, so the identity functions must not keep using the
    // failing format.
    void TearDown() override { setInstallationSettingsFormat(QSettings::NativeFormat); }

    // Gives an invalid QVariant when the key is absent, which differs from a stored empty text.
    static QVariant storedId()
    {
        QSettings settings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication));
        return settings.value(kGroupKey);
    }

    // The value is saved when the local QSettings object is destroyed, before the caller goes on.
    static void store(const QString& value)
    {
        QSettings settings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication));
        settings.setValue(kGroupKey, value);
    }

    // Switches the identity functions to the failing format; the store file starts with text.
    QString useFailingStore(const QByteArray& text)
    {
        // Static, because Qt has a limited number of custom formats and registering one is
        // permanent. The path below is set on each call, as the directory changes from case to
        // case.
        static const QSettings::Format format =
            QSettings::registerFormat(QStringLiteral("vfail"), readLines, refuseWrite);
        QSettings::setPath(format, QSettings::UserScope, dir_.path());
        const QString path = dir_.filePath(QStringLiteral("Kavro/Vantorel.vfail"));
        EXPECT_TRUE(QDir().mkpath(dir_.filePath(QStringLiteral("Kavro"))));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // Closed here so that the text is on disk before the identity functions open the store.
        file.close();
        setInstallationSettingsFormat(format);
        failingFormat_ = format;
        return path;
    }

    QTemporaryDir dir_;
    // Kept so that a case can open the same store with a reader of its own.
    QSettings::Format failingFormat_ = QSettings::InvalidFormat;
};

// Accepts lower-case digits without braces. The all-zero identifier also fits the pattern, so
// cases that must exclude it need a separate check.
bool isCanonicalId(const QString& id)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(id).hasMatch();
}

TEST_F(ApplicationIdentityTest, FreshStoreCreatesOneIdentifierAndKeepsIt)
{
    const QString first = installationId();
    EXPECT_TRUE(isCanonicalId(first)) << first.toStdString();
    EXPECT_EQ(storedId().toString(), first);
    // The second call must return the stored identifier, not create another.
    EXPECT_EQ(installationId(), first);
}

TEST_F(ApplicationIdentityTest, StoredValuesAreNormalisedOrReplaced)
{
    struct Case
    {
        const char* stored;
        const char* expected; // nullptr: a new identifier replaces the stored value
    };
    // Braces, capitals and surrounding blanks are tolerated in a stored value. The all-zero
    // identifier is well formed but still replaced, like texts that aren't identifiers.
    const Case cases[] = {
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"  6f9619ff-8b86-d011-b42d-00c04fc964ff\t", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
        {"00000000-0000-0000-0000-000000000000", nullptr},
        {"{00000000-0000-0000-0000-000000000000}", nullptr},
        {"not-a-uuid", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        store(QString::fromLatin1(c.stored));
        const QString id = installationId();
        ASSERT_TRUE(isCanonicalId(id)) << id.toStdString();
        if (c.expected) {
            EXPECT_EQ(id, QLatin1String(c.expected));
            EXPECT_EQ(storedId().toString(), QLatin1String(c.stored)) << "a valid value is never rewritten";
        } else {
            EXPECT_NE(id, QLatin1String("00000000-0000-0000-0000-000000000000"));
            EXPECT_EQ(storedId().toString(), id);
        }
    }
}

TEST_F(ApplicationIdentityTest, UnwritableStoreGivesEmptyTextsAndKeepsWhatWasThere)
{
    // Both starting texts lack a usable identifier, so a new one has to be saved, and that save
    // fails. An identifier that can't be kept would change at the next start, hence the empty
    // results.
    for (const QByteArray& before : {QByteArray("License/installationId=not-a-uuid\n"), QByteArray()}) {
        SCOPED_TRACE(before.toStdString());
        const QString path = useFailingStore(before);
        EXPECT_EQ(installationId(), QString());
        EXPECT_EQ(deviceFingerprint(), QString());

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before);
        // The process caches settings files: the value that failed to save must not linger there.
        QSettings reader(failingFormat_, QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
                         QString::fromLatin1(kSettingsApplication));
        EXPECT_EQ(reader.value(kGroupKey), before.isEmpty() ? QVariant() : QVariant(QStringLiteral("not-a-uuid")));
    }
}

TEST_F(ApplicationIdentityTest, UnreadableStoreGivesEmptyText)
{
    // The stored identifier is valid, so the empty results can come just from the failed read.
    useFailingStore("License/installationId=6f9619ff-8b86-d011-b42d-00c04fc964ff\n");
    gFailReads = true;
    EXPECT_EQ(installationId(), QString());
    EXPECT_EQ(deviceFingerprint(), QString());
}

TEST_F(ApplicationIdentityTest, FingerprintHashesThePrefixAndTheIdentifier)
{
    store(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(deviceFingerprint(), QStringLiteral("c8a812831795540dfd6663db00dfdb70400ce6e195fbfb6e2d0416620b47035a"));

    // The temporary object saves the removal at the end of this statement, so the next call finds
    // no identifier and has to create one.
    QSettings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication)).remove(kGroupKey);
    const QString renewed = deviceFingerprint();
    EXPECT_EQ(renewed.size(), 64);
    EXPECT_NE(renewed, QStringLiteral("c8a812831795540dfd6663db00dfdb70400ce6e195fbfb6e2d0416620b47035a"));
    // Equal again because the new identifier was stored by the first call.
    EXPECT_EQ(deviceFingerprint(), renewed);
}

TEST_F(ApplicationIdentityTest, ConcurrentFirstCallsAgreeOnOneIdentifier)
{
    QString a;
    QString b;
    // Both threads start on an empty store. If each created its own identifier, the results would
    // differ. Each text is written by one thread and read after the joins.
    std::thread first([&] { a = installationId(); });
    std::thread second([&] { b = installationId(); });
    first.join();
    second.join();
    EXPECT_TRUE(isCanonicalId(a));
    EXPECT_EQ(a, b);
}

TEST(ApplicationVersionTest, FallsBackWhenTheApplicationHasNone)
{
    // The version belongs to the whole process, so the old value is put back at the end for later
    // cases.
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_EQ(applicationVersion(), QStringLiteral("0.2.5"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
    EXPECT_EQ(applicationVersion(), QStringLiteral("1.4.0"));
    QCoreApplication::setApplicationVersion(saved);
}

} // namespace
