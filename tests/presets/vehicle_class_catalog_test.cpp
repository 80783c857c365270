// The vehicle class catalogue: its rules on a file's top object, and loading it from real
// installation folders with the log line each outcome leaves.

#include "presets/vehicle_class_catalog.h"

#include "app/core/logger.h"
#include "app/core/path_helpers.h"
#include "preset_library_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace vantorel::presets;
using presettest::makeLink;
using presettest::PresetFolders;
using presettest::writeBytes;

// One log entry cut down to what the tests compare. The defaulted operator== works member by
// member, which lets whole QList<LogLine> values be compared, so a missing, extra or reordered
// line fails.
struct LogLine
{
    int level = 0;
    QString message;
    bool operator==(const LogLine&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in LogLine's namespace;
// without it a mismatch would be printed as raw bytes.
void PrintTo(const LogLine& line, std::ostream* out)
{
    *out << line.level << ' ' << line.message.toStdString();
}

// Reads from the shared Logger and takes out what it reads, so each call returns the lines written
// since the last one.
QList<LogLine> drainLog()
{
    QList<LogLine> lines;
    for (const LogEntry& entry : Logger::instance().drain(100000).entries)
        lines.append({entry.level, entry.message});
    return lines;
}

// "id|label|profile" per class, in order.
QStringList rows(const VehicleClassCatalog& catalog)
{
    QStringList result;
    for (const VehicleClass& row : catalog.classes)
        result.append(row.id + QLatin1Char('|') + row.label + QLatin1Char('|') + row.profile);
    return result;
}

QStringList fallbackRows()
{
    return {"custom|Custom|", "lmgt3|LMGT3|db/vehicle-class-profiles/lmgt3.json",
            "lmgte|LMGTE|db/vehicle-class-profiles/lmgte.json", "lmp2|LMP2|db/vehicle-class-profiles/lmp2.json",
            "lmhypercar|LMHypercar|db/vehicle-class-profiles/lmhypercar.json"};
}

QJsonObject objectOf(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(VehicleClassCatalogTest, FileRulesShapeTheCatalogue)
{
    // The last case shows the blank rules together: 5 and [] are no strings, so both ids read as
    // blank and become custom; of the five elements only lmgte has a usable id, and its label 9
    // gives way to that id. In the second case gt9 matches no class, so the default is own, and as
    // own is listed no Custom row is added.
    const struct
    {
        const char* name;
        const char* json;
        const char* customId;
        const char* defaultId;
        QStringList rows;
    } cases[] = {
        {"no custom id and no custom class: Custom goes first and is the default",
         R"({"classes": [{"id": "lmgt3", "label": "LMGT3", "profile": "db/vehicle-class-profiles/lmgt3.json"}]})",
         "custom", "custom", {"custom|Custom|", "lmgt3|LMGT3|db/vehicle-class-profiles/lmgt3.json"}},
        {"a default that is no class falls back to the custom id",
         R"({"custom_class_id": "own", "default_class_id": "gt9",
             "classes": [{"id": "lmp2", "label": "LMP2"}, {"id": "own", "label": "Mine"}]})",
         "own", "own", {"lmp2|LMP2|", "own|Mine|"}},
        {"a repeated id: the first element stands",
         R"({"default_class_id": "lmgt3", "classes": [
             {"id": "lmgt3", "label": "First", "profile": "db/vehicle-class-profiles/a.json"},
             {"id": "lmgt3", "label": "Second", "profile": "db/vehicle-class-profiles/b.json"}]})",
         "custom", "lmgt3", {"custom|Custom|", "lmgt3|First|db/vehicle-class-profiles/a.json"}},
        {"blanks are trimmed; an id alone is its own label",
         R"({"custom_class_id": "  c  ", "default_class_id": " lmp2 ",
             "classes": [{"id": " lmp2 "}, {"id": "c", "label": "  ", "profile": " "}]})",
         "c", "lmp2", {"lmp2|lmp2|", "c|c|"}},
        {"elements without a usable id are skipped; ids that are no strings read as blank",
         R"({"custom_class_id": 5, "default_class_id": [],
             "classes": [7, {"label": "No id"}, {"id": "   "}, {"id": 3}, {"id": "lmgte", "label": 9}]})",
         "custom", "custom", {"custom|Custom|", "lmgte|lmgte|"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<VehicleClassCatalog> catalog = parseVehicleClassCatalog(objectOf(c.json));
        ASSERT_TRUE(catalog.has_value());
        EXPECT_EQ(catalog->customClassId, QLatin1String(c.customId));
        EXPECT_EQ(catalog->defaultClassId, QLatin1String(c.defaultId));
        EXPECT_EQ(rows(*catalog), c.rows);
    }

    // No usable class at all makes the whole file invalid: the parser returns nothing, not a
    // catalogue holding only the added Custom. A missing classes key and an object in place of the
    // array count the same.
    for (const char* invalid : {R"({"classes": []})", R"({"classes": [{"label": "x"}, {"id": ""}, 4]})",
                                R"({"classes": {"id": "lmgt3"}})", R"({"custom_class_id": "custom"})"}) {
        SCOPED_TRACE(invalid);
        EXPECT_FALSE(parseVehicleClassCatalog(objectOf(invalid)).has_value());
    }
}

class VehicleClassCatalogFileTest : public ::testing::Test
{
protected:
    // The logger is shared by the whole process, so lines from earlier tests are dropped first;
    // the tests compare the complete log and one stray line would fail them.
    void SetUp() override { drainLog(); }
    void TearDown() override { drainLog(); }

    QString base() const { return folders_.install(); }
    QString catalogFile() const { return base() + QLatin1Char('/') + QLatin1String(kVehicleClassCatalogPath); }

