#include "runtime/core/ui_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

struct Value
{
    int a = 0;
    int b = 0;
};

TEST(UiSnapshot, ReadGivesTheNewestOrTheInitialValue)
{
    fp::UiSnapshot<Value> snapshot;
    EXPECT_EQ(snapshot.read().a, 0);

    fp::UiSnapshot<Value> seeded(Value{7, 8});
    EXPECT_EQ(seeded.read().a, 7);
    EXPECT_EQ(seeded.read().b, 8);

    for (int i = 1; i <= 3; ++i)
        snapshot.publish(Value{i, -i});
    EXPECT_EQ(snapshot.read().a, 3);
    EXPECT_EQ(snapshot.read().a, 3); // no publish in between: the same value again
    snapshot.publish(Value{4, -4});
    EXPECT_EQ(snapshot.read().a, 4);
    EXPECT_EQ(snapshot.read().b, -4);
}

// A reader never sees a value the writer is still writing, and never goes back in time.
TEST(UiSnapshot, ReaderSeesWholeValuesInOrderWhileTheWriterPublishes)
{
#if defined(__SANITIZE_THREAD__)
    constexpr int kPublishes = 50'000;
#else
    constexpr int kPublishes = 1'000'000;
#endif
    struct Wide
    {
        uint64_t words[16]{};
    };
    fp::UiSnapshot<Wide> snapshot;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 1; i <= kPublishes; ++i) {
            Wide w;
            for (uint64_t& word : w.words)
                word = static_cast<uint64_t>(i);
            snapshot.publish(w);
        }
        done = true;
    });
    uint64_t last = 0;
    bool whole = true;
    bool monotonic = true;
    for (;;) {
        const bool finished = done.load();
        const Wide w = snapshot.read();
        for (uint64_t word : w.words)
            whole = whole && word == w.words[0];
        monotonic = monotonic && w.words[0] >= last;
        last = w.words[0];
        if (finished)
            break;
    }
    writer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(last, static_cast<uint64_t>(kPublishes));
}

} // namespace
