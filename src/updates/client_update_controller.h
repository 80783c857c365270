#pragma once

// Keeps the program informed about new versions: it asks the update service for the product's
// client-version policy on a schedule (about 5 s after start-up, then every three days) or on
// request, judges the installed version against it, fetches the latest release notes while the
// update dialog is shown and keeps the last ones in a small cache file, and owns the installer
// updater, to which it offers the published installer. Redirects are followed here, each one
// checked, and every reply is capped while it is read. Everything it knows is in state(), which
// the update dialog and the status bar read after each stateChanged(). GUI thread only.

#include "app/net/bounded_reply_body.h"
#include "updates/client_version_policy.h"
#include "updates/installer_shutdown_hooks.h"
#include "updates/installer_updater.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vantorel::updates {

class ClientUpdateController : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        QUrl serviceBase;
        QString productSku;
        QString installedVersion; // empty: the application version
        QString cacheFolder;      // of the release-notes cache; empty disables it
        std::function<QDateTime()> clock; // empty: the current UTC time
        // Empty: the controller makes its own access manager.
        std::function<QNetworkAccessManager*(QObject* parent)> networkAccessManagerFactory;
        // Empty, or returning nothing: installer updates are not offered.
        std::function<std::unique_ptr<InstallerUpdater>(QObject* parent)> installerUpdaterFactory;
        int requestTimeoutMs = 10000; // one request with its redirects
        int replyHeadersTimeoutMs = net::kReplyHeadersTimeoutMs; // each reply's headers
    };

    enum class PolicyCheckState : int { NotChecked = 0, Checking = 1, CheckSucceeded = 2, CheckFailed = 3 };
    enum class ReleaseNotesState : int { NotLoaded = 0, Loading = 1, Loaded = 2, LoadFailed = 3, NotPublished = 4 };

    struct ReleaseNotes
    {
        QString version;
        QUrl url;
        QString html;
    };

    struct ReleaseNotesTarget
    {
        QString version;
        QUrl url;
        bool operator==(const ReleaseNotesTarget&) const = default;
    };

    struct State
    {
        QString installedVersion;
        PolicyCheckState policyState = PolicyCheckState::NotChecked;
        std::optional<ClientVersionPolicy> policy; // the last accepted one, kept after a failure
        PolicyEvaluation evaluation;
        QDateTime lastSuccessfulCheck; // invalid until the first accepted policy
        bool policyStale = false;      // a check failed while an older policy is shown
        QString policyError;
        ReleaseNotesState notesState = ReleaseNotesState::NotLoaded;
        std::optional<ReleaseNotes> notes; // fresh or from the cache file
        QString notesError;
        bool notesStale = false; // not confirmed by a download in this state
        int installerKeyState = 0; // the updater's keyState; 0 without an updater
        InstallerPhase installerStatus = InstallerPhase::Idle;
        std::optional<PublishedInstaller> installer;
        qint64 installerReceivedBytes = 0;
        QString installerMessage;
    };

    explicit ClientUpdateController(Config config, QObject* parent = nullptr);
    ~ClientUpdateController() override;

    const State& state() const { return state_; }
    // The configuration in effect (service normalised, installedVersion filled in).
    const Config& config() const { return config_; }
    QNetworkAccessManager* networkAccessManager() const { return network_; }
    bool automaticChecks() const { return automaticChecks_; }

    // Where checks go. A changed service starts over: nothing checked, its own cached notes.
    void setService(const QUrl& serviceBase, const QString& productSku);
    void setAutomaticChecks(bool enabled);
    // Nothing while a check is pending; a scheduled check waits while an update is under way.
    void checkNow(bool userRequested);
    // Release notes are fetched only while the dialog is visible.
    void setDialogVisible(bool visible);
    void requestReleaseNotes(bool retry);
    void downloadInstaller();
    void cancelInstallerUpdate();
    void installUpdate();
    // Enables installer updates and hands the hooks to the updater.
    void setInstallerShutdownHooks(InstallerShutdownHooks hooks);
    // Checks stop and installer updates go off; a hand-over already made stands.
    void shutdown();

    // The cache file of the service and product in effect; empty without a cache folder.
    QString notesCachePath() const;

signals:
    void stateChanged();
    void policyReceived();
    // A request to close for setup was refused or ran out of time.
    void installerShutdownRefused();

public slots:
    void pollSchedule();
    // Setup asked the program to close: the updater decides through the hooks.
    void onSetupCloseRequested();

private:
    enum Kind { Policy = 0, Notes = 1 };

    struct PendingRequest
    {
        quint64 sequence = 0;
        QPointer<QNetworkReply> reply;
        std::unique_ptr<QTimer> timeout;
        net::BoundedReplyBody body;
        int redirectCount = 0;
        std::optional<ReleaseNotesTarget> target;
    };

    QUrl policyUrl() const;
    void sendRequest(Kind kind, const QUrl& url);
    void issueRequest(Kind kind, const QUrl& url);
    void readReplyData(Kind kind, quint64 sequence, QNetworkReply* reply);
    void handleReply(Kind kind, quint64 sequence, QNetworkReply* reply);
    void handlePolicyReply(const QByteArray& body);
    void handleNotesReply(const QByteArray& body, const QByteArray& contentType);
    void handleNetworkError(Kind kind, QNetworkReply* reply);
    void handleRequestTimeout(Kind kind);
    // Why a reply could not be used, when the service is the cause.
    static QString unavailableText(Kind kind);
    void failRequest(Kind kind, const QString& text);
    void abortRequest(Kind kind);
    bool matches(Kind kind, quint64 sequence, QNetworkReply* reply) const;
    std::optional<ReleaseNotesTarget> releaseNotesTarget() const;
    void loadCachedNotes();
    void saveCachedNotes();
    void offerInstaller();
    void syncInstallerState();

    Config config_;
    State state_;
    QNetworkAccessManager* network_ = nullptr;
    QTimer pollTimer_;
    QDateTime nextCheckDue_;
    bool automaticChecks_ = false;
    bool dialogVisible_ = false;
    quint64 requestCounter_ = 0;
    std::array<std::unique_ptr<PendingRequest>, 2> pending_;
    std::unique_ptr<InstallerUpdater> updater_;
    InstallerShutdownHooks hooks_;
    bool installerUpdatesEnabled_ = false;
    bool deferredCheck_ = false;
};

// An update is under way (downloading, verifying, closing for setup or handed over): no check
// starts meanwhile.
bool isInstallerBusy(InstallerPhase status);

// text/html, with no charset or the charset utf-8 (any case, quotes allowed).
bool isUtf8HtmlContentType(const QByteArray& header);
// The text of at most 524288 bytes of valid UTF-8; empty when the bytes are refused.
std::optional<QString> decodeStrictUtf8(const QByteArray& bytes);

} // namespace vantorel::updates
