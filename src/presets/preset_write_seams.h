#pragma once

// Test seams of the preset library's writers, so that races and failures the disk will not
// produce on demand (another program moving a folder mid-write, a file root may not write, a
// rename refused with a given Windows error) are staged for real in between the steps.

#include "presets/preset_records.h"

#include <QString>
#include <QtGlobal>

#include <functional>

namespace vantorel::presets {

// The points of a write at which PresetWriteSeams::atStep runs.
enum class PresetWriteStep
{
    Staged,       // the staging folder exists; nothing checked yet
    BeforeOpen,   // the first destination check passed
    Opened,       // the staged file is open
    BeforeWrite,  // the destination check after opening passed
    Written,      // the bytes are written, not yet checked
    BeforeCommit, // the destination check after writing passed
    Committed,    // the staged file is complete, before the last checks and the second scan
    BeforeRename, // every check passed; only the rename is left
    // deleteCustomPreset: the bytes to delete are verified, before the folder is re-checked.
    DeleteVerified,
};

struct PresetWriteSeams
{
    // Runs at each step with the staging folder's path (empty for DeleteVerified).
    std::function<void(PresetWriteStep step, const QString& stagingFolder)> atStep;
    // Stands in for the final rename: 0, or the Windows error number of the failure.
    std::function<quint32(const QString& staged, const QString& destination, PresetWriteMode mode)> rename;
    // Stands in for the file system's "may this file be written?" (root may write anything).
    std::function<bool(const QString& path)> isWritable;
};

} // namespace vantorel::presets
