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

// A poller copies only what was published since its last copy, whoever took it off the snapshot.
TEST(UiSnapshot, ReadIfChangedCopiesOnlyAPublicationNewToTheCaller)
{
    fp::UiSnapshot<Value> snapshot(Value{7, 8});
    Value copy;
    uint64_t seen = 0;
    ASSERT_TRUE(snapshot.readIfChanged(copy, seen)); // the first copy, of the initial value
    EXPECT_EQ(copy.a, 7);
    copy = Value{-1, -1};
    EXPECT_FALSE(snapshot.readIfChanged(copy, seen));
    EXPECT_EQ(copy.a, -1) << "nothing new: nothing copied";

    snapshot.publish(Value{1, 2});
    snapshot.publish(Value{3, 4});
    ASSERT_TRUE(snapshot.readIfChanged(copy, seen));
    EXPECT_EQ(copy.a, 3);
    EXPECT_FALSE(snapshot.readIfChanged(copy, seen));

    // Another reader takes the newest first: this caller still gets it, once.
    snapshot.publish(Value{5, 6});
    EXPECT_EQ(snapshot.read().a, 5);
    ASSERT_TRUE(snapshot.readIfChanged(copy, seen));
    EXPECT_EQ(copy.a, 5);
    EXPECT_FALSE(snapshot.readIfChanged(copy, seen));

    // A second poller keeps its own place.
    Value other;
    uint64_t otherSeen = 0;
    ASSERT_TRUE(snapshot.readIfChanged(other, otherSeen));
    EXPECT_EQ(other.b, 6);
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
