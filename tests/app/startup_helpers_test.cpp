// The small helpers of start-up that run before the application object exists, and the exit.

#include "app/core/file_operation_lifetime.h"
#include "app/early_qt_messages.h"
#include "app/exit_process.h"
#include "app/qt_plugin_environment.h"
#include "app/timer_resolution_guard.h"
#include "platform/timer_resolution.h"

#include <QDir>
#include <QLoggingCategory>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

TEST(StripQtPluginEnvironment, RemovesEverySetVariableInTheOrderOfTheNames)
{
    // Set in another order than checked; an empty value is still a set variable.
    qputenv("QT_OPENGL_DLL", "C:/evil/opengl32sw.dll");
    qputenv("QT_LOAD_TESTABILITY", "");
    qputenv("QT_PLUGIN_PATH", "/tmp/plugins");
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");

    const QList<RemovedEnvironmentVariable> removed = stripQtPluginEnvironment();

    ASSERT_EQ(removed.size(), 3);
    EXPECT_EQ(removed[0].name, QStringLiteral("QT_PLUGIN_PATH"));
    EXPECT_EQ(removed[0].value, QStringLiteral("/tmp/plugins"));
    EXPECT_EQ(removed[1].name, QStringLiteral("QT_OPENGL_DLL"));
    EXPECT_EQ(removed[1].value, QStringLiteral("C:/evil/opengl32sw.dll"));
    EXPECT_EQ(removed[2].name, QStringLiteral("QT_LOAD_TESTABILITY"));
    EXPECT_EQ(removed[2].value, QString());
    for (const char* name : kQtPluginEnvironmentVariables)
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    EXPECT_TRUE(stripQtPluginEnvironment().isEmpty());
}

// What reached a handler of the test's own: level, category and text of each message.
std::vector<QString> gReached;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    gReached.push_back(QStringLiteral("%1 %2 %3").arg(type).arg(QLatin1String(context.category), text));
}

Q_LOGGING_CATEGORY(lcEarly, "vantorel.early")

TEST(EarlyQtMessages, AreHeldUntilTheLoggerTakesOverAndThenReachItInOrder)
{
    const QtMessageHandler outer = qInstallMessageHandler(&recordMessage); // stands for the terminal
    gReached.clear();
    {
        EarlyQtMessages early;
        qWarning("XDG_RUNTIME_DIR not set");
        qCInfo(lcEarly, "second");
        EXPECT_TRUE(gReached.empty()) << "nothing reaches the terminal";
        early.handOver([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            gReached.push_back(QStringLiteral("logger %1 %2 %3").arg(type).arg(QLatin1String(context.category), text));
        });
        qWarning("after");
    }
    EXPECT_EQ(gReached, (std::vector<QString>{QStringLiteral("logger 1 default XDG_RUNTIME_DIR not set"),
                                              QStringLiteral("logger 4 vantorel.early second"),
                                              QStringLiteral("logger 1 default after")}));

    // Without a Logger (start-up ended before it), the held messages go where they would have.
    qInstallMessageHandler(&recordMessage);
    gReached.clear();
    {
        EarlyQtMessages early;
        qWarning("held");
        EXPECT_TRUE(gReached.empty());
    }
    EXPECT_EQ(gReached, (std::vector<QString>{QStringLiteral("1 default held")}));
    qWarning("as before");
    EXPECT_EQ(gReached.size(), 2u) << "the previous handler is back";
    qInstallMessageHandler(outer);
}

TEST(TimerResolutionGuard, RaisesOnlyForAValidPeriodAndWithdrawsWhatItRaised)
{
    struct Case
    {
        uint32_t periodMs;
        bool raised;
    };
    for (const Case& c : {Case{0, false}, Case{1001, false}, Case{1, true}, Case{1000, true}}) {
        std::optional<TimerResolutionGuard> guard(std::in_place, c.periodMs);
        EXPECT_EQ(guard->raised(), c.raised) << c.periodMs;
        EXPECT_EQ(platform::outstandingTimerPeriodRequests(), c.raised ? 1 : 0) << c.periodMs;
        guard.reset();
        EXPECT_EQ(platform::outstandingTimerPeriodRequests(), 0) << c.periodMs;
    }
}

// The exit is observed from outside the dying process: an atexit handler and an unflushed C
// stream both write into files of the test's folder. The death test runs the test again in a new
// process, which finds the parent's folder in the environment.
class ExitProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet(kFolderVariable)) {
            temporary_.emplace();
            ASSERT_TRUE(temporary_->isValid());
            qputenv(kFolderVariable, QFile::encodeName(temporary_->path()));
        }
        folder_.setPath(qEnvironmentVariable(kFolderVariable));
    }
    void TearDown() override
    {
        if (temporary_)
            qunsetenv(kFolderVariable);
    }

    [[noreturn]] void exitWhileWriting(bool fileOperationAlive)
    {
        static QByteArray atexitMarker;
        atexitMarker = QFile::encodeName(folder_.filePath(QStringLiteral("atexit")));
        std::atexit([] {
            if (FILE* marker = std::fopen(atexitMarker.constData(), "w"))
                std::fclose(marker);
        });
        FILE* stream = std::fopen(QFile::encodeName(folder_.filePath(QStringLiteral("stream"))).constData(), "w");
        std::fputs("buffered", stream); // still in the stream's buffer
        if (fileOperationAlive)
            new vantorel::fileio::FileOperationLifetime(); // a detached file thread's token
        vantorel::fileio::exitProcess(3);
    }

    bool exists(const char* name) const { return QFile::exists(folder_.filePath(QString::fromLatin1(name))); }
    QByteArray streamContents() const
    {
        QFile file(folder_.filePath(QStringLiteral("stream")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static constexpr const char* kFolderVariable = "VANTOREL_TEST_EXIT_FOLDER";
    std::optional<QTemporaryDir> temporary_; // the parent's only
    QDir folder_;
};

TEST_F(ExitProcessTest, WithNoFileOperationAliveExitRunsTheAtexitHandlers)
{
    EXPECT_EXIT(exitWhileWriting(false), ::testing::ExitedWithCode(3), "");
    EXPECT_TRUE(exists("atexit"));
    EXPECT_EQ(streamContents(), QByteArrayLiteral("buffered"));
}

TEST_F(ExitProcessTest, WhileAFileOperationLivesNoHandlerRunsButTheStreamsAreFlushed)
{
    EXPECT_EXIT(exitWhileWriting(true), ::testing::ExitedWithCode(3), "");
    EXPECT_FALSE(exists("atexit")) << "_Exit must skip atexit handlers and static destructors";
    EXPECT_EQ(streamContents(), QByteArrayLiteral("buffered"));
}

} // namespace
