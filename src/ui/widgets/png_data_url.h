#pragma once

// Strict reading of PNG images embedded in rich text as "data:image/png;base64," URLs. Only the
// canonical Base64 form of a PNG with one header and a final IEND passes; colour profiles and
// text chunks are dropped before the decoder sees the file, and every image is charged to a
// pixel budget before it is decoded.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtGlobal>

namespace vantorel::widgets {

// Pixels that all images of one loaded text may decode together (2048 × 2048).
inline constexpr qint64 kEmbeddedImagePixelBudget = 4194304;

// The image of a data URL, Format_ARGB32_Premultiplied when it has alpha, else Format_RGB32; a
// null image when the URL is rejected. An accepted header charges its pixels to budget before
// decoding, so a file that then fails to decode keeps its charge.
QImage decodePngDataUrl(const QString& name, qint64& budget);

// The PNG without iCCP, iTXt, zTXt and tEXt chunks; empty when its chunk structure is broken (a
// second IHDR, a chunk running past the end, anything after IEND, or no IEND).
QByteArray sanitizePng(const QByteArray& bytes);

// How many PNG files this process has handed to the decoder, for tests and benchmarks.
quint64 pngDecodeCount();

} // namespace vantorel::widgets
