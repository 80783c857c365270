// The updater from offer to hand-off against a real TLS server on the loopback, serving the
// stand-in setup's own binary signed with a key pair made here; the hand-off then starts it.

#include "updates/qt_installer_updater.h"

#include "platform/program_start.h"
#include "support/log_lines.h"
#include "updates/signing_key_pair.h"
#include "support/loopback_http_server.h"
#include "updates/update_shutdown_coordinator.h"
#include "app/net/bounded_reply_body.h"
#include "support/encoded_reply.h"
#include "support/header_floods.h"
#include "support/peak_memory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace vantorel::updates;
using testsupport::LoopbackHttpReply;
using testsupport::LoopbackHttpServer;

// Runs the updater through offer, download, verification, install and hand-off, with a scripted
// server deciding what the download receives. make() builds an updater and records its phases and
// progress; downloadOutcome() makes the offer, starts the download and runs the event loop until
// it fails or is ready. Options replace single steps, such as writing a chunk or checking the
// signature, so that a test can act at a known moment. Downloads are counted in and out through
// the network factory, and both counts must agree before the fixture goes away.
constexpr int kUpdaterPatienceMs = 60000; // generous: CI machines are loaded

// These texts are compared word for word, so a changed message in the updater needs the same
// change here.
const QString kPublishedSize =
    QStringLiteral("The installer response does not match the published size. Check for updates again.");
const QString kExceeds = QStringLiteral("The installer response exceeds its permitted size. Check for updates again.");
const QString kIncomplete = QStringLiteral("The installer download is incomplete. Retry the download.");
const QString kRedirect =
    QStringLiteral("The installer redirect is unsafe or exceeded its limit. Check for updates again.");
const QString kStalled = QStringLiteral("The update download stalled. Check your connection and retry.");
const QString kEncoding = QStringLiteral("The installer response changed its encoding. Retry the download.");
const QString kService = QStringLiteral("The update service could not provide the installer. Retry later.");
const QString kConnection = QStringLiteral("Could not download the installer. Check your connection and retry.");
const QString kNoSpace =
    QStringLiteral("There is not enough available cache storage for this installer. Free space and retry.");
const QString kNotSaved = QStringLiteral("Could not save the installer. Check cache storage and retry.");
const QString kNotVerified = QStringLiteral("The installer could not be verified. Download it again.");
const QString kNotVerifiedAgain = QStringLiteral("The installer could not be verified again. Download it again.");
const QString kMemoryForbidden =
    QStringLiteral("This system forbids starting programs from memory (vm.memfd_noexec = 2), so the verified installer "
                   "cannot be started. Install the update by hand.");
const QString kKeysInvalid =
    QStringLiteral("Installer updates are disabled: the embedded verification keys are missing or invalid.");
const QString kInvalidOffer =
    QStringLiteral("The published installer is invalid or exceeds the download limit. Check for updates again.");
const QString kPostponed =
    QStringLiteral("The update was postponed. Finish the pending work and try installing again.");

// Sets an environment variable for the stand-in, which inherits the environment.
class ScopedVariable
{
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
    // string literals.
    ScopedVariable(const char* name, const QByteArray& value)
        : name_(name)
    {
        qputenv(name, value);
    }
    // The variable is removed, not set back to an earlier value.
    ~ScopedVariable() { qunsetenv(name_); }

private:
    const char* name_;
};

using KeyPair = testsupport::SigningKeyPair;

