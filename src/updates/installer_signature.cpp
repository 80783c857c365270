/*
 * Checks an installer's bytes against a detached signature and decodes Base64 texts of known
 * length. verifyInstallerSignature makes its cheap checks first (file, keys, signature length,
 * size) and maps the file only once they pass, so its result names the first check that failed.
 * The functions keep no state besides the outcome of libsodium's start-up.
 */
#include "updates/installer_signature.h"

#include <QFile>

#include <sodium.h>

namespace vantorel::updates {
namespace {

constexpr qsizetype kSignatureBytes = crypto_sign_BYTES;
static_assert(crypto_sign_BYTES == 64 && crypto_sign_PUBLICKEYBYTES == 32);

// The code is the index into the table, so the texts must stay in the order of
// SignatureVerification::Code: SizeMismatch is 3 and picks the fourth text.
SignatureVerification failure(int code)
{
    static const char* const messages[] = {
        "",
        "The update public key is invalid.",
        "The update signature is invalid.",
        "The installer size does not match its release.",
        "The installer cannot be read.",
        "The installer could not be mapped for verification.",
        "The installer signature could not be verified. Download the update again.",
    };
    return {code, QString::fromLatin1(messages[code]), std::nullopt};
}

bool sodiumReady()
{
    // Magic statics make concurrent first callers wait for the one initialisation.
    static const int result = sodium_init();
    // sodium_init returns 0 the first time, 1 when it was already initialised and -1 on failure.
    return result >= 0;
}

} // namespace

SignatureVerification verifyInstallerSignature(QFile& file, qint64 size, QByteArrayView signature,
                                               const VerificationKeys& keys, qint64 limit)
{
    if (!file.isOpen() || !file.isReadable() || file.isSequential())
        return failure(SignatureVerification::Unreadable);
    if (!keysAreValid(keys))
        return failure(SignatureVerification::InvalidKey);
    if (signature.size() != kSignatureBytes)
        return failure(SignatureVerification::InvalidSignature);
    // The size must equal the file's real one: a longer mapping would reach past the end, a
    // shorter one would leave bytes unchecked.
    if (size < 1 || size > limit || size != file.size())
        return failure(SignatureVerification::SizeMismatch);

    uchar* const bytes = file.map(0, size);
    if (bytes == nullptr)
        return failure(SignatureVerification::MappingFailed);
    // Stands unless a key verifies, so a failed start-up and a signature that neither key accepts
    // report the same code.
    SignatureVerification result = failure(SignatureVerification::NotVerified);
    if (sodiumReady()) {
        const auto* signatureBytes = reinterpret_cast<const unsigned char*>(signature.data());
        for (std::size_t index = 0; index < keys.size(); ++index) {
            const auto* key = reinterpret_cast<const unsigned char*>(keys[index].constData());
            if (crypto_sign_verify_detached(signatureBytes, bytes, static_cast<unsigned long long>(size), key) == 0) {
                result = {SignatureVerification::Verified, QString(), index};
                break;
            }
        }
    }
    file.unmap(bytes);
    return result;
}

std::optional<QByteArray> decodeBase64Exact(QByteArrayView text, qsizetype length)
{
    // Padded Base64 takes four characters for each started group of three bytes: 32 bytes need 4 *
    // 11 = 44 characters, 64 need 4 * 22 = 88.
    if (length < 1 || length > 64 || text.size() != 4 * ((length + 2) / 3))
        return std::nullopt;
    const QByteArray encoded = text.toByteArray();
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // The text length alone is not enough: 31 and 32 bytes both take 44 characters.
    if (!decoded || decoded.decoded.size() != length)
        return std::nullopt;
    // Stray bits in the last character decode to the same bytes: only the canonical text passes.
    if (decoded.decoded.toBase64(QByteArray::Base64Encoding) != encoded)
        return std::nullopt;
    return decoded.decoded;
}

bool keysAreValid(const VerificationKeys& keys)
{
    for (const QByteArray& key : keys) {
        if (key.size() != crypto_sign_PUBLICKEYBYTES)
            return false;
    }
    return true;
}

} // namespace vantorel::updates
