#include "calibration/device_hint_database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using vantorel::calibration::DeviceHintDatabase;

TEST(DeviceHintDatabase, KeepsThePathOnlyOfARegularFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("hints.db"));
    QFile(file).open(QIODevice::WriteOnly);
    const QString link = folder.filePath(QStringLiteral("link.db"));
    ASSERT_TRUE(QFile::link(file, link));
    const QString dangling = folder.filePath(QStringLiteral("dangling.db"));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("gone.db")), dangling));

    const struct
    {
        QString path;
        bool kept;
    } cases[] = {{file, true},
                 {link, true},
                 {dangling, false},
                 {folder.path(), false},
                 {folder.filePath(QStringLiteral("missing.db")), false},
                 {QString(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const std::string utf8 = c.path.toUtf8().toStdString();
        EXPECT_EQ(DeviceHintDatabase::create(utf8).path(), c.kept ? utf8 : std::string());
    }
}

} // namespace
