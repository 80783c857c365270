#include "platform/final_path_name.h"

#include <QFile>

#include <climits>
#include <cstdlib>
#include <memory>

namespace platform {

QString finalPathName(const QString& absolutePath)
{
    if (absolutePath.isEmpty())
        return QString();
    const QByteArray encoded = QFile::encodeName(absolutePath);
    // realpath with a null buffer allocates exactly what the result needs.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(encoded.constData(), nullptr), &std::free);
    if (!resolved)
        return QString();
    return QFile::decodeName(resolved.get());
}

} // namespace platform
