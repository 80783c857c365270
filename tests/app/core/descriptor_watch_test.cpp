// The descriptor watch: a readable descriptor is reported on the owner's thread, once per
// handling, and a watch deleted by its handler or with a report on its way is gone safely.

#include "app/core/descriptor_watch.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

constexpr int kDescriptorWatchPatienceMs = 10000;

class DescriptorWatchTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(::pipe(ends), 0); }
    void TearDown() override
    {
        for (const int end : ends) {
            if (end >= 0)
                ::close(end);
        }
    }

    void writeByte() { ASSERT_EQ(::write(ends[1], "x", 1), 1); }
    char readByte()
    {
        char byte = 0;
        EXPECT_EQ(::read(ends[0], &byte, 1), 1);
        return byte;
    }

    int ends[2] = {-1, -1};
};

TEST_F(DescriptorWatchTest, EachReadableSpellIsReportedOnTheOwnersThreadAfterTheLastWasHandled)
{
    DescriptorWatch watch(ends[0]);
    ASSERT_TRUE(watch.isWatching());
    int handled = 0;
    bool onOwnerThread = true;
    QObject::connect(&watch, &DescriptorWatch::activated, &watch, [&] {
        onOwnerThread = onOwnerThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        readByte();
        ++handled;
    });
    QSignalSpy spy(&watch, &DescriptorWatch::activated);
    for (int round = 1; round <= 3; ++round) {
        writeByte();
        ASSERT_TRUE(spy.wait(kDescriptorWatchPatienceMs)) << round;
        EXPECT_EQ(handled, round);
    }
    EXPECT_TRUE(onOwnerThread);
}

TEST_F(DescriptorWatchTest, AHandlerMayDeleteTheWatchAndAWatchGoesWithItsReportUnsent)
{
    auto* watch = new DescriptorWatch(ends[0]);
    bool deleted = false;
    QObject::connect(watch, &QObject::destroyed, [&] { deleted = true; });
    QObject::connect(watch, &DescriptorWatch::activated, watch, [watch] { delete watch; });
    writeByte();
    QSignalSpy gone(watch, &QObject::destroyed);
    ASSERT_TRUE(gone.wait(kDescriptorWatchPatienceMs));
    EXPECT_TRUE(deleted);

    // Readable from the start: the report is posted, then the watch goes before it runs.
    int reports = 0;
    {
        DescriptorWatch second(ends[0]);
        QObject::connect(&second, &DescriptorWatch::activated, &second, [&] { ++reports; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 0);
}

TEST(DescriptorWatch, ABadDescriptorIsNotWatched)
{
    const DescriptorWatch watch(-1);
    EXPECT_FALSE(watch.isWatching());
}

} // namespace
