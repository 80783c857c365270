#include "ui/widgets/picture_read_ahead.h"

#include <system_error>

std::future<QImage> readPictureAhead(const QString& path, std::launch policy)
{
    const auto read = [path] { return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    if (policy == std::launch::async) {
        try {
            return std::async(std::launch::async, read);
        } catch (const std::system_error&) {
            // No thread to spare: read where it is first needed.
        }
    }
    return std::async(std::launch::deferred, read);
}
