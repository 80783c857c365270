/*
 * Turns a PNG data URL into a QImage through a chain of checks: prefix, canonical Base64,
 * signature and IHDR, pixel budget, chunk structure, and only then the decoder. decodePngDataUrl
 * drives this and hands the bytes to sanitizePng, which rebuilds the file chunk by chunk without
 * its metadata. A failed check returns a null image, and the caller's budget changes only once
 * these checks have passed.
 */
#include "ui/widgets/png_data_url.h"

#include <QBuffer>
#include <QImageReader>

#include <atomic>

namespace vantorel::widgets {

namespace {

constexpr QLatin1StringView kPrefix("data:image/png;base64,");
// The literal's closing zero makes nine bytes, so the comparison passes a length of 8.
constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
// Signature and the IHDR chunk (length, type, 13 bytes of data, CRC).
constexpr qsizetype kHeaderBytes = 33;
// Length, type and CRC around a chunk's data.
constexpr qsizetype kChunkFrameBytes = 12;

std::atomic<quint64> decodeCount{0};

quint32 readBigEndian32(const QByteArray& bytes, qsizetype offset)
{
    // Unsigned bytes keep values of 128 and up from being sign-extended; the caller makes sure
    // four bytes are there.
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + offset);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

bool isMetadataChunk(QByteArrayView type)
{
    return type == "iCCP" || type == "iTXt" || type == "zTXt" || type == "tEXt";
}

} // namespace

QByteArray sanitizePng(const QByteArray& bytes)
{
    if (bytes.size() < kHeaderBytes)
        return {};
    QByteArray result = bytes.left(kHeaderBytes);
    qsizetype offset = kHeaderBytes;
    while (bytes.size() - offset >= kChunkFrameBytes) {
        const quint32 length = readBigEndian32(bytes, offset);
        // With 20 bytes left, a length of at most 8 fits beside the 12-byte frame, so the reads
        // and appends below stay inside the input.
        if (qint64(length) > qint64(bytes.size() - offset - kChunkFrameBytes))
            return {};
        const qsizetype chunkBytes = qsizetype(length) + kChunkFrameBytes;
        const QByteArrayView type(bytes.constData() + offset + 4, 4);
        if (type == "IHDR")
            return {};
        if (type == "IEND") {
            if (length != 0 || offset + chunkBytes != bytes.size())
                return {};
            result.append(bytes.constData() + offset, chunkBytes);
            return result;
        }
        // A kept chunk is copied with its CRC, so nothing has to be recomputed.
        if (!isMetadataChunk(type))
            result.append(bytes.constData() + offset, chunkBytes);
        offset += chunkBytes;
    }
    return {};
}

QImage decodePngDataUrl(const QString& name, qint64& budget)
{
    if (!name.startsWith(kPrefix))
        return {};
    const QByteArray payload = name.mid(kPrefix.size()).toLatin1();
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    // Only the canonical encoding: no white space, no missing padding, no URL alphabet.
    if (decoded.decoded.toBase64() != payload)
        return {};

    const QByteArray& png = decoded.decoded;
    if (png.size() < kHeaderBytes || !png.startsWith(QByteArrayView(kSignature, 8)) ||
        readBigEndian32(png, 8) != 13 || QByteArrayView(png.constData() + 12, 4) != "IHDR")
        return {};
    // Width and height are widened first, so their product cannot overflow: 2048 by 1024 is
    // 2097152, half of a fresh kEmbeddedImagePixelBudget.
    const quint64 pixels = quint64(readBigEndian32(png, 16)) * quint64(readBigEndian32(png, 20));
    if (pixels == 0 || budget < 0 || pixels > quint64(budget))
        return {};

    QByteArray sanitized = sanitizePng(png);
    if (sanitized.isEmpty())
        return {};
    budget -= qint64(pixels);

    // The buffer reads straight from sanitized, which therefore has to outlive the reader.
    QBuffer buffer(&sanitized);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    decodeCount.fetch_add(1, std::memory_order_relaxed);
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

quint64 pngDecodeCount()
{
    return decodeCount.load(std::memory_order_relaxed);
}

} // namespace vantorel::widgets
