#pragma once

// LUT text files: one point per line, "input|output", at most 102400 bytes. The files come from
// the user's disk or from anywhere else, so the loader treats them as hostile: the first fault
// becomes one message in words, never an exception, and the size limit bounds the work.
//
// Format: optional UTF-8 byte-order mark; lines end with LF and are trimmed of space, tab, CR
// and LF; blank lines and lines starting with "#" or "//" are ignored; each other line is a
// point. Numbers take one optional sign and are decimal (fixed or scientific) or "0x"
// hexadecimal floats, finite only. |input| <= 100; two points with one input need one output.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "runtime/pipeline/ffb_lut.h"

namespace vantorel::calibration {

inline constexpr std::size_t kLutFileMaxBytes = 102400;
inline constexpr double kLutInputLimitPercent = 100.0;

// The file-system calls of the loader. Tests replace them to reach failures that a process
// running as root never meets on a real disk.
struct LutFileAccess
{
    enum class ReadResult { Complete, OpenFailed, ReadFailed };

    // Follows links.
    std::function<bool(const std::filesystem::path&)> isRegularFile;
    std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)> fileSize;
    // Appends the file's bytes to out up to maxBytes; Complete when it stopped at maxBytes or
    // at the end of the file.
    std::function<ReadResult(const std::filesystem::path&, std::size_t maxBytes, std::string& out)> read;

    static LutFileAccess system();
};

// path is UTF-8. On success fills out, empties error and returns true; on failure leaves out
// untouched, sets error to the message and returns false.
bool loadLutFile(const std::string& path, FfbLut& out, std::string& error);
bool loadLutFile(const std::string& path, FfbLut& out, std::string& error, const LutFileAccess& files);

} // namespace vantorel::calibration
