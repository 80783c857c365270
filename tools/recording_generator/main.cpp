// vantorel-recording-generator: writes recording CSVs that the program plays in place of the game.
// A synthetic drive (an 8 s lap of two corners, force and telemetry on every row) at 100, 200 or
// 400 Hz, with or without metadata, tick and archive columns, in one or several segments; or the
// small files that each break one rule of the format, one at a time or all into a folder (a
// corpus for the fuzz target).

#include "recording_generator.h"

#include "platform/checked_file_writer.h"

#include <QFile>

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using namespace vantorel::recording::generator;

constexpr const char* kUsage = R"(Usage: vantorel-recording-generator [options] --out FILE
       vantorel-recording-generator --broken NAME --out FILE
       vantorel-recording-generator --corpus FOLDER
       vantorel-recording-generator --list-broken

Writes a recording CSV of a synthetic drive.

Options:
  --rate HZ          100, 200 or 400 (default 400)
  --seconds S        length of the drive (default 60)
  --segments N       split the drive into N segments (default 1)
  --no-metadata      leave out the game version and the layout fingerprint
  --ticks            add the counter frequency and the three tick columns
  --archive N        add N archive columns
  --shuffle          write the columns in another order than the reader checks them
  --out FILE         where to write
  --broken NAME      write the small file that breaks the rule NAME instead
  --list-broken      list the names of the broken files and the rule each breaks
  --corpus FOLDER    write small valid drives and every broken file into FOLDER
  --help             this text
)";

int fail(const std::string& message)
{
    std::fprintf(stderr, "vantorel-recording-generator: %s\n", message.c_str());
    return 1;
}

template <typename T>
bool parseNumber(std::string_view text, T& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool writeText(const std::filesystem::path& path, const std::string& text)
{
    return !platform::writeWholeFile(QFile::decodeName(QByteArray::fromStdString(path.string())),
                                     QByteArrayView(text.data(), qsizetype(text.size())))
                .has_value();
}

int writeCorpus(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(fmt::format("cannot create {}: {}", folder.string(), error.message()));
    int written = 0;
    for (const int rate : {100, 200, 400}) {
        DriveOptions options;
        options.rateHz = rate;
        options.rows = 4;
        options.segments = rate == 200 ? 2 : 1;
        options.metadata = rate != 100;
        options.ticks = rate == 400;
        if (rate == 200)
            options.archive = {"info.mExpansion[0]", "flags"};
        options.shuffleColumns = rate == 100;
        if (!writeText(folder / fmt::format("valid-{}hz.csv", rate), makeTable(options).csv()))
            return fail(fmt::format("cannot write into {}", folder.string()));
        ++written;
    }
    for (const Breakage& breakage : breakages()) {
        if (!writeText(folder / (breakage.name + ".csv"), brokenCsv(breakage)))
            return fail(fmt::format("cannot write into {}", folder.string()));
        ++written;
    }
    fmt::print("{} files in {}\n", written, folder.string());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    DriveOptions options;
    options.rateHz = 400;
    double seconds = 60.0;
    std::string out;
    std::string broken;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--list-broken") {
            for (const Breakage& breakage : breakages())
                fmt::print("{:36} {}\n", breakage.name, breakage.rule);
            return 0;
        }
        if (arg == "--corpus" && hasValue)
            return writeCorpus(argv[++i]);
        if (arg == "--rate" && hasValue) {
            if (!parseNumber(argv[++i], options.rateHz) || (options.rateHz != 100 && options.rateHz != 200
                                                            && options.rateHz != 400))
                return fail("the rate is 100, 200 or 400.");
        } else if (arg == "--seconds" && hasValue) {
            if (!parseNumber(argv[++i], seconds) || !(seconds > 0.0) || seconds > 86'400.0)
                return fail("the length is a number of seconds above 0, at most a day.");
        } else if (arg == "--segments" && hasValue) {
            if (!parseNumber(argv[++i], options.segments) || options.segments < 1)
                return fail("the number of segments is at least 1.");
        } else if (arg == "--archive" && hasValue) {
            std::size_t count = 0;
            if (!parseNumber(argv[++i], count) || count > 4096)
                return fail("the number of archive columns is 0 to 4096.");
            options.archive.clear();
            for (std::size_t k = 0; k < count; ++k)
                options.archive.push_back(fmt::format("byte[{}]", k));
        } else if (arg == "--no-metadata") {
            options.metadata = false;
        } else if (arg == "--ticks") {
            options.ticks = true;
        } else if (arg == "--shuffle") {
            options.shuffleColumns = true;
        } else if (arg == "--out" && hasValue) {
            out = argv[++i];
        } else if (arg == "--broken" && hasValue) {
            broken = argv[++i];
        } else {
            return fail(fmt::format("unknown option '{}' (see --help).", arg));
        }
    }
    if (out.empty())
        return fail("--out names the file to write (see --help).");

    if (!broken.empty()) {
        for (const Breakage& breakage : breakages()) {
            if (breakage.name == broken) {
                if (!writeText(out, brokenCsv(breakage)))
                    return fail(fmt::format("cannot write {}.", out));
                fmt::print("{}: {}\n", out, breakage.rule);
                return 0;
            }
        }
        return fail(fmt::format("no broken file is named '{}' (see --list-broken).", broken));
    }

    options.rows = rowsFor(seconds, options.rateHz);
    if (options.segments > options.rows)
        return fail("more segments than rows.");
    if (const std::string error = writeDrive(options, out); !error.empty())
        return fail(error);
    fmt::print("{}: {} rows at {} Hz ({} s) in {} segment(s){}{}{}\n", out, options.rows, options.rateHz, seconds,
               options.segments, options.metadata ? "" : ", no metadata", options.ticks ? ", tick columns" : "",
               options.archive.empty() ? "" : fmt::format(", {} archive columns", options.archive.size()));
    return 0;
}
