/*
 * Plays a recording back in real time by comparing elapsed time on the caller's clock with each
 * frame's recorded offset. A Play command queues a request, a loader thread turns it into a
 * recording, and service collects the result and starts the clock. takeDueFrame runs service
 * first, then hands out copies of the frames one by one with receipt times moved to the caller's
 * clock. Pause, resume and loop work by restarting that clock at a chosen position. A generation
 * count separates the wanted load from cancelled ones, whose results are dropped.
 */
#include "recording/recording_player.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <stop_token>
#include <utility>

#include "app/core/file_operation_lifetime.h"
#include "app/core/logger.h"
#include "diagnostics/crash/crash_handlers.h"
#include "platform/thread_description.h"

namespace vantorel::recording {
namespace {

constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinNs = std::numeric_limits<int64_t>::min();

// A sum can overflow only when both operands have the same sign, so the sign of b alone tells
// which limit to return.
int64_t saturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? kMaxNs : kMinNs;
    return sum;
}

// Subtracting a negative b can only overflow upwards, hence the test is the reverse of the one in
// saturatingAdd.
int64_t saturatingSub(int64_t a, int64_t b)
{
    int64_t difference = 0;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? kMaxNs : kMinNs;
    return difference;
}

// A recorded receipt time on the worker's clock: origin + receipt - first, exactly; none when
// that is negative or does not fit.
std::optional<int64_t> rebaseReceipt(int64_t receiptNs, int64_t clockOriginNs, int64_t firstReceiptNs)
{
    // The 128-bit sum lets origin plus receipt pass the 64-bit limit before the first receipt is
    // subtracted. With origin 6000, receipt 4100 and first receipt 100 the result is 10000.
    const __int128 rebased = static_cast<__int128>(clockOriginNs) + receiptNs - firstReceiptNs;
    if (rebased < 0 || rebased > kMaxNs)
        return std::nullopt;
    return static_cast<int64_t>(rebased);
}

} // namespace

struct RecordingPlayer::Impl
{
    // One load, shared by the player and its loader thread.
    struct Load
    {
        uint64_t generation = 0;
        QString path;
        std::stop_source stopSource;
        std::atomic<bool> done{false}; // set last by the loader thread
        std::shared_ptr<const PlaybackRecording> recording;
        QString error;
    };

    // Everything a loader thread owns. The lifetime token is declared first so it is released
    // last, after the thread has let go of the Load and the loader.
    struct LoaderJob
    {
        std::shared_ptr<vantorel::fileio::FileOperationLifetime> lifetime;
        RecordingLoader loader;
        std::shared_ptr<Load> load;

        void run() const
        {
            RecordingLoadResult result;
            const std::stop_token stop = load->stopSource.get_token();
            try {
                result = loader(load->path, stop);
                // Runs before the result is published, so the worker only ever sees a checked one,
                // and inside the try, so running out of memory here is reported too.
                checkLoadedRecording(result, stop);
            } catch (const std::bad_alloc&) {
                result = {nullptr, QStringLiteral("Not enough memory to load the recording")};
            }
            load->recording = std::move(result.recording);
            load->error = std::move(result.error);
            // Pairs with the acquire loads in service and the destructor. The recording and error
            // must be written before it, and the Load must not be changed after it.
            load->done.store(true, std::memory_order_release);
        }
    };

    // A request waiting for its loader thread. It stays here while a cancelled loader is still
    // running, since only one runs at a time for a player.
    struct PendingRequest
    {
        QString path;
    };

    RecordingLoader loader;
    ThreadFactory threadFactory;
    PlaybackStatus status;
    std::shared_ptr<Load> currentLoad;
    std::optional<PendingRequest> pending;
    std::thread loaderThread; // joinable exactly while currentLoad is set
    std::shared_ptr<const PlaybackRecording> recording;
    uint64_t generation = 0; // a finished load counts only when its generation is still this one
    int64_t playStartNs = 0;
    // Recorded position at the moment playStartNs; the two are only meaningful together and are
    // set by restartClock.
    int64_t basePositionNs = 0;
    int64_t clockOriginNs = 0; // worker time of the recorded time firstReceiptNs
    int64_t pausedPositionNs = 0;
    uint64_t nextIndex = 0;
    // Remembers a pause that arrives during loading, so that finishLoad ends in Paused instead of
    // Playing.
    bool pauseRequested = false;
    bool sessionStartPending = false;
    bool forceDiscontinuityPending = false;
    bool telemetryDiscontinuityPending = false;

