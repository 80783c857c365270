/*
 * Checks that runGuarded() turns a memory fault inside the given ranges into a result and leaves
 * any other fault to the handler that was there before. The fault is a real one: a shared memory
 * object is mapped with two pages and then shrunk to one, so reading the second page raises
 * SIGBUS. A ReadContext carries the address into the guarded callback and the byte back out. Tests
 * in which the fault ends the process run as death tests, in a child process.
 */
#include "platform/fault_guard.h"
#include "platform/shared_memory.h"

#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Taken as the system's page size: shrinking the object to this many bytes drops the page that
// begins at this offset.
constexpr std::size_t kPage = 4096;

// Both members are volatile so that the compiler can neither drop the read nor move it out of the
// guarded call.
struct ReadContext
{
    const volatile char* source;
    volatile char value;
};

void readSecondPage(void* raw)
{
    auto* context = static_cast<ReadContext*>(raw);
    context->value = context->source[kPage];
}

// A mapping of two pages whose object is shrunk to one: its second page raises SIGBUS.
class ShrunkMapping : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(memory.create(name, 2 * kPage), 0);
        ASSERT_EQ(memory.map(2 * kPage, true, view), 0);
        // Written while both pages still exist, so the first guarded read has a known byte to
        // find.
        static_cast<char*>(view.data())[kPage] = 'g';
    }
    void TearDown() override { platform::SharedMemory::unlink(name); }

public:
    // Public because the callback of the nested test calls it from outside the class. The range
    // covers the whole view, including the page that goes away.
    platform::FaultResult readGuarded(ReadContext& context) const
    {
        const platform::MemoryRange range{view.data(), view.sizeBytes()};
        return platform::runGuarded({&range, 1}, readSecondPage, &context);
    }

protected:
    std::string name = uniqueObjectName("guard");
    platform::SharedMemory memory;
    platform::MappedView view;
};

TEST_F(ShrunkMapping, FaultBecomesAResultAgainAndAgain)
{
    ReadContext context{static_cast<const char*>(view.data()), 0};
    // Read once before shrinking, to show that a guarded call without a fault reports none and
    // delivers the byte.
    platform::FaultResult result = readGuarded(context);
    EXPECT_FALSE(result.faulted);
    EXPECT_EQ(context.value, 'g');

    ASSERT_EQ(memory.resize(kPage), 0);
    for (int i = 0; i < 3; ++i) { // the signal must not stay blocked after the first jump
        result = readGuarded(context);
        EXPECT_TRUE(result.faulted);
        EXPECT_EQ(result.code, static_cast<uint32_t>(SIGBUS));
    }
}

// A callback receives a single pointer, so this bundles what the inner guard needs with the place
// for its result.
struct NestedContext
{
    const ShrunkMapping* fixture;
    ReadContext* inner;
    platform::FaultResult innerResult;
};

TEST_F(ShrunkMapping, NestedGuardCatchesItsOwnFaultAndTheOuterGoesOn)
{
    ASSERT_EQ(memory.resize(kPage), 0);
    ReadContext inner{static_cast<const char*>(view.data()), 0};
    NestedContext outer{this, &inner, {}};
    const platform::MemoryRange range{view.data(), view.sizeBytes()};
    // Both guards cover the same range, and the inner one takes the fault. Only the inner call is
    // cut short; the outer callback stores its result and returns normally.
    const platform::FaultResult result = platform::runGuarded(
        {&range, 1},
        [](void* raw) {
            auto* context = static_cast<NestedContext*>(raw);
            context->innerResult = context->fixture->readGuarded(*context->inner);
        },
        &outer);
    EXPECT_FALSE(result.faulted);
    EXPECT_TRUE(outer.innerResult.faulted);
}

void exitWith42(int)
{
    // Ends the process at once, without destructors or exit handlers, and with a code that tells
    // this handler from other endings.
    std::_Exit(42);
}

// Reads the second page of a two-page view whose object was shrunk to one page: unguarded, or
// guarded for another range only.
void faultOnShrunkView(bool guardAnotherRange)
{
    platform::installFaultGuard();
    const std::string name = uniqueObjectName("guard");
    platform::SharedMemory memory;
    platform::MappedView view;
    memory.create(name, 2 * kPage);
    memory.map(2 * kPage, false, view);
    memory.resize(kPage);
    // Unlinked before the fault because nothing after it may run. The mapping stays usable without
    // the name.
    platform::SharedMemory::unlink(name);
    ReadContext context{static_cast<const char*>(view.data()), 0};
    if (guardAnotherRange) {
        // Sixteen bytes unrelated to the view, so the fault lies outside every guarded range.
        static const char other[16] = {};
        const platform::MemoryRange range{other, sizeof other};
        platform::runGuarded({&range, 1}, readSecondPage, &context);
    } else {
        readSecondPage(&context);
    }
    // Reached only if no fault ended the process; 0 fails both death tests.
    std::_Exit(0);
}

void faultWithPreviousHandler()
{
    // Must come before the guard is installed inside faultOnShrunkView(), or it would not be the
    // previous handler.
    std::signal(SIGBUS, exitWith42);
    faultOnShrunkView(true);
}

TEST(FaultGuardDeathTest, FaultOutsideTheRangesGoesToThePreviousHandler)
{
    EXPECT_EXIT(faultWithPreviousHandler(), ::testing::ExitedWithCode(42), "");
}

TEST(FaultGuardDeathTest, UnguardedFaultStillKillsTheProcess)
{
    // Killed by SIGBUS, or ended by a sanitizer's handler that was there before ours.
    EXPECT_EXIT(faultOnShrunkView(false), [](int status) { return status != 0; }, "");
}

} // namespace