// A file that cannot be opened reads as empty, so callers have to check the size or the content.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class QtInstallerUpdaterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        ASSERT_TRUE(server_.isListening()) << server_.errorString().toStdString();
        installerBytes_ = readFile(QStringLiteral(VANTOREL_SETUP_STANDIN));
        ASSERT_GT(installerBytes_.size(), 1000);
        server_.setReply("/installer.exe", LoopbackHttpReply::ok(installerBytes_));
        testsupport::takeLogLines();
    }

    void TearDown() override
    {
        // Removes the replacement that one test installs, even when that test stopped early, so
        // that later tests get real memory files again.
        platform::setMemoryFileCreateForTesting({});
        // The updater goes first because its destruction is what cancels a running download. The
        // factories and signal handlers hold this fixture, so the download must be gone before the
        // members are.
        updater_.reset();
        // The download's thread ends on its own once cancelled; nothing of it may outlive the test.
        EXPECT_TRUE(QTest::qWaitFor([this] { return downloadsEnded_ == downloadsStarted_; }, kUpdaterPatienceMs));
        QCoreApplication::processEvents();
    }

    QString cache() const { return folder_.filePath(QStringLiteral("cache")); }
    // A missing Updates folder also gives an empty list, so an empty result does not tell whether
    // a folder was ever created.
    QStringList stagingFolders() const
    {
        return QDir(cache() + QStringLiteral("/Updates")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    QtInstallerUpdater::Options options()
    {
        QtInstallerUpdater::Options options;
        options.cacheFolder = cache();
        // The signing key is in second place, so a successful download also shows that the updater
        // goes on to the second key when the first does not fit.
        options.verificationKeys = {other_.publicKey.toBase64(), keys_.publicKey.toBase64()};
        options.networkAccessManagerFactory = [this](QObject* download) -> QNetworkAccessManager* {
            ++downloadsStarted_;
            // The connection has no receiver object, so the handler runs in the thread that
            // destroys the download. That is why both counters are atomic.
            QObject::connect(download, &QObject::destroyed, [this] { ++downloadsEnded_; });
            // Without trust in the test's certificate authority the TLS handshake fails, which
            // stands for a connection failure.
            return trusted_ ? LoopbackHttpServer::trustingNetworkAccessManagerFactory()(download)
                            : new QNetworkAccessManager(download);
        };
        options.launcherFactory = [this](QObject* parent) {
            // Counting here lets a test show that an install attempt stopped before a launcher was
            // even made.
            ++launchersMade_;
            return std::make_unique<InstallerLaunch>(parent);
        };
        return options;
    }

    // Size and signature come from the true installer bytes, whatever the server is set to send. A
    // test thus changes only the reply to make the two disagree.
    PublishedInstaller offer(const QString& path = QStringLiteral("/installer.exe")) const
    {
        PublishedInstaller installer;
        installer.serviceBase = server_.url(QStringLiteral("/"));
        installer.productSku = QStringLiteral("vantorel1");
        installer.version = QStringLiteral("2.1.0");
        installer.url = server_.url(path);
        installer.sizeBytes = installerBytes_.size();
        installer.signature = keys_.sign(installerBytes_);
        return installer;
    }

    InstallerShutdownHooks approvingHooks()
    {
        return {[] { return ShutdownApproval::Approved; }, [this] { ++quitCalls_; }, [this] { ++restoreCalls_; },
                {}};
    }

    QtInstallerUpdater& make(QtInstallerUpdater::Options given, InstallerShutdownHooks hooks = {})
    {
        // This destroys the updater of an earlier call, so references returned before are dead
        // after it.
        updater_ = std::make_unique<QtInstallerUpdater>(std::move(given));
        // Connected before enable(), because the first recorded phase, Idle, is expected from that
        // call.
        QObject::connect(updater_.get(), &InstallerUpdater::statusChanged, [this] {
            const InstallerPhase status = updater_->state().status;
            // Progress is signalled by the same signal without a change of phase, so repeats are
            // folded into one entry. The lists are not cleared here and grow over several updaters
            // in one test.
            if (statuses_.isEmpty() || statuses_.last() != status)
                statuses_.append(status);
            if (status == InstallerPhase::Downloading)
                progress_.append(updater_->state().receivedBytes);
        });
        // Hooks without an approve function count as not given, and the approving ones take their
        // place.
        updater_->enable(hooks.approve ? hooks : approvingHooks());
        return *updater_;
    }

    bool waitFor(InstallerPhase status) const
    {
        // The phase is looked at between turns of the event loop, so this suits phases that last.
        // One that is passed through within a turn could be missed.
        return QTest::qWaitFor([&] { return updater_->state().status == status; }, kUpdaterPatienceMs);
    }

    // Starts a download and waits for it to fail or be ready.
    InstallerPhase downloadOutcome(QtInstallerUpdater& updater)
    {
        updater.setPublishedInstaller(offer(path_));
        updater.startDownload();
        // The result of the wait is dropped on purpose: after a timeout the phase is still
        // something else, and the caller's comparison reports it.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                const InstallerPhase status = updater.state().status;
                return status == InstallerPhase::DownloadFailed || status == InstallerPhase::ReadyToInstall;
            },
            kUpdaterPatienceMs));
        return updater.state().status;
    }

    // Members are destroyed in reverse order, so the updater goes before the server and the
    // temporary folder that it uses.
    QTemporaryDir folder_;
    LoopbackHttpServer server_;
    KeyPair keys_;
    KeyPair other_;
    QByteArray installerBytes_;
    QString path_ = QStringLiteral("/installer.exe");
    bool trusted_ = true;
    std::atomic<int> downloadsStarted_{0};
    std::atomic<int> downloadsEnded_{0};
    int launchersMade_ = 0;
    int quitCalls_ = 0;
    int restoreCalls_ = 0;
    QList<InstallerPhase> statuses_;
    QList<qint64> progress_;
    std::unique_ptr<QtInstallerUpdater> updater_;
};

TEST_F(QtInstallerUpdaterTest, DownloadsVerifiesAndHandsOverToSetup)
{
    const QString markerPath = folder_.filePath(QStringLiteral("marker"));
    const ScopedVariable marker("VANTOREL_SETUP_STANDIN_MARKER", QFile::encodeName(markerPath));
    QtInstallerUpdater& updater = make(options());
    updater.setPublishedInstaller(offer());
    ASSERT_EQ(updater.state().status, InstallerPhase::Available);
    // 2 is the state with both keys accepted; the test with one malformed key gets 1.
    EXPECT_EQ(updater.state().keyState, 2);
    updater.startDownload();
    ASSERT_TRUE(waitFor(InstallerPhase::ReadyToInstall)) << updater.state().message.toStdString();
    EXPECT_EQ(updater.state().receivedBytes, installerBytes_.size());
    ASSERT_FALSE(progress_.isEmpty());
    // The last progress value must be the complete size, and the sorted check below means that
    // progress never runs backwards.
    EXPECT_EQ(progress_.last(), installerBytes_.size());
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));

    const QList<testsupport::LoopbackHttpRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].tls);
    EXPECT_EQ(requests[0].version, "HTTP/1.1") << "though the server offers h2";
    EXPECT_EQ(requests[0].header("Accept"), "application/octet-stream");
    // Asking for identity keeps the bytes as they were signed. The failure cases show the other
    // half, a reply that comes encoded all the same.
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    EXPECT_FALSE(requests[0].hasHeader("Cookie"));
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));

    ASSERT_EQ(stagingFolders().size(), 1);
    const QString staged = cache() + "/Updates/" + stagingFolders().first();
    EXPECT_TRUE(QFile::exists(staged + "/installer.exe"));

    updater.install();
    ASSERT_TRUE(waitFor(InstallerPhase::HandedOver)) << updater.state().message.toStdString();
    // Quitting may follow the phase change only after another turn of the event loop, so it is
    // waited for and not checked at once.
    EXPECT_TRUE(QTest::qWaitFor([this] { return quitCalls_ == 1; }, kUpdaterPatienceMs));
    // The complete sequence, so a skipped, added or swapped phase fails the test.
    const QList<InstallerPhase> expected = {InstallerPhase::Idle,          InstallerPhase::Available,
                                            InstallerPhase::Downloading,   InstallerPhase::Verifying,
                                            InstallerPhase::ReadyToInstall, InstallerPhase::Preparing,
                                            InstallerPhase::StartingSetup, InstallerPhase::HandedOver};
    EXPECT_EQ(statuses_, expected);
    std::printf("status sequence:");
    for (const InstallerPhase status : statuses_)
        std::printf(" %d", static_cast<int>(status));
    std::printf("\n");

    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(markerPath); }, kUpdaterPatienceMs));
    const QByteArray standIn = readFile(markerPath);
    std::printf("stand-in marker:\n%s", standIn.constData());
    EXPECT_TRUE(standIn.contains("end=proceed\n")) << standIn.toStdString();

    // Setup took the installer: later requests change nothing and the folder stays.
    QSignalSpy changes(&updater, &InstallerUpdater::statusChanged);
    updater.handleSetupClose();
    updater.reset();
    updater.setPublishedInstaller(std::nullopt);
    EXPECT_EQ(updater.state().status, InstallerPhase::HandedOver);
    EXPECT_TRUE(changes.isEmpty());
    // No wait follows: the counts must agree as soon as the destructor returns.
    updater_.reset();
    EXPECT_EQ(downloadsEnded_, downloadsStarted_) << "the waiting download ended with the updater";
    // Unlike after a failure, the folder outlives the updater, since setup still has a use for it.
    EXPECT_TRUE(QFile::exists(staged + "/installer.exe"));
    EXPECT_TRUE(QFile::exists(staged + "/owner.lock"));
    EXPECT_EQ(quitCalls_, 1);
    const auto lines = testsupport::takeLogLines();
    EXPECT_EQ(testsupport::countLines(lines, kLogInfo,
                                      "Setup asked Vantorel to close while another shutdown is in progress; the "
                                      "request is ignored."),
              1);
}

