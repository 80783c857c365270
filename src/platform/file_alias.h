#pragma once

// A second, hidden name in the same folder for a file's bytes as they are now, for as long as the
// object lives. It is a hard link, so nothing is copied and a full disk does not stop it; where
// the file system has no links it is a copy made through the checked writer. Later writes that
// replace the file (a rename over it, as every save of ours does) leave the alias's bytes alone,
// so restore() can put them back under the file's name in one rename.
//
// The alias is named like a hidden temporary file (".name.XXXXXX.tmp"), its six characters
// derived from the file system's identity of the bytes it names (device and inode). A process
// killed while it held one leaves a whole earlier copy of the file behind; removeLeftovers()
// finds them by that mark, so that a file of someone else's that only looks alike is never taken.

#include <QString>

#include <memory>

namespace platform {

class FileAlias
{
public:
    // Nothing when there is no regular file at path or no alias can be made.
    static std::unique_ptr<FileAlias> make(const QString& path);
    ~FileAlias();
    FileAlias(const FileAlias&) = delete;
    FileAlias& operator=(const FileAlias&) = delete;

    const QString& originalPath() const { return originalPath_; }
    // Where the bytes can be read; empty once a restore could not keep the alias.
    const QString& aliasPath() const { return aliasPath_; }

    // The alias's bytes become the file at originalPath again, in one rename, made durable. The
    // alias stays for another restore when it can be linked again. False when nothing was put back.
    bool restore();

    // Removes the aliases of path that this user's processes made and left behind (killed while
    // they held one): regular files of this user beside path whose names bear the mark of their
    // own bytes. Anything else is left alone, as is every alias still alive in this process, so
    // the caller keeps its own aliases from being made meanwhile. Answers how many were removed.
    static int removeLeftovers(const QString& path);

private:
    FileAlias(QString originalPath, QString aliasPath);

    QString originalPath_;
    QString aliasPath_;
};

} // namespace platform
