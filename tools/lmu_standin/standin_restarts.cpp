/*
 * Measures how long one capture session needs to read live data again after its game process is
 * killed and replaced. runRestartRounds() keeps a single session for the whole run, while each
 * round ends the old GameProcess and starts a new one under the same names. pollUntilBack() drives
 * the session and reads the child's output in turn, then settles the round from the child's own
 * time stamps. The discovery callback logs its start times in a list that pollUntilBack() also
 * reads. The report's methods condense the rounds, where a negative time marks one that never came
 * back.
 */
#include "standin_restarts.h"

#include "lmu/lmu_capture_session.h"
#include "lmu/native_capture_registry.h"
#include "lmu/wide_text.h"
#include "platform/event.h"
#include "platform/shared_memory.h"
#include "platform/steady_time.h"
#include "standin_game.h"

#include <QProcess>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

namespace standin {
namespace {

// Counted from the process start, so the start delay handed to the game uses up part of it.
constexpr int64_t kStartPatienceNs = 30'000'000'000;
constexpr int kPollMs = 10;

// One run of the stand-in game under the loop's names.
class GameProcess
{
public:
    GameProcess(const RestartOptions& options, const StandinNames& names, const std::string& imageName, int delayMs)
    {
        // Standard output stays in the pipe for look() to parse; only the error channel goes to
        // our own.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QString::fromStdString(options.standinPath),
                       {"--quiet", "--rate", QString::number(options.rateHz), "--start-delay-ms",
                        QString::number(delayMs), "--image-name", QString::fromStdString(imageName), "--data-map",
                        QString::fromStdString(names.dataMap), "--hold-event", QString::fromStdString(names.holdEvent),
                        "--data-event", QString::fromStdString(names.dataEvent), "--lock-map",
                        QString::fromStdString(names.lockMap), "--lock-event", QString::fromStdString(names.lockEvent)});
        // The outcome is not examined: a game that fails to start never becomes ready, and
        // pollUntilBack() gives up on it after kStartPatienceNs.
        process_.waitForStarted(30'000);
        startNs_ = platform::steadyNowNs();
    }

    ~GameProcess() { kill(); }

    // Takes what the game printed by now; once "ready" came (the game prints it once its objects
    // are published), the game's own times around their creation.
    void look()
    {
        if (ready())
            return;
        // Takes in what has already arrived without blocking, as no event loop runs here to do it.
        process_.waitForReadyRead(0);
        output_ += process_.readAllStandardOutput();
        // The line may arrive in pieces, so it counts only once its newline is there. Otherwise a
        // number cut in the middle would be taken as the whole time.
        const qsizetype line = output_.indexOf("ready ");
        if (line < 0 || output_.indexOf('\n', line) < 0)
            return;
        creatingNs_ = stampAfter(output_.mid(line), "creating-ns=");
        createdNs_ = stampAfter(output_.mid(line), "created-ns=");
    }

    // Ends the game as a crash does: its objects stay behind.
    void kill()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        // Waits until the process is gone, so the next game does not start beside it.
        process_.waitForFinished(30'000);
    }

    bool ready() const { return createdNs_ > 0; }
    // When the game began to create its objects: nothing of this game existed before.
    int64_t creatingNs() const { return creatingNs_; }
    // When its objects were complete.
    int64_t createdNs() const { return createdNs_; }
    int64_t startNs() const { return startNs_; }
    uint32_t processId() const { return static_cast<uint32_t>(process_.processId()); }

private:
    // Reads the number after key up to the next space or the line's end: in "ready creating-ns=5
    // created-ns=9" the keys give 5 and 9. A missing key gives 0, which ready() takes as not
    // ready.
    static int64_t stampAfter(const QByteArray& line, const char* key)
    {
        const qsizetype at = line.indexOf(key);
        return at < 0 ? 0 : line.mid(at + qstrlen(key)).split(' ').front().trimmed().toLongLong();
    }

