// The probe reads the store in a process of its own: values that this process wrote typed come
// back there as text, as they do for the program after a restart.

#include "settings_store_fixture.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

using settingstest::SettingsStoreSandbox;

// Runs the settings probe as a child process against a sandboxed store and judges it by exit code,
// standard output and standard error. The fixture seeds the user's store and puts decoy keys in
// the organisation-wide and system-wide files, then each test passes one command through probe(),
// which points the child at the sandbox's folders. Nothing is shared with the child but those
// files, so a later command sees what an earlier import wrote. The codes expected are 0 for
// success, 1 for a key that is not set, 2 for a wrong call or a file that is not there, and 3 for
// a refused document or a group with no JSON form.
struct ProbeRun
{
    // Stays -1 when the probe did not start, ran out of time or crashed. No test expects -1, so
    // such a run fails its exit code check.
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

class SettingsProbeTest : public ::testing::Test
{
protected:
    // "Default" and "default" differ only in case and must stay two profiles. The int, the bool
    // and the list are written typed, so the tests can show them coming back as text.
    void SetUp() override
    {
        SettingsStoreSandbox::seed({{QStringLiteral("Vantorel/Profiles/Default/gain/value"), 7},
                                    {QStringLiteral("Vantorel/Profiles/Default/eq/props/eqCentersHz"),
                                     QVariantList{1.5, 2}},
                                    {QStringLiteral("Vantorel/Profiles/default/gain/value"), true},
                                    {QStringLiteral("Runtime/LastProfile"), QStringLiteral("Default")}});
        // In the INI format a backslash in a key separates groups, so the first key here is
        // Vantorel/Profiles/OrgWide/gain/value. QSettings falls back to such a file by default:
        // orgKey would then turn up in the Default group and OrgWide among the profiles.
        SettingsStoreSandbox::writeFile(sandbox_.organisationFilePath(),
                                        "[Vantorel]\nProfiles\\OrgWide\\gain\\value=1\n"
                                        "Profiles\\Default\\orgKey=1\n[Runtime]\nOrgOnly=1\n");
        SettingsStoreSandbox::writeFile(sandbox_.systemFilePath(), "[Vantorel]\nProfiles\\SystemWide\\x=1\n");
    }

