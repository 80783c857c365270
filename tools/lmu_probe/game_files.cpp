/*
 * Prints what Steam and the game's settings file say about the game and, on request, changes the
 * FFB rate stored there. Options are parsed first; then come the Steam libraries, the folder Steam
 * launches and the Plugin Mask, and without --rate the run ends at that point. With --rate, a loop
 * attempts the change, waits for the game's exit whenever it is found running, and attempts it
 * again. Bad arguments give status 2, and a folder, mask or change that cannot be had gives 1.
 */
#include "game_files.h"

#include "lmu/input_rate.h"
#include "lmu/lmu_installation.h"
#include "lmu/lmu_rate_change.h"
#include "lmu/lmu_settings_file.h"
#include "lmu/wide_text.h"

#include <fmt/format.h>

#include <QString>

#include <cstdio>
#include <optional>
#include <string_view>

namespace {

constexpr const char* kGameFilesUsage = R"(Usage: vantorel-lmu-probe --game-files [options]

Prints Steam's libraries, the game folder Steam launches, and the game's configured FFB rate.

Options:
  --folder PATH        the game folder (default: the first Steam library that holds the game)
  --rate HZ            change the rate to 100, 200 or 400; waits while the game runs
  --image-name NAME    the game's process image name (default "Le Mans Ultimate.exe")
  --help               this text
)";

std::string text(const QString& value)
{
    return value.toStdString();
}

// Compares text with text, so only the plain decimal spelling of a table rate matches: "400" is
// found, while "0400", "400.0" and "+400" give nullopt.
std::optional<lmu::InputRate> rateFromHz(std::string_view hz)
{
    for (const lmu::InputRateSpec& spec : lmu::kInputRateTable) {
        if (hz == std::to_string(static_cast<int>(spec.hz())))
            return spec.rate;
    }
    return std::nullopt;
}

} // namespace

int runGameFilesMode(int argc, char** argv)
{
    using vantorel::SteamGameDetector;
    QString folder;
    std::optional<lmu::InputRate> rate;
    std::wstring imageName = L"Le Mans Ultimate.exe";
    // The caller has already dropped the program name and the mode switch, so index 0 is the first
    // option.
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(kGameFilesUsage, stdout);
            return 0;
        }
        // Apart from --help, options take a value, so a last argument standing alone is an error
        // whether its name is known or not.
        if (i + 1 >= argc) {
            fmt::print(stderr, "Unknown option or missing value: {}\n{}", arg, kGameFilesUsage);
            return 2;
        }
        const std::string_view value = argv[++i];
        // The --rate test assigns inside its condition. A known rate is kept and its branch has
        // nothing left to do; an unknown one such as 300 leaves rate empty and falls through to
        // the invalid-option message.
        if (arg == "--folder") {
            folder = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
        } else if (arg == "--rate" && (rate = rateFromHz(value))) {
        } else if (arg == "--image-name") {
            imageName = lmu::wideFromUtf8(value);
        } else {
            fmt::print(stderr, "Invalid option {} {}\n{}", arg, value, kGameFilesUsage);
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    const auto libraries = SteamGameDetector::libraryLocator(SteamGameDetector::LibraryPathMatch::CaseInsensitive)();
    fmt::print("Steam libraries: {}\n", libraries.size());
    for (const vantorel::SteamLibrary& library : libraries)
        fmt::print("  {}{}\n", text(library.path), library.isSteamFolder ? " (Steam folder)" : "");
    // The list above ignores case in library paths, while the folder Steam launches is looked up
    // by exact case. The same exact locator goes to the rate change below.
    const auto exactLocator = SteamGameDetector::libraryLocator(SteamGameDetector::LibraryPathMatch::CaseSensitive);
    const QString steamGameFolder = SteamGameDetector::installedGameFolder(exactLocator);
    fmt::print("Steam launches the game from: {}\n", steamGameFolder.isEmpty() ? "(cannot be told)" : text(steamGameFolder));

    if (folder.isEmpty()) {
        const auto found = vantorel::lmuInstallationFromSteam(
            SteamGameDetector::libraryLocator(SteamGameDetector::LibraryPathMatch::CaseInsensitive));
        if (!found) {
            fmt::print("No Steam library holds the game; pass --folder.\n");
            return 1;
        }
        folder = found->gameFolder;
    }
    fmt::print("Game folder: {}\n", text(folder));
    const lmu::settings::FileInspection inspection = lmu::settings::inspectSettingsFile(folder);
    if (inspection.pluginMask) {
        // A mask can be present and still match no known rate. It is then shown as unsupported but
        // counts as read for the exit status.
        const auto spec = lmu::inputRateSpecForPluginMask(*inspection.pluginMask);
        fmt::print("Plugin Mask: {} ({})\n", *inspection.pluginMask,
                   spec ? fmt::format("{} Hz", static_cast<int>(spec->hz())) : std::string("unsupported"));
    } else {
        fmt::print("Plugin Mask: unavailable\n");
    }
    if (!inspection.message.isEmpty())
        fmt::print("  {}\n", text(inspection.message));
    // A missing mask fails only a run that just reads; with --rate the change is still attempted.
    if (!rate)
        return inspection.pluginMask ? 0 : 1;

    lmu::settings::CommitGate gate;
    const auto discovery = [&imageName] { return lmu::settings::findRatePublisher(imageName); };
    // Left only through a return. Just one outcome leads to another attempt: the game was running
    // and its exit was seen. If it is running again by then, the result is simply another wait.
    for (;;) {
        const lmu::settings::ApplyResult result =
            lmu::settings::applyPluginMaskChange(folder, *rate, gate, discovery, exactLocator);
        switch (result.kind) {
        case lmu::settings::ApplyResult::kCommitted:
        case lmu::settings::ApplyResult::kUnchanged:
            fmt::print("{} {}{}\n", result.kind == lmu::settings::ApplyResult::kCommitted ? "Committed:" : "Unchanged:", text(result.folder),
                       result.matchesSteamFolder ? " (the folder Steam launches)" : "");
            return 0;
        case lmu::settings::ApplyResult::kLmuRunning: {
            fmt::print("LMU is running (process {}); the change is committed once it closes.\n",
                       result.publisher->processId);
            const lmu::settings::ExitResult exit = result.publisher->waitForExit({});
            if (exit.kind != lmu::settings::ExitResult::kExited) {
                fmt::print("{}\n", text(exit.error));
                return 1;
            }
            continue;
        }
        // An empty message is printed as "cancelled", so the line always gives a reason.
        default:
            fmt::print("Not changed: {}\n", result.message.isEmpty() ? std::string("cancelled") : text(result.message));
            return 1;
        }
    }
}