TEST_F(QtInstallerUpdaterTest, RedirectsAreFollowedWithinTheirLimits)
{
    // Three hops with three forms of target: a path, a complete address and a relative name. The
    // body of 65536 bytes is the largest accepted for a redirect; the failure cases send 65537.
    // Three redirects and the installer itself make the 4 requests counted below.
    server_.setReply("/r1", LoopbackHttpReply(302).header("Location", "/r2").body(QByteArray(65536, 'r')));
    server_.setReply("/r2", LoopbackHttpReply(301).header("Location", server_.url("/r3").toEncoded()));
    server_.setReply("/r3", LoopbackHttpReply(307).header("Location", "installer.exe"));
    path_ = QStringLiteral("/r1");
    QtInstallerUpdater& updater = make(options());
    ASSERT_EQ(downloadOutcome(updater), InstallerPhase::ReadyToInstall) << updater.state().message.toStdString();
    EXPECT_EQ(server_.requestCount(), 4);
}

// Each failure: its text, one log line, the staging folder removed, and a new download allowed.
TEST_F(QtInstallerUpdaterTest, FailuresReportTheirTextsAndRemoveTheFolder)
{
    const qint64 size = installerBytes_.size();
    QByteArray changed = installerBytes_;
    // One bit changes and the size does not, so the reply passes the size checks and only the
    // signature can refuse it.
    changed[size / 2] = static_cast<char>(changed[size / 2] ^ 1);
    struct Case
    {
        const char* what;
        // Runs before the updater is built, so it can change the options as well as the server's
        // replies and the fixture's path and trust.
        std::function<void(QtInstallerUpdater::Options&)> arrange;
        QString text;
    };
    const std::vector<Case> cases = {
        {"Content-Length one off",
         [&](auto&) {
             // The header and the body agree with each other here, both one byte above the offer.
             // The refusal has to come from the header, before a byte is written.
             server_.setReply("/installer.exe", LoopbackHttpReply(200)
                                                    .header("Content-Length", QByteArray::number(size + 1))
                                                    .body(installerBytes_ + "x"));
         },
         kPublishedSize},
        {"one byte more",
         [&](auto&) {
             // With no announced length the surplus byte can only be found by counting what
             // arrives.
             server_.setReply("/installer.exe",
                              LoopbackHttpReply(200)
                                  .header("Content-Type", "application/octet-stream")
                                  .withoutContentLength()
                                  .body(installerBytes_ + "x")
                                  .close());
         },
         kExceeds},
        {"a redirect body of 65537 bytes",
         [&](auto&) {
             server_.setReply("/r", LoopbackHttpReply(302).header("Location", "/installer.exe").body(QByteArray(65537, 'r')));
             path_ = "/r";
         },
         kExceeds},
        {"fewer bytes, then close",
         [&](auto&) {
             // The last 100 bytes stand after the close in the reply's script, so the client ends
             // up that much short.
             server_.setReply("/installer.exe",
                              LoopbackHttpReply(200).body(installerBytes_.left(size - 100)).close().body(installerBytes_.right(100)));
         },
         kIncomplete},
        {"a fourth redirect",
         [&](auto&) {
             // r1, r2, r3 and r4 lead on to the installer. The first three redirects are within
             // the limit, so the refusal comes at the answer of r4.
             for (int i = 1; i <= 4; ++i)
                 server_.setReply(QStringLiteral("/r%1").arg(i),
                                  LoopbackHttpReply(302).header("Location", i == 4 ? QByteArray("/installer.exe") : QByteArray("/r") + QByteArray::number(i + 1)));
             path_ = "/r1";
         },
         kRedirect},
        {"a redirect to http",
         [&](auto&) {
             server_.setReply("/r", LoopbackHttpReply(302).header("Location", server_.plainUrl("/installer.exe").toEncoded()));
             path_ = "/r";
         },
         kRedirect},
        {"a redirect with a query",
         [&](auto&) {
             server_.setReply("/r", LoopbackHttpReply(302).header("Location", "/installer.exe?channel=beta"));
             path_ = "/r";
         },
         kRedirect},
        {"silence mid-body",
         [&](auto& options) {
             // Half a second replaces the normal stall time, so that the test need not sit it out.
             options.stallTimeoutMs = 500;
             server_.setReply("/installer.exe", LoopbackHttpReply(200)
                                                    .header("Content-Length", QByteArray::number(size))
                                                    .body(installerBytes_.left(1000))
                                                    .stall());
         },
         kStalled},
        {"silence mid-chain",
         [&](auto& options) {
             options.stallTimeoutMs = 500;
             // The first hop is answered and the second stays silent, so the stall time must also
             // cover waiting for the reply after a redirect.
             server_.setReply("/r", LoopbackHttpReply(302).header("Location", "/quiet"));
             server_.setReply("/quiet", LoopbackHttpReply::silence());
             path_ = "/r";
         },
         kStalled},
        {"gzip",
         [&](auto&) {
             // The body is the plain installer and would verify. The header alone has to be enough
             // for the refusal.
             server_.setReply("/installer.exe",
                              LoopbackHttpReply(200).header("Content-Encoding", "gzip").body(installerBytes_));
         },
         kEncoding},
        {"404", [&](auto&) { server_.setReply("/installer.exe", LoopbackHttpReply(404)); }, kService},
        {"a manager not trusting the test CA", [&](auto&) { trusted_ = false; }, kConnection},
        {"free space unknown", [](auto& options) { options.availableBytes = [](const QString&) { return qint64(-1); }; },
         kNoSpace},
        {"a short write",
         [](auto& options) {
             // Writes one byte less than it was given. The returned count is the only sign of it,
             // so the download has to compare that count with the chunk.
             options.writeChunk = [](QFile& file, QByteArrayView bytes) {
                 return file.write(bytes.data(), bytes.size() - 1);
             };
         },
         kNotSaved},
        {"the staging folder moved away after the first chunk",
         [this](auto& options) {
             // The function object is copied into the updater's options, so the flag is shared
             // between the copies. exchange() returns the old value, which lets only the first
             // call rename the folder, just before that call's own write.
             auto moved = std::make_shared<std::atomic<bool>>(false);
             options.writeChunk = [this, moved](QFile& file, QByteArrayView bytes) {
                 if (!moved->exchange(true)) {
                     // The folder lands beside Updates and not in it, so the later check for an
                     // empty Updates folder is met by the move itself.
                     EXPECT_TRUE(QDir().rename(cache() + "/Updates/" + stagingFolders().value(0), cache() + "/moved"));
                 }
                 return file.write(bytes.data(), bytes.size());
             };
         },
         kNotSaved},
        {"one byte changed", [&](auto&) { server_.setReply("/installer.exe", LoopbackHttpReply::ok(changed)); },
         kNotVerified},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back what an earlier case may have replaced; arrange() then changes only what its
        // own case is about.
        server_.setReply("/installer.exe", LoopbackHttpReply::ok(installerBytes_));
        server_.clearRequests();
        path_ = QStringLiteral("/installer.exe");
        trusted_ = true;
        QtInstallerUpdater::Options given = options();
        c.arrange(given);
        QtInstallerUpdater& updater = make(given);
        EXPECT_EQ(downloadOutcome(updater), InstallerPhase::DownloadFailed);
        EXPECT_EQ(updater.state().message.toStdString(), c.text.toStdString());
        if (c.text == kPublishedSize) {
            EXPECT_EQ(updater.state().receivedBytes, 0) << "nothing written";
        }
        // The updater may hold the staging folder after the failure, so it is destroyed and the
        // download awaited before the folder is looked for.
        updater_.reset();
        ASSERT_TRUE(QTest::qWaitFor([this] { return downloadsEnded_ == downloadsStarted_; }, kUpdaterPatienceMs));
        EXPECT_TRUE(stagingFolders().isEmpty());
        const auto lines = testsupport::takeLogLines();
        EXPECT_EQ(testsupport::countLines(lines, kLogWarning,
                                          "Installer download failed: " + c.text.toStdString()),
                  1);
        // For the redirect to http this shows that the target was refused before a request was
        // sent to it.
        for (const auto& request : server_.requests())
            EXPECT_TRUE(request.tls) << "the plain port hears nothing";
    }
}

