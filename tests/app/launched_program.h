#pragma once

// A program of the tests started as a real process, read line by line from its stdout while the
// test's event loop keeps running (so servers of the test process go on working meanwhile).

#include <QProcess>
#include <QStringList>
#include <QTest>

#include <signal.h>

namespace testsupport {

class LaunchedProgram
{
public:
    LaunchedProgram(const QString& program, const QProcessEnvironment& environment, const QStringList& arguments,
                    int patienceMs)
        : patienceMs_(patienceMs)
    {
        process_.setProcessEnvironment(environment);
        // As a terminal starts it: the program keeps a request to end that its starter ignored,
        // so none may be inherited from however the tests themselves were started.
        process_.setChildProcessModifier([] {
            for (const int signal : {SIGINT, SIGTERM, SIGHUP})
                ::signal(signal, SIG_DFL);
        });
        process_.start(program, arguments);
    }

    ~LaunchedProgram()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    LaunchedProgram(const LaunchedProgram&) = delete;
    LaunchedProgram& operator=(const LaunchedProgram&) = delete;

    bool waitForLine(const QString& line)
    {
        return QTest::qWaitFor([&] { return lines().contains(line); }, patienceMs_);
    }

    // Closes the program's stdin and waits for its end: the exit code, or -1 for a crash or a
    // program that did not end in time.
    int finish()
    {
        process_.closeWriteChannel();
        if (!QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, patienceMs_))
            return -1;
        lines();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // Waits for the program's end with its stdin left open: the exit code, or -1 for a crash or
    // a program that did not end in time.
    int waitForExit()
    {
        if (!QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, patienceMs_))
            return -1;
        lines();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    qint64 processId() const { return process_.processId(); }

    void crash()
    {
        process_.kill();
        process_.waitForFinished(patienceMs_);
    }

    QStringList lines()
    {
        output_ += process_.readAllStandardOutput();
        return QString::fromUtf8(output_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    qsizetype count(const QString& line) { return lines().count(line); }
    QString standardError() { return QString::fromUtf8(process_.readAllStandardError()); }
    QString transcript() { return lines().join(QLatin1Char('\n')); }

private:
    const int patienceMs_;
    QProcess process_;
    QByteArray output_;
};

} // namespace testsupport
