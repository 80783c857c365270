#pragma once

// Header blocks far larger than any service sends, as a hostile service writes them: 10^6 lines of
// 64 bytes, and one line of 32 MiB. Each ends, and a small body follows, so that a client waiting
// for the block gets a reply; the server streams them without holding them. With them, what a
// client's run cost, checked against a reply of 1 KiB.

#include "app/net/bounded_reply_body.h"
#include "support/loopback_http_server.h"
#include "support/peak_memory.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace testsupport {

struct HeaderFlood
{
    const char* name;
    qint64 bytes; // of the header block; 0 for a reply that is no flood
    LoopbackHttpReply reply;
};

inline std::vector<HeaderFlood> headerFloods(int status = 200)
{
    const QByteArray line = "X-Padding: " + QByteArray(51, 'a') + "\r\n";
    const qint64 linesBytes = 1000000LL * line.size();
    const qint64 lineBytes = 32LL * 1024 * 1024;
    return {
        {"10^6 header lines", linesBytes,
         LoopbackHttpReply(status).openHead().repeated(line, linesBytes).body("Content-Length: 4\r\n\r\nbody")},
        {"a header line of 32 MiB", lineBytes,
         LoopbackHttpReply(status).openHead().body("X-Padding: ").repeated("a", lineBytes).body(
             "\r\nContent-Length: 4\r\n\r\nbody")},
    };
}

// What one run cost: from its request to the client's verdict, its peak, and what stayed resident
// after the verdict (both over what was resident as it began).
struct RunCost
{
    qint64 verdictMs = -1;
    long peakKiB = 0;
    long heldKiB = 0;

    static RunCost of(qint64 verdictMs, const PeakResidentGrowth& growth)
    {
        return {verdictMs, growth.growthKiB(), growth.residentGrowthKiB()};
    }
};

inline void printCost(const std::string& what, const RunCost& cost)
{
    std::cout << what << ": verdict after " << cost.verdictMs << " ms, peak +" << cost.peakKiB << " KiB, held +"
              << cost.heldKiB << " KiB\n";
}

// A flood's verdict comes within the headers deadline and a second, leaves held what the reply of
// 1 KiB left, and its peak passes that reply's by no more than what Qt keeps until the verdict.
// Under a sanitizer only the deadline is checked, and loosely: freed memory waits in quarantine,
// reallocation copies, and Qt's reading a head byte by byte goes several times slower.
inline void expectFloodCost(const std::string& what, const RunCost& flood, const RunCost& small, qint64 keptBytes)
{
    printCost(what, flood);
    if (kSanitized) {
        EXPECT_LE(flood.verdictMs, vantorel::net::kReplyHeadersTimeoutMs + 10000) << what;
        return;
    }
    EXPECT_LE(flood.verdictMs, vantorel::net::kReplyHeadersTimeoutMs + 1000) << what;
    EXPECT_LT(flood.heldKiB - small.heldKiB, kPeakAllowanceKiB) << what << ": held after the verdict";
    EXPECT_LT(flood.peakKiB - small.peakKiB, keptBytes / 1024 + kPeakAllowanceKiB) << what << ": peak";
}

} // namespace testsupport
