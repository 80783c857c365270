#pragma once

// Starts the verified installer and hands the program over to it through three named events of
// one attempt: setup sets "ready" once it can take over; the program answers "proceed" (it will
// quit) or "cancel" (the attempt is over). Nothing else passes between them, and the program
// never waits for setup to exit or closes it. GUI thread only: the events and setup's process
// are polled every 25 ms, never waited on.
//
// Linux forms: there is no Windows setup, so the installer itself is the program started: the
// sealed copy whose bytes the download verified (never a name, which could lead to another file
// by then), without a shell and with no descriptor inherited besides the standard streams. The events are shared-memory events of this user
// (platform/event.h), created new; that layer's owner, mode and maker checks stand in for the
// DACL. The show mode means nothing here: a program started on Linux decides itself whether
// it shows a window. Texts that name Windows stay as they are written.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

#include "platform/event.h"
#include "platform/process_handle.h"
#include "updates/verified_installer.h"

namespace vantorel::updates {

class InstallerLaunch : public QObject
{
    Q_OBJECT

public:
    enum State : int {
        Idle = 0,
        Started = 1,   // setup runs; its ready event is awaited
        Ready = 2,     // setup signalled ready
        Proceeded = 3, // the proceed event was set
        Cancelled = 4, // the cancel event was set (or would have been)
        Failed = 5,
    };

    static constexpr qint64 kDefaultReadyTimeoutMs = 300000;
    static constexpr int kPollIntervalMs = 25;

    // showMode 1 would start setup hidden; see above.
    explicit InstallerLaunch(QObject* parent = nullptr, qint64 readyTimeoutMs = kDefaultReadyTimeoutMs,
                             int showMode = 0);
    // Unless proceeded, cancels, so that setup waiting on the events learns that the attempt is over.
    ~InstallerLaunch() override;

    // Starts the verified installer, telling it the absolute path it was staged at. False while an
    // attempt runs (nothing changes then) or after a failure, which failed() reports first.
    virtual bool start(const VerifiedInstaller& installer);
    // In Ready only: tells setup to take over. True when it may.
    virtual bool proceed();
    // Abandons the attempt; nothing after proceed.
    virtual void cancel();
    virtual int state() const { return state_; }
    virtual QString errorText() const { return errorText_; }

    // Makes each attempt's hand-off token: 32 lower-case hexadecimal digits, by default of a fresh
    // random UUID. Tests fix it to meet a name that is taken.
    void setTokenSource(std::function<QString()> source);

signals:
    void ready();
    // errorText says why. Emitted last: a receiver may destroy the launcher.
    void failed();

private:
    void poll();
    void fail(const QString& text);
    bool createEvents(const QString& prefix);
    void closeHandles();

    uint64_t attempt_ = 0;
    int state_ = Idle;
    QString errorText_;
    qint64 readyTimeoutMs_;
    int showMode_;
    QTimer pollTimer_;
    QElapsedTimer elapsed_;
    platform::Event readyEvent_;
    platform::Event proceedEvent_;
    platform::Event cancelEvent_;
    platform::ProcessHandle setup_;
    QString eventPrefix_; // of the current attempt's events, to remove their names with them
    std::function<QString()> tokenSource_;
};

} // namespace vantorel::updates
