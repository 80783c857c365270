/*
 * Builds the folders and documents the preset library tests work on and reads the results back
 * from the disk. A PresetFolders object copies the fixture installation into a temporary folder
 * and creates an empty user root beside it, and makeLibrary then opens a library over those two.
 * The writing helpers report trouble as Google Test failures, not as return values, so a test goes
 * on after a failed write. LockHolder runs a separate program and counts the lock as held only
 * once that program has said so.
 */
#include "preset_library_fixture.h"

#include "app/core/path_helpers.h"
#include "presets/vehicle_class_catalog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace presettest {

using vantorel::presets::PresetKind;
using vantorel::presets::PresetLibrary;
using vantorel::presets::VehicleClass;

namespace {

// Visits files only, so an empty folder is not recreated. The path below from is kept:
// from/db/a.json becomes to/db/a.json. A failed assertion ends this function, not the test that
// called it.
void copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << source.toStdString();
        writeBytes(target, file.readAll()); // QFile::copy syncs every file to disk
    }
}

} // namespace

// The four arrays hold one value per band, so a test that changes bands has to change them too if
// the document is to stay consistent.
QJsonObject validEqDocument()
{
    return QJsonObject{
        {"schema_version", 1},
        {"sim_id", 1},
        {"sim_name", "LMU"},
        {"label", "Test"},
        {"eq",
         QJsonObject{
             {"bands", 3},
             {"log_spacing", true},
             {"cut_max_freq", false},
             {"topology_mode", "custom"},
             {"centers_hz", QJsonArray{1.0, 5.0, 20.0}},
             {"gains_db", QJsonArray{0.0, 2.0, -1.0}},
             {"band_types", QJsonArray{"split", "peak", "high_shelf"}},
             {"band_q", QJsonArray{0.707, 1.0, 0.707}},
         }},
    };
}

QJsonObject validVehicleDocument()
{
    return QJsonObject{
        {"schema", 1},
        {"class", "Test class"},
        {"sim_id", 1},
        {"sim_name", "LMU"},
        {"slew", QJsonObject{{"rise_percent_per_ms", 2.5}, {"fall_percent_per_ms", 3.0}}},
        {"under_oversteer",
         QJsonObject{{"understeer_strength", 0.6}, {"understeer_feel_index", 1}, {"link_under_over", false}}},
    };
}

QByteArray compact(const QJsonObject& document)
{
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// Measures the text with an empty padding first, then adds one letter per byte still wanted: with
// a base of 300 bytes, a size of 1000 takes 700 letters. The letter x is one byte in UTF-8 and
// needs no escape. A size below the base adds nothing and fails the expectation.
QByteArray paddedTo(QJsonObject document, qsizetype size)
{
    document.insert(QStringLiteral("padding"), QString());
    const qsizetype base = compact(document).size();
    document.insert(QStringLiteral("padding"), QString(size - base, QLatin1Char('x')));
    const QByteArray bytes = compact(document);
    EXPECT_EQ(bytes.size(), size);
    return bytes;
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void writeJson(const QString& path, const QJsonObject& document)
{
    writeBytes(path, QJsonDocument(document).toJson());
}

// The target need not exist, which is how tests make dangling links. Nothing may stand at the
// link's own path, or the link fails.
void makeLink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).path());
    ASSERT_TRUE(QFile::link(target, link)) << link.toStdString();
}

QStringList issueMessages(const QList<vantorel::presets::PresetIssue>& issues)
{
    QStringList messages;
    for (const vantorel::presets::PresetIssue& issue : issues)
        messages.append(issue.message);
    return messages;
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QStringList stagingFolders(const QString& folder)
{
    // The names start with a dot, so nothing would match without the Hidden flag.
    return QDir(folder).entryList({QStringLiteral(".preset-*.tmp")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList librarySnapshot(const QString& folder)
{
    QStringList files;
    // System lists dangling links too. Links to folders are not entered, so a link cannot make the
    // walk endless.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".preset-library.lock")))
            continue;
        const QFileInfo info = it.fileInfo();
        // The link test comes first because isDir follows links and would report a linked folder
        // as a plain one.
        const QString what = info.isSymLink() ? QStringLiteral("-> ") + info.symLinkTarget()
                             : info.isDir()   ? QStringLiteral("folder")
                                              : QString::fromLatin1(sha256(readBytes(path)).toHex());
        files.append(path + QLatin1Char(' ') + what);
    }
    // The iterator promises no order, and snapshots are compared as lists.
    files.sort();
    return files;
}

LockHolder::LockHolder(const QString& userRoot)
{
    process_.start(QStringLiteral(VANTOREL_PRESET_LOCK_HOLDER), {userRoot});
    // holds_ stays false here and no failure is recorded, so callers have to check holds().
    if (!process_.waitForStarted(30000))
        return;
    // Output may arrive in pieces, so this waits for a whole line and gives up when the program
    // ends or stays silent for 30 seconds.
    while (!process_.canReadLine() && process_.waitForReadyRead(30000)) {
    }
    holds_ = process_.readLine().trimmed() == "locked 0";
    EXPECT_TRUE(holds_) << "the holder did not take the lock";
}

// Closing the holder's input asks it to end; it is killed only if it is still running 30 seconds
// later.
LockHolder::~LockHolder()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(30000))
        kill();
}

// holds_ keeps its value, so it tells that the lock was taken, not that it is still held.
void LockHolder::kill()
{
    process_.kill();
    process_.waitForFinished(30000);
}

PresetFolders::PresetFolders()
{
    EXPECT_TRUE(temp_.isValid());
    copyTree(QStringLiteral(VANTOREL_PRESET_FIXTURES "/install"), install());
    // Only the user root is created; the db folder below it is left for the library or the test to
    // make.
    QDir().mkpath(user());
}

QList<VehicleClass> PresetFolders::catalogueClasses() const
{
    return vantorel::presets::loadVehicleClassCatalog({install()}).classes;
}

PresetLibrary PresetFolders::makeLibrary(QList<VehicleClass> classes) const
{
    return PresetLibrary({install()}, user(), std::move(classes));
}

QString PresetFolders::lockPath() const
{
    return finalPathName(user()) + QStringLiteral("/.preset-library.lock");
}

// Copies directly, without the library's own mirror run, so a test can have a filled mirror before
// any library exists.
void PresetFolders::mirror(PresetKind kind) const
{
    const QString folder = vantorel::presets::presetKindFolder(kind);
    copyTree(install() + QStringLiteral("/db/") + folder, libraryFolder() + QStringLiteral("/factory/") + folder);
}

} // namespace presettest
