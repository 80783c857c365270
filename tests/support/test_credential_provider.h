#pragma once

// A credential provider for tests: the program has none, so tests make the upload credentials a
// provider would hand over, for a loopback server's base URL. Each call makes a new record, so
// each is a new handle (handles are compared by identity).

#include "diagnostics/diagnostics_upload_records.h"

#include <QDateTime>
#include <QUrl>

#include <cstdint>
#include <memory>

namespace testsupport {

class TestCredentialProvider
{
public:
    // The provider's kinds of change: only a refresh lets a request on the wire complete.
    enum UpdateKind : int
    {
        Refresh = 0,
        Replaced = 1,
        Withdrawn = 2,
    };

    static constexpr const char* kAccessToken = "test-access-token-7f3a";
    static constexpr const char* kDeviceFingerprint =
        "3b1f7e0c9a2d4b5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6";
    static constexpr const char* kProductSku = "vantorel1";
    // The installation class a paid installation reports.
    static constexpr int32_t kEntitlementClass = 1;

    explicit TestCredentialProvider(QUrl serviceUrl)
        : serviceUrl_(std::move(serviceUrl))
    {
    }

    // Valid from an hour ago for a day, every diagnostic sampled.
    std::shared_ptr<vantorel::telemetry::UploadCredentials> record(const QDateTime& nowUtc =
                                                                       QDateTime::currentDateTimeUtc()) const
    {
        auto credentials = std::make_shared<vantorel::telemetry::UploadCredentials>();
        credentials->serviceUrl = serviceUrl_;
        credentials->productSku = QString::fromLatin1(kProductSku);
        credentials->accessToken = kAccessToken;
        credentials->deviceFingerprint = QString::fromLatin1(kDeviceFingerprint);
        credentials->issuedAt = nowUtc.addSecs(-3600);
        credentials->expiresAt = nowUtc.addSecs(86400);
        credentials->valid = true;
        credentials->sampleRate = 1.0;
        return credentials;
    }

    std::shared_ptr<const vantorel::telemetry::UploadCredentials> handle() const { return record(); }

    int32_t entitlementClass() const { return kEntitlementClass; }

private:
    QUrl serviceUrl_;
};

} // namespace testsupport
