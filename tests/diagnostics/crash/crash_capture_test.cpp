// Whole crashes: a child with capture installed crashes once, in a temporary crash folder, and the
// parent reads how it ended and the two records it left.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "diagnostics/crash/fallback_record.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// Everything a test needs is copied in here, because the crash folder may already be deleted when
// the test looks at it.
struct CrashRun
{
    int signal = 0;    // the signal that ended the child, 0 when it exited
    int exitCode = -1; // when it exited
    QByteArray out;
    QByteArray err;
    QStringList jsonFiles;
    QStringList fallbackFiles;
    // Filled only when exactly one JSON file was found, so testing for a value also rules out
    // duplicates.
    std::optional<QJsonObject> json;
    crash::FallbackParseResult fallback;
    QString fallbackId; // from the fallback file's name
};

// A missing file and an empty one both give an empty array.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts the crasher as a child process, waits for its end and collects what it left in the crash
// folder. If the child cannot be started, the test is marked as failed and the run keeps its
// defaults, signal 0 and exit code -1.
CrashRun runCrasher(const QString& crashDir, const QString& logDir, const std::vector<std::string>& args)
{
    std::vector<std::string> env;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // An inherited setting is left out so the child finds one definition only, the one added
        // below.
        if (std::string_view(*variable).rfind("VANTOREL_CRASH_DIR=", 0) != 0)
            env.emplace_back(*variable);
    }
    env.push_back("VANTOREL_CRASH_DIR=" + QFile::encodeName(crashDir).toStdString());
    // The pointers lead into the strings above, so those vectors must not change again before the
    // spawn. The null at the end is how the child's start finds the end of the list.
    std::vector<char*> envp;
    for (std::string& variable : env)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{VANTOREL_CRASHER};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const QByteArray outPath = QFile::encodeName(logDir + QStringLiteral("/out"));
    const QByteArray errPath = QFile::encodeName(logDir + QStringLiteral("/err"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Plain files take the output, so a child that writes a lot cannot block on a full pipe. They
    // are truncated at each run, since a test may start several children with the same log folder.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    CrashRun run;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not report through errno.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start the crasher: " << spawned;
        return run;
    }
    int status = 0;
    // A signal may interrupt the wait without the child having ended, so only that case is tried
    // again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.out = readAll(logDir + QStringLiteral("/out"));
    run.err = readAll(logDir + QStringLiteral("/err"));

    const QDir folder(crashDir);
    run.jsonFiles = folder.entryList({QStringLiteral("crash_*.json")}, QDir::Files);
    run.fallbackFiles = folder.entryList({QStringLiteral("crash_fallback_*.bin")}, QDir::Files);
    // With no file or several, the optional stays empty, and the file count tells which it was.
    if (run.jsonFiles.size() == 1)
        run.json = QJsonDocument::fromJson(readAll(folder.filePath(run.jsonFiles.first()))).object();
    if (run.fallbackFiles.size() == 1) {
        const QString name = run.fallbackFiles.first();
        // The prefix "crash_fallback_" has 15 characters and ".bin" has 4, so
        // "crash_fallback_ab12.bin" gives the id "ab12". The parser receives this id along with
        // the bytes.
        run.fallbackId = name.mid(15, name.size() - 15 - 4);
        run.fallback = crash::parseFallbackRecord(readAll(folder.filePath(name)), run.fallbackId);
    }
    return run;
}

class CrashCapture : public ::testing::Test
{
protected:
    CrashRun crash(const std::vector<std::string>& args)
    {
        // Removed with its content when this function returns, so each crash starts in a new
        // folder and only the copied results remain.
        QTemporaryDir crashDir;
        return runCrasher(crashDir.path(), logs_.path(), args);
    }

    // Kept apart from the crash folder, so the captured output never mixes with the records.
    QTemporaryDir logs_;
};

// A missing key and a value that is not a string both give an empty text, so comparing with a
// non-empty text also proves that the key is there.
QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// The safety steps come first, before any crash file is touched.
constexpr char kSafetyFirst[] = "lock release\nforce stop, files untouched\n";

