// The descriptor wait: readable data, a ring kept from before the wait, and a closed descriptor.

#include "platform/descriptor_wait.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Woken = platform::DescriptorWait::Woken;

TEST(DescriptorWait, ReportsARingBeforeDataAndDataOnceTheRingIsTaken)
{
    platform::DescriptorWait wait;
    ASSERT_TRUE(wait.valid());
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    wait.ring(); // before the wait: kept for it
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    EXPECT_EQ(wait.wait(ends[0]), Woken::Rung);
    EXPECT_EQ(wait.wait(ends[0]), Woken::Readable);
    EXPECT_EQ(wait.wait(ends[0]), Woken::Readable) << "still unread";
    wait.ring();
    EXPECT_EQ(wait.wait(-1), Woken::Rung);

    ::close(ends[1]);
    char byte = 0;
    ASSERT_EQ(::read(ends[0], &byte, 1), 1);
    EXPECT_EQ(wait.wait(ends[0]), Woken::Readable) << "the writer's end";
    ::close(ends[0]);
    EXPECT_EQ(wait.wait(ends[0]), Woken::Failed) << "closed";
}

} // namespace
