#pragma once

// Points XDG_RUNTIME_DIR at a fresh private folder for the life of the object, so that the
// per-user named objects of a test (and of the processes it starts) stay apart from the real
// session's and from other tests'. The folder's path is short, since a socket address holds at
// most 107 bytes.

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

class ScopedRuntimeFolder
{
public:
    ScopedRuntimeFolder()
        : previous_(qgetenv("XDG_RUNTIME_DIR"))
        , hadPrevious_(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", folder_.path().toLocal8Bit());
    }

    ~ScopedRuntimeFolder()
    {
        if (hadPrevious_)
            qputenv("XDG_RUNTIME_DIR", previous_);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    ScopedRuntimeFolder(const ScopedRuntimeFolder&) = delete;
    ScopedRuntimeFolder& operator=(const ScopedRuntimeFolder&) = delete;

    bool isValid() const { return folder_.isValid(); }
    QString path() const { return folder_.path(); }

private:
    QTemporaryDir folder_{QDir::tempPath() + QStringLiteral("/vtXXXXXX")}; // created 0700
    QByteArray previous_;
    bool hadPrevious_ = false;
};
