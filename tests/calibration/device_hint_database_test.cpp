/*
 * Tests the lookup of per-device hints in an SQLite file: which paths are accepted, how device
 * names are normalised, which row is chosen and what happens with files that cannot be used. Most
 * tests build a temporary database with HintsFile, make a DeviceHintDatabase from its path and
 * query it by name and GUID. A lookup tries the GUID first, then the exact normalised name, then
 * names contained in one another, and gives nothing when a step finds several equally good rows.
 * The last test carries a hint on into resolveCalibrationSources.
 */
#include "calibration/device_hint_database.h"
#include "calibration/calibration_sources.h"
#include "calibration/device_name.h"

#include "app/core/path_helpers.h"
#include "support/log_lines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using vantorel::calibration::DeviceHint;
using vantorel::calibration::DeviceHintDatabase;
using vantorel::calibration::HintMatch;
using vantorel::calibration::normalizeDeviceName;

// One row to insert. Members left unset become null columns, which is how the tests express a
// missing name, GUID or fact.
struct Row
{
    std::optional<std::string> nameNorm;
    std::optional<std::string> guid;
    std::optional<int> invert;
    std::optional<double> range;
    std::string source = "row";
};

// A hints file of the test's own: the table as the program reads it, without the shipped
// schema's checks, so rows the generator would refuse can be tried too.
class HintsFile
{
public:
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow. The name may contain folders; mkpath creates them first, since SQLite creates a file
    // but not its parent folders.
    explicit HintsFile(const std::vector<Row>& rows, const char* name = "hints.db")
        : path_(folder_.filePath(QString::fromLatin1(name)).toStdString())
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(path_)).path());
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        exec(db, "CREATE TABLE device_hints (name_raw TEXT, name_norm TEXT, guid TEXT, invert_hint INTEGER, "
                 "nominal_range_deg REAL, source TEXT, version INTEGER, updated_at INTEGER);");
        for (const Row& row : rows) {
            sqlite3_stmt* insert = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(db, "INSERT INTO device_hints VALUES (?, ?, ?, ?, ?, ?, 3, 1700000000);", -1,
                                         &insert, nullptr),
                      SQLITE_OK);
            // SQLITE_TRANSIENT makes SQLite copy the text at once. That is required for the raw
            // name below, a temporary string gone before sqlite3_step runs.
            const auto text = [insert](int index, const std::optional<std::string>& value) {
                if (value)
                    sqlite3_bind_text(insert, index, value->c_str(), -1, SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(insert, index);
            };
            text(1, row.nameNorm ? "Raw " + *row.nameNorm : std::optional<std::string>());
            text(2, row.nameNorm);
            text(3, row.guid);
            // A parameter that is never bound is null in SQLite, so an unset invert or range needs
            // no else branch.
            if (row.invert)
                sqlite3_bind_int(insert, 4, *row.invert);
            if (row.range)
                sqlite3_bind_double(insert, 5, *row.range);
            text(6, row.source);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_finalize(insert);
        }
        sqlite3_close(db);
    }

    static void exec(sqlite3* db, const char* sql) { EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK); }

    const std::string& path() const { return path_; }
    QString folder() const { return folder_.path(); }
    DeviceHintDatabase database() const { return DeviceHintDatabase::create(path_); }

private:
    // Must be declared before path_, which is initialised from it. The folder is deleted together
    // with this object, so a HintsFile has to outlive the lookups made on it.
    QTemporaryDir folder_;
    std::string path_;
};

const std::string kGuid = "{0B6E1A2F-0000-0000-0000-504944564944}";

// A link to a regular file is kept under its own path, not that of its target. For the rejected
// cases path() is empty, with no error raised.
TEST(DeviceHintDatabase, KeepsThePathOnlyOfARegularFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("hints.db"));
    // The temporary QFile closes at the end of the statement and leaves a file of zero bytes. That
    // is enough, because create() does not look at the content.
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