    bool playing() const { return status.state == PlayerState::Playing && recording; }

    // Started at 1000 from position 300, a call at 1500 gives 800. A nowNs before the start counts
    // as no time passed. The result is not capped at the duration, because the end test needs to
    // see past it.
    int64_t elapsedAt(int64_t nowNs) const
    {
        const int64_t sincePlayNs = saturatingSub(nowNs, playStartNs);
        return saturatingAdd(basePositionNs, std::max<int64_t>(sincePlayNs, 0));
    }

    // Plays on from positionNs as of nowNs. The jump in the recorded clock is announced on the
    // next force and telemetry values.
    void restartClock(int64_t nowNs, int64_t positionNs)
    {
        playStartNs = nowNs;
        basePositionNs = positionNs;
        // Places the start of the recording on the worker's clock: resuming at 10000 from position
        // 4000 gives origin 6000, so a value received 4000 after the first one maps to 10000
        // again.
        clockOriginNs = std::max<int64_t>(saturatingSub(nowNs, positionNs), 0);
        forceDiscontinuityPending = true;
        telemetryDiscontinuityPending = true;
    }

    // The last frame keeps its own period before playback ends or loops: a last offset of 9000
    // with period 10 ends at 9010. Needs a recording with at least one frame.
    int64_t endNs() const { return saturatingAdd(status.durationNs, recording->frames.back().input.timing.periodNs); }

    void cancel()
    {
        // Makes any load already launched stale. currentLoad stays set, because its thread must
        // still be joined by finishLoad before another may start.
        ++generation;
        pending.reset();
        if (currentLoad)
            currentLoad->stopSource.request_stop(); // the loader notices it between rows
    }

    void failWith(const QString& text)
    {
        cancel();
        recording.reset();
        status.state = PlayerState::Failed;
        status.error = text;
    }

    void finishLoad(int64_t nowNs)
    {
        loaderThread.join(); // throws when called on the loader thread itself
        // Emptying currentLoad together with the join keeps the two in step and lets launchPending
        // start the next load.
        const std::shared_ptr<Load> load = std::move(currentLoad);
        // A cancelled load leaves the status alone, which by now belongs to a later command.
        if (load->generation != generation)
            return;
        if (!load->recording) {
            status.state = PlayerState::Failed;
            status.error = load->error;
            return;
        }
        recording = load->recording;
        nextIndex = 0;
        status.durationNs = recording->frames.back().offsetNs;
        status.positionNs = 0;
        status.state = pauseRequested ? PlayerState::Paused : PlayerState::Playing;
        restartClock(nowNs, 0);
    }

    // Called from both Play and service: a request that finds an old loader still running is
    // started by the service call that joins it.
    void launchPending()
    {
        if (currentLoad || !pending)
            return;
        auto failLaunch = [this](const QString& text) {
            status.state = PlayerState::Failed;
            status.error = text;
        };
        try {
            auto load = std::make_shared<Load>();
            load->generation = generation;
            load->path = pending->path;
            // Cleared before the thread is started, so a failed start is reported once and not
            // repeated at every service.
            pending.reset();

            LoaderJob job{std::make_shared<vantorel::fileio::FileOperationLifetime>(), loader, load};
            ThreadBody body = [job = std::move(job)] { job.run(); };
            std::thread thread = threadFactory ? threadFactory(std::move(body)) : startLoaderThread(std::move(body));
            if (!thread.joinable())
                return failLaunch(QStringLiteral("Recording loader did not start"));
            // Set only once the thread is known to run, so a failed launch leaves no Load that
            // would never be done.
            currentLoad = std::move(load);
            loaderThread = std::move(thread);
        } catch (const std::exception& error) {
            failLaunch(QString::fromUtf8(error.what()));
        } catch (...) {
            failLaunch(QStringLiteral("Recording loader could not start"));
        }
    }
};

