#pragma once

// Keeps the game-file queue busy until released, so that a read asked for meanwhile waits in
// flight.

#include "lmu/lmu_file_read_queue.h"

#include <QObject>

#include <future>

class QueueBlocker
{
public:
    explicit QueueBlocker(LMUFileReadQueue& queue)
    {
        queue.enqueue(
            99, &owner,
            [gate = release.get_future().share()] { return LMUFileReadQueue::Body([gate] { gate.wait(); }); }, {});
    }
    ~QueueBlocker() { open(); }
    QueueBlocker(const QueueBlocker&) = delete;
    QueueBlocker& operator=(const QueueBlocker&) = delete;

    void open()
    {
        if (!released)
            release.set_value();
        released = true;
    }

private:
    QObject owner;
    std::promise<void> release;
    bool released = false;
};