// A hyphen followed by at least eight hex digits at the end is cut off; the rest is lower-cased
// and runs of other characters become one space, with none at the ends. The cut has to come first,
// as the hyphen is what tells "Base-abcdef12" from "Base abcdef12".
TEST(DeviceHintDatabase, NormalisesNames)
{
    const struct
    {
        std::string name;
        std::string normalized;
    } cases[] = {
        {"Wheel  X-1 (8 Nm)-1A2B3C4D", "wheel x 1 8 nm"},
        {"Base-abcdef12", "base"},
        {"Base-ABCDEF1234", "base"},
        {"Base-abcdef1", "base abcdef1"},   // seven digits are part of the name
        {"Base abcdef12", "base abcdef12"}, // no hyphen, no suffix
        {"-abcdef12", ""},
        {"Rad \xC3\xA9t\xC3\xA9 \xE2\x84\xA2", "rad t"}, // every byte of a multi-byte character is a space
        {"  ...  ", ""},
        {std::string("A\0B", 3), "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizeDeviceName(c.name), c.normalized);
    }
    // A very long serial is stripped without deep recursion.
    EXPECT_EQ(normalizeDeviceName("Wheel-" + std::string(1 << 20, 'F')), "wheel");
}

// One lookup with its table content and expected outcome. The match member is compared only when a
// hint is expected, so the cases without one leave it at its default.
struct LookupCase
{
    const char* name;
    std::vector<Row> rows;
    std::string wheelName;
    std::string guid;
    std::optional<std::string> source; // of the hint found; nothing for no hint
    HintMatch match = HintMatch::Guid;
};

TEST(DeviceHintDatabase, FindsTheOneRowThatFitsOrNone)
{
    // Example: "Wheel Pro Ultimate" contains both "wheel pro" (9 characters) and "wheel" (5), so
    // the longer wins. "Wheel A Wheel B" contains two names of 7 characters and gets no hint. A
    // tie also ends the search: two rows named "wheel c" give nothing, although "wheel" would fit
    // as a partial name.
    const LookupCase cases[] = {
        {"GUID differing in case only", {{"other", "{0b6e1a2f-0000-0000-0000-504944564944}", 1, 900, "g"}},
         "Anything", kGuid, "g", HintMatch::Guid},
        {"one of two GUID rows by name", {{"wheel a", kGuid, {}, {}, "a"}, {"wheel b", kGuid, {}, {}, "b"}},
         "Wheel B", kGuid, "b", HintMatch::Guid},
        {"two GUID rows, neither named so: the name steps are not tried",
         {{"wheel a", kGuid, {}, {}, "a"}, {"wheel b", kGuid, {}, {}, "b"}, {"wheel c", {}, {}, {}, "c"}},
         "Wheel C", kGuid, std::nullopt},
        {"GUID row missing: by exact name", {{"wheel c", "{OTHER}", {}, {}, "c"}}, "Wheel C", kGuid, "c",
         HintMatch::ExactName},
        {"two rows of the same name", {{"wheel c", {}, {}, {}, "c1"}, {"wheel c", {}, {}, {}, "c2"}, {"wheel", {}, {}, {}, "w"}},
         "Wheel C", "", std::nullopt},
        {"the longest contained name", {{"wheel pro", {}, {}, {}, "pro"}, {"wheel", {}, {}, {}, "w"}},
         "Wheel Pro Ultimate", "", "pro", HintMatch::PartialName},
        {"a longer name containing the wheel's", {{"wheel pro x", {}, {}, {}, "x"}, {"wheel", {}, {}, {}, "w"}},
         "Pro", "", "x", HintMatch::PartialName},
        {"two containing names of one length", {{"wheel pro x", {}, {}, {}, "x"}, {"wheel pro y", {}, {}, {}, "y"}},
         "Pro", "", std::nullopt},
        {"two contained names of one length", {{"wheel a", {}, {}, {}, "a"}, {"wheel b", {}, {}, {}, "b"}},
         "Wheel A Wheel B", "", std::nullopt},
        // An empty name is in every name; such a row must not become every wheel's hint.
        {"empty and missing names only", {{"", {}, 1, 900, "empty"}, {std::nullopt, {}, 1, 900, "null"}},
         "Some Wheel", "", std::nullopt},
        {"empty name beside a real one", {{"", {}, 1, 900, "empty"}, {"wheel", {}, {}, {}, "w"}}, "Some Wheel", "", "w",
         HintMatch::PartialName},
        {"nothing fits", {{"pedals", {}, {}, {}, "p"}}, "Some Wheel", "", std::nullopt},
        {"empty name, GUID unknown", {{"wheel", {}, {}, {}, "w"}}, "!!!", kGuid, std::nullopt},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case keeps the rows of one case from making another ambiguous.
        const HintsFile file(c.rows);
        const std::optional<DeviceHint> hint = file.database().lookup(c.wheelName, c.guid);
        ASSERT_EQ(hint.has_value(), c.source.has_value());
        if (!hint)
            continue;
        EXPECT_EQ(hint->source, *c.source);
        EXPECT_EQ(hint->matchKind, c.match);
        // The constant 3 that HintsFile writes into each row's version column.
        EXPECT_EQ(hint->version, 3);
    }
}

// Reads the same file through find() with an identity and through lookup() with separate strings,
// and checks the values carried in the hint.
TEST(DeviceHintDatabase, PassesOnTheRowsFacts)
{
    const HintsFile file({{"wheel", kGuid, 1, 1080.0, "maker"}, {"other", {}, {}, {}, "none"}});
    const vantorel::calibration::DeviceIdentity identity{"Wheel", std::string("{I}"), kGuid};
    const std::optional<DeviceHint> hint = file.database().find(identity);
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->invertHint, true);
    EXPECT_EQ(hint->nominalRangeDeg, 1080.0);
    EXPECT_EQ(hint->source, "maker");

    const std::optional<DeviceHint> bare = file.database().lookup("Other", "");
    ASSERT_TRUE(bare);
    // Null columns must come back as no fact at all. A stored 0 is different: the last test in
    // this file shows it counting as a hint that the wheel is not inverted.
    EXPECT_FALSE(bare->invertHint);
    EXPECT_FALSE(bare->nominalRangeDeg);
}

