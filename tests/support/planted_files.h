#pragma once

// What another program may put where a reader expects a plain file: a FIFO (an open for reading
// waits for a writer), a folder or a device node. The device is a copy of /dev/null's node, made
// with mknod, which needs root (as the tests run); elsewhere it is not planted.

#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace testsupport {

enum class PlantedKind
{
    Fifo,
    Folder,
    DeviceNode,
};

inline constexpr PlantedKind kPlantedKinds[] = {PlantedKind::Fifo, PlantedKind::Folder, PlantedKind::DeviceNode};

inline const char* plantedName(PlantedKind kind)
{
    switch (kind) {
    case PlantedKind::Fifo:
        return "a FIFO";
    case PlantedKind::Folder:
        return "a folder";
    case PlantedKind::DeviceNode:
        return "a device node";
    }
    return "";
}

// Replaces whatever file is at path; false when the thing could not be made there.
inline bool plant(PlantedKind kind, const QString& path)
{
    QFile::remove(path);
    const QByteArray native = QFile::encodeName(path);
    switch (kind) {
    case PlantedKind::Fifo:
        return ::mkfifo(native.constData(), 0600) == 0;
    case PlantedKind::Folder:
        return QDir().mkdir(path);
    case PlantedKind::DeviceNode:
        return ::mknod(native.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    return false;
}

// Takes away what plant() put at path.
inline void unplant(const QString& path)
{
    if (!QFile::remove(path))
        QDir().rmdir(path);
}

} // namespace testsupport
