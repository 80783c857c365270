#pragma once

// The settings part of a crash report: the active profile's record (SettingsController::
// profileRecordJson), made safe to embed, and the copy of it that crash capture reads. The record
// reads widgets, so it is built on the GUI thread whenever the controller says the context
// changed; a crash, or a report built on another thread, only ever takes the last copy.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>

#include <mutex>

class SettingsController;

// Strings longer than this many UTF-8 bytes (after NUL characters became U+FFFD) are left out.
inline constexpr qsizetype kCrashValueMaxUtf8Bytes = 2048;

// A JSON value fit for a report: NUL characters in strings and object keys replaced by U+FFFD,
// strings over the limit replaced by {"omitted": "tooLong"}, arrays and objects sanitised all
// the way down.
QJsonValue sanitizeCrashValue(const QJsonValue& value);

// The last profile record of a controller, refreshed on its crashContextNeedsRefresh (once per
// pass of the event loop however often it is asked). record() may be called from any thread.
class CrashContextRecord : public QObject
{
    Q_OBJECT

public:
    // Takes the first copy at once. Without a controller the record stays {}.
    explicit CrashContextRecord(SettingsController* controller, QObject* parent = nullptr);

    QJsonObject record() const;
    // Takes a new copy now (GUI thread).
    void refresh();

private:
    void scheduleRefresh();

    QPointer<SettingsController> controller_;
    bool refreshScheduled_ = false;
    mutable std::mutex mutex_;
    QJsonObject record_;
};
