#pragma once

// An installer is run only when a detached Ed25519 signature over the whole file verifies with
// one of the program's two public keys (key 0 first). The file is memory-mapped, never read into
// a buffer of its size, and nothing is changed, so the check can run again just before setup
// starts. Reentrant; only libsodium's one-time start-up is shared.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>

class QFile;

namespace vantorel::updates {

// The two public keys, raw (32 bytes each when valid).
using VerificationKeys = std::array<QByteArray, 2>;

struct SignatureVerification
{
    enum Code : int {
        Verified = 0,
        InvalidKey = 1,
        InvalidSignature = 2,
        SizeMismatch = 3,
        Unreadable = 4,
        MappingFailed = 5,
        NotVerified = 6,
    };

    int code = Verified;
    QString message;                    // empty for Verified; not translated
    std::optional<std::size_t> keyIndex; // the key that verified, with Verified only
};

// file must be open for reading and not sequential; size is the published size, at most limit.
SignatureVerification verifyInstallerSignature(QFile& file, qint64 size, QByteArrayView signature,
                                               const VerificationKeys& keys, qint64 limit);

// The length bytes of a canonical, padded, standard Base64 text, or nothing: every other
// spelling of the same bytes is refused. length is 1 to 64.
std::optional<QByteArray> decodeBase64Exact(QByteArrayView text, qsizetype length);

bool keysAreValid(const VerificationKeys& keys);

} // namespace vantorel::updates
