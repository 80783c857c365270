#pragma once

// PNG files for the embedded-image tests: real files written by QImage, taken apart into chunks
// and put together again with correct CRCs, so a spliced chunk is rejected or dropped for what it
// is and never for a bad checksum.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>

namespace pngfixture {

struct Chunk
{
    QByteArray type;
    QByteArray data;
};

inline const QByteArray kSignature("\x89PNG\r\n\x1a\n", 8);

inline quint32 crc32(const QByteArray& bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : bytes)
        crc = table[(crc ^ static_cast<uchar>(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

inline QByteArray bigEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return out;
}

inline QByteArray chunkBytes(const Chunk& chunk)
{
    const QByteArray typed = chunk.type + chunk.data;
    return bigEndian32(quint32(chunk.data.size())) + typed + bigEndian32(crc32(typed));
}

inline QByteArray png(int width, int height, QColor color = Qt::red, bool alpha = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The chunks after the signature of a well-formed file.
inline QList<Chunk> chunks(const QByteArray& file)
{
    QList<Chunk> out;
    qsizetype offset = 8;
    while (offset + 12 <= file.size()) {
        const auto* p = reinterpret_cast<const uchar*>(file.constData() + offset);
        const qsizetype length = (qsizetype(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        out.append({file.mid(offset + 4, 4), file.mid(offset + 8, length)});
        offset += length + 12;
    }
    return out;
}

inline QByteArray assemble(const QList<Chunk>& parts)
{
    QByteArray out = kSignature;
    for (const Chunk& chunk : parts)
        out += chunkBytes(chunk);
    return out;
}

inline QString dataUrl(const QByteArray& file, const QString& prefix = QStringLiteral("data:image/png;base64,"))
{
    return prefix + QString::fromLatin1(file.toBase64());
}

inline QString imgTag(const QString& source, const QString& attributes = {})
{
    return QStringLiteral("<img src=\"%1\" %2>").arg(source, attributes);
}

} // namespace pngfixture