RecordingPlayer::RecordingPlayer(RecordingLoader loader, ThreadFactory threadFactory)
    : impl_(std::make_unique<Impl>())
{
    impl_->loader = loader ? std::move(loader) : RecordingLoader(&loadRecordingCsv);
    impl_->threadFactory = std::move(threadFactory);
}

RecordingPlayer::~RecordingPlayer()
{
    Impl& d = *impl_;
    d.cancel();
    if (!d.loaderThread.joinable())
        return;
    // Once done is set the thread has almost nothing left to run, so the join is short.
    if (d.currentLoad && d.currentLoad->done.load(std::memory_order_acquire))
        d.loaderThread.join();
    else
        d.loaderThread.detach(); // it keeps its own reference to the Load and stops at its next row
}

void RecordingPlayer::apply(const PlaybackControl& control, int64_t nowNs)
{
    Impl& d = *impl_;
    PlaybackStatus& s = d.status;
    switch (control.command) {
    case PlaybackCommand::SetLoop:
        s.loop = control.loop;
        return;
    case PlaybackCommand::Pause:
        if (d.playing()) {
            int64_t positionNs = d.elapsedAt(nowNs);
            // Resuming must not skip the frame that was due next.
            if (d.nextIndex < d.recording->frames.size())
                positionNs = std::min(positionNs, d.recording->frames[d.nextIndex].offsetNs);
            d.pausedPositionNs = positionNs;
            // Only the shown position is capped at the duration. The paused position may lie
            // within the last frame's period, and resuming then waits out the rest of it.
            s.positionNs = std::min(s.durationNs, positionNs);
        }
        if (s.state == PlayerState::Playing || s.state == PlayerState::Loading) {
            d.pauseRequested = true;
            s.state = PlayerState::Paused;
        }
        return;
    case PlaybackCommand::Stop:
        d.cancel();
        d.recording.reset();
        s.state = PlayerState::Idle;
        s.error.clear();
        s.positionNs = 0;
        return;
    case PlaybackCommand::Play:
        s.loop = control.loop;
        // Play for the path already active resumes or just updates the loop setting; after Idle,
        // Failed or TakenOver the same path is loaded afresh.
        if (control.path == s.path
            && (s.state == PlayerState::Playing || s.state == PlayerState::Loading || s.state == PlayerState::Paused)) {
            if (s.state == PlayerState::Playing)
                return;
            d.pauseRequested = false;
            // Paused without a recording means the load has not finished, so the state goes back
            // to Loading.
            if (d.recording) {
                s.state = PlayerState::Playing;
                d.restartClock(nowNs, d.pausedPositionNs);
            } else {
                s.state = PlayerState::Loading;
            }
            return;
        }
        d.cancel();
        d.recording.reset();
        s.state = PlayerState::Loading;
        s.path = control.path;
        s.error.clear();
        s.durationNs = 0;
        s.positionNs = 0;
        d.pausedPositionNs = 0;
        d.pauseRequested = false;
        d.sessionStartPending = true;
        d.pending = Impl::PendingRequest{control.path};
        // Comes last because a failed launch sets Failed at once, which the assignments above
        // would otherwise overwrite.
        d.launchPending();
        return;
    }
    logWarning("Ignored a playback command of unknown kind {}", static_cast<unsigned>(control.command));
}

void RecordingPlayer::service(int64_t nowNs)
{
    Impl& d = *impl_;
    // Finishing first frees the loader slot, so a waiting request can start in the same call.
    if (d.currentLoad && d.currentLoad->done.load(std::memory_order_acquire))
        d.finishLoad(nowNs);
    d.launchPending();
    if (d.playing())
        d.status.positionNs = std::min(d.status.durationNs, d.elapsedAt(nowNs));
}