// What another process of the user can do to a staged installer: rename another program over its
// name, write into the same file, cut it short, or put a link to a folder of its own in place of
// a folder above it.
struct Tampering
{
    const char* what;
    std::function<void(const QString& cache, const QString& staged, const QByteArray& program)> act;
};

// The file is closed before its mode changes, so the program is complete on disk when it becomes
// executable. The mode, 0500, is that of a sealed installer.
void writeProgram(const QString& path, const QByteArray& program)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(program), program.size());
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
}

const std::vector<Tampering>& tamperings()
{
    static const std::vector<Tampering> all = {
        {"another program renamed over the name",
         [](const QString&, const QString& staged, const QByteArray& program) {
             // The rename replaces the name in one step. The path then leads to another file,
             // while whoever has the first one open still reads the old bytes.
             writeProgram(staged + ".other", program);
             ASSERT_EQ(std::rename(QFile::encodeName(staged + ".other").constData(), QFile::encodeName(staged).constData()), 0);
         }},
        {"a write into the same file",
         [](const QString&, const QString& staged, const QByteArray&) {
             QFile file(staged); // root may write a 0500 file
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Overwrites 8 bytes from offset 100 and leaves both the size and the file's identity
             // as they were, so only reading the content again can show it.
             ASSERT_TRUE(file.seek(100));
             ASSERT_EQ(file.write("tampered"), 8);
         }},
        {"the file cut short",
         [](const QString&, const QString& staged, const QByteArray&) {
             ASSERT_TRUE(QFile::resize(staged, QFileInfo(staged).size() / 2));
         }},
        {"a link to another folder above it",
         [](const QString& cache, const QString& staged, const QByteArray& program) {
             // The planted tree repeats the operation folder's name. Once Updates is a link to it,
             // the unchanged installer path leads to the other program.
             const QString operation = QFileInfo(QFileInfo(staged).path()).fileName();
             const QString planted = cache + "/planted/" + operation;
             ASSERT_TRUE(QDir().mkpath(planted));
             writeProgram(planted + "/installer.exe", program);
             ASSERT_TRUE(QDir().rename(cache + "/Updates", cache + "/Updates.moved"));
             ASSERT_TRUE(QFile::link(cache + "/planted", cache + "/Updates"));
         }},
    };
    return all;
}

