// The setup hand-off between real processes: the launcher starts a sealed copy of the stand-in
// setup as the installer, and the stand-in's marker file tells what it got and how the hand-off
// ended.

#include "updates/installer_launch.h"

#include "platform/event.h"
#include "platform/object_name.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

using vantorel::updates::InstallerLaunch;
using vantorel::updates::VerifiedInstaller;

constexpr int kPatienceMs = 30000; // generous: CI machines are loaded
const QString kStandIn = QStringLiteral(VANTOREL_SETUP_STANDIN);
const QString kFixedToken = QStringLiteral("0123456789abcdef0123456789abcdef");

const QString kClosedEarly = QStringLiteral("Setup closed before the update was handed over. You can try installing again.");
const QString kTimedOut = QStringLiteral("Setup did not become ready in time. Try installing again.");
const QString kNotUnique = QStringLiteral("Windows could not create a unique installer handoff. Try again.");
const QString kUnprotected = QStringLiteral("Windows could not protect the installer handoff.");
const QString kUnavailable = QStringLiteral("The verified installer is no longer available. Download it again.");

// Sets an environment variable for the stand-in, which inherits the environment.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : name_(name)
        , previous_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (previous_)
            qputenv(name_, *previous_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    std::optional<QByteArray> previous_;
};

// A file as the download hands an installer over: a sealed copy of its bytes, and its path.
VerifiedInstaller verified(const QString& path)
{
    VerifiedInstaller installer;
    installer.path = path;
    QFile file(path);
    auto program = std::make_shared<platform::ProgramFile>();
    if (file.open(QIODevice::ReadOnly) && program->copySealed(file.handle(), file.size()) == 0)
        installer.program = std::move(program);
    return installer;
}

const VerifiedInstaller kStandInCopy = verified(kStandIn);

QString handoffName(const QString& token, const char* suffix)
{
    return QStringLiteral("Local\\Vantorel-Update-%1-%2-%3")
        .arg(QCoreApplication::applicationPid())
        .arg(token, QLatin1String(suffix));
}

class InstallerLaunchTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    std::unique_ptr<InstallerLaunch> makeLaunch(qint64 readyTimeoutMs = InstallerLaunch::kDefaultReadyTimeoutMs)
    {
        auto launch = std::make_unique<InstallerLaunch>(nullptr, readyTimeoutMs);
        failures_ = std::make_unique<QSignalSpy>(launch.get(), &InstallerLaunch::failed);
        readies_ = std::make_unique<QSignalSpy>(launch.get(), &InstallerLaunch::ready);
        return launch;
    }

    void standInMode(const QByteArray& mode) { mode_.emplace("VANTOREL_SETUP_STANDIN_MODE", mode); }

    // The stand-in's marker as "key" -> "value", once it has ended.
    QMap<QString, QString> marker() const
    {
        QMap<QString, QString> values;
        if (!QTest::qWaitFor([this] { return QFile::exists(markerPath_); }, kPatienceMs))
            return values;
        QFile file(markerPath_);
        if (!file.open(QIODevice::ReadOnly))
            return values;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        return values;
    }

    QTemporaryDir folder_;
    const QString markerPath_ = folder_.filePath(QStringLiteral("marker"));
    ScopedVariable markerVariable_{"VANTOREL_SETUP_STANDIN_MARKER", QFile::encodeName(markerPath_)};
    std::optional<ScopedVariable> mode_;
    std::unique_ptr<QSignalSpy> failures_;
    std::unique_ptr<QSignalSpy> readies_;
};