std::optional<RecordingPlayer::DueFrame> RecordingPlayer::takeDueFrame(int64_t nowNs)
{
    service(nowNs);
    Impl& d = *impl_;
    if (!d.playing())
        return std::nullopt;

    const std::vector<PlaybackFrame>& frames = d.recording->frames;
    if (d.nextIndex >= frames.size()) {
        if (d.elapsedAt(nowNs) < d.endNs())
            return std::nullopt;
        if (!d.status.loop) {
            d.status.state = PlayerState::Idle;
            return std::nullopt;
        }
        d.nextIndex = 0;
        d.status.positionNs = 0;
        // The new round starts at nowNs, so lateness at the end is not carried over. A first frame
        // at offset 0 goes out in this same call.
        d.restartClock(nowNs, 0);
        d.sessionStartPending = true;
    }

    const PlaybackFrame& source = frames[d.nextIndex];
    if (d.elapsedAt(nowNs) < source.offsetNs)
        return std::nullopt;

    DueFrame due{source, d.sessionStartPending || source.boundary};
    // The flags stay pending rather than being set on this frame, since it may lack force or
    // telemetry; each is announced on the first later value of its kind.
    if (source.boundary) {
        d.forceDiscontinuityPending = true;
        d.telemetryDiscontinuityPending = true;
    }
    fp::InputFrame& input = due.frame.input;
    if (input.hasTelemetry) {
        const std::optional<int64_t> receiptNs =
            rebaseReceipt(input.telemetry.receiptNs, d.clockOriginNs, d.recording->firstReceiptNs);
        if (!receiptNs) {
            // Failing releases the player's recording, so source and frames must not be used after
            // it.
            fail(QStringLiteral("Telemetry receipt clock cannot be rebased"));
            return std::nullopt;
        }
        input.telemetry.receiptNs = *receiptNs;
        input.telemetryDiscontinuity = input.telemetryDiscontinuity || d.telemetryDiscontinuityPending;
        d.telemetryDiscontinuityPending = false;
        if (due.frame.uiTelemetryValid)
            due.frame.uiTelemetry.receiptNs = *receiptNs;
    }
    if (input.hasForce) {
        const std::optional<int64_t> receiptNs =
            rebaseReceipt(input.forceReceiptNs, d.clockOriginNs, d.recording->firstReceiptNs);
        if (!receiptNs) {
            fail(QStringLiteral("Force receipt clock cannot be rebased"));
            return std::nullopt;
        }
        input.forceReceiptNs = *receiptNs;
        input.forceDiscontinuity = input.forceDiscontinuity || d.forceDiscontinuityPending;
        d.forceDiscontinuityPending = false;
    }
    d.sessionStartPending = false;
    ++d.nextIndex;
    return due;
}

int64_t RecordingPlayer::nextDueIn(int64_t nowNs) const
{
    const Impl& d = *impl_;
    if (!d.playing())
        return kIdleDueInNs;
    const std::vector<PlaybackFrame>& frames = d.recording->frames;
    // Past the last frame the end counts as due, so the caller comes back in time to stop or loop.
    const int64_t dueNs = d.nextIndex < frames.size() ? frames[d.nextIndex].offsetNs : d.endNs();
    return std::max<int64_t>(saturatingSub(dueNs, d.elapsedAt(nowNs)), 0);
}

const PlaybackStatus& RecordingPlayer::status() const
{
    return impl_->status;
}

bool RecordingPlayer::isActive() const
{
    const PlayerState state = impl_->status.state;
    return state == PlayerState::Loading || state == PlayerState::Playing || state == PlayerState::Paused;
}

void RecordingPlayer::takeOver()
{
    fail(QStringLiteral("LMU input took over recording playback"));
    // Must follow fail, which sets Failed; the error text stays.
    impl_->status.state = PlayerState::TakenOver;
}

void RecordingPlayer::fail(const QString& text)
{
    impl_->failWith(text);
}

std::thread RecordingPlayer::startLoaderThread(ThreadBody body)
{
    // The thread owns the body, so everything the job holds lives on after a detach.
    return std::thread([body = std::move(body)] {
        crash::installThreadHandlers();
        platform::setCurrentThreadDescription("Recording loader");
        body();
    });
}

} // namespace vantorel::recording
