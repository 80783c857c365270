// The installer signature check over real files and key pairs made in each test.

#include "updates/installer_signature.h"

#include "updates/signing_key_pair.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sodium.h>

namespace {

using vantorel::updates::decodeBase64Exact;
using vantorel::updates::SignatureVerification;
using vantorel::updates::VerificationKeys;
using vantorel::updates::verifyInstallerSignature;

// Checks the signature function on a real file of random bytes, and the strict base64 decoder
// beside it. The fixture writes 100000 fresh bytes before a test body runs; the tests sign that
// payload in memory, open the file and compare the returned code, text and key index. Changing the
// file or the arguments after signing shows which check answers first. The decoder test needs
// neither file nor key pair.
constexpr qint64 kLimit = 536870912;

using KeyPair = testsupport::SigningKeyPair;

class InstallerSignatureTest : public ::testing::Test
{
protected:
    // libsodium has to be initialised before its random and signing functions are used.
    // sodium_init returns 1 when that was already done, so 0 and 1 both count as success.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        payload_.resize(100000);
        randombytes_buf(payload_.data(), static_cast<size_t>(payload_.size()));
        ASSERT_TRUE(writeInstaller(payload_));
    }

    bool writeInstaller(const QByteArray& bytes) const
    {
        QFile file(path());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }

    QString path() const { return folder_.filePath(QStringLiteral("installer.exe")); }

    QTemporaryDir folder_;
    QByteArray payload_;
    KeyPair key0_;
    KeyPair key1_;
};

TEST_F(InstallerSignatureTest, CasesGiveTheirCodeInCheckOrder)
{
    const QByteArray byKey1 = key1_.sign(payload_);
    const VerificationKeys keys{key0_.publicKey, key1_.publicKey};
    // One key stays whole and the other is cut to 31 bytes: a single unusable key is expected to
    // refuse the pair.
    const VerificationKeys badKeys{key0_.publicKey, key1_.publicKey.left(31)};
    const qint64 size = payload_.size();
    struct Case
    {
        const char* name;
        bool open;
        VerificationKeys keys;
        QByteArray signature;
        qint64 size;
        qint64 limit;
        int code;
    };
    // The last three cases have two things wrong and so fix the order of checks: an unreadable
    // file (4) comes before bad keys (1), those before the signature length (2), and that before
    // the size (3). In the limit case the published size equals the file's 100000 bytes and only
    // the limit of 99999 is too small.
    const Case cases[] = {
        {"signed with key 1", true, keys, byKey1, size, kLimit, 0},
        {"unknown key", true, {KeyPair().publicKey, KeyPair().publicKey}, byKey1, size, kLimit, 6},
        {"published size one more", true, keys, byKey1, size + 1, kLimit, 3},
        {"published size one less", true, keys, byKey1, size - 1, kLimit, 3},
        {"size above the limit", true, keys, byKey1, size, size - 1, 3},
        {"size zero", true, keys, byKey1, 0, kLimit, 3},
        {"unopened file and bad keys", false, badKeys, byKey1, size, kLimit, 4},
        {"bad keys and a 63-byte signature", true, badKeys, byKey1.left(63), size, kLimit, 1},
        {"63-byte signature and a wrong size", true, keys, byKey1.left(63), size + 1, kLimit, 2},
    };
    // Indexed by the result code, so the order matters.
    const char* const messages[] = {
        "",
        "The update public key is invalid.",
        "The update signature is invalid.",
        "The installer size does not match its release.",
        "The installer cannot be read.",
        "The installer could not be mapped for verification.",
        "The installer signature could not be verified. Download the update again.",
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(path());
        if (c.open) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        }
        const SignatureVerification result = verifyInstallerSignature(file, c.size, c.signature, c.keys, c.limit);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.message, QString::fromLatin1(messages[c.code]));
        EXPECT_EQ(result.keyIndex.has_value(), c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(*result.keyIndex, 1u);
        }
    }
}

TEST_F(InstallerSignatureTest, KeyZeroIsTriedFirstAndAnyChangedByteFails)
{
    const QByteArray signature = key0_.sign(payload_);
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The same key in both places: the first one verifies.
        const auto result =
            verifyInstallerSignature(file, payload_.size(), signature, {key0_.publicKey, key0_.publicKey}, kLimit);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.keyIndex, std::optional<std::size_t>(0));
    }
    for (const qsizetype at : {qsizetype(0), payload_.size() / 2, payload_.size() - 1}) {
        QByteArray changed = payload_;
        // Flipping the lowest bit is sure to change the byte and leaves the size at 100000, so the
        // answer is 6 and not the size code 3.
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        ASSERT_TRUE(writeInstaller(changed));
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const VerificationKeys keys{key0_.publicKey, key1_.publicKey};
        EXPECT_EQ(verifyInstallerSignature(file, payload_.size(), signature, keys, kLimit).code, 6) << "byte " << at;
    }
}

TEST(DecodeBase64ExactTest, OnlyTheCanonicalTextOfExactlyTheLengthDecodes)
{
    const QByteArray key(32, '\x5a');
    const QByteArray text = key.toBase64(); // 44 characters, one "="
    ASSERT_EQ(text.size(), 44);
    EXPECT_EQ(decodeBase64Exact(text, 32), key);
    const QByteArray signature(64, '\x7f');
    EXPECT_EQ(decodeBase64Exact(signature.toBase64(), 64), signature);

    QByteArray strayBits = text; // the last data character carries bits that the bytes do not use
    // 32 bytes are 256 bits but 43 characters carry 258, so two are spare. The last character "o"
    // (40, 101000) becomes "p" (41, 101001), which sets one of them.
    strayBits[42] = static_cast<char>(strayBits[42] + 1);
    // Qt's lenient decoder still gives the same key, so the refusal below comes from the stricter
    // check.
    ASSERT_EQ(QByteArray::fromBase64(strayBits), key);
    // Bytes of 0xfb encode to "-" and "_" in the URL alphabet, so that text differs from the
    // standard one. In the last two rows text and length agree, and the length itself is refused.
    const struct
    {
        const char* name;
        QByteArray text;
        qsizetype length;
    } refused[] = {
        {"43 characters", text.left(43), 32},
        {"45 characters", text + "=", 32},
        {"stray bits in the last character", strayBits, 32},
        {"31 bytes", QByteArray(31, 'a').toBase64(), 32},
        {"URL alphabet", QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding), 32},
        {"a blank", QByteArray(" ") + text.mid(1), 32},
        {"a fill character inside", text.left(20) + "=" + text.mid(21), 32},
        {"length 0", QByteArray(), 0},
        {"length 65", QByteArray(65, 'a').toBase64(), 65},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(decodeBase64Exact(c.text, c.length).has_value()) << c.name;
}

} // namespace