    QProcess process_;
    QByteArray output_;
    int64_t startNs_ = 0;
    int64_t creatingNs_ = 0;
    int64_t createdNs_ = 0;
};

// The start of every discovery pass of the loop's session.
using DiscoveryStarts = std::vector<int64_t>;

// Polls until the session reads a snapshot of game, as the input worker polls. The round's
// time back on live data, or -1. The times compared are each side's own steady clock, so a late
// "ready" line or a stalled thread cannot make a round look early or slow to rediscover.
int64_t pollUntilBack(lmu::LmuCaptureSession& session, GameProcess& game, const DiscoveryStarts& discoveries,
                      const RestartOptions& options, RestartRound& round, std::string& failure)
{
    const int64_t periodNs = 1'000'000'000 / options.rateHz;
    // Kept as an index because poll() can add discoveries and so move the vector's contents.
    const std::size_t discoveriesBefore = discoveries.size();
    int64_t connectedNs = 0; // when this process first saw the session on this game
    // Completes the round's findings for both a return and a stuck round. A connection seen before
    // this game began creating objects can only have been to those of a predecessor, so it counts
    // as early.
    const auto settle = [&](int64_t reattachNs) {
        round.connectedEarly = connectedNs != 0 && connectedNs < game.creatingNs();
        round.discoveriesAfterCreated = static_cast<int>(std::count_if(
            discoveries.begin() + static_cast<std::ptrdiff_t>(discoveriesBefore), discoveries.end(),
            [&](int64_t startNs) { return startNs > game.createdNs(); }));
        return reattachNs;
    };
    for (;;) {
        game.look();
        const lmu::CaptureResult result = session.poll(kPollMs, periodNs);
        const lmu::CaptureStatus& status = session.status();
        const int64_t now = platform::steadyNowNs();
        // The process id must match too, since the session may still be connected to the killed
        // game.
        const bool onGame = status.state == lmu::CaptureState::Connected && status.publisherProcessId == game.processId();
        if (onGame && connectedNs == 0)
            connectedNs = now;
        // A snapshot seen before the ready line was read does not end the round, because the
        // creation time to measure from is still unknown.
        if (result.kind == lmu::CaptureResultKind::Snapshot && onGame && game.ready())
            return settle(std::max<int64_t>(now - game.createdNs(), 0));
        // A stuck round returns -1 but leaves failure empty, so the run goes on. A game that never
        // became ready sets failure, which ends the run.
        if (game.ready() && now - game.createdNs() > options.stuckAfterNs)
            return settle(-1);
        if (!game.ready() && now - game.startNs() > kStartPatienceNs) {
            failure = "the stand-in game did not start";
            return -1;
        }
    }
}

// Killed games leave their objects behind, so the names are removed here without asking who made
// them; the id in them is unique to the run.
void removeNames(const StandinNames& names)
{
    platform::SharedMemory::unlink(names.dataMap);
    platform::SharedMemory::unlink(names.lockMap);
    platform::Event::unlinkNamed(names.holdEvent);
    platform::Event::unlinkNamed(names.dataEvent);
    platform::Event::unlinkNamed(names.lockEvent);
}

} // namespace

int RestartReport::stuckRounds() const
{
    return static_cast<int>(
        std::count_if(rounds.begin(), rounds.end(), [](const RestartRound& r) { return r.reattachNs < 0; }));
}

int64_t RestartReport::maxReattachNs() const
{
    // Starting at 0 keeps the -1 of stuck rounds out; with no round completed the result is 0.
    int64_t longest = 0;
    for (const RestartRound& round : rounds)
        longest = std::max(longest, round.reattachNs);
    return longest;
}

int64_t RestartReport::meanReattachNs() const
{
    // Stuck rounds count in neither sum nor number: times of 10, -1 and 20 give 15.
    int64_t sum = 0;
    int64_t count = 0;
    for (const RestartRound& round : rounds) {
        if (round.reattachNs >= 0) {
            sum += round.reattachNs;
            ++count;
        }
    }
    return count == 0 ? 0 : sum / count;
}

RestartReport runRestartRounds(const RestartOptions& options)
{
    // A fresh id for each run keeps its objects and image name apart from those of a real game or
    // a parallel run.
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    const std::string stem = "vantorel-restart-" + id.toStdString();
    const StandinNames names = namesWithStem(stem);
    const std::string imageName = "vantorel-restart-" + id.left(12).toStdString() + ".exe";

    lmu::NativeCaptureRegistry registry;
    const lmu::CaptureConfiguration configuration = captureConfigurationFor(names, lmu::wideFromUtf8(imageName));
    // Declared before the session, whose callback refers to it, so that it is destroyed after the
    // session.
    DiscoveryStarts discoveries;
    lmu::LmuCaptureSession session(
        configuration,
        std::make_unique<lmu::LmuSharedMemoryReader>(configuration.dataMapName, configuration.holdEventName,
                                                     configuration.dataEventName, configuration.lockMapName,
                                                     configuration.lockEventName, registry),
        [&discoveries, search = std::make_shared<lmu::PublisherSearch>(configuration.publisherImageName, false)] {
            // Logged before the search, so the entry is the start of the pass. The search object
            // is shared and lives on between calls.
            discoveries.push_back(platform::steadyNowNs());
            return search->next();
        });

    RestartReport report;
    std::mt19937_64 random(options.seed);
    // Gives the session a live game to lose; its time is not among the rounds.
    auto game = std::make_unique<GameProcess>(options, names, imageName, 0);
    RestartRound first;
    if (pollUntilBack(session, *game, discoveries, options, first, report.failure) < 0 && report.failure.empty())
        report.failure = "the first game was never read";
    for (int round = 0; round < options.rounds && report.failure.empty(); ++round) {
        RestartRound result;
        result.raced = round % 2 == 1;
        // Odd rounds draw a delay from 0 up to and including the maximum: with 200, the remainder
        // of 201 gives 0 to 200. The same seed repeats the same delays.
        const int delayMs = result.raced && options.maxStartDelayMs > 0
            ? static_cast<int>(random() % static_cast<uint64_t>(options.maxStartDelayMs + 1))
            : 0;
        // Needed before the next line, which starts the new game before the assignment destroys
        // the old one; both would otherwise run on the same names.
        game->kill();
        game = std::make_unique<GameProcess>(options, names, imageName, delayMs);
        result.reattachNs = pollUntilBack(session, *game, discoveries, options, result, report.failure);
        // Recorded even when the game did not start, so that round counts as stuck as well.
        report.rounds.push_back(result);
    }
    // The game must be gone before its names are removed, or it could still create them
    // afterwards.
    game.reset();
    removeNames(names);
    return report;
}

} // namespace standin