    PresetFolders folders_; // the fixture installation, with its catalogue
};

TEST_F(VehicleClassCatalogFileTest, TheInstalledCatalogueLoadsFromTheFirstBaseFolderHoldingIt)
{
    const QString empty = folders_.root() + QStringLiteral("/empty");
    ASSERT_TRUE(QDir().mkpath(empty));

    const VehicleClassCatalog catalog = loadVehicleClassCatalog({empty, base()});

    EXPECT_EQ(catalog.customClassId, QStringLiteral("custom"));
    // This is the check that tells the file from the fallback: the rows are the same in both, but
    // the fallback's default is custom.
    EXPECT_EQ(catalog.defaultClassId, QStringLiteral("lmgt3"));
    EXPECT_EQ(rows(catalog), fallbackRows()); // the fixture lists the same classes
    const QString resolved = resolveAgainstBaseDirs(QLatin1String(kVehicleClassCatalogPath), {base()});
    EXPECT_EQ(drainLog(),
              (QList<LogLine>{{kLogInfo, QStringLiteral("Loaded vehicle class catalog from '%1'").arg(resolved)}}));
}

TEST_F(VehicleClassCatalogFileTest, AMissingOrLinkedOutCatalogueIsMissing)
{
    const QString missing =
        QStringLiteral("Missing class definition file 'db/vehicle-class-profiles/class_definition.json'; "
                       "using fallback defaults");
    const QString outside = folders_.root() + QStringLiteral("/elsewhere/class_definition.json");
    ASSERT_TRUE(QFile::remove(catalogFile()));
    writeBytes(outside, R"({"default_class_id": "x", "classes": [{"id": "x"}]})"); // valid, but not ours

    // The order matters: the link is made at the name that the removal above left free. If the
    // linked file were read, the default would be x and the rows would differ.
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked out of the installation" : "absent");
        if (linked)
            makeLink(outside, catalogFile());
        const VehicleClassCatalog catalog = loadVehicleClassCatalog({base()});
        EXPECT_EQ(catalog.customClassId, QStringLiteral("custom"));
        EXPECT_EQ(catalog.defaultClassId, QStringLiteral("custom"));
        EXPECT_EQ(rows(catalog), fallbackRows());
        EXPECT_EQ(drainLog(), (QList<LogLine>{{kLogWarning, missing}}));
    }
}

TEST_F(VehicleClassCatalogFileTest, AnUnusableCatalogueIsInvalidAndNamesTheResolvedFile)
{
    // Resolved while the fixture's file is still in place, since the expected message needs the
    // path; the assertion keeps an empty path from slipping into it.
    const QString resolved = resolveAgainstBaseDirs(QLatin1String(kVehicleClassCatalogPath), {base()});
    ASSERT_FALSE(resolved.isEmpty());
    const QString invalid = QStringLiteral("Invalid class definition file '%1'; using fallback defaults").arg(resolved);

    // The five texts fail at different points: an empty list, no usable id, no JSON, an array at
    // the top level, and an empty file. All give the same warning and fallback.
    for (const QByteArray& text : {QByteArray(R"({"classes": []})"), QByteArray(R"({"classes": [{"label": "x"}]})"),
                                   QByteArray("not JSON"), QByteArray(R"([{"id": "lmgt3"}])"), QByteArray()}) {
        SCOPED_TRACE(text.toStdString());
        writeBytes(catalogFile(), text);
        const VehicleClassCatalog catalog = loadVehicleClassCatalog({base()});
        EXPECT_EQ(catalog.defaultClassId, QStringLiteral("custom"));
        EXPECT_EQ(rows(catalog), fallbackRows());
        EXPECT_EQ(drainLog(), (QList<LogLine>{{kLogWarning, invalid}}));
    }
}

// An installation folder another user can write might hold their catalogue and presets: none of
// it is read, the built-in catalogue stands in, and no factory preset comes from there.
TEST_F(VehicleClassCatalogFileTest, AnInstallationAnotherUserCanWriteIsNotRead)
{
    const QByteArray native = QFile::encodeName(base());
    // Only the installation folder is opened up and the catalogue's own mode stays as it was;
    // write access to the folder is enough to swap what lies in it.
    ASSERT_EQ(::chmod(native.constData(), 0777), 0);
    const VehicleClassCatalog catalog = loadVehicleClassCatalog({base()});
    EXPECT_EQ(catalog.defaultClassId, QStringLiteral("custom"));
    EXPECT_EQ(rows(catalog), fallbackRows());
    const QString installation = finalPathName(base());
    const QString resolved = finalPathName(catalogFile());
    // Two warnings in this order: the first names the file and the folder that caused the refusal,
    // the second is the ordinary missing-file line, because the ignored file counts as absent.
    EXPECT_EQ(drainLog(),
              (QList<LogLine>{
                  {kLogWarning, QStringLiteral("Ignored installation data %1: %2 can be written by other users, so "
                                               "another user could have changed it")
                                    .arg(resolved, installation)},
                  {kLogWarning, QStringLiteral("Missing class definition file "
                                               "'db/vehicle-class-profiles/class_definition.json'; using fallback "
                                               "defaults")}}));

    PresetLibrary library = folders_.makeLibrary();
    EXPECT_EQ(library.syncFactoryMirror().written, 0);
    EXPECT_FALSE(QFileInfo::exists(folders_.factoryEq()));
    // The library object is the same as before, so the sync has to look at the folder's mode again
    // each time: 0 files while others could write, 9 once they cannot.
    ASSERT_EQ(::chmod(native.constData(), 0755), 0);
    EXPECT_EQ(library.syncFactoryMirror().written, 9);
    drainLog();
}

} // namespace
