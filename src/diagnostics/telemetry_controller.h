#pragma once

// The GUI-side owner of the diagnostics machinery: the client description and the snapshot
// callbacks that uploads and crash reports use. This first form holds them; consent, the
// session id and the telemetry service come with the diagnostics subsystem. GUI thread only.

#include "diagnostics/telemetry_client_info.h"
#include "diagnostics/telemetry_service.h"

#include <QObject>

class TelemetryController : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        TelemetryClientInfo clientInfo;
        TelemetryService::SnapshotProviders snapshotProviders;
    };

    explicit TelemetryController(Options options, QObject* parent = nullptr);

    // The default description for a service base URL: production, stable channel, this
    // machine's platform and locale, the application version, no session.
    static TelemetryClientInfo clientInfoFor(const QUrl& endpoint);

    // A session id is only ever taken from storage, so the one of the options is dropped.
    const TelemetryClientInfo& clientInfo() const { return clientInfo_; }
    const TelemetryService::SnapshotProviders& snapshotProviders() const { return snapshotProviders_; }

    // Offers the crash reports kept on disk for upload now. Least form: there is no crash-report
    // store yet, so it offers nothing and says so.
    void dispatchPendingCrashReports();

private:
    TelemetryClientInfo clientInfo_;
    TelemetryService::SnapshotProviders snapshotProviders_;
};