TEST(DeviceHintDatabase, OpensTheFileOnlyWithSomethingToLookUp)
{
    const HintsFile file({{"wheel", {}, 1, 900.0}});
    DeviceHintDatabase database = file.database();
    int opens = 0;
    database.setOpenObserverForTesting([&opens] { ++opens; });
    // The name normalises to nothing and the GUID is empty, so no step has anything to search with
    // and the file stays unopened.
    EXPECT_FALSE(database.lookup("-- !! --", ""));
    EXPECT_FALSE(database.lookup("", ""));
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(database.lookup("Wheel", ""));
    EXPECT_EQ(opens, 1);
}

TEST(DeviceHintDatabase, AnUnusableFileGivesNoHint)
{
    const HintsFile good({{"wheel", kGuid, 1, 900.0}});
    // Shows that this lookup succeeds on a good file, so the failures below come from the files
    // and not from the arguments.
    ASSERT_TRUE(good.database().lookup("Wheel", kGuid));

    QTemporaryDir folder;
    const auto write = [&folder](const char* name, const QByteArray& bytes) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path.toStdString();
    };
    const std::string garbage = write("garbage.db", QByteArray(4096, 'x'));
    // SQLite accepts a file of zero bytes as an empty database, so this case fails at the missing
    // table, while the garbage file is not a database at all.
    const std::string empty = write("empty.db", QByteArray());
    const HintsFile otherTable({}, "other.db");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(otherTable.path().c_str(), &db), SQLITE_OK);
        HintsFile::exec(db, "DROP TABLE device_hints; CREATE TABLE wheels (name TEXT);");
        sqlite3_close(db);
    }
    for (const std::string& path : {garbage, empty, otherTable.path()}) {
        SCOPED_TRACE(path);
        const DeviceHintDatabase database = DeviceHintDatabase::create(path);
        // The path was accepted, so the lookups below really reach the file instead of ending at
        // an empty path.
        ASSERT_EQ(database.path(), path);
        EXPECT_FALSE(database.lookup("Wheel", kGuid));
        EXPECT_FALSE(database.lookup("Wheel", ""));
    }
    EXPECT_EQ(QFileInfo(QString::fromStdString(empty)).size(), 0) << "a lookup never writes the file";

    // The file became a folder after start-up.
    const DeviceHintDatabase replaced = DeviceHintDatabase::create(good.path());
    ASSERT_TRUE(QFile::remove(QString::fromStdString(good.path())));
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(good.path())));
    EXPECT_FALSE(replaced.lookup("Wheel", kGuid));
    // Here the folder exists before create(), which therefore keeps no path; looking up without
    // one also gives no hint.
    EXPECT_FALSE(DeviceHintDatabase::create(good.path()).lookup("Wheel", kGuid));
    EXPECT_FALSE(DeviceHintDatabase::create(folder.filePath("missing.db").toStdString()).lookup("Wheel", kGuid));
}

