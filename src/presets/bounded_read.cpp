/*
 * Asks for one byte more than the limit to tell a full file from an oversized one: with limit 4, a
 * fifth byte means failure.
 */
#include "presets/bounded_read.h"

namespace vantorel::presets {

std::optional<QByteArray> readAtMost(QFile& file, qint64 limit)
{
    QByteArray bytes(limit + 1, Qt::Uninitialized);
    qint64 total = 0;
    while (total < limit + 1) {
        const qint64 got = file.read(bytes.data() + total, limit + 1 - total);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        total += got;
    }
    if (total > limit)
        return std::nullopt;
    bytes.truncate(total);
    return bytes;
}

} // namespace vantorel::presets