// A program that only leaves a file behind: had it been started, the file would be there.
QByteArray otherProgram(const QString& ranPath)
{
    // The path is quoted for the shell, as a temporary folder's name may contain blanks.
    return "#!/bin/sh\ntouch '" + QFile::encodeName(ranPath) + "'\n";
}

// Changed between the download's verification and the install: the check before the start sees
// it, and nothing is started.
TEST_F(QtInstallerUpdaterTest, AnInstallerChangedBeforeTheInstallIsNotStarted)
{
    const QString ran = folder_.filePath(QStringLiteral("other-program-ran"));
    int caseNumber = 0;
    for (const Tampering& tampering : tamperings()) {
        SCOPED_TRACE(tampering.what);
        // Each case gets a cache of its own, because the tampering leaves moved folders and links
        // behind that would disturb the next one.
        const QString caseCache = folder_.filePath(QStringLiteral("cache-%1").arg(++caseNumber));
        QtInstallerUpdater::Options given = options();
        given.cacheFolder = caseCache;
        // The fixture lives through all cases, so these two counters start again for each.
        // quitCalls_ does not, as it must stay 0 throughout.
        launchersMade_ = 0;
        restoreCalls_ = 0;
        QtInstallerUpdater& updater = make(given);
        ASSERT_EQ(downloadOutcome(updater), InstallerPhase::ReadyToInstall);
        // The cache is new and holds one download, so the first entry is its operation folder.
        const QString operation = QDir(caseCache + "/Updates").entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
        tampering.act(caseCache, caseCache + "/Updates/" + operation + "/installer.exe", otherProgram(ran));
        updater.install();
        ASSERT_TRUE(waitFor(InstallerPhase::DownloadFailed));
        EXPECT_EQ(updater.state().message, kNotVerifiedAgain);
        // No launcher was made, so the check refused the file before the start was even prepared.
        EXPECT_EQ(launchersMade_, 0);
        EXPECT_EQ(restoreCalls_, 1) << "the window is given back";
        EXPECT_EQ(quitCalls_, 0);
        updater_.reset();
        ASSERT_TRUE(QTest::qWaitFor([this] { return downloadsEnded_ == downloadsStarted_; }, kUpdaterPatienceMs));
    }
    EXPECT_FALSE(QFile::exists(ran));
}

// Changed right after the last verification, before setup starts: what starts is the copy that
// was verified, and the hand-off goes through.
TEST_F(QtInstallerUpdaterTest, AnInstallerChangedAfterItsLastVerificationIsNotWhatStarts)
{
    const QString ran = folder_.filePath(QStringLiteral("other-program-ran"));
    int caseNumber = 0;
    for (const Tampering& tampering : tamperings()) {
        SCOPED_TRACE(tampering.what);
        const QString caseCache = folder_.filePath(QStringLiteral("cache-%1").arg(++caseNumber));
        const QString markerPath = folder_.filePath(QStringLiteral("marker-%1").arg(caseNumber));
        const ScopedVariable marker("VANTOREL_SETUP_STANDIN_MARKER", QFile::encodeName(markerPath));
        QtInstallerUpdater::Options given = options();
        given.cacheFolder = caseCache;
        // Shared and atomic, since the function object is copied and the test reads the count
        // while the updater works elsewhere.
        auto verifications = std::make_shared<std::atomic<int>>(0);
        given.verifySignature = [&, verifications](QFile& file, qint64 size, QByteArrayView signature,
                                                   const VerificationKeys& keys, qint64 limit) {
            // The result is computed first and the file changed afterwards, so the updater
            // receives a success that is true of the earlier bytes only.
            const SignatureVerification result = verifyInstallerSignature(file, size, signature, keys, limit);
            // fetch_add returns the count before the call: 0 for the check after the download and
            // 1 for the one during the install. Only the second is followed by tampering.
            if (verifications->fetch_add(1) == 1) {
                const QString operation =
                    QDir(caseCache + "/Updates").entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
                tampering.act(caseCache, caseCache + "/Updates/" + operation + "/installer.exe", otherProgram(ran));
            }
            return result;
        };
        quitCalls_ = 0;
        QtInstallerUpdater& updater = make(given);
        ASSERT_EQ(downloadOutcome(updater), InstallerPhase::ReadyToInstall);
        updater.install();
        ASSERT_TRUE(waitFor(InstallerPhase::HandedOver)) << updater.state().message.toStdString();
        // Exactly two checks, so the hand-off did not depend on a third one that ran after the
        // change.
        EXPECT_EQ(verifications->load(), 2);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(markerPath); }, kUpdaterPatienceMs));
        EXPECT_TRUE(readFile(markerPath).contains("end=proceed\n")) << "the verified stand-in took over";
        EXPECT_TRUE(QTest::qWaitFor([this] { return quitCalls_ == 1; }, kUpdaterPatienceMs));
        // The check holds references to this round's variables, so the updater and its download
        // must end before the round does.
        updater_.reset();
        ASSERT_TRUE(QTest::qWaitFor([this] { return downloadsEnded_ == downloadsStarted_; }, kUpdaterPatienceMs));
    }
    EXPECT_FALSE(QFile::exists(ran));
}

