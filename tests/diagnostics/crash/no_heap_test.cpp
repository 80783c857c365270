// What runs on a crashing thread allocates nothing: counted across the whole process while it runs.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <stdexcept>

#include "allocation_counter.h"
#include "diagnostics/crash/crash_context.h"
#include "diagnostics/crash/crash_handlers.h"
#include "diagnostics/crash/exception_details.h"
#include "diagnostics/crash/fallback_file_writer.h"
#include "diagnostics/crash/fallback_record.h"
#include "diagnostics/crash/module_registry.h"
#include "diagnostics/crash/stack_walk.h"
#include "diagnostics/crash/thread_crash_state.h"
#include "platform/thread_context.h"

namespace {

TEST(CrashNoHeap, CrashTimeWorkAllocatesNothing)
{
    // The preparation comes before the counter, since setup may allocate; the later stages then
    // rely on the registry, the thread's stack bounds and the opened writer.
    crash::moduleRegistry().initialize();
    crash::prepareStackWalk(); // the unwind tables' walk, made ready as the JSON worker starts
    crash::installThreadHandlers();
    const crash::ThreadCrashState stack = crash::threadCrashState();
    QTemporaryDir folder;
    crash::FallbackFileWriter writer;
    ASSERT_TRUE(writer.open(folder.filePath(QStringLiteral("record.bin")), nullptr));
    const crash::FallbackIdentity identity =
        crash::fallbackIdentityOf("0f8fad5b-d9cb-469f-a165-70867728950e", "0.2.5", crash::buildIdentifier());
    const std::string longMessage(300, 'm');

    crash_test::AllocationCount count; // from here on nothing may allocate
    crash::FallbackFields fields;
    // The address of lookupModule itself is code of a loaded module, so the lookup must succeed.
    fields.fault = crash::lookupModule(crash::moduleRegistry(), reinterpret_cast<uint64_t>(&crash::lookupModule));
    const uint64_t lookups = count.allocations();

    try {
        throw std::runtime_error("no heap past this point");
    } catch (...) {
        // Throwing may allocate the exception object, so the count is read inside the handler, the
        // place where the exception is current and can be examined.
        const uint64_t before = count.allocations();
        crash::readExceptionDetails(fields.exception);
        EXPECT_EQ(count.allocations(), before) << "readExceptionDetails";
    }
    EXPECT_TRUE(fields.exception.hasMessage);

    const uint64_t beforeWalk = count.allocations();
    platform::ProcessorContext context;
    platform::captureCurrentContext(context);
    // The frames go to an array on the stack, and the start is marked as a return address because
    // the captured instruction pointer is where the capture call returned to.
    uint64_t frames[crash::kMaxFrames];
    const crash::StackWalk walked = crash::walkStack(context, stack.stackLow, stack.stackHigh, frames, crash::kMaxFrames,
                                                     crash::WalkStart::ReturnAddress);
    // The difference is taken before the checks, so anything they allocate is not charged to the
    // walk.
    const uint64_t walk = count.allocations() - beforeWalk;
    EXPECT_FALSE(walked.truncated) << "the tables lead to the thread's first frame";

    const uint64_t beforeTime = count.allocations();
    char timeText[32];
    crash::FallbackBuffer timeBuffer(timeText, sizeof timeText);
    crash::formatIsoUtc(timeBuffer, 1718000000123);
    const uint64_t time = count.allocations() - beforeTime;

    const uint64_t beforeRecord = count.allocations();
    // These assignments sit inside the counted span, so they must not allocate either.
    fields.type = "signal";
    fields.forceStop = "acknowledged";
    fields.nativeLock = "unowned";
    const std::size_t length = crash::writeFallbackRecord(identity, fields, writer.buffer(), writer.capacity());
    const uint64_t record = count.allocations() - beforeRecord;

    const uint64_t beforeWrite = count.allocations();
    const bool written = writer.write(length, crash::kFallbackWriteLimitMs);
    const uint64_t write = count.allocations() - beforeWrite;

    EXPECT_EQ(lookups, 0u) << "lookupModule";
    EXPECT_EQ(walk, 0u) << "walkStack";
    EXPECT_EQ(time, 0u) << "formatIsoUtc";
    EXPECT_EQ(record, 0u) << "writeFallbackRecord";
    EXPECT_EQ(write, 0u) << "FallbackFileWriter::write";
    // Zero counts would mean little if the work had failed early, so the results are checked too.
    EXPECT_TRUE(fields.fault.mapped);
    EXPECT_NE(length, 0u);
    EXPECT_TRUE(written);
}

// A counter stuck at zero would let the test above pass, so this one makes a known allocation and
// expects to see it.
TEST(CrashNoHeap, TheCounterSeesAllocations)
{
    crash_test::AllocationCount count;
    // A hundred characters do not fit inside a std::string object, so both the object and its text
    // come from the heap.
    auto* allocated = new std::string(100, 'x');
    asm volatile("" : : "r"(allocated) : "memory"); // keeps the allocation
    delete allocated;
    EXPECT_GE(count.allocations(), 1u);
}

} // namespace
