// vantorel-lmu-standin: a stand-in for the racing game's shared-memory telemetry, so that the
// whole input road runs without the game. It publishes a header and a player record at 100, 200
// or 400 Hz under the game's object names and process image name, and can be told to misbehave
// the ways the real game may: hold its lock too long, write a bad event slot, change car, stop
// publishing, exit, or shrink its mapping. Commands come on the command line and, while it runs,
// one per line on standard input.

#include "standin_game.h"

#include "lmu/game_data_layout.h"
#include "platform/image_name.h"
#include "platform/process_handle.h"
#include "platform/steady_time.h"
#include "platform/termination_signal.h"

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsage = R"(Usage: vantorel-lmu-standin [options]

Plays the game's side of the shared-memory telemetry interface.

Options:
  --rate HZ            updates per second: 100, 200 or 400 (default 400)
  --image-name NAME    process image name (default "Le Mans Ultimate.exe")
  --data-map NAME      data mapping name (default "LMU_Data")
  --hold-event NAME    Hold event name (default "LMU_Data_HoldEvent")
  --data-event NAME    Data event name (default "LMU_Data_DataEvent")
  --lock-map NAME      lock mapping name (default "LMU_SharedMemoryLockData")
  --lock-event NAME    lock release event name (default "LMU_SharedMemoryLockEvent")
  --hold-lock-ms MS    hold the game's lock this long after each update
  --bad-slot           write event code 17 into an event slot
  --paused             start without publishing
  --start-delay-ms MS  wait this long before creating the game's objects (a game that is
                       already running but has not published yet)
  --exit-after-ms MS   exit by itself after this long
  --quiet              no progress line every second
  --help               this text

Commands on standard input, one per line:
  rate HZ | hold MS | bad-slot on|off | car | pause | resume | shrink | status | exit
  set hold|data        set only that event, without an update (while paused, for tests)
)";

struct Options
{
    int rateHz = 400;
    std::string imageName = "Le Mans Ultimate.exe";
    standin::StandinNames names;
    int holdLockMs = 0;
    bool badSlot = false;
    bool paused = false;
    int startDelayMs = 0;
    // Negative means no limit. 0 is a real limit: the loop then ends on its first pass, before
    // anything is published.
    int exitAfterMs = -1;
    bool quiet = false;
};

// Guards both the command line and the rate command, so the running rate is one of these three.
// The loop divides by it and relies on its never being zero.
bool isSupportedRate(int hz)
{
    return hz == 100 || hz == 200 || hz == 400;
}

// Accepts the whole text or nothing: "250" passes, while "", "10ms", "+5" and "-1" are refused. A
// refused text may still have changed value, as "10ms" leaves 10 behind, so use it only after
// true.
bool parseInt(std::string_view text, int& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Returns 0 to go on, otherwise the exit code (after printing why).
int parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the argument after the current option and moves i onto it, so the loop's own step
        // lands on the next option. At the end of the list it returns false and changes nothing.
        auto value = [&](std::string_view& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string_view text;
        int number = 0;
        // The order of these tests matters. Options without a value come first; the value(text)
        // test then consumes the next argument once for all the options below it. An unknown name
        // followed by another argument gets past that test and ends in the invalid-value message.
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            // A negative code marks a finished run that is no error; main turns it into exit
            // status 0.
            return -1;
        } else if (arg == "--bad-slot") {
            options.badSlot = true;
        } else if (arg == "--paused") {
            options.paused = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (!value(text)) {
            fmt::print(stderr, "Unknown option or missing value: {}\n{}", arg, kUsage);
            return 2;
        } else if (arg == "--image-name") {
            options.imageName = text;
        } else if (arg == "--data-map") {
            options.names.dataMap = text;
        } else if (arg == "--hold-event") {
            options.names.holdEvent = text;
        } else if (arg == "--data-event") {
            options.names.dataEvent = text;
        } else if (arg == "--lock-map") {
            options.names.lockMap = text;
        } else if (arg == "--lock-event") {
            options.names.lockEvent = text;
        } else if (arg == "--rate" && parseInt(text, number) && isSupportedRate(number)) {
            options.rateHz = number;
        } else if (arg == "--hold-lock-ms" && parseInt(text, number)) {
            options.holdLockMs = number;
        } else if (arg == "--start-delay-ms" && parseInt(text, number)) {
            options.startDelayMs = number;
        } else if (arg == "--exit-after-ms" && parseInt(text, number)) {
            options.exitAfterMs = number;
        } else {
            fmt::print(stderr, "Invalid value for {}: {} (rates are 100, 200 or 400; times are whole ms)\n", arg,
                       text);
            return 2;
        }
    }
    // Checked after the loop, so it applies to the name finally in force, when a repeated option
    // has replaced an earlier one.
    if (options.imageName.empty() || options.imageName.find_first_of("/\\") != std::string::npos) {
        fmt::print(stderr, "The image name must be a file name without a folder: {}\n", options.imageName);
        return 2;
    }
    return 0;
}

