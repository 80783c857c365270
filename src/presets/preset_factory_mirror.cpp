// The factory mirror of PresetLibrary: the copies under "factory/" in the user library that the
// listing shows in place of the installed files.

#include "presets/preset_library.h"

namespace vantorel::presets {

FactoryMirrorResult PresetLibrary::syncFactoryMirror()
{
    FactoryMirrorResult result;
    PresetIssue issue;
    // Held for both kinds, so another process's writer never sees half a pass.
    const std::unique_ptr<QLockFile> lock = acquireLibraryLock(issue);
    if (!lock) {
        result.failures.append(std::move(issue));
        return result;
    }
    for (PresetKind kind : {PresetKind::Eq, PresetKind::Vehicle}) {
        const QList<FactoryPresetRecord> records = collectFactoryPresets(kind, result.failures);
        for (const FactoryPresetRecord& record : records) {
            if (record.status.code == PresetIssueCode::Unavailable)
                continue; // the installation lacks the file
            if (PresetIssue failure = mirrorFactoryPreset(record, result); !failure.isOk())
                result.failures.append(std::move(failure));
        }
    }
    return result;
}

PresetIssue PresetLibrary::mirrorFactoryPreset(const FactoryPresetRecord& record, FactoryMirrorResult& result)
{
    if (!record.status.isOk())
        return record.status;
    const QString relativePath = QLatin1String("factory/") + record.relativePath;
    const LibraryPath copy = resolveLibraryPath(relativePath);
    if (!copy.issue.isOk())
        return copy.issue;
    const LoadedPreset current = readPresetFile(record.kind, copy.absolutePath);
    if (current.issue.isOk() && current.bytes == record.bytes)
        return {};

    // Missing, unreadable, invalid or different: the installed bytes replace it.
    PresetIssue issue = writePresetFile(relativePath, record.bytes, PresetWriteMode::Replace, std::nullopt);
    if (issue.isOk())
        ++result.written;
    return issue;
}

} // namespace vantorel::presets
