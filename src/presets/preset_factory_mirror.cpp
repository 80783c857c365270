// The factory mirror of PresetLibrary: the copies under "factory/" in the user library that the
// listing shows in place of the installed files.

#include "presets/preset_library.h"

namespace vantorel::presets {

FactoryMirrorResult PresetLibrary::syncFactoryMirror()
{
    // Most starts find every copy current. That is read without the lock, so such a start never
    // meets another process's writer: only a copy to write takes the lock, for a whole pass anew.
    if (std::optional<FactoryMirrorResult> current = mirrorFactoryPresets(FactoryMirrorPass::CheckOnly))
        return *std::move(current);
    PresetIssue issue;
    // Held for both kinds, so another process's writer never sees half a pass.
    const std::unique_ptr<platform::ScopedFileLock> lock = acquireLibraryLock(issue);
    if (!lock) {
        FactoryMirrorResult result;
        result.failures.append(std::move(issue));
        return result;
    }
    return *mirrorFactoryPresets(FactoryMirrorPass::Write);
}

std::optional<FactoryMirrorResult> PresetLibrary::mirrorFactoryPresets(FactoryMirrorPass pass)
{
    FactoryMirrorResult result;
    for (PresetKind kind : {PresetKind::Eq, PresetKind::Vehicle}) {
        const QList<FactoryPresetRecord> records = collectFactoryPresets(kind, result.failures);
        for (const FactoryPresetRecord& record : records) {
            if (record.status.code == PresetIssueCode::Unavailable)
                continue; // the installation lacks the file
            if (!record.status.isOk()) {
                result.failures.append(record.status);
                continue;
            }
            const QString relativePath = QLatin1String("factory/") + record.relativePath;
            const LibraryPath copy = resolveLibraryPath(relativePath);
            if (!copy.issue.isOk()) {
                result.failures.append(copy.issue);
                continue;
            }
            const LoadedPreset current = readPresetFile(record.kind, copy.absolutePath);
            if (current.issue.isOk() && current.bytes == record.bytes)
                continue;
            if (pass == FactoryMirrorPass::CheckOnly)
                return std::nullopt;
            // Missing, unreadable, invalid or different: the installed bytes replace it.
            if (PresetIssue failure = writePresetFile(relativePath, record.bytes, PresetWriteMode::Replace, std::nullopt);
                !failure.isOk())
                result.failures.append(std::move(failure));
            else
                ++result.written;
        }
    }
    return result;
}

} // namespace vantorel::presets
