#pragma once

// Replies whose body comes packed with a Content-Encoding, for the tests that a client asks for
// bodies as stored and never reads one that comes packed anyway. The body unpacks to
// kEncodedContent only at its very end: before it lie padding bytes that unpack to nothing (a
// gzip header comment, or empty deflate blocks), so a client that lets Qt unpack sees no byte
// while Qt takes in all of them. The server streams the padding without holding it.

#include "support/loopback_http_server.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

#include <cstdint>

namespace testsupport {

inline const QByteArray kEncodedContent = QByteArrayLiteral("unpacked at the very end");

namespace encodedreply {

inline uint32_t crc32(QByteArrayView bytes)
{
    uint32_t value = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        value ^= static_cast<uint8_t>(byte);
        for (int k = 0; k < 8; ++k)
            value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
    }
    return value ^ 0xFFFFFFFFu;
}

inline uint32_t adler32(QByteArrayView bytes)
{
    uint32_t a = 1;
    uint32_t b = 0;
    for (const char byte : bytes) {
        a = (a + static_cast<uint8_t>(byte)) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// A final stored deflate block holding bytes (at most 65535).
inline QByteArray finalStoredBlock(const QByteArray& bytes)
{
    char head[5] = {1, 0, 0, 0, 0};
    qToLittleEndian<uint16_t>(static_cast<uint16_t>(bytes.size()), head + 1);
    qToLittleEndian<uint16_t>(static_cast<uint16_t>(~bytes.size()), head + 3);
    return QByteArray(head, sizeof head) + bytes;
}

} // namespace encodedreply

// A body of about paddingBytes as "gzip" (RFC 1952) or "deflate" (a zlib stream, RFC 1950, as
// HTTP means it), well formed, checksum included.
inline LoopbackHttpReply encodedReply(int status, const QByteArray& encoding, qint64 paddingBytes)
{
    using namespace encodedreply;
    LoopbackHttpReply reply(status);
    reply.header("Content-Encoding", encoding);
    if (encoding == "gzip") {
        char trailer[8];
        qToLittleEndian<uint32_t>(crc32(kEncodedContent), trailer);
        qToLittleEndian<uint32_t>(static_cast<uint32_t>(kEncodedContent.size()), trailer + 4);
        reply.body(QByteArray("\x1f\x8b\x08\x10\x00\x00\x00\x00\x00\xff", 10)) // FCOMMENT set
            .repeated("c", paddingBytes)
            .body(QByteArray(1, '\0') + finalStoredBlock(kEncodedContent) + QByteArray(trailer, sizeof trailer));
    } else {
        char trailer[4];
        qToBigEndian<uint32_t>(adler32(kEncodedContent), trailer);
        const QByteArray emptyBlock("\x00\x00\x00\xff\xff", 5); // stored, empty, not final
        reply.body(QByteArray("\x78\x01", 2))
            .repeated(emptyBlock, paddingBytes / emptyBlock.size() * emptyBlock.size())
            .body(finalStoredBlock(kEncodedContent) + QByteArray(trailer, sizeof trailer));
    }
    return reply;
}

} // namespace testsupport