TEST_F(QtInstallerUpdaterTest, CancellingDuringVerificationReportsNoFailureAndRemovesTheFolder)
{
    // Both flags are used by the download through references. The wait for its end further down
    // also keeps them alive long enough.
    std::atomic<bool> release{false};
    std::atomic<bool> verifying{false};
    QtInstallerUpdater::Options given = options();
    given.verifySignature = [&](QFile& file, qint64 size, QByteArrayView signature, const VerificationKeys& keys,
                                qint64 limit) {
        verifying = true;
        // At most 6000 pauses of 10 ms, about a minute: if the test never gives the release, the
        // download's thread still comes to an end.
        for (int i = 0; i < 6000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return verifyInstallerSignature(file, size, signature, keys, limit);
    };
    QtInstallerUpdater& updater = make(given);
    updater.setPublishedInstaller(offer());
    updater.startDownload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return verifying.load(); }, kUpdaterPatienceMs));
    // Cancelling must not wait for the check, which is still held up here. The phase goes back to
    // Available at once.
    updater.cancel();
    EXPECT_EQ(updater.state().status, InstallerPhase::Available);
    EXPECT_EQ(updater.state().receivedBytes, 0);
    // From here the check finishes, and it succeeds. The last line of the test shows that this
    // late success no longer moves the phase.
    release = true;
    EXPECT_TRUE(QTest::qWaitFor([this] { return downloadsEnded_ == downloadsStarted_; }, kUpdaterPatienceMs));
    EXPECT_TRUE(stagingFolders().isEmpty());
    EXPECT_EQ(testsupport::countLevel(testsupport::takeLogLines(), kLogWarning), 0);
    EXPECT_EQ(updater.state().status, InstallerPhase::Available);
}

// Nothing of a download may run once the updater, and with it the application, is gone: its
// destruction waits for the download's thread, whether it waits on a stalled server or is busy.
TEST_F(QtInstallerUpdaterTest, DestroyedMidDownloadItsThreadHasEndedAndItsFolderIsGone)
{
    const qint64 size = installerBytes_.size();
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy writing a chunk" : "waiting on a stalled server");
        // Half of the bytes arrive and then nothing, with the connection left open. In the stalled
        // round the download is therefore waiting when the updater is destroyed.
        server_.setReply("/installer.exe", LoopbackHttpReply(200)
                                               .header("Content-Length", QByteArray::number(size))
                                               .body(installerBytes_.left(size / 2))
                                               .stall());
        auto writing = std::make_shared<std::atomic<bool>>(false);
        QtInstallerUpdater::Options given = options();
        if (busy) {
            given.writeChunk = [writing](QFile& file, QByteArrayView bytes) {
                writing->store(true);
                // The pause is there so that the destruction falls into a running write, which
                // cannot be interrupted and has to be waited for.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return file.write(bytes.data(), bytes.size());
            };
        }
        QtInstallerUpdater& updater = make(given);
        updater.setPublishedInstaller(offer());
        updater.startDownload();
        // Each round waits for proof of its own state: a write that has begun, or bytes that were
        // already reported.
        ASSERT_TRUE(QTest::qWaitFor([&] { return busy ? writing->load() : updater.state().receivedBytes > 0; },
                                    kUpdaterPatienceMs));
        updater_.reset();
        // Compared without waiting. A destructor that returned before the download's end would
        // fail here.
        EXPECT_EQ(downloadsEnded_, downloadsStarted_);
        EXPECT_TRUE(stagingFolders().isEmpty());
        EXPECT_EQ(testsupport::countLevel(testsupport::takeLogLines(), kLogWarning), 0) << "a cancel, not a failure";
    }
}

// Headers that do not end soon after the request went out fail the download as a stall, long
// before the stall time.
TEST_F(QtInstallerUpdaterTest, HeadersThatDoNotEndInTimeFailAsAStall)
{
    // The head is left open: one header value of 32 MiB, then silence, and no empty line to end
    // it.
    server_.setReply("/installer.exe",
                     LoopbackHttpReply(200).openHead().body("X-Padding: ").repeated("a", 32LL * 1024 * 1024).stall());
    QtInstallerUpdater::Options given = options();
    // The stall time of ten minutes is longer than the test's own patience of one, so a stall
    // reported in time can only come from the 200 ms deadline for headers.
    given.stallTimeoutMs = 10 * 60 * 1000;
    given.replyHeadersTimeoutMs = 200;
    QtInstallerUpdater& updater = make(given);
    EXPECT_EQ(downloadOutcome(updater), InstallerPhase::DownloadFailed);
    EXPECT_EQ(updater.state().message, kStalled);
}

// However large a reply that comes encoded, the download holds none of it: it asks for the
// installer as stored and refuses an encoded one before reading.
TEST_F(QtInstallerUpdaterTest, AHugeEncodedReplyCostsNoMoreMemoryThanASmallOne)
{
    constexpr qint64 kHuge = 256LL * 1024 * 1024;
    for (const char* encoding : {"gzip", "deflate"}) {
        // Indexed by isHuge: 0 holds the small reply's growth and 1 the huge one's. The small one
        // runs first.
        long peakKiB[2] = {};
        for (const bool isHuge : {false, true}) {
            SCOPED_TRACE(testing::Message() << encoding << (isHuge ? " huge" : " of 1 KiB, as stored"));
            // The small reply is not encoded and fails for its size instead. It measures what a
            // failed download costs anyway.
            server_.setReply("/installer.exe", isHuge ? testsupport::encodedReply(200, encoding, kHuge)
                                                      : LoopbackHttpReply(200).streamed(1024));
            // Started before the updater is made, so that everything the download takes up is
            // counted.
            const testsupport::PeakResidentGrowth growth;
            ASSERT_TRUE(growth.valid());
            QtInstallerUpdater& updater = make(options());
            EXPECT_EQ(downloadOutcome(updater), InstallerPhase::DownloadFailed);
            EXPECT_EQ(updater.state().message, isHuge ? kEncoding : kPublishedSize);
            updater_.reset();
            peakKiB[isHuge] = growth.growthKiB();
            testsupport::takeLogLines();
        }
        std::cout << "peak resident memory growth with an installer reply in " << encoding << ": " << peakKiB[0]
                  << " KiB for 1 KiB, " << peakKiB[1] << " KiB for 256 MiB\n";
        // Only the difference is limited, so the cost shared by both downloads drops out.
        EXPECT_LT(peakKiB[1] - peakKiB[0], testsupport::kPeakAllowanceKiB) << encoding;
    }
}

