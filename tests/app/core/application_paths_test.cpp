#include "app/core/application_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ApplicationPaths::FolderKind;

const QString kCannotResolve = QStringLiteral("Cannot resolve an absolute application data folder.");

void writeFile(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

struct KindCase
{
    FolderKind kind;
    int value;
    const char* subfolder;
};

const KindCase kKinds[] = {
    {FolderKind::State, 0, "state"},         {FolderKind::Profiles, 2, "profiles"}, {FolderKind::Db, 3, "db"},
    {FolderKind::Logs, 4, "logs"},           {FolderKind::Crashes, 5, "crashes"},   {FolderKind::Cache, 6, "cache"},
    {FolderKind::Recordings, 7, "recordings"},
};

TEST(ApplicationPathsTest, EveryKindUnderABaseFolderIsCreatedAsItsSubfolder)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.subfolder);
        EXPECT_EQ(static_cast<int>(c.kind), c.value);
        EXPECT_EQ(ApplicationPaths::subfolderName(c.kind), QLatin1String(c.subfolder));

        const QString expected = base.path() + QLatin1Char('/') + QLatin1String(c.subfolder);
        const auto planned = ApplicationPaths::folderPath(c.kind, false, base.path() + QStringLiteral("/./"));
        EXPECT_EQ(planned.path, expected);
        EXPECT_TRUE(planned.error.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(expected)) << "nothing is created without create";

        const auto created = ApplicationPaths::folderPath(c.kind, true, base.path());
        EXPECT_EQ(created.path, expected);
        EXPECT_TRUE(created.error.isEmpty());
        EXPECT_TRUE(QFileInfo(expected).isDir());
    }
}

TEST(ApplicationPathsTest, WithoutABaseFolderKindsLiveInTheUserLocationsAndCacheIsTheCacheLocationItself)
{
    QStandardPaths::setTestModeEnabled(true);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.subfolder);
        const auto result = ApplicationPaths::folderPath(c.kind, false);
        EXPECT_TRUE(result.error.isEmpty());
        if (c.kind == FolderKind::Cache)
            EXPECT_EQ(result.path, QDir::cleanPath(cache));
        else
            EXPECT_EQ(result.path, QDir::cleanPath(data) + QLatin1Char('/') + QLatin1String(c.subfolder));
    }
    QStandardPaths::setTestModeEnabled(false);
}

TEST(ApplicationPathsTest, RelativeOrEmptyPathsCannotBeResolved)
{
    const auto relativeBase = ApplicationPaths::folderPath(FolderKind::Logs, true, QStringLiteral("relative/base"));
    EXPECT_TRUE(relativeBase.path.isEmpty());
    EXPECT_EQ(relativeBase.error, kCannotResolve);
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative")));

    for (const QString& path : {QString(), QStringLiteral("a/b")}) {
        const auto result = ApplicationPaths::ensureFolder(path, true);
        EXPECT_TRUE(result.path.isEmpty());
        EXPECT_EQ(result.error, kCannotResolve);
    }
}

TEST(ApplicationPathsTest, AFileInTheWayFailsCreationAndNamesTheCleanedFolder)
{
    QTemporaryDir base;
    writeFile(base.filePath(QStringLiteral("logs")));

    const QString requested = base.path() + QStringLiteral("//logs/");
    const QString cleaned = base.path() + QStringLiteral("/logs");
    const auto direct = ApplicationPaths::ensureFolder(requested, true);
    EXPECT_EQ(direct.path, cleaned);
    EXPECT_EQ(direct.error, QStringLiteral("Cannot create application data folder: %1").arg(cleaned));

    // A file where a parent should be fails the same way, with the full folder named.
    const auto nested = ApplicationPaths::folderPath(FolderKind::Logs, true, cleaned);
    EXPECT_EQ(nested.error, QStringLiteral("Cannot create application data folder: %1").arg(cleaned + "/logs"));

    const auto dialog = ApplicationPaths::dialogFolder(FolderKind::Logs, base.path());
    EXPECT_EQ(dialog.error, direct.error);

    // Without creation nothing on disk is consulted.
    const auto unchecked = ApplicationPaths::ensureFolder(requested, false);
    EXPECT_EQ(unchecked.path, cleaned);
    EXPECT_TRUE(unchecked.error.isEmpty());
}

TEST(ApplicationPathsTest, DialogFolderCreatesTheFolderItBrowses)
{
    QTemporaryDir base;
    const auto result = ApplicationPaths::dialogFolder(FolderKind::Logs, base.path());
    EXPECT_EQ(result.path, base.path() + QStringLiteral("/logs"));
    EXPECT_TRUE(result.error.isEmpty());
    EXPECT_TRUE(QFileInfo(result.path).isDir());
}

TEST(ApplicationPathsTest, NearestExistingFolderClimbsToTheClosestAncestor)
{
    QTemporaryDir base;
    QDir(base.path()).mkpath(QStringLiteral("kept/gone"));
    QDir(base.filePath(QStringLiteral("kept/gone"))).removeRecursively();
    writeFile(base.filePath(QStringLiteral("kept/file.txt")));

    const QString kept = base.path() + QStringLiteral("/kept");
    EXPECT_EQ(ApplicationPaths::nearestExistingFolder(kept + QStringLiteral("/gone/deeper/x.csv")), kept);
    EXPECT_EQ(ApplicationPaths::nearestExistingFolder(kept + QStringLiteral("/file.txt")), kept);
    EXPECT_EQ(ApplicationPaths::nearestExistingFolder(kept + QStringLiteral("/./")), kept);
    EXPECT_EQ(ApplicationPaths::nearestExistingFolder(QStringLiteral("/no-such-root-folder/x")), QStringLiteral("/"));
    EXPECT_TRUE(ApplicationPaths::nearestExistingFolder(QString()).isEmpty());
    EXPECT_TRUE(ApplicationPaths::nearestExistingFolder(QStringLiteral("kept/gone")).isEmpty());
}

TEST(ApplicationPathsTest, BrowseStartFolderFallsBackToAnExistingAncestorOrExplains)
{
    QTemporaryDir base;
    const auto remembered = ApplicationPaths::browseStartFolder(base.path() + QStringLiteral("/deleted/sub"));
    EXPECT_EQ(remembered.path, base.path());
    EXPECT_TRUE(remembered.error.isEmpty());

    const auto documents = ApplicationPaths::browseStartFolder(QString());
    EXPECT_TRUE(documents.error.isEmpty());
    EXPECT_TRUE(QFileInfo(documents.path).isDir());

    const auto nowhere = ApplicationPaths::browseStartFolder(QStringLiteral("relative/only"));
    EXPECT_TRUE(nowhere.path.isEmpty());
    EXPECT_EQ(nowhere.error, QStringLiteral("Cannot resolve Documents. Retry when a user folder is available."));
}

TEST(ApplicationPathsTest, ApplyApplicationNameNamesTheDataFolder)
{
    const QString previous = QCoreApplication::applicationName();
    ApplicationPaths::applyApplicationName();
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Vantorel"));
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).endsWith("/Vantorel"));
    QCoreApplication::setApplicationName(previous);
}

} // namespace
