#pragma once

// The stand-in game as a subprocess, under object and image names of the test's own. A test binary
// that uses it links vantorel_test_standin_process, which names the stand-in's path.

#include "support/game_names.h"

#include <QProcess>
#include <QUuid>

#include <string>

class StandinProcess
{
public:
    explicit StandinProcess(QStringList extraArguments = {}, standin::StandinNames names = uniqueGameNames(),
                            std::string imageName = uniqueImageName())
        : names_(std::move(names))
        , imageName_(std::move(imageName))
        , extraArguments_(std::move(extraArguments))
    {
    }

    ~StandinProcess()
    {
        // The child has to be gone before the names are unlinked below. A killed process runs no
        // cleanup of its own, so the removal is done from here whichever way it ended.
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(30'000);
        }
        platform::SharedMemory::unlink(names_.dataMap);
        platform::SharedMemory::unlink(names_.lockMap);
        platform::Event::unlinkNamed(names_.holdEvent);
        platform::Event::unlinkNamed(names_.dataEvent);
        platform::Event::unlinkNamed(names_.lockEvent);
    }

    static std::string uniqueImageName()
    {
        // Id128 gives 32 hex digits without braces or dashes. The first 12 are kept, so the name
        // is 8 + 12 + 4 = 24 characters long.
        return "Standin-" + QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString() + ".exe";
    }

    // Starts the game and waits until it publishes.
    bool start()
    {
        QStringList arguments = {"--quiet",
                                 "--image-name", QString::fromStdString(imageName_),
                                 "--data-map", QString::fromStdString(names_.dataMap),
                                 "--hold-event", QString::fromStdString(names_.holdEvent),
                                 "--data-event", QString::fromStdString(names_.dataEvent),
                                 "--lock-map", QString::fromStdString(names_.lockMap),
                                 "--lock-event", QString::fromStdString(names_.lockEvent)};
        arguments += extraArguments_;
        // The child's error output goes straight to the test's own, while its standard output
        // stays readable for waitForLine().
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(VANTOREL_LMU_STANDIN_PATH, arguments);
        return process_.waitForStarted(30'000) && waitForLine("ready");
    }

    // Lines that do not match are read and dropped, so replies must be awaited in the order the
    // child prints them. The 30 s limit starts anew with each wait for more output; a child that
    // ends also makes the wait fail.
    bool waitForLine(const QByteArray& prefix)
    {
        for (;;) {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine();
                if (line.startsWith(prefix))
                    return true;
            }
            if (!process_.waitForReadyRead(30'000))
                return false;
        }
    }

    void send(const QByteArray& command)
    {
        process_.write(command + "\n");
        process_.waitForBytesWritten(30'000);
    }

    // Asks the game to exit and waits until it has.
    bool exit()
    {
        send("exit");
        return process_.waitForFinished(30'000) && process_.exitCode() == 0;
    }

    // Ends the game at once, as a crash would.
    bool kill()
    {
        process_.kill();
        return process_.waitForFinished(30'000);
    }

    uint32_t processId() const { return static_cast<uint32_t>(process_.processId()); }
    const standin::StandinNames& names() const { return names_; }
    const std::string& imageName() const { return imageName_; }
    lmu::CaptureConfiguration configuration() const { return configurationFor(names_, imageName_); }

private:
    standin::StandinNames names_;
    std::string imageName_;
    QStringList extraArguments_;
    QProcess process_;
};
