#pragma once

// The diagnostics service between the telemetry controller and the uploader. GUI thread only,
// except for the first processing pass's reading of the crash folder: the store is opened and
// read on a thread of its own, and the pass goes on on the GUI thread once that is done.
//
// It submits diagnostic events under the user's consent and the credentials' sampling rate,
// turns the crash reports that earlier runs left into "CRASH_REPORT" events one at a time, and
// follows each report through submission, acceptance, refusal, expiry and retried storage work,
// publishing every report's state and when the next retry is due. It also keeps crash capture's
// profile context in step with the consent flags and the snapshot providers.

#include "diagnostics/crash_report_store.h"
#include "diagnostics/diagnostics_upload_records.h"
#include "diagnostics/send_gate.h"
#include "diagnostics/telemetry_client_info.h"
#include "diagnostics/telemetry_reporter.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class TelemetryService : public QObject
{
    Q_OBJECT

public:
    // Either may be empty.
    struct SnapshotProviders
    {
        std::function<QJsonObject()> ffbSnapshot;
        std::function<QJsonObject()> profileSnapshot;
    };

    enum CrashReportStatus : int32_t {
        Waiting = 0,
        Submitted = 1,
        ReadyToSubmit = 2,
        WaitingForStorage = 3,
        Uploaded = 4,
        Rejected = 5,
    };

    enum CrashReportWaitReason : int32_t {
        CrashUploadsDisabled = 0,
        OnlineCredentialsUnavailable = 1,
        ReporterUnavailable = 2,
        OnlineCredentialsRejected = 3,
    };

    enum StorageOperation : int32_t {
        None = 0,
        RecheckDamaged = 1, // settled by the store's next refresh
        RecheckHeld = 2,    // likewise
        MarkSubmitted = 3,
        MarkRejected = 4,
        RemoveUploaded = 5,
        RemoveExpired = 6,
    };

    struct CrashReportState
    {
        QString reportId;
        int32_t status = Waiting;
        int32_t waitReason = CrashUploadsDisabled; // meaningful while Waiting
        int32_t storageOperation = None;           // meaningful while WaitingForStorage
        uint8_t lastDropReason = uint8_t(vantorel::telemetry::DropReason::Discarded);

        bool operator==(const CrashReportState& other) const = default;
    };

    struct PendingCrashReport
    {
        CrashReportState state;
        QString submissionToken; // non-empty exactly while its event is with the uploader
        QDateTime nextAttemptAt; // invalid: no time set
    };

    struct PendingSubmission
    {
        QString reportId; // empty for events other than crash reports
        vantorel::telemetry::CredentialsHandle credentials;
        QString kind;
    };

    static constexpr int64_t kRetryIntervalMs = 30000;

    TelemetryService(TelemetryClientInfo clientInfo, SnapshotProviders providers, QObject* parent,
                     std::shared_ptr<vantorel::telemetry::SendGate> gate);
    // Pending submissions come back as discarded first, so no report stays marked in flight.
    ~TelemetryService() override;

    void setClientInfo(TelemetryClientInfo clientInfo);
    void setSessionId(const QString& sessionId);
    void setSnapshotProviders(SnapshotProviders providers);
    // The gate is set to exactly these flags (revoke first, then grant); an unchanged set does nothing.
    void setConsentFlags(int32_t flags);
    // update: the provider's kind of change, passed to the uploader.
    void setUploadCredentials(vantorel::telemetry::CredentialsHandle credentials, int update);

    // A routine diagnostic event under consent, credentials and sampling; true when handed on.
    bool submitEvent(const QString& kind, const QJsonObject& payload, const QJsonObject& attributes);
    void sendHeartbeat(const QString& status, const QStringList& issues);
    // One pass over the crash folder. The first one opens the store off this thread and finishes
    // later, from the event loop; passes asked for meanwhile are that one.
    void processCrashReports();
    // Rebuilds the crash-capture context from the consented snapshots.
    void refreshProfileSnapshot();
    void pushClientInfoToReporter();

    // The payload of a stored crash record as it is uploaded, under these consent flags.
    static QJsonObject buildCrashReportPayload(QJsonObject record, int32_t consentFlags);
    // Every mention of the user's home folder, followed by a separator or the end, becomes "~".
    static QString redactHomePath(const QString& text);

    int32_t consentFlags() const { return consentFlags_; }
    QString sessionId() const { return clientInfo_.sessionId; }
    const TelemetryClientInfo& clientInfo() const { return clientInfo_; }
    QDateTime lastHeartbeat() const { return lastHeartbeat_; }
    QDateTime lastCrash() const { return lastCrash_; }
    const std::shared_ptr<vantorel::telemetry::SendGate>& sendGate() const { return gate_; }
    vantorel::telemetry::TelemetryReporter* reporter() const { return reporter_; }
    // Empty until the first processing pass has read the crash folder.
    CrashReportStore* crashReportStore() const { return store_.get(); }
    // The first pass is reading the crash folder.
    bool isOpeningCrashReportStore() const { return storeOpener_.joinable(); }
    const QHash<QString, PendingCrashReport>& crashReports() const { return reports_; }

    // Test seam: the first pass opens its store on this folder and run id instead of crash
    // capture's own.
    void setCrashFolderForTesting(const QString& folder, const QString& ownRunId);
    // Test seam: the store is made with this file guard (the first pass calls it off this thread).
    void setCrashStoreFileGuardForTesting(CrashReportStore::FileGuard guard);

signals:
    void warning(const QString& context, const QString& message);
    void error(const QString& context, const QString& message);
    void supportInfoChanged(const QDateTime& lastHeartbeat, const QDateTime& lastCrash);
    void telemetryEventQueued(const QString& kind, const QJsonObject& payload);
    void crashReportStateChanged(const TelemetryService::CrashReportState& state);
    void retryWorkChanged(bool pending, const QDateTime& due);

private:
    void handleEventAccepted(const QString& kind, const QJsonObject& attributes);
    void handleEventDropped(const QString& kind, const QJsonObject& attributes,
                            vantorel::telemetry::DropReason reason);
    void handleRetryNotBeforeChanged(const QDateTime& due);
    void scheduleRetryWork();
    void scheduleProcessing();
    void openCrashReportStore();
    void finishOpeningCrashReportStore();
    // The pass on a store whose refresh is done (fresh) or still to do.
    void processWithStore(bool fresh);
    bool performStorageOperation(const QString& reportId, const QDateTime& now);
    void publishCrashReportState(const CrashReportState& state);
    bool credentialsUsable(const QDateTime& now) const;
    // The reason a report cannot be submitted now; -1 when it can.
    int32_t crashUploadWaitReason(const QDateTime& now) const;
    bool crashReportInFlight() const;
    void connectReporter();

    QUrl baseUrl_;
    QUrl normalizedBaseUrl_;
    TelemetryClientInfo clientInfo_;
    SnapshotProviders providers_;
    std::shared_ptr<vantorel::telemetry::SendGate> gate_;
    vantorel::telemetry::TelemetryReporter* reporter_ = nullptr;
    std::unique_ptr<CrashReportStore> store_;
    // The store being opened, owned by storeOpener_'s thread until it is joined.
    std::unique_ptr<CrashReportStore> openedStore_;
    std::thread storeOpener_;
    bool storageWasIncomplete_ = false;
    vantorel::telemetry::CredentialsHandle credentials_;
    int32_t consentFlags_ = 0;
    QDateTime lastHeartbeat_;
    QDateTime lastCrash_;
    QHash<QString, PendingCrashReport> reports_;
    QHash<QString, PendingSubmission> submissions_;
    QHash<QString, CrashReportState> publishedStates_;
    vantorel::telemetry::CredentialsHandle refusedCredentials_;
    QDateTime retryNotBefore_;
    bool processingStarted_ = false;
    bool processingScheduled_ = false;
    bool destroying_ = false;
    QString testCrashFolder_;
    QString testRunId_;
    bool testCrashFolderSet_ = false;
    CrashReportStore::FileGuard testFileGuard_;
};

Q_DECLARE_METATYPE(TelemetryService::CrashReportState)
