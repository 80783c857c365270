#pragma once

// Kills the stand-in game process and starts it again, round after round, while a capture
// session of this process reads it the way the input worker does, and measures how long each
// round takes to be back on live data. Half the rounds script the race that a crashed game
// makes: the new game runs (and is found) for a while before it publishes, and all that time
// the dead game's objects lie under the same names.
//
// The test of the kill-and-restart loop and its by-hand benchmark drive this. One thread.

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

struct RestartOptions
{
    std::string standinPath; // the stand-in game program
    int rounds = 10;
    int rateHz = 400;
    // In a raced round the new game waits a random time up to this before it publishes.
    int maxStartDelayMs = 900;
    // A round that is not back on live data this long after the new game published is stuck.
    int64_t stuckAfterNs = 5'000'000'000;
    uint64_t seed = 16;
};

struct RestartRound
{
    bool raced = false;
    // From the new game's first publication to the first snapshot read from it; -1 when stuck.
    int64_t reattachNs = -1;
    // The session said it was connected to the new game before that game had published: it had
    // opened what the dead one left behind.
    bool connectedEarly = false;
    // Discovery passes begun after the new game had published, until it was read: one when the
    // first pass that could find it brought it back.
    int discoveriesAfterCreated = 0;
};

struct RestartReport
{
    std::vector<RestartRound> rounds;
    std::string failure; // empty, or why the loop could not run on (a game that did not start)

    int stuckRounds() const;
    int64_t maxReattachNs() const;
    int64_t meanReattachNs() const;
};

RestartReport runRestartRounds(const RestartOptions& options);

} // namespace standin
