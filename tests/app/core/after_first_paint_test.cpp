/*
 * Checks how work is postponed until the first paint. Without a hold, work goes straight to the
 * event queue; with one, it is kept until a release queues it in order or a drop discards it. The
 * hold is shared by the process, so each case ends by dropping it. Cases call sendPostedEvents()
 * to run what is queued.
 */
#include "app/core/after_first_paint.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

#include <memory>

namespace {

class AfterFirstPaintTest : public ::testing::Test
{
protected:
    // A hold a failed case left behind would keep every later case's work.
    void TearDown() override { vantorel::dropWorkHeldForFirstPaint(); }

    // Appends the name when the work runs, so ran_ shows both what ran and in which order.
    void post(const QString& name) { vantorel::postAfterFirstPaint(&context_, [this, name] { ran_.append(name); }); }

    QObject context_;
    QStringList ran_;
};

TEST_F(AfterFirstPaintTest, WithoutAHoldWorkIsQueuedAtOnce)
{
    post(QStringLiteral("a"));
    EXPECT_TRUE(ran_.isEmpty()) << "queued, never run inside the call";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran_, QStringList{QStringLiteral("a")});
}

TEST_F(AfterFirstPaintTest, HeldWorkWaitsForTheReleaseAndKeepsItsOrder)
{
    vantorel::holdWorkUntilFirstPaint();
    post(QStringLiteral("a"));
    auto gone = std::make_unique<QObject>();
    // The context object is destroyed during the hold, so this work must vanish without disturbing
    // "a" and "b" around it.
    vantorel::postAfterFirstPaint(gone.get(), [this] { ran_.append(QStringLiteral("gone")); });
    post(QStringLiteral("b"));
    gone.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(ran_.isEmpty());

    vantorel::releaseWorkAfterFirstPaint();
    post(QStringLiteral("c")); // after the release: queued at once, behind the held work
    EXPECT_TRUE(ran_.isEmpty());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran_, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST_F(AfterFirstPaintTest, DroppedWorkNeverRunsAndEndsTheHold)
{
    vantorel::holdWorkUntilFirstPaint();
    post(QStringLiteral("a"));
    vantorel::dropWorkHeldForFirstPaint();
    // A release after the drop must not bring "a" back.
    vantorel::releaseWorkAfterFirstPaint(); // nothing held any more
    post(QStringLiteral("b"));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran_, QStringList{QStringLiteral("b")});
}

} // namespace
