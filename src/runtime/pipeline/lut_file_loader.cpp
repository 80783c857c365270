/*
 * Loads a text file of input|output points into an FfbLut. loadLutFile checks the path, the file
 * type and the size before it reads, then hands the bytes to parseLutText, which collects the
 * points with their line numbers, sorts them, refuses contradictions and builds the table. The
 * output is assigned only after the last check, so a failed load keeps the caller's old table.
 * File access runs through the functions in LutFileAccess, either the caller's or a system set
 * built once.
 */
#include "runtime/pipeline/lut_file_loader.h"

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace vantorel::calibration {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view trim(std::string_view text, std::string_view blanks)
{
    const std::size_t first = text.find_first_not_of(blanks);
    // Text made only of blanks ends here; passing npos on to substr would throw. The result is a
    // view, valid only as long as the caller's buffer.
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The whole text must be one finite number: an optional single sign, then a decimal number or
// "0x" and a hexadecimal float. from_chars takes no "+" and no prefix, and would take a second
// "-", so the sign and the prefix are handled here.
std::optional<double> parseNumber(std::string_view text)
{
    text = trim(text, " \t\r\n\f\v");
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::chars_format format = std::chars_format::general;
    // "-0x1.8p1" arrives here as "0x1.8p1", is read as 1.5 * 2 = 3 and returned as -3.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    // Catches "--5", "+-5" and "0x-1", where from_chars would accept the inner minus, and a bare
    // "0x" or sign with no digits left.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    // The end test refuses trailing text such as "12abc", ec refuses overflow such as "1e999", and
    // isfinite refuses "inf" and "nan", which from_chars reads without error.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

bool isValidUtf8(const std::string& text)
{
    // Stateless makes a sequence cut off at the end of the text count as an error instead of being
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode works lazily: the conversion to QString does the decoding, so the string is needed
    // even though nobody reads it, and hasError must come after it.
    const QString decoded = decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !decoder.hasError();
}

// Keeps the line number with the point, since sorting loses the file order that error messages
// refer to.
struct ParsedPoint
{
    LutPoint point;
    std::size_t line = 0;
};

bool parseLutText(std::string_view text, FfbLut& out, std::string& error)
{
    // Left in place, the mark would become part of the first line and spoil its number or comment
    // sign.
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        text.remove_prefix(kByteOrderMark.size());

    std::vector<ParsedPoint> parsed;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t lineEnd = text.find('\n');
        // A last line without LF gives npos, and substr then takes all that remains.
        const std::string_view rawLine = text.substr(0, lineEnd);
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);

        const std::string_view line = trim(rawLine, " \t\r\n");
        if (line.empty() || line.front() == '#' || line.substr(0, 2) == "//")
            continue;
        const std::size_t bar = line.find('|');
        if (bar == std::string_view::npos) {
            error = fmt::format("Line {}: missing '|' delimiter", lineNumber);
            return false;
        }
        // Only the first bar splits the line; in "1|2|3" the output part is "2|3", which
        // parseNumber refuses.
        const std::optional<double> input = parseNumber(line.substr(0, bar));
        const std::optional<double> output = parseNumber(line.substr(bar + 1));
        if (!input || !output) {
            error = fmt::format("Line {}: expected complete finite numbers", lineNumber);
            return false;
        }
        if (std::fabs(*input) > kLutInputLimitPercent) {
            error = fmt::format("Line {}: input is beyond the {:g} percent range", lineNumber, kLutInputLimitPercent);
            return false;
        }
        parsed.push_back({{*input, *output}, lineNumber});
    }

    if (parsed.empty()) {
        error = "No valid data points found in file";
        return false;
    }
    // Stability keeps equal inputs in file order, so the message below names the later line as the
    // one that repeats.
    std::stable_sort(parsed.begin(), parsed.end(),
                     [](const ParsedPoint& a, const ParsedPoint& b) { return a.point.input < b.point.input; });
    for (std::size_t i = 1; i < parsed.size(); ++i) {
        const ParsedPoint& earlier = parsed[i - 1];
        const ParsedPoint& later = parsed[i];
        if (later.point.input == earlier.point.input && later.point.output != earlier.point.output) {
            error = fmt::format("Line {}: repeats the input of line {} with a different output", later.line,
                                earlier.line);
            return false;
        }
    }

    std::vector<LutPoint> points;
    points.reserve(parsed.size());
    for (const ParsedPoint& p : parsed)
        points.push_back(p.point);
    out = FfbLut(std::move(points));
    error.clear();
    return true;
}

std::string sizeLimitMessage()
{
    return fmt::format("LUT file exceeds the {}-byte limit", kLutFileMaxBytes);
}

} // namespace