// A head far larger than any service sends fails the download as a stall as soon as it has come,
// or when the deadline ends it first, and its connection is closed: the download then holds what
// it holds after a reply of 1 KiB, and a normal download still succeeds.
TEST_F(QtInstallerUpdaterTest, HeaderFloodsFailAsAStallAndLeaveNothingHeld)
{
    // The reply of 1 KiB must come first: its cost becomes the measure for the floods after it.
    // Its byte count of 0 marks it as the one that is no flood.
    std::vector<testsupport::HeaderFlood> runs = {{"a reply of 1 KiB", 0, LoopbackHttpReply(200).streamed(1024)}};
    for (testsupport::HeaderFlood& flood : testsupport::headerFloods())
        runs.push_back(std::move(flood));
    testsupport::RunCost small;
    for (const testsupport::HeaderFlood& run : runs) {
        const std::string what = std::string("installer download, ") + run.name;
        SCOPED_TRACE(what);
        server_.clearRequests();
        server_.setReply("/installer.exe", run.reply);
        const testsupport::PeakResidentGrowth growth;
        ASSERT_TRUE(growth.valid());
        QtInstallerUpdater& updater = make(options());
        QElapsedTimer started;
        started.start();
        EXPECT_EQ(downloadOutcome(updater), InstallerPhase::DownloadFailed);
        // Taken before the wait for the connection, so that the time covers the verdict alone.
        const qint64 verdictMs = started.elapsed();
        EXPECT_EQ(updater.state().message, run.bytes > 0 ? kStalled : kPublishedSize);
        // The updater still exists at this point, so the connection was closed by the failed
        // download and not by the updater's destruction.
        EXPECT_TRUE(QTest::qWaitFor([this] { return server_.openConnectionCount() == 0; }, kUpdaterPatienceMs))
            << "its connection closed";
        // Memory is measured while the updater is alive, so what it still held after the failure
        // would count.
        const testsupport::RunCost cost = testsupport::RunCost::of(verdictMs, growth);
        // One request also means that the failure was not followed by a second try.
        ASSERT_EQ(server_.requestCount(), 1);
        EXPECT_EQ(server_.requests()[0].version, "HTTP/1.1");
        updater_.reset();
        testsupport::takeLogLines();
        if (run.bytes == 0) {
            small = cost;
            testsupport::printCost(what, small);
        } else {
            testsupport::expectFloodCost(what, cost, small, run.bytes);
        }
    }
    server_.setReply("/installer.exe", LoopbackHttpReply::ok(installerBytes_));
    EXPECT_EQ(downloadOutcome(make(options())), InstallerPhase::ReadyToInstall);
}

TEST_F(QtInstallerUpdaterTest, OffersAndKeysDecideWhetherADownloadCanStart)
{
    // The first key stays valid. One malformed key is enough to disable the updates, and no
    // download starts with the other alone.
    QtInstallerUpdater::Options badKeys = options();
    badKeys.verificationKeys[1] = keys_.publicKey.toBase64().replace('=', ""); // not canonical padding
    QtInstallerUpdater& disabled = make(badKeys);
    EXPECT_EQ(disabled.state().keyState, 1);
    EXPECT_EQ(disabled.state().message, kKeysInvalid);
    disabled.setPublishedInstaller(offer());
    EXPECT_EQ(disabled.state().status, InstallerPhase::Idle);
    EXPECT_EQ(disabled.state().message, kKeysInvalid) << "the key text stays";
    disabled.startDownload();
    EXPECT_EQ(disabled.state().status, InstallerPhase::Idle);

    struct Case
    {
        const char* what;
        std::function<void(PublishedInstaller&)> change;
    };
    // Each change is made to a fresh valid offer, so one property at a time is wrong. 536870913 is
    // one byte above 512 MiB, chop(1) leaves 63 of the signature's bytes, and "2.1" lacks the
    // third number.
    const std::vector<Case> invalid = {
        {"536870913 bytes", [](auto& i) { i.sizeBytes = 536870913; }},
        {"size 0", [](auto& i) { i.sizeBytes = 0; }},
        {"a 63-byte signature", [](auto& i) { i.signature.chop(1); }},
        {"http", [](auto& i) { i.url.setScheme("http"); }},
        {"a query", [](auto& i) { i.url.setQuery("v=2"); }},
        {"a bad version", [](auto& i) { i.version = "2.1"; }},
    };
    // Replaces the updater that disabled refers to, so that reference must not be used from here
    // on.
    QtInstallerUpdater& updater = make(options());
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.what);
        PublishedInstaller installer = offer();
        c.change(installer);
        updater.setPublishedInstaller(installer);
        EXPECT_EQ(updater.state().status, InstallerPhase::Idle);
        EXPECT_FALSE(updater.state().installer.has_value());
        EXPECT_EQ(updater.state().message, kInvalidOffer);
    }

    // The same offer again does not interrupt a running download; another one does.
    server_.setReply("/installer.exe", LoopbackHttpReply(200).body(installerBytes_.left(100)).stall());
    updater.setPublishedInstaller(offer());
    updater.startDownload();
    ASSERT_TRUE(waitFor(InstallerPhase::Downloading));
    QSignalSpy changes(&updater, &InstallerUpdater::statusChanged);
    updater.setPublishedInstaller(offer());
    // The event loop has not run since the spy was made, so progress of the download cannot have
    // reached it; a signal could only come from the repeated offer.
    EXPECT_TRUE(changes.isEmpty());
    PublishedInstaller newer = offer();
    // Address, size and signature stay the same. The version alone makes it another offer and ends
    // the running download.
    newer.version = QStringLiteral("2.2.0");
    updater.setPublishedInstaller(newer);
    EXPECT_EQ(updater.state().status, InstallerPhase::Available);
    EXPECT_EQ(updater.state().receivedBytes, 0);
    EXPECT_TRUE(QTest::qWaitFor([this] { return downloadsEnded_ == downloadsStarted_; }, kUpdaterPatienceMs));
    // The interrupted download's folder goes with its last owner, which may end after the download.
    EXPECT_TRUE(QTest::qWaitFor([this] { return stagingFolders().isEmpty(); }, kUpdaterPatienceMs));
}

