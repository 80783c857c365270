#pragma once

// The outcome every preset library operation returns. Code 0 is success; any other code carries
// a user-facing message that ends with a line feed and the path or identity concerned.

#include <QString>

#include <cstdint>

namespace vantorel::presets {

enum class PresetIssueCode : int32_t
{
    None = 0,
    RootUnavailable = 1, // the user root folder could not be resolved when the library was built
    InvalidName = 2,     // a file name or catalogue path is not acceptable
    Unavailable = 3,     // the preset or its file does not exist (any more)
    InvalidContent = 4,  // the file is not a valid preset of its kind
    LimitExceeded = 5,   // a size or count limit is exceeded
    UnsafePath = 6,      // a path or link leaves its storage area, or a file is linked
    Conflict = 7,        // names clash, or the operation is not allowed for this preset
    Busy = 8,            // another writer holds the library lock
    IoError = 9,         // a folder or file cannot be read, written or inspected
    Changed = 10,        // the preset changed since it was read
    CrossVolume = 11,    // a staged file and its destination lie on different volumes
};

struct PresetIssue
{
    PresetIssueCode code = PresetIssueCode::None;
    QString subject; // the path or identity the issue concerns
    QString message; // the text, a line feed and the subject

    bool isOk() const { return code == PresetIssueCode::None; }
    // Another writer's lock or a folder that could not be written: the same write may pass later.
    bool mayPassLater() const { return code == PresetIssueCode::Busy || code == PresetIssueCode::IoError; }
};

// message = text + "\n" + subject.
PresetIssue makePresetIssue(PresetIssueCode code, const QString& subject, const QString& text);

// A user-facing text of the preset library, translated in its "PresetLibrary" context.
QString presetText(const char* text);

} // namespace vantorel::presets
