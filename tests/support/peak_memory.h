#pragma once

// Peak resident memory of the test process, for the tests that a reply however large costs a
// client no more than a small one: each run is measured as how far its peak rose above what was
// resident as it began, since what an earlier run left resident (the allocator keeps freed
// memory) is not that run's.

#include <QByteArray>
#include <QFile>

namespace testsupport {

// The growth two runs may differ by. A reply held whole costs at least its 256 MiB; a bounded one
// differs from a reply of 1 KiB only by what else the process did meanwhile: on two cores beside
// two busy loops, 1400 pairs of runs of the four reply tests (whole binaries among them) differed
// by -2.7 to +3.0 MiB, but full CI runs on two cores, among other tests' processes, by 7.2 MiB
// once and 20.1 MiB once (a deflate reply). The allowance stays a quarter of a reply held whole.
// Under a sanitizer the peak grows with whatever ran meanwhile (AddressSanitizer holds freed
// memory in quarantine, ThreadSanitizer adds shadow memory for every page touched).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr long kPeakAllowanceKiB = 96 * 1024;
inline constexpr bool kSanitized = true;
#else
inline constexpr long kPeakAllowanceKiB = 64 * 1024;
inline constexpr bool kSanitized = false;
#endif

// A field of the process's memory status in KiB: "VmHWM:" the peak resident memory since the last
// reset (which lowers it to what is resident then), "VmRSS:" what is resident now.
inline long memoryStatusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace testsupport

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_purge_allocator();
#endif

namespace testsupport {

inline bool resetPeakResident()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed blocks in quarantine instead of reusing them, so without a
    // drain each run would start above the one before, whatever its reply.
    __sanitizer_purge_allocator();
#endif
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Measures one run: construct right before it, read growthKiB() right after.
class PeakResidentGrowth
{
public:
    PeakResidentGrowth()
        : reset_(resetPeakResident())
        , startKiB_(memoryStatusKiB("VmRSS:"))
    {
    }
    bool valid() const { return reset_ && startKiB_ >= 0; }
    long growthKiB() const { return memoryStatusKiB("VmHWM:") - startKiB_; }
    // What is resident now above what was at the start: what the run left held.
    long residentGrowthKiB() const { return memoryStatusKiB("VmRSS:") - startKiB_; }

private:
    bool reset_;
    long startKiB_;
};

} // namespace testsupport
