/*
 * Edits the plugin mask in the game's settings file, provided discovery finds no running game.
 * applyPluginMaskChange reads and parses the file, prepares the new bytes in a temporary file,
 * then looks for the game and reads the file a second time before it commits. The gate is asked
 * between the steps, so a cancel takes effect at the next check until gate.admit succeeds.
 * findRatePublisher builds a discovery result whose publisher can be waited on, and
 * checkRunningGame hands such a publisher back to the caller.
 */
#include "lmu/lmu_rate_change.h"

#include "lmu/lmu_settings_file.h"
#include "lmu/publisher_discovery.h"
#include "lmu/reader_status.h"
#include "platform/checked_file_writer.h"
#include "platform/process_handle.h"
#include "platform/process_snapshot.h"
#include "platform/windows_error.h"

#include <cerrno>

namespace lmu::settings {

namespace {

ApplyResult resultOf(int32_t kind, QString message = {})
{
    ApplyResult result;
    result.kind = kind;
    result.message = std::move(message);
    return result;
}

QString windowsErrorText(const char* pattern, int error)
{
    // The pattern needs a %1 for the number. The errno value is translated first, so the number
    // shown fits the words "Windows error".
    return QString::fromLatin1(pattern).arg(platform::windowsErrorFromErrno(error));
}

} // namespace

Discovery findRatePublisher(std::wstring_view imageName)
{
    Discovery discovery;
    const PublisherDiscovery found = discoverPublisher(imageName, true);
    switch (found.status) {
    case kReaderPublisherNotRunning:
        // With neither a publisher nor an error set, checkRunningGame reads this as no game
        // running.
        return discovery;
    case kReaderMultiplePublishers:
        discovery.error = QStringLiteral("More than one LMU process is running.");
        return discovery;
    case kReaderReady:
        break;
    default:
        // A status not listed above becomes an error and so a refusal, not a report that the game
        // is absent. An invalid image name is reported with EINVAL in place of systemError.
        discovery.error = windowsErrorText("Could not check whether LMU is running (Windows error %1).",
                                           found.status == kReaderInvalidName ? EINVAL : static_cast<int>(found.systemError));
        return discovery;
    }
    // Shared so that copies of the publisher use one handle, which lives as long as a copy of
    // waitForExit holds it.
    auto handle = std::make_shared<platform::ProcessHandle>();
    if (const int error = handle->open(found.processId); error != 0) {
        discovery.error = windowsErrorText("Could not open the LMU process (Windows error %1).", error);
        return discovery;
    }
    // The id now names the opened process for good; its image is checked after the open so a
    // process that took over a reused id is not taken for the game.
    bool matches = false;
    if (const int error = readImageMatch(platform::kProcRoot, found.processId, imageName, matches); error != 0) {
        discovery.error = windowsErrorText("Could not identify the LMU process (Windows error %1).", error);
        return discovery;
    }
    if (!matches) {
        discovery.error = QStringLiteral("The running process could not be verified as LMU.");
        return discovery;
    }
    Publisher publisher;
    publisher.processId = found.processId;
    publisher.waitForExit = [handle](std::stop_token stop) {
        int error = 0;
        switch (handle->waitForExitOrStop(std::move(stop), error)) {
        case platform::ProcessHandle::ExitWait::Exited:
            return ExitResult{ExitResult::kExited, {}};
        case platform::ProcessHandle::ExitWait::Stopped:
            return ExitResult{ExitResult::kCancelled, {}};
        case platform::ProcessHandle::ExitWait::NoStopEvent:
            return ExitResult{ExitResult::kFailed,
                              windowsErrorText("Could not create the LMU wait event (Windows error %1).", error)};
        // Leaves the switch so that the return below also covers a value outside the listed cases.
        case platform::ProcessHandle::ExitWait::Failed:
            break;
        }
        return ExitResult{ExitResult::kFailed, windowsErrorText("Could not wait for LMU to close (Windows error %1).", error)};
    };
    discovery.publisher = std::move(publisher);
    return discovery;
}

std::optional<ApplyResult> checkCommitGate(const CommitGate& gate)
{
    // An empty result means go on. A gate that is already admitted is refused, so one gate cannot
    // carry two commits.
    switch (gate.state()) {
    case CommitGate::kCancelled:
        return resultOf(ApplyResult::kCancelled);
    case CommitGate::kAdmitted:
        return resultOf(ApplyResult::kRefused, QStringLiteral("This rate change has already been submitted for commit."));
    default:
        return std::nullopt;
    }
}

std::optional<ApplyResult> checkRunningGame(const CommitGate& gate, const DiscoveryFunction& discovery)
{
    if (auto stop = checkCommitGate(gate))
        return stop;
    const Discovery found = discovery ? discovery() : Discovery{};
    // Asked again because a cancel may arrive while discovery runs; it then takes precedence over
    // whatever discovery found.
    if (auto stop = checkCommitGate(gate))
        return stop;
    if (!found.error.isEmpty())
        return resultOf(ApplyResult::kRefused, found.error);
    if (!found.publisher)
        return std::nullopt;
    // Without a process id and a wait function the caller could not wait for the game to close, so
    // this is refused rather than reported as running.
    if (found.publisher->processId == 0 || !found.publisher->waitForExit)
        return resultOf(ApplyResult::kRefused, QStringLiteral("Could not verify the running LMU process."));
    ApplyResult running = resultOf(ApplyResult::kLmuRunning);
    running.publisher = found.publisher;
    return running;
}

ApplyResult applyPluginMaskChange(const QString& gameFolder, InputRate rate, CommitGate& gate,
                                  const DiscoveryFunction& discovery,
                                  const vantorel::SteamGameDetector::LibraryLocator& locator,
                                  const std::function<void()>& beforeCommit, const std::function<void()>& afterPrepare)
{
    if (auto stop = checkRunningGame(gate, discovery))
        return *stop;
    const QString steamFolder = vantorel::SteamGameDetector::installedGameFolder(locator);
    if (auto stop = checkCommitGate(gate))
        return *stop;
    const SettingsFileRead read = readSettingsFile(gameFolder);
    if (auto stop = checkCommitGate(gate))
        return *stop;
    const PluginMaskValue value = parsePluginMask(read);
    if (auto stop = checkCommitGate(gate))
        return *stop;
    if (!value.ok)
        return resultOf(ApplyResult::kFailed, value.error);

    const std::optional<InputRateSpec> target = inputRateSpec(rate);
    if (!target)
        return resultOf(ApplyResult::kFailed, QStringLiteral("Could not edit Plugin Mask in Settings.JSON."));
    ApplyResult done;
    done.folder = read.folder;
    // Only reported to the caller; it does not affect the change. The comparison is exact,
    // including letter case, and an unknown Steam folder counts as no match.
    done.matchesSteamFolder = !steamFolder.isEmpty() && steamFolder == read.folder;
    // Comes before the writability check, so a read-only file that already holds the wanted mask
    // gives kUnchanged and not a failure.
    if (target->pluginMask == value.value) {
        done.kind = ApplyResult::kUnchanged;
        return done;
    }
    if (const QString refusal = checkSettingsWritable(read.path); !refusal.isEmpty())
        return resultOf(ApplyResult::kFailed, refusal);
    const std::optional<QByteArray> rewritten = rewritePluginMask(read.bytes, target->pluginMask);
    if (!rewritten)
        return resultOf(ApplyResult::kFailed, QStringLiteral("Could not edit Plugin Mask in Settings.JSON."));
    if (auto stop = checkCommitGate(gate))
        return *stop;

    // Every return before the commit below drops the temporary file with the writer.
    platform::CheckedFileWriter writer(read.path);
    if (!writer.open() || !writer.write(*rewritten))
        return resultOf(ApplyResult::kFailed, QStringLiteral("Could not prepare Settings.JSON: %1").arg(writer.errorString()));
    // The new content is ready but the settings file is still untouched. The game check and second
    // read come after this call, so they also notice what happened during it.
    if (afterPrepare)
        afterPrepare();
    // The game may have been started since the first check, while the file was read and prepared.
    if (auto stop = checkRunningGame(gate, discovery))
        return *stop;
    const SettingsFileRead reread = readSettingsFile(gameFolder);
    if (auto stop = checkCommitGate(gate))
        return *stop;
    if (!reread.error.isEmpty())
        return resultOf(ApplyResult::kFailed, reread.error);
    // The new bytes were made from the first read, so committing them over a file edited since
    // then would undo that edit. Any differing byte stops the change, even one outside the mask.
    if (reread.path != read.path || reread.bytes != read.bytes)
        return resultOf(ApplyResult::kFailed,
                        QStringLiteral("Settings.JSON changed while the new value was being prepared. Try again."));
    // Admission settles the race with a cancel. When it fails, the gate's state gives the reason:
    // cancelled, already submitted, or otherwise a refusal without text.
    if (!gate.admit())
        return checkCommitGate(gate).value_or(resultOf(ApplyResult::kRefused));
    // The gate is not asked again from here on, so a later cancel does not stop the commit.
    if (beforeCommit)
        beforeCommit();
    if (!writer.commit())
        return resultOf(ApplyResult::kFailed, QStringLiteral("Could not save Settings.JSON: %1").arg(writer.errorString()));
    // Carries the folder and Steam match filled in earlier; the failure results come from resultOf
    // and leave both at their defaults.
    done.kind = ApplyResult::kCommitted;
    return done;
}

} // namespace lmu::settings
