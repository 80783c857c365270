/*
 * Exercises the exchange of equalizer levels between one writer and several readers over two
 * buffers. The writer fills a buffer inside a publish callback, and a reader looks at the newest
 * one inside a read callback, which pins it until the callback returns. One test nests reads on a
 * single thread to pin both buffers predictably; the other runs two reader threads against a busy
 * writer.
 */
#include "runtime/eq/eq_band_levels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Stamps one number into the generation and the bins, so a reader can recognise a mix of two
// publications by comparing them. The optional flag reports whether the publication went through
// or was skipped.
void publishValue(fp::EqBandLevels& levels, uint64_t value, bool* published = nullptr)
{
    const bool ok = levels.publish([&](fp::EqLevelBuffer& buffer) {
        buffer.count = fp::kEqMaxBands;
        buffer.generation = value;
        buffer.valid = true;
        for (double& bin : buffer.bins)
            bin = static_cast<double>(value);
    });
    if (published != nullptr)
        *published = ok;
}

uint64_t readGeneration(const fp::EqBandLevels& levels)
{
    uint64_t generation = 0;
    levels.read([&](const fp::EqLevelBuffer& buffer) { generation = buffer.generation; });
    return generation;
}

TEST(EqBandLevels, WriterSkipsAPublicationWhenReadersHoldBothBuffers)
{
    fp::EqBandLevels levels;
    publishValue(levels, 1);
    bool published = false;
    levels.read([&](const fp::EqLevelBuffer& first) {
        EXPECT_EQ(first.generation, 1u);
        publishValue(levels, 2, &published); // the other buffer was free
        EXPECT_TRUE(published);
        levels.read([&](const fp::EqLevelBuffer& second) {
            EXPECT_EQ(second.generation, 2u);
            publishValue(levels, 3, &published); // both pinned: skipped, never waits
            EXPECT_FALSE(published);
        });
        EXPECT_EQ(first.bins[0], 1.0); // a pinned buffer is never rewritten
    });
    // The skipped value 3 left nothing behind, so the newest publication is still 2.
    EXPECT_EQ(readGeneration(levels), 2u);
    publishValue(levels, 4, &published);
    EXPECT_TRUE(published);
    EXPECT_EQ(readGeneration(levels), 4u);
}

TEST(EqBandLevels, ReadersSeeWholePublicationsOnlyWhileTheWriterRuns)
{
    fp::EqBandLevels levels;
    std::atomic<bool> done{false};
    constexpr uint64_t kPublications = 200000;

    const auto reader = [&](std::atomic<int>& torn, std::atomic<uint64_t>& reads) {
        uint64_t last = 0;
        while (!done.load(std::memory_order_acquire)) {
            levels.read([&](const fp::EqLevelBuffer& buffer) {
                for (const double bin : buffer.bins) {
                    if (bin != static_cast<double>(buffer.generation))
                        torn.fetch_add(1);
                }
                // Each reader keeps its own last generation; gaps are fine because publications
                // can be missed, but going backwards counts as an error.
                if (buffer.generation < last)
                    torn.fetch_add(1);
                last = buffer.generation;
            });
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    };
    std::atomic<int> torn{0};
    std::atomic<uint64_t> reads{0};
    std::thread first(reader, std::ref(torn), std::ref(reads));
    std::thread second(reader, std::ref(torn), std::ref(reads));

    uint64_t skipped = 0;
    uint64_t value = 1;
    // The read count keeps the writer going if the threads start late; otherwise it could finish
    // before any reader had overlapped with it.
    for (; value <= kPublications || reads.load(std::memory_order_relaxed) < 1000; ++value) {
        bool published = false;
        publishValue(levels, value, &published);
        skipped += published ? 0 : 1;
    }
    done.store(true, std::memory_order_release);
    // Both threads use this function's locals by reference, so they must end before the counters
    // are judged and the locals go away.
    first.join();
    second.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0u);
    EXPECT_LT(skipped, value);
}

} // namespace