TEST_F(CrashCapture, ANullWriteLeavesBothRecordsOfOneReport)
{
    // No worker or lock argument is passed, which is why the force stop reads "notAttached" and
    // the lock "unowned" below.
    const CrashRun run = crash({"null-write"});
    EXPECT_EQ(run.signal, SIGSEGV);
    EXPECT_EQ(run.out, "mode 1\n");
    EXPECT_TRUE(run.err.startsWith(kSafetyFirst)) << run.err.toStdString();
    ASSERT_TRUE(run.json.has_value()) << run.err.toStdString();
    const QJsonObject& json = *run.json;
    EXPECT_EQ(text(json, "type"), "signal");
    EXPECT_EQ(text(json, "details"), "signal 11 (SIGSEGV)");
    EXPECT_EQ(text(json, "context"), "original");
    EXPECT_EQ(text(json, "forceStop"), "notAttached");
    EXPECT_EQ(text(json, "nativeLock"), "unowned");
    EXPECT_FALSE(json.contains(QStringLiteral("exceptionCode")));
    EXPECT_TRUE(json.value(QStringLiteral("registers")).toObject().contains(QStringLiteral("pc")));
    EXPECT_TRUE(json.value(QStringLiteral("faultLocation")).toObject().value(QStringLiteral("mapped")).toBool());
    EXPECT_GE(json.value(QStringLiteral("frames")).toArray().size(), 2);
    const QJsonArray modules = json.value(QStringLiteral("modules")).toArray();
    // Guards the access to the first module, which has to be the crasher itself.
    ASSERT_FALSE(modules.isEmpty());
    EXPECT_EQ(text(modules.first().toObject(), "name"), "vantorel_crasher");
    EXPECT_EQ(text(modules.first().toObject(), "pdbGuid").size(), 32) << "the build id names the build";
    EXPECT_TRUE(json.value(QStringLiteral("stackTrace")).toArray().first().toString().startsWith("vantorel_crasher+0x"));

    EXPECT_EQ(run.fallback.status, crash::FallbackParseStatus::Recovered);
    // The JSON carries the id inside and the fallback file carries it in its name; equal ids tie
    // the two records to one report.
    EXPECT_EQ(text(json, "reportId"), run.fallbackId);
    EXPECT_EQ(text(run.fallback.record, "type"), "signal");
}

// The C library keeps no frame pointers: from a crash inside it, only the unwind tables lead back
// to the calls of ours that got there.
TEST_F(CrashCapture, ACrashInsideTheCLibraryRecordsOurCallingFrames)
{
    const CrashRun run = crash({"in-libc"});
    EXPECT_EQ(run.signal, SIGSEGV);
    ASSERT_TRUE(run.json.has_value()) << run.err.toStdString();
    const QJsonObject& json = *run.json;
    const QJsonArray trace = json.value(QStringLiteral("stackTrace")).toArray();
    QStringList frames;
    for (const QJsonValue& frame : trace)
        frames.append(frame.toString());
    // Printed on success as well, so the log shows the frames a given C library produced.
    std::printf("frames recorded for a crash inside the C library: %lld, walk truncated: %s\n  %s\n",
                static_cast<long long>(frames.size()), json.value(QStringLiteral("walkTruncated")).toBool() ? "yes" : "no",
                qPrintable(frames.join(QStringLiteral("\n  "))));
    // The fault itself lies in the library; writeToNowhere, callIntoLibc and main follow it.
    EXPECT_GE(frames.filter(QStringLiteral("vantorel_crasher+0x")).size(), 3) << qPrintable(frames.join(' '));
    // The empty case is tested first, because taking the first element of an empty list is not
    // allowed.
    EXPECT_FALSE(frames.isEmpty() || frames.first().startsWith(QStringLiteral("vantorel_crasher+0x")))
        << "the fault is in the library: " << qPrintable(frames.value(0));
    EXPECT_FALSE(json.value(QStringLiteral("walkTruncated")).toBool());
}

// A handler cannot run on a stack that is used up, so it needs one of its own. Alternate stacks
// are set per thread, which is why the main thread and a worker are both tried.
TEST_F(CrashCapture, StackOverflowsAreRecordedOnTheAlternateStack)
{
    for (const char* mode : {"overflow-main", "overflow-worker"}) {
        SCOPED_TRACE(mode);
        const CrashRun run = crash({mode});
        EXPECT_EQ(run.signal, SIGSEGV);
        EXPECT_TRUE(run.json.has_value()) << run.err.toStdString();
        EXPECT_EQ(run.fallback.status, crash::FallbackParseStatus::Recovered);
    }
}

