#pragma once

// Runs the jobs that read and write the game's files strictly one at a time, each on a worker
// thread, and hands each result back on the user-interface thread to the object that asked,
// while that object still exists. Lives on the user-interface thread.
//
// Least form: the queue exists (the main window owns one from its construction on) but takes
// no jobs yet; the game installation work completes it in place.

#include <QObject>

class LMUFileReadQueue : public QObject
{
    Q_OBJECT

public:
    explicit LMUFileReadQueue(QObject* parent = nullptr);
};
