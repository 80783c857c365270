#pragma once

// Sets an environment variable (or unsets it, for an empty value) for the object's lifetime; the
// processes a test starts inherit it.

#include <QByteArray>
#include <QtGlobal>

namespace testsupport {

class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : name_(name)
        , previous_(qgetenv(name))
        , hadPrevious_(qEnvironmentVariableIsSet(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (hadPrevious_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    QByteArray previous_;
    bool hadPrevious_;
};

} // namespace testsupport