// Lines from standard input, handed to the publishing loop between updates.
class CommandInbox
{
public:
    // The detached thread uses this object and nobody joins it, so the inbox must not be destroyed
    // while the thread may run. Reading ends when getline fails, for example at end of input;
    // lines already queued can still be taken.
    void startReading()
    {
        std::thread([this] {
            std::string line;
            // The blocking read happens outside the lock, which is held only for the push. The
            // publishing loop is therefore not held up while no input arrives.
            while (std::getline(std::cin, line)) {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            }
        }).detach();
    }

    // Does not wait for input: an empty queue returns false at once and leaves line as it was.
    // Lines come out in the order they were read.
    bool take(std::string& line)
    {
        std::lock_guard lock(mutex_);
        if (lines_.empty())
            return false;
        line = std::move(lines_.front());
        lines_.pop_front();
        return true;
    }

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

// Written by the signal handler and tested once per pass of the main loop, so a pass in progress
// is finished first. A signal during the start delay is remembered and ends the loop before its
// first pass.
std::atomic<bool> gTerminate{false};

void onTerminate(int)
{
    gTerminate.store(true);
}

// Holds the settings that commands may change and the loop itself consults. The lock hold time and
// the bad event slot are not here because they are passed on to the game object.
struct RunState
{
    int rateHz;
    bool paused;
    bool exit = false;
};

void printStatus(const standin::StandinGame& game, const RunState& run)
{
    fmt::print("status rate={}Hz published={} car={} force={:.3f} lock={}{}\n", run.rateHz, game.publishedUpdates(),
               game.carId(), game.lastForce(), game.lockBusy() != 0 ? "held" : "free",
               run.paused ? " paused" : "");
}

// Splits the line at its first space, so "hold 20" gives the word "hold" and the argument "20".
// Branches that need an argument test it together with the word: "rate 150" matches none of them,
// changes nothing and is reported as unknown. Words that need no argument ignore whatever follows
// them.
void runCommand(std::string_view line, standin::StandinGame& game, RunState& run)
{
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    // The case without a space needs its own answer: npos + 1 wraps round to 0, and substr would
    // return the whole line as the argument.
    const std::string_view argument = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    int number = 0;
    if (word == "rate" && parseInt(argument, number) && isSupportedRate(number)) {
        run.rateHz = number;
    } else if (word == "hold" && parseInt(argument, number)) {
        game.setHoldLockMs(number);
    } else if (word == "bad-slot" && (argument == "on" || argument == "off")) {
        game.setBadEventSlot(argument == "on");
    } else if (word == "set" && (argument == "hold" || argument == "data")) {
        game.setEventOnly(argument == "hold" ? standin::StandinGame::Signal::Hold : standin::StandinGame::Signal::Data);
    } else if (word == "car") {
        game.changeCar();
    } else if (word == "pause" || word == "resume") {
        run.paused = word == "pause";
    } else if (word == "shrink") {
        if (const int error = game.shrinkDataMapping(64 * 1024); error != 0)
            fmt::print(stderr, "Could not shrink the data mapping (errno {})\n", error);
    } else if (word == "exit") {
        run.exit = true;
    } else if (word == "status") {
        printStatus(game, run);
        // The status line is the answer itself, so no "ok" line follows it.
        return;
    } else if (!word.empty()) {
        fmt::print(stderr, "Unknown command: {} (see --help)\n", line);
        return;
    }
    fmt::print("ok {}\n", line);
}

// The outcome of the object check decides the message, and errno is shown only when that check
// found no fault. A name held by another maker has its own text because the user can act on it:
// stop that process or choose other names.
void printCreateFailure(int error, const standin::StandinGame::CreateFailure& failure)
{
    if (failure.check.fault == platform::ObjectFault::OtherMaker) {
        fmt::print(stderr,
                   "Another game (process {}) is publishing under the name \"{}\". Stop it first, or give this "
                   "one names of its own with --data-map, --hold-event, --data-event, --lock-map and --lock-event.\n",
                   failure.check.maker.processId, failure.object);
    } else if (failure.check.fault != platform::ObjectFault::None) {
        fmt::print(stderr, "The name \"{}\" is taken by an object this stand-in may not replace: {}.\n",
                   failure.object, failure.check.describe(platform::ObjectTrust::ownUser()));
    } else {
        fmt::print(stderr, "Could not create the game object {} (errno {})\n", failure.object, error);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const int code = parseOptions(argc, argv, options); code != 0)
        return code < 0 ? 0 : code;
    // The reader finds the game by its process image name.
    if (const int error = platform::runUnderImageName(options.imageName, argc, argv); error != 0) {
        fmt::print(stderr, "Could not start under the image name {} (errno {})\n", options.imageName, error);
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    platform::onTerminationSignal(onTerminate);
    // The image name is already in place and the objects are not yet created, so during this delay
    // a reader can find the process but nothing published by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(options.startDelayMs));

    standin::StandinGame game;
    standin::StandinGame::CreateFailure failure;
    // The steady clock around the creation of the objects, so that a reader in another process can
    // tell what it did before them from what it did after, however late this line reaches it.
    const int64_t creatingNs = platform::steadyNowNs();
    if (const int error = game.create(options.names, &failure); error != 0) {
        printCreateFailure(error, failure);
        return 1;
    }
    const int64_t createdNs = platform::steadyNowNs();
    // Applied before the loop starts, so the first update already follows these options.
    game.setHoldLockMs(options.holdLockMs);
    game.setBadEventSlot(options.badSlot);

    // Lives as long as its reading thread, which may still be blocked in a read at exit.
    auto* inbox = new CommandInbox;
    inbox->startReading();
    // The command line only supplies the starting values; commands change run and leave options as
    // parsed.
    RunState run{options.rateHz, options.paused};
    // Printed once the objects exist and input is being read, so whoever waits for this line can
    // connect and send commands straight away.
    fmt::print("ready pid={} image=\"{}\" rate={}Hz data-map=\"{}\" creating-ns={} created-ns={}\n",
               platform::currentProcessId(), options.imageName, run.rateHz, options.names.dataMap, creatingNs,
               createdNs);

    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    Clock::time_point nextStatus = start + std::chrono::seconds(1);
    std::string line;
    while (!run.exit && !gTerminate.load()) {
        // Worked out on each pass, so a rate command takes effect on the next one: 400 Hz gives
        // 2500000 ns and 100 Hz gives 10000000. An update published in the same pass as the
        // command still carries the period it was actually spaced by.
        const auto period = std::chrono::nanoseconds(1'000'000'000 / run.rateHz);
        // Counting from the due time rather than from the wake-up keeps small delays from adding
        // up. At 400 Hz, a wake-up 1 ms late leaves the next update due 2.5 ms after the old due
        // time; only lateness above 1.25 ms moves the schedule.
        next += period;
        std::this_thread::sleep_until(next);
        // Updates keep their spacing: after a late wake-up the schedule starts again from now
        // rather than publishing the missed updates back to back, which no reader could tell apart.
        if (const Clock::time_point woke = Clock::now(); woke - next > period / 2)
            next = woke;
        // Waiting commands are all run before the update, so the update already reflects them, and
        // a pause or exit among them suppresses it. Lines queued behind an exit are still carried
        // out.
        while (inbox->take(line))
            runCommand(line, game, run);
        // The time counts from just before the loop, so the start delay is not included. The test
        // also runs while publishing is paused.
        if (options.exitAfterMs >= 0 && Clock::now() - start >= std::chrono::milliseconds(options.exitAfterMs))
            break;
        if (!run.paused && !run.exit)
            game.publishUpdate(period.count());
        if (!options.quiet && Clock::now() >= nextStatus) {
            printStatus(game, run);
            // Moves by exactly one second from the previous due time, so a late pass does not
            // shift the lines after it.
            nextStatus += std::chrono::seconds(1);
        }
    }
    // The exit command, a termination signal and the time limit all lead here. The count is read
    // before destroy() takes the game's objects down.
    fmt::print("exit published={}\n", game.publishedUpdates());
    game.destroy();
    return 0;
}