// An uncaught exception ends in std::terminate and then in abort, so the process dies by SIGABRT.
TEST_F(CrashCapture, AnUncaughtExceptionNamesItsTypeMessageAndThrower)
{
    const CrashRun run = crash({"throw"});
    EXPECT_EQ(run.signal, SIGABRT);
    // The record must describe the terminate, and the abort that follows must not add a second
    // file, or this optional would be empty.
    ASSERT_TRUE(run.json.has_value()) << run.err.toStdString();
    const QJsonObject& json = *run.json;
    EXPECT_EQ(text(json, "type"), "terminate");
    EXPECT_EQ(text(json, "exceptionType"), "std::runtime_error");
    EXPECT_EQ(text(json, "message"), "the crasher throws");
    EXPECT_TRUE(text(json, "throwingFrame").startsWith("vantorel_crasher+0x")) << text(json, "throwingFrame").toStdString();
    EXPECT_FALSE(json.contains(QStringLiteral("exceptionCode")));
    EXPECT_EQ(run.fallback.status, crash::FallbackParseStatus::Recovered);
}

TEST_F(CrashCapture, APureVirtualCallIsCaughtWithASynthesizedContext)
{
    const CrashRun run = crash({"pure-call"});
    EXPECT_EQ(run.signal, SIGABRT);
    ASSERT_TRUE(run.json.has_value()) << run.err.toStdString();
    const QJsonObject& json = *run.json;
    EXPECT_EQ(text(json, "type"), "pure_call");
    EXPECT_EQ(text(json, "details"), "pure virtual call");
    // Unlike the null write, whose context is "original", this record starts from registers
    // gathered in the handler.
    EXPECT_EQ(text(json, "context"), "synthesized");
    EXPECT_FALSE(json.contains(QStringLiteral("exceptionCode")));
    // The walk from the handler's own frame reaches the caller through live frames.
    EXPECT_GE(json.value(QStringLiteral("stackTrace")).toArray().size(), 3);
    EXPECT_EQ(run.fallback.status, crash::FallbackParseStatus::Recovered);
}

// The second argument selects how the worker answers the stop request. The JSON record is withheld
// only when a worker is there but does not confirm; an absent worker does not prevent it. The
// fallback record is written in all three cases and names the outcome.
TEST_F(CrashCapture, TheForceStopOutcomeDecidesTheJsonRecord)
{
    struct Case
    {
        const char* worker;
        const char* forceStop;
        bool json;
    };
    for (const Case& c : {Case{"ack", "acknowledged", true}, Case{"silent", "unconfirmed", false},
                          Case{"absent", "notAttached", true}}) {
        SCOPED_TRACE(c.worker);
        const CrashRun run = crash({"null-write", c.worker});
        EXPECT_EQ(run.signal, SIGSEGV);
        EXPECT_TRUE(run.err.startsWith(kSafetyFirst)) << run.err.toStdString();
        EXPECT_EQ(run.json.has_value(), c.json);
        // The silent case has no JSON, so its outcome can be read from the fallback record alone.
        if (run.json) {
            EXPECT_EQ(text(*run.json, "forceStop"), c.forceStop);
        }
        ASSERT_EQ(run.fallback.status, crash::FallbackParseStatus::Recovered);
        EXPECT_EQ(text(run.fallback.record, "forceStop"), c.forceStop);
    }
}

// The worker acknowledges in both cases, so the lock argument alone decides. An unconfirmed
// release withholds the JSON record just as an unconfirmed force stop does.
TEST_F(CrashCapture, AnUnconfirmedLockReleaseLeavesOnlyTheFallbackRecord)
{
    struct Case
    {
        const char* lock;
        const char* nativeLock;
        bool json;
    };
    for (const Case& c : {Case{"1", "released", true}, Case{"2", "unconfirmed", false}}) {
        SCOPED_TRACE(c.lock);
        const CrashRun run = crash({"null-write", "ack", c.lock});
        EXPECT_EQ(run.signal, SIGSEGV);
        EXPECT_EQ(run.json.has_value(), c.json);
        if (run.json) {
            EXPECT_EQ(text(*run.json, "nativeLock"), c.nativeLock);
        }
        ASSERT_EQ(run.fallback.status, crash::FallbackParseStatus::Recovered);
        EXPECT_EQ(text(run.fallback.record, "nativeLock"), c.nativeLock);
    }
}

TEST_F(CrashCapture, WithoutACrashFolderNothingIsWritten)
{
    QTemporaryDir parent;
    // A regular file takes the name the crash folder should have, so the child can neither use nor
    // create a folder there.
    const QString notAFolder = parent.filePath(QStringLiteral("crashes"));
    {
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Calls the runner directly, because the fixture's helper would supply a usable folder.
    const CrashRun run = runCrasher(notAFolder, logs_.path(), {"null-write"});
    EXPECT_EQ(run.signal, SIGSEGV);
    EXPECT_EQ(run.out, "mode 2\n");
    EXPECT_TRUE(run.err.contains("Crash storage is unavailable; file capture is disabled for this run.\n"));
    // The parent still holds just the one entry, and its size of 0 shows that nothing was written
    // into it either.
    EXPECT_EQ(QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"crashes"});
    EXPECT_EQ(QFileInfo(notAFolder).size(), 0);
}