    // Blocks until the child has ended, so a test may rewrite a file it handed over as soon as
    // this returns.
    ProbeRun probe(const QStringList& command) const
    {
        QProcess process;
        process.start(QStringLiteral(VANTOREL_SETTINGS_PROBE),
                      QStringList{QStringLiteral("--config-dir"), sandbox_.userFolder(), QStringLiteral("--system-dir"),
                                  sandbox_.systemFolder()}
                          + command);
        ProbeRun run;
        // waitForFinished() also returns false when the process never started. The untouched run
        // goes back then, with whatever the child printed left out.
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        // The newline after the last line would otherwise give an empty last entry. Blank lines
        // inside the output vanish too, so no test can tell whether there were some.
        run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    SettingsStoreSandbox sandbox_;
};

TEST_F(SettingsProbeTest, ListsTheStoresOwnProfilesOnly)
{
    const ProbeRun run = probe({QStringLiteral("profiles")});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.lines, (QStringList{QStringLiteral("Default"), QStringLiteral("default")}));
    // The path of the store file goes to standard error even on success, so text there does not by
    // itself mean failure.
    EXPECT_TRUE(run.errors.contains(sandbox_.userFilePath())) << run.errors.toStdString();
}

TEST_F(SettingsProbeTest, PrintsAGroupAsTextAfterARestart)
{
    const ProbeRun run = probe({QStringLiteral("group"), QStringLiteral("Vantorel/Profiles/Default")});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The file keeps no types for these values: the int 7 returns as a QString and the list of 1.5
    // and 2 as a QStringList.
    EXPECT_EQ(run.lines, (QStringList{QStringLiteral("eq/props/eqCentersHz = [1.5, 2]  (QStringList)"),
                                      QStringLiteral("gain/value = 7  (QString)")}));
}

TEST_F(SettingsProbeTest, OneValueOrWhyThereIsNone)
{
    const ProbeRun set = probe({QStringLiteral("value"), QStringLiteral("Vantorel/Profiles/default/gain/value")});
    EXPECT_EQ(set.exitCode, 0);
    EXPECT_EQ(set.lines, QStringList{QStringLiteral("Vantorel/Profiles/default/gain/value = true  (QString)")});

    // This key exists, but only in the organisation-wide file, so a probe that used fallbacks
    // would print 1 and exit with 0.
    const ProbeRun organisationWide = probe({QStringLiteral("value"), QStringLiteral("Runtime/OrgOnly")});
    EXPECT_EQ(organisationWide.exitCode, 1);
    EXPECT_TRUE(organisationWide.lines.isEmpty());
    EXPECT_TRUE(organisationWide.errors.contains(QStringLiteral("Runtime/OrgOnly is not set.")));

    const ProbeRun badPath = probe({QStringLiteral("group"), QStringLiteral("Vantorel//Profiles")});
    EXPECT_EQ(badPath.exitCode, 2);
    EXPECT_TRUE(badPath.errors.contains(QStringLiteral("is not a key path"))) << badPath.errors.toStdString();

    const ProbeRun noCommand = probe({});
    EXPECT_EQ(noCommand.exitCode, 2);
    EXPECT_TRUE(noCommand.errors.contains(QStringLiteral("Give one of the commands"))) << noCommand.errors.toStdString();
}

TEST_F(SettingsProbeTest, PrintsAGroupAsASettingsJsonDocumentItAccepts)
{
    const ProbeRun run = probe({QStringLiteral("json"), QStringLiteral("Vantorel/Profiles/Default")});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    // The numbers are quoted because the probe exports what it read back, which is text.
    EXPECT_EQ(run.lines.join(QLatin1Char('\n')),
              QStringLiteral("{\n    \"payload\": {\n        \"eq\": {\n            \"props\": {\n"
                             "                \"eqCentersHz\": [\n                    \"1.5\",\n"
                             "                    \"2\"\n                ]\n            }\n        },\n"
                             "        \"gain\": {\n            \"value\": \"7\"\n        }\n    },\n"
                             "    \"version\": 1\n}"));

    QTemporaryDir folder;
    const QString written = folder.filePath(QStringLiteral("default.json"));
    SettingsStoreSandbox::writeFile(written, run.lines.join(QLatin1Char('\n')).toUtf8());
    const ProbeRun accepted = probe({QStringLiteral("check"), written});
    EXPECT_EQ(accepted.exitCode, 0) << accepted.errors.toStdString();
    // After the trip through JSON the array is a QVariantList, no longer a QStringList, while the
    // scalar is still a QString. The list counts as one value, hence 2.
    EXPECT_EQ(accepted.lines, (QStringList{QStringLiteral("accepted: 2 values"),
                                           QStringLiteral("eq/props/eqCentersHz = [1.5, 2]  (QVariantList)"),
                                           QStringLiteral("gain/value = 7  (QString)")}));
}

TEST_F(SettingsProbeTest, TellsWhyADocumentIsRefused)
{
    QTemporaryDir folder;
    // Each call overwrites the same document.json.
    const auto check = [&](const QByteArray& document) {
        const QString path = folder.filePath(QStringLiteral("document.json"));
        SettingsStoreSandbox::writeFile(path, document);
        return probe({QStringLiteral("check"), path});
    };
    const ProbeRun wrongDigest =
        check(R"({"version":1,"payload":{"a":1},"hashAlg":"sha256","contentHash":"00"})");
    EXPECT_EQ(wrongDigest.exitCode, 3);
    EXPECT_TRUE(wrongDigest.lines.value(0).startsWith(QStringLiteral("refused:")));

    // The same "00" does not lead to a refusal here: a digest under an unsupported algorithm is
    // not compared, and the import goes on with a warning.
    const ProbeRun md5 = check(R"({"version":1,"payload":{"a":1},"hashAlg":"md5","contentHash":"00"})");
    EXPECT_EQ(md5.exitCode, 0);
    EXPECT_TRUE(md5.errors.contains(QStringLiteral("Importing settings JSON without supported hash verification: 'md5'")))
        << md5.errors.toStdString();

    const ProbeRun missing = probe({QStringLiteral("check"), folder.filePath(QStringLiteral("missing.json"))});
    EXPECT_EQ(missing.exitCode, 2);

    // A value at "a" beside the group "a/b" has no JSON form.
    SettingsStoreSandbox::seed({{QStringLiteral("Clash/a"), 1}, {QStringLiteral("Clash/a/b"), 2}});
    const ProbeRun clash = probe({QStringLiteral("json"), QStringLiteral("Clash")});
    EXPECT_EQ(clash.exitCode, 3);
    EXPECT_TRUE(clash.errors.contains(QStringLiteral("cannot be written"))) << clash.errors.toStdString();
}

TEST_F(SettingsProbeTest, ImportsAnExportedGroupBackIntoAnotherGroup)
{
    QTemporaryDir folder;
    const QString exported = folder.filePath(QStringLiteral("default.json"));
    const ProbeRun json = probe({QStringLiteral("json"), QStringLiteral("Vantorel/Profiles/Default")});
    // Everything below builds on this export, so the test stops here if it failed.
    ASSERT_EQ(json.exitCode, 0) << json.errors.toStdString();
    SettingsStoreSandbox::writeFile(exported, json.lines.join(QLatin1Char('\n')).toUtf8());

    const ProbeRun imported = probe({QStringLiteral("import"), QStringLiteral("Vantorel/Profiles/Copy"), exported});
    EXPECT_EQ(imported.exitCode, 0) << imported.errors.toStdString();
    EXPECT_EQ(imported.lines, QStringList{QStringLiteral("imported: 2 values into Vantorel/Profiles/Copy")});
    const QStringList original = probe({QStringLiteral("group"), QStringLiteral("Vantorel/Profiles/Default")}).lines;
    // The lines carry the type names as well, so this also shows that the imported array reads as
    // a QStringList again once it has been through the store.
    EXPECT_EQ(probe({QStringLiteral("group"), QStringLiteral("Vantorel/Profiles/Copy")}).lines, original);

    // A merge keeps what the group holds; a refused document changes nothing.
    const QString more = folder.filePath(QStringLiteral("more.json"));
    SettingsStoreSandbox::writeFile(more, R"({"version":1,"payload":{"gain":{"value":8},"extra":true}})");
    const ProbeRun merged =
        probe({QStringLiteral("import"), QStringLiteral("--merge"), QStringLiteral("Vantorel/Profiles/Copy"), more});
    EXPECT_EQ(merged.exitCode, 0) << merged.errors.toStdString();
    // The document offers 8 for gain/value but the line with 7 remains: in a merge the value
    // already held wins and only the new key is added. "extra" sorts between "eq" and "gain".
    EXPECT_EQ(probe({QStringLiteral("group"), QStringLiteral("Vantorel/Profiles/Copy")}).lines,
              (QStringList{original.value(0), QStringLiteral("extra = true  (QString)"), original.value(1)}));

    const QString wrongVersion = folder.filePath(QStringLiteral("wrong.json"));
    SettingsStoreSandbox::writeFile(wrongVersion, R"({"version":2,"payload":{"gain":{"value":8}}})");
    const ProbeRun refused = probe({QStringLiteral("import"), QStringLiteral("Vantorel/Profiles/Copy"), wrongVersion});
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(refused.lines.value(0).startsWith(QStringLiteral("refused:")));
    // Three lines are the two from the export and the merged "extra".
    EXPECT_EQ(probe({QStringLiteral("group"), QStringLiteral("Vantorel/Profiles/Copy")}).lines.size(), 3);

    const ProbeRun usage = probe({QStringLiteral("import"), QStringLiteral("Vantorel/Profiles/Copy")});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_TRUE(usage.errors.contains(QStringLiteral("The import command takes a key path and a file.")));
}

} // namespace