// A launcher that reports its failure from inside start: its own text stands, and the updater
// survives the launcher going away under that call.
class FailingLaunch : public InstallerLaunch
{
public:
    using InstallerLaunch::InstallerLaunch;
    bool start(const VerifiedInstaller&) override
    {
        // Emitted before start() returns, so the updater handles the failure while its own call
        // into the launcher is still on the stack. The false result then reports the same failure
        // a second time.
        emit failed();
        return false;
    }
    QString errorText() const override
    {
        return QStringLiteral("Windows could not start setup (error 2). Try installing again.");
    }
};

TEST_F(QtInstallerUpdaterTest, ALauncherFailingInsideStartLeavesItsOwnText)
{
    QtInstallerUpdater::Options given = options();
    given.launcherFactory = [](QObject* parent) { return std::make_unique<FailingLaunch>(parent); };
    QtInstallerUpdater& updater = make(given);
    ASSERT_EQ(downloadOutcome(updater), InstallerPhase::ReadyToInstall);
    updater.install();
    // ReadyToInstall is the phase before and after this attempt, so waiting for it could succeed
    // too early. The message shows that the attempt is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updater.state().message.isEmpty(); }, kUpdaterPatienceMs));
    EXPECT_EQ(updater.state().status, InstallerPhase::ReadyToInstall);
    EXPECT_EQ(updater.state().message.toStdString(), "Windows could not start setup (error 2). Try installing again.");
    // One restore although the failure is reported twice, by the signal and by the result.
    EXPECT_EQ(restoreCalls_, 1);
    EXPECT_EQ(quitCalls_, 0);
    EXPECT_EQ(stagingFolders().size(), 1) << "the installer stays for another try";
}

// A system that lets no memory file be started (vm.memfd_noexec = 2) is named as the cause: no
// download again would mend it.
TEST_F(QtInstallerUpdaterTest, ASystemForbiddingProgramsInMemorySaysSo)
{
    QtInstallerUpdater& updater = make(options());
    ASSERT_EQ(downloadOutcome(updater), InstallerPhase::ReadyToInstall);
    // Set after the download has finished, so only the install step meets it. TearDown removes it
    // again.
    platform::setMemoryFileCreateForTesting([](const char*, unsigned) {
        errno = EACCES; // what memfd_create gives there
        return -1;
    });
    updater.install();
    // This attempt ends in DownloadFailed, while a launcher that fails leaves ReadyToInstall.
    ASSERT_TRUE(waitFor(InstallerPhase::DownloadFailed));
    EXPECT_EQ(updater.state().message, kMemoryForbidden);
    EXPECT_EQ(launchersMade_, 0);
    EXPECT_EQ(quitCalls_, 0);
}

// The program's answers while installing: a refusal and a withdrawn confirmation keep the
// installer; setup's own close request waits for the install attempt to end.
TEST_F(QtInstallerUpdaterTest, TheProgramsAnswerDecidesWhetherSetupStarts)
{
    ShutdownApproval answer = ShutdownApproval::Refused;
    std::function<void(ShutdownApproval)> pending;
    InstallerShutdownHooks hooks = approvingHooks();
    // The answer is read through a reference at each call, so the test changes the program's reply
    // by assigning to the variable.
    hooks.approve = [&] { return answer; };
    // Keeps the callback instead of calling it, which leaves the updater waiting until the test
    // decides to answer.
    hooks.askUser = [&](std::function<void(ShutdownApproval)> callback) { pending = std::move(callback); };
    QtInstallerUpdater& updater = make(options(), hooks);
    QSignalSpy refused(&updater, &InstallerUpdater::shutdownRefused);
    ASSERT_EQ(downloadOutcome(updater), InstallerPhase::ReadyToInstall);

    updater.install();
    ASSERT_TRUE(waitFor(InstallerPhase::ReadyToInstall));
    EXPECT_EQ(updater.state().message, kPostponed);
    EXPECT_EQ(refused.size(), 1);

    answer = ShutdownApproval::NeedsConfirmation;
    updater.install();
    ASSERT_TRUE(waitFor(InstallerPhase::AwaitingDecision));
    updater.handleSetupClose(); // an install attempt runs: ignored
    // Cancelling here ends the question, not the download: the verified installer stays ready. The
    // empty message tells it apart from a refusal, which leaves the postponed text.
    updater.cancel();
    EXPECT_EQ(updater.state().status, InstallerPhase::ReadyToInstall);
    EXPECT_TRUE(updater.state().message.isEmpty());
    // The updater has given up the question, but the test still holds the callback and can answer
    // late.
    ASSERT_TRUE(pending);
    pending(ShutdownApproval::Approved); // too late: ignored
    // Lets a reaction that was only queued take effect before the phase is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(updater.state().status, InstallerPhase::ReadyToInstall);
    EXPECT_EQ(launchersMade_, 0);
    EXPECT_EQ(stagingFolders().size(), 1) << "the installer stays for another try";

    // Setup's request with no install attempt running: the program approves and quits.
    answer = ShutdownApproval::Approved;
    // With no attempt running the same call is honoured. The two log counts below belong to this
    // call and to the ignored one.
    updater.handleSetupClose();
    EXPECT_TRUE(QTest::qWaitFor([this] { return quitCalls_ == 1; }, kUpdaterPatienceMs));
    const auto lines = testsupport::takeLogLines();
    EXPECT_EQ(testsupport::countLines(lines, kLogInfo, "Setup asked Vantorel to close."), 1);
    EXPECT_EQ(testsupport::countLines(lines, kLogInfo,
                                      "Setup asked Vantorel to close while another shutdown is in progress; the "
                                      "request is ignored."),
              1);
}

} // namespace