// lstat looks at the entry itself and does not follow a symbolic link. The mask keeps the
// permission bits and drops the file type; -1 stands for a failed call and equals no real mode.
int modeOf(const QString& path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// A crash record holds details, the force-feedback snapshot, registers and the stack: the records
// and their folders are this user's alone, also in a crash folder an earlier version made 0755.
TEST_F(CrashCapture, TheRecordsAndTheirFoldersAreThisUsersAlone)
{
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "a crash folder made 0755 before" : "a new crash folder");
        QTemporaryDir parent;
        const QString folder = parent.filePath(QStringLiteral("crashes"));
        // Creating the folders beforehand makes the child meet wider permissions, which it has to
        // narrow and not merely avoid when it creates folders itself.
        if (existing) {
            ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0755), 0);
            ASSERT_EQ(::mkdir(QFile::encodeName(folder + QStringLiteral("/dumps")).constData(), 0755), 0);
        }
        const CrashRun run = runCrasher(folder, logs_.path(), {"null-write"});
        EXPECT_EQ(run.signal, SIGSEGV);
        // Exactly one file of each kind must exist before its name is taken for the mode checks.
        ASSERT_EQ(run.jsonFiles.size(), 1);
        ASSERT_EQ(run.fallbackFiles.size(), 1);
        EXPECT_EQ(modeOf(folder), 0700);
        EXPECT_EQ(modeOf(folder + QStringLiteral("/dumps")), 0700);
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + run.jsonFiles.first()), 0600);
        EXPECT_EQ(modeOf(folder + QLatin1Char('/') + run.fallbackFiles.first()), 0600);
    }
}

// With less than the fallback file's 64 KiB free at start, nothing can be reserved; the crash
// still leaves its JSON record of a few kilobytes.
TEST_F(CrashCapture, WithoutAReservedFallbackFileTheJsonRecordIsStillWritten)
{
    const CrashRun run = crash({"little-disk"});
    EXPECT_EQ(run.signal, SIGSEGV);
    // The same mode is printed when the crash folder is unusable, yet here the folder works and
    // the JSON record must still appear.
    EXPECT_EQ(run.out, "mode 2\n");
    EXPECT_TRUE(run.err.contains("Crash fallback storage is unavailable")) << run.err.toStdString();
    EXPECT_TRUE(run.fallbackFiles.isEmpty());
    ASSERT_TRUE(run.json.has_value()) << run.err.toStdString();
    EXPECT_EQ(text(*run.json, "type"), "signal");
    EXPECT_EQ(text(*run.json, "forceStop"), "notAttached");
}

TEST_F(CrashCapture, TwoThreadsCrashingAtOnceLeaveOneRecord)
{
    const CrashRun run = crash({"two-threads"});
    EXPECT_EQ(run.signal, SIGSEGV);
    // One JSON file and one parsed fallback file show that the second crashing thread neither
    // added a record nor replaced the first with a broken one.
    EXPECT_EQ(run.jsonFiles.size(), 1);
    ASSERT_EQ(run.fallback.status, crash::FallbackParseStatus::Recovered);
    EXPECT_NE(run.fallback.record.value(QStringLiteral("threadId")).toInteger(), 0);
    // Both threads released the lock; only one asked for the force stop.
    EXPECT_EQ(run.err.count("lock release\n"), 2);
    EXPECT_EQ(run.err.count("force stop"), 1);
}

// The worker acknowledges the stop here too, which is enough for a JSON record in the earlier
// test. After the shutdown it no longer is, so the acknowledgement alone does not decide.
TEST_F(CrashCapture, AfterTheWorkerIsShutDownOnlyTheFallbackRecordIsWritten)
{
    const CrashRun run = crash({"after-shutdown", "ack"});
    EXPECT_EQ(run.signal, SIGSEGV);
    EXPECT_TRUE(run.err.startsWith(kSafetyFirst)) << run.err.toStdString();
    EXPECT_TRUE(run.jsonFiles.isEmpty());
    ASSERT_EQ(run.fallback.status, crash::FallbackParseStatus::Recovered);
    EXPECT_EQ(text(run.fallback.record, "forceStop"), "acknowledged");
}

} // namespace
