#pragma once

// Reading a file that must not be larger than a limit, without ever reading beyond it.

#include <QByteArray>
#include <QFile>

#include <optional>

namespace vantorel::presets {

// Reads from the current position to the end of the file, but never more than limit + 1 bytes;
// open the file unbuffered so that no read-ahead goes past that either. Empty when a read fails
// or the file holds more than limit bytes.
std::optional<QByteArray> readAtMost(QFile& file, qint64 limit);

} // namespace vantorel::presets
