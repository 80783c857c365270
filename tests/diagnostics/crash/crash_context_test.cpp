/*
 * Checks what crash capture settles about a run apart from the crash itself: its run ID and crash
 * folder, the profile context kept for a report, and the texts a crash record is turned into. The
 * run ID and folder are fixed once per process, so the folder rules run in child processes that
 * set the environment first and answer through an exit code. The profile context is process-wide
 * too, but it can be replaced and reset, so one test walks it through several states. The
 * remaining tests mostly compare tables of inputs with the exact text expected.
 */
#include "diagnostics/crash/crash_context.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "diagnostics/crash/crash_record.h"
#include "diagnostics/crash/profile_context.h"

namespace {

TEST(CrashContext, TheRunIdIsMadeOnFirstUseAndKept)
{
    // An earlier test in this process may already have caused the ID to be made, so the checks
    // cover its form and that it stays the same, not its value.
    const QString first = crash::runId();
    EXPECT_TRUE(crash::isCrashReportId(first)) << first.toStdString();
    EXPECT_EQ(crash::runId(), first);
    // Without crash storage there is no record path to compare. With it, the run ID is part of the
    // file name, which ties the file to its run.
    if (!crash::crashDirectory().isEmpty()) {
        EXPECT_EQ(crash::jsonRecordPath(), QDir(crash::crashDirectory()).filePath("crash_" + first + ".json"));
    }
}

TEST(CrashContext, ReportIdsAreLowerCaseUuidsWithoutBraces)
{
    // Length, case and separators all count: the sixth text has 35 characters instead of 36. The
    // one ending in a newline catches a pattern whose end anchor also matches just before a final
    // newline.
    const struct
    {
        const char* text;
        bool valid;
    } cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"{0f8fad5b-d9cb-469f-a165-70867728950e}", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950e\n", false},
        {"0f8fad5bd9cb469fa16570867728950e", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crash::isCrashReportId(QString::fromLatin1(c.text)), c.valid) << c.text;
}

// The context is made once per process, so each folder rule runs in a child of its own, which
// checks everything itself (a child runs the test anew, in temporary folders of its own): it
// exits with 0 when the crash folder is the expected one (made, unless there is none) and the run
// has a run ID.
enum class Expected { Chosen, ApplicationFolder, None };

[[noreturn]] void checkFolder(bool testMode, const QString& crashDir, const QString& dataHome, Expected expected)
{
    // All three settings must precede crashDirectory(), because its first call fixes the folder
    // for the whole process. On Linux AppLocalDataLocation is built from XDG_DATA_HOME, so the
    // application folder lands under the temporary directory and not in the user's own data.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
    qputenv("VANTOREL_CRASH_DIR", QFile::encodeName(crashDir));
    QStandardPaths::setTestModeEnabled(testMode);
    const QString folder = crash::crashDirectory();
    // Stays empty for Expected::None, where crashDirectory() must report an empty folder.
    QString wanted;
    if (expected == Expected::Chosen)
        wanted = crashDir;
    else if (expected == Expected::ApplicationFolder)
        wanted = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/crashes");
    const bool made = wanted.isEmpty() ? crash::jsonRecordPath().isEmpty() : QFileInfo(folder).isDir();
    // Without test mode the variable is ignored: nothing is made there.
    const bool ignored = expected != Expected::ApplicationFolder ||
                         (folder.startsWith(dataHome + '/') && !QFileInfo::exists(crashDir));
    // The run ID is required in every case, so a run without crash storage can still be
    // identified.
    const bool ok = folder == wanted && made && ignored && crash::isCrashReportId(crash::runId());
    // std::_Exit flushes no stdio buffers and runs no destructors, so stderr is flushed first for
    // the parent to match its text.
    std::fflush(stderr);
    std::_Exit(ok ? 0 : 1);
}

TEST(CrashContextDeathTest, TheCrashFolderFollowsTheEnvironmentOnlyInTestMode)
{
    QTemporaryDir temporary;
    // Neither level of this path exists yet, so the chosen folder can only pass if its parent is
    // created as well.
    const QString chosen = temporary.filePath(QStringLiteral("chosen/crashes"));
    const QString dataHome = temporary.filePath(QStringLiteral("data"));
    // The empty pattern accepts any stderr output; the verdict lies in the exit code alone.
    EXPECT_EXIT(checkFolder(false, chosen, dataHome, Expected::ApplicationFolder), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(checkFolder(true, chosen, dataHome, Expected::Chosen), ::testing::ExitedWithCode(0), "");

    // A file where the folder should be: no crash storage, but still a run ID.
    const QString blocked = temporary.filePath(QStringLiteral("blocked"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EXIT(checkFolder(true, blocked, dataHome, Expected::None), ::testing::ExitedWithCode(0),
                "Crash storage is unavailable; file capture is disabled for this run\\.");
}

TEST(CrashProfileContext, KeepsOnlyWhatItsKindAllows)
{
    const QJsonObject profile{{"name", "GT3 wet"}};
    // With 0 as the first argument only the profile and its profileStored mark survive: "a" is
    // dropped, and the flags hold kProfileHasProfile alone.
    crash::setProfileContext(0, {{"a", 1}, {"profile", profile}, {"profileStored", true}});
    crash::ProfileContextSnapshot snapshot = crash::profileContextSnapshot();
    EXPECT_EQ(QJsonDocument::fromJson(snapshot.text).object(),
              QJsonObject({{"profile", profile}, {"profileStored", true}}));
    EXPECT_FALSE(snapshot.includeFfb);
    EXPECT_TRUE(snapshot.hasProfile);
    EXPECT_EQ(crash::profileContextFlags(), crash::kProfileHasProfile);

    // An empty context still gives the valid JSON text "{}" and not empty bytes. The include flag
    // comes from the first argument, so it is set even with nothing to include.
    crash::setProfileContext(1, {});
    snapshot = crash::profileContextSnapshot();
    EXPECT_EQ(snapshot.text, QByteArray("{}"));
    EXPECT_TRUE(snapshot.includeFfb);
    EXPECT_FALSE(snapshot.hasProfile);
    EXPECT_EQ(crash::profileContextFlags(), crash::kProfileIncludeFfb);

    // With 1 the other keys stay beside the profile, so "wheel" is kept here where "a" was dropped
    // above, and both flags are set.
    crash::setProfileContext(1, {{"wheel", "DD1"}, {"profile", profile}});
    EXPECT_EQ(QJsonDocument::fromJson(crash::profileContextSnapshot().text).object(),
              QJsonObject({{"wheel", "DD1"}, {"profile", profile}}));
    EXPECT_EQ(crash::profileContextFlags(), crash::kProfileIncludeFfb | crash::kProfileHasProfile);

    // The context outlives the test, so it is cleared for whichever test runs next in this
    // process.
    crash::resetProfileContextForTesting();
    EXPECT_EQ(crash::profileContextFlags(), 0u);
}

TEST(CrashProfileContext, TheFlagsCapturedAtACrashDecideWhatStays)
{
    // The two flags act separately: the first decides on "wheel", the second on "profile" together
    // with "profileStored". The mark goes by the flag and not by its own value, so it stays
    // although it is false.
    const QJsonObject context{{"wheel", "DD1"}, {"profile", QJsonObject{{"name", "x"}}}, {"profileStored", false}};
    EXPECT_EQ(crash::profileContextJson(true, true, context), context);
    EXPECT_EQ(crash::profileContextJson(true, false, context), QJsonObject({{"wheel", "DD1"}}));
    EXPECT_EQ(crash::profileContextJson(false, true, context),
              QJsonObject({{"profile", QJsonObject{{"name", "x"}}}, {"profileStored", false}}));
    EXPECT_EQ(crash::profileContextJson(false, false, context), QJsonObject());
}

TEST(CrashRecordTexts, SignalsAreNamedAsLinuxNumbersThem)
{
    // A number without a known name is printed bare. 22 is SIGABRT in the Windows C runtime but
    // not on Linux, so it must not get that name; 5 has none here either, and a negative number
    // keeps its sign.
    const struct
    {
        int32_t signalNumber;
        const char* details;
    } cases[] = {
        {4, "signal 4 (SIGILL)"},   {6, "signal 6 (SIGABRT)"}, {7, "signal 7 (SIGBUS)"},
        {8, "signal 8 (SIGFPE)"},   {11, "signal 11 (SIGSEGV)"}, {22, "signal 22"},
        {5, "signal 5"},            {-1, "signal -1"},
    };
    for (const auto& c : cases) {
        // The kind is left at its default, which detailsText() must treat as a signal.
        crash::CrashRecord record;
        record.signalNumber = c.signalNumber;
        EXPECT_EQ(crash::detailsText(record), c.details);
    }
}

TEST(CrashRecordTexts, EachKindHasItsWordsAndDetails)
{
    // The two words differ for some kinds: a pure call is "purecall" in one form and "pure_call"
    // in the other, so they must not be interchanged. The last column is the text given when no
    // details were set; a signal builds it from its number, here the default 0.
    const struct
    {
        crash::CrashKind kind;
        const char* fallbackWord;
        const char* jsonWord;
        const char* emptyDetails;
    } cases[] = {
        {crash::CrashKind::Terminate, "terminate", "terminate", "std::terminate"},
        {crash::CrashKind::InvalidParameter, "invalid-parameter", "invalid_parameter", "invalid parameter"},
        {crash::CrashKind::PureCall, "purecall", "pure_call", "pure virtual call"},
        {crash::CrashKind::StructuredException, "seh", "structured_exception", "structured exception"},
        {crash::CrashKind::Signal, "signal", "signal", "signal 0"},
    };
    for (const auto& c : cases) {
        crash::CrashRecord record;
        record.kind = c.kind;
        EXPECT_STREQ(crash::fallbackTypeWord(c.kind), c.fallbackWord);
        EXPECT_STREQ(crash::jsonTypeWord(c.kind), c.jsonWord);
        EXPECT_EQ(crash::detailsText(record), c.emptyDetails);
    }
    crash::CrashRecord record;
    record.kind = crash::CrashKind::Terminate;
    // Longer details are cut and not rejected: of 300 characters the first 255 remain.
    record.setDetails(std::string(300, 'd'));
    EXPECT_EQ(crash::detailsText(record), std::string(255, 'd'));

    EXPECT_STREQ(crash::nativeLockText(crash::kNativeLockUnowned), "unowned");
    EXPECT_STREQ(crash::nativeLockText(crash::kNativeLockReleased), "released");
    EXPECT_STREQ(crash::nativeLockText(crash::kNativeLockUnconfirmed), "unconfirmed");
    EXPECT_STREQ(crash::forceStopText(crash::ForceStopResult::NotAttached), "notAttached");
    EXPECT_STREQ(crash::forceStopText(crash::ForceStopResult::Acknowledged), "acknowledged");
    EXPECT_STREQ(crash::forceStopText(crash::ForceStopResult::Unconfirmed), "unconfirmed");
}

TEST(CrashFallbackIdentity, TextsAreCutToTheirBuffers)
{
    // The ID loses its "-extra" ending and keeps the 36 characters of the UUID, the version keeps
    // 63 of 100, and the short build ID passes whole. EXPECT_STREQ also needs each buffer to be
    // terminated after the cut.
    const crash::FallbackIdentity identity =
        crash::fallbackIdentityOf("0f8fad5b-d9cb-469f-a165-70867728950e-extra", QByteArray(100, 'v'), "abc");
    EXPECT_STREQ(identity.reportId, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(std::string(identity.appVersion), std::string(63, 'v'));
    EXPECT_STREQ(identity.buildId, "abc");

    const std::string build = crash::buildIdentifier();
    // The length is checked separately because an empty string would pass the search for foreign
    // characters below.
    EXPECT_EQ(build.size(), 40u);
    EXPECT_EQ(build.find_first_not_of("0123456789abcdef"), std::string::npos);
}

} // namespace
