#pragma once

// A picture the start needs later, decoded ahead on a helper thread while other work goes on, and
// premultiplied as a pixmap holds it, so that the GUI thread only wraps it in a pixmap.

#include <QImage>
#include <QString>

#include <future>

// Reads the picture at path on a helper thread for std::launch::async, or where the future is
// first waited for when no thread can be had or for std::launch::deferred.
std::future<QImage> readPictureAhead(const QString& path, std::launch policy = std::launch::async);