// SQLite here reads "file:" names as URIs; the database's file name must stay a file name.
TEST(DeviceHintDatabase, AFileNameIsNeverTakenForAUri)
{
    // The proper database is hints.db; the file whose name really begins with "file:" holds
    // garbage. Read as a URI, the name would lead to the proper one and yield a hint, so finding
    // nothing shows that the literal name was used.
    const HintsFile real({{"wheel", {}, 1, 900.0}});
    const QString decoy = real.folder() + QStringLiteral("/file:hints.db");
    {
        QFile file(decoy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const std::filesystem::path previous = std::filesystem::current_path();
    // The name has to be relative for this: an absolute path would not begin with "file:". The
    // working directory belongs to the whole process, so the result is stored and the directory
    // restored before anything is checked.
    std::filesystem::current_path(real.folder().toStdString());
    const DeviceHintDatabase database = DeviceHintDatabase::create("file:hints.db");
    const bool found = database.lookup("Wheel", "").has_value();
    std::filesystem::current_path(previous);
    EXPECT_EQ(database.path(), "file:hints.db");
    EXPECT_FALSE(found) << "the lookup read hints.db instead of the file named file:hints.db";
}

// The database is found in the installation as the main window finds it. Installed where another
// user can write, it could be theirs and turn the wheel's force around: it is not read, and the
// calibration falls back to its defaults.
TEST(DeviceHintDatabase, ADatabaseAnotherUserCouldHaveWrittenIsNotRead)
{
    // The planted row says not inverted, the opposite of the default, so the invert value alone
    // already shows whether the row was used.
    const HintsFile planted({{"wheel", kGuid, 0, 90.0, "planted"}}, "install/db/devicedb/ffb_device_hints.db");
    const QString base = planted.folder() + QStringLiteral("/install");
    const vantorel::calibration::DeviceIdentity identity{"Wheel", std::string("{I}"), kGuid};
    // Finds and opens the database anew on each call, so the second call sees the changed folder
    // mode.
    const auto resolved = [&base, &identity] {
        const DeviceHintDatabase database = DeviceHintDatabase::create(
            resolveAgainstBaseDirs(QStringLiteral("db/devicedb/ffb_device_hints.db"), {base}).toUtf8().toStdString());
        vantorel::calibration::CalibrationSources sources;
        sources.hint = database.find(identity);
        return vantorel::calibration::resolveCalibrationSources(sources);
    };
    // Sets the mode explicitly, so the first half does not depend on the umask or on how the
    // folder was created.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    const vantorel::calibration::ResolvedCalibration trusted = resolved();
    EXPECT_EQ(trusted.invertSource, vantorel::calibration::CalibrationSource::Hint);
    EXPECT_FALSE(trusted.invert);
    EXPECT_EQ(trusted.rangeDeg, 90.0);

    // Discards what was logged so far, so the count below covers the second call only.
    testsupport::takeLogLines();
    // Only the installation's top folder becomes writable for others; the database and the folders
    // between keep their modes. A writable folder higher up is enough for the refusal.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0777), 0);
    const vantorel::calibration::ResolvedCalibration refused = resolved();
    EXPECT_EQ(refused.invertSource, vantorel::calibration::CalibrationSource::Default);
    EXPECT_TRUE(refused.invert);
    // There is no default for the range, so without the hint it is reported as unavailable,
    // whereas invert falls back to true.
    EXPECT_EQ(refused.rangeSource, vantorel::calibration::CalibrationSource::Unavailable);
    const std::vector<testsupport::LogLine> lines = testsupport::takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_NE(lines.front().message.find(" can be written by other users"), std::string::npos) << lines.front().message;
}

} // namespace