LutFileAccess LutFileAccess::system()
{
    LutFileAccess access;
    // The error_code overloads report failure through ec, so a missing or unreadable path does not
    // throw.
    access.isRegularFile = [](const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec);
    };
    access.fileSize = [](const std::filesystem::path& path) -> std::optional<std::uintmax_t> {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec)
            return std::nullopt;
        return size;
    };
    access.read = [](const std::filesystem::path& path, std::size_t maxBytes, std::string& out) {
        std::ifstream stream(path, std::ios::binary);
        if (!stream.is_open())
            return ReadResult::OpenFailed;
        const std::size_t start = out.size();
        // The string is grown to the full limit so that read can write into it, then cut back to
        // the bytes that arrived.
        out.resize(start + maxBytes);
        stream.read(out.data() + start, static_cast<std::streamsize>(maxBytes));
        const auto got = static_cast<std::size_t>(stream.gcount());
        out.resize(start + got);
        // Reaching the end of a short file sets eofbit and failbit together, so failbit alone is
        // not tested; a short read counts as a failure only without eof.
        if (stream.bad() || (got < maxBytes && !stream.eof()))
            return ReadResult::ReadFailed;
        return ReadResult::Complete;
    };
    return access;
}

bool loadLutFile(const std::string& path, FfbLut& out, std::string& error)
{
    static const LutFileAccess files = LutFileAccess::system();
    return loadLutFile(path, out, error, files);
}

bool loadLutFile(const std::string& path, FfbLut& out, std::string& error, const LutFileAccess& files)
{
    // System calls take the path as a C string and would stop at an embedded null, opening another
    // file than the one named.
    if (path.empty() || path.find('\0') != std::string::npos) {
        error = "Invalid LUT file path";
        return false;
    }
    if (!isValidUtf8(path)) {
        error = "Invalid LUT file path encoding";
        return false;
    }
    const std::filesystem::path file(path);
    if (!files.isRegularFile(file)) {
        error = "LUT path must refer to a regular file: " + path;
        return false;
    }
    const std::optional<std::uintmax_t> size = files.fileSize(file);
    if (!size) {
        error = "Failed to read LUT file size: " + path;
        return false;
    }
    // Comes before the reserve below, which therefore asks for at most 102401 bytes.
    if (*size > kLutFileMaxBytes) {
        error = sizeLimitMessage();
        return false;
    }
    // One byte over the limit tells a file that grew since its size was read.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(*size) + 1);
    switch (files.read(file, kLutFileMaxBytes + 1, bytes)) {
    case LutFileAccess::ReadResult::OpenFailed:
        error = "Failed to open file: " + path;
        return false;
    case LutFileAccess::ReadResult::ReadFailed:
        error = "Failed to read LUT file: " + path;
        return false;
    case LutFileAccess::ReadResult::Complete:
        break;
    }
    // A file of exactly 102400 bytes passes; the extra byte requested above makes a longer one
    // show up here.
    if (bytes.size() > kLutFileMaxBytes) {
        error = sizeLimitMessage();
        return false;
    }
    return parseLutText(bytes, out, error);
}

} // namespace vantorel::calibration