TEST_F(InstallerLaunchTest, ReadySetupIsToldToProceedAndLaterCancelsChangeNothing)
{
    standInMode("ready");
    auto launch = makeLaunch();
    const int inheritable = ::dup(STDERR_FILENO); // a descriptor that a plain exec would pass on
    ASSERT_GT(inheritable, 2);
    ASSERT_TRUE(launch->start(kStandInCopy)) << launch->errorText().toStdString();
    ::close(inheritable);
    EXPECT_EQ(launch->state(), InstallerLaunch::Started);
    EXPECT_FALSE(launch->start(kStandInCopy)); // an attempt runs
    EXPECT_EQ(launch->state(), InstallerLaunch::Started);

    ASSERT_TRUE(readies_->wait(kPatienceMs));
    EXPECT_EQ(launch->state(), InstallerLaunch::Ready);
    ASSERT_TRUE(launch->proceed());
    EXPECT_EQ(launch->state(), InstallerLaunch::Proceeded);

    const QMap<QString, QString> got = marker();
    std::printf("stand-in marker after a hand-off:\n%s", qPrintable([&] {
                    QString text;
                    for (auto it = got.cbegin(); it != got.cend(); ++it)
                        text += QStringLiteral("  %1=%2\n").arg(it.key(), it.value());
                    return text;
                }()));
    const QString token = got.value("token");
    EXPECT_EQ(got.value("end"), "proceed");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A[0-9a-f]{32}\\z")).match(token).hasMatch()) << token.toStdString();
    EXPECT_EQ(got.value("pid"), QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(got.value("arguments"),
              QStringLiteral("/KAVROUPDATE=%1 /KAVROUPDATEPID=%2").arg(token).arg(QCoreApplication::applicationPid()));
    EXPECT_EQ(got.value("descriptors"), "0 1 2"); // nothing of ours leaks into setup

    // Once proceeded, neither cancel nor the launcher's end sets the cancel event.
    platform::Event cancelEvent;
    ASSERT_EQ(cancelEvent.openNamed(handoffName(token, "cancel").toStdString()), 0);
    launch->cancel();
    EXPECT_EQ(launch->state(), InstallerLaunch::Proceeded);
    launch.reset();
    EXPECT_FALSE(cancelEvent.isSet());
    EXPECT_EQ(failures_->count(), 0);
    for (const char* suffix : {"ready", "proceed", "cancel"}) // the names went with the launcher
        EXPECT_FALSE(QFile::exists(QString::fromStdString(
            platform::objectFilePath(handoffName(token, suffix).toStdString(), ""))))
            << suffix;
}

TEST_F(InstallerLaunchTest, SetupThatExitsFirstFailsTheAttempt)
{
    standInMode("exit");
    auto launch = makeLaunch();
    ASSERT_TRUE(launch->start(kStandInCopy));
    ASSERT_TRUE(failures_->wait(kPatienceMs));
    EXPECT_EQ(launch->state(), InstallerLaunch::Failed);
    EXPECT_EQ(launch->errorText(), kClosedEarly);
    EXPECT_EQ(marker().value("end"), "exited");
    EXPECT_EQ(readies_->count(), 0);
    EXPECT_EQ(failures_->count(), 1);
}

TEST_F(InstallerLaunchTest, SetupReadyTooLateIsCancelled)
{
    standInMode("late");
    const ScopedVariable delay("VANTOREL_SETUP_STANDIN_DELAY_MS", "3000");
    auto launch = makeLaunch(300);
    ASSERT_TRUE(launch->start(kStandInCopy));
    ASSERT_TRUE(failures_->wait(kPatienceMs));
    EXPECT_EQ(launch->errorText(), kTimedOut);
    EXPECT_EQ(marker().value("end"), "cancel"); // the launcher is still alive: setup saw the cancel event
    EXPECT_EQ(readies_->count(), 0);
    EXPECT_FALSE(launch->proceed());
}

TEST_F(InstallerLaunchTest, NamesThatAreNotNewFailTheAttempt)
{
    standInMode("ready");
    // Another live process of this user took the name first.
    QProcess holder;
    holder.start(QStringLiteral(VANTOREL_NAMED_EVENT_PEER),
                 {QStringLiteral("hold-shared"), handoffName(kFixedToken, "ready")});
    ASSERT_TRUE(holder.waitForReadyRead(kPatienceMs));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("created 0"));
    {
        auto launch = makeLaunch();
        launch->setTokenSource([] { return kFixedToken; });
        EXPECT_FALSE(launch->start(kStandInCopy));
        EXPECT_EQ(launch->errorText(), kNotUnique);
        EXPECT_EQ(failures_->count(), 1);
    }
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(kPatienceMs));

    // Another user's object stands at a name: the hand-off cannot be protected.
    if (::geteuid() == 0) {
        const QString otherToken = QStringLiteral("fedcba9876543210fedcba9876543210");
        const QByteArray path = QByteArray::fromStdString(
            platform::objectFilePath(handoffName(otherToken, "proceed").toStdString(), ""));
        QFile planted(QString::fromLocal8Bit(path));
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        ASSERT_EQ(::fchown(planted.handle(), 65534, 65534), 0);
        planted.close();
        auto launch = makeLaunch();
        launch->setTokenSource([&otherToken] { return otherToken; });
        EXPECT_FALSE(launch->start(kStandInCopy));
        EXPECT_EQ(launch->errorText(), kUnprotected);
        EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(path))); // not ours to remove
        QFile::remove(QString::fromLocal8Bit(path));
    }
    EXPECT_FALSE(QFile::exists(markerPath_)); // setup never started
}

TEST_F(InstallerLaunchTest, OnlyAVerifiedCopyIsStarted)
{
    standInMode("ready");
    const QString notAProgram = folder_.filePath(QStringLiteral("not-a-program"));
    {
        QFile file(notAProgram);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("no program in here\n"), 19);
    }
    const QString relative = QDir::current().relativeFilePath(kStandIn);
    ASSERT_FALSE(QDir::isAbsolutePath(relative));
    VerifiedInstaller noCopy;
    noCopy.path = kStandIn;
    VerifiedInstaller relativePath = kStandInCopy;
    relativePath.path = relative;
    const struct
    {
        const char* name;
        VerifiedInstaller installer;
        QString text;
    } cases[] = {
        {"no copy", noCopy, kUnavailable},
        {"a relative path", relativePath, kUnavailable},
        {"a copy that is no program", verified(notAProgram),
         QStringLiteral("Windows could not start setup (error %1). Try installing again.").arg(ENOEXEC)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto launch = makeLaunch();
        EXPECT_FALSE(launch->start(c.installer));
        EXPECT_EQ(launch->state(), InstallerLaunch::Failed);
        EXPECT_EQ(launch->errorText(), c.text);
        EXPECT_EQ(failures_->count(), 1);
    }
    EXPECT_FALSE(QFile::exists(markerPath_));
}

} // namespace
