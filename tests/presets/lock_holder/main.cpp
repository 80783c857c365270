// Another application writing presets, for the library lock tests.
//   vantorel_preset_lock_holder <user root>
// takes the library lock of the preset library under that user root, prints "locked <code>"
// (the issue code, 0 when it holds the lock) and keeps the lock until its stdin closes or it is
// killed.

#include "presets/preset_library.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 64;
    vantorel::presets::PresetLibrary library({QCoreApplication::applicationDirPath()}, QString::fromLocal8Bit(argv[1]),
                                             {});
    vantorel::presets::PresetIssue issue;
    const auto lock = library.acquireLibraryLock(issue);
    std::printf("locked %d\n", static_cast<int>(issue.code));
    std::fflush(stdout);
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    }
    return lock ? 0 : 1;
}
