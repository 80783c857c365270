#pragma once

// Offscreen pictures of widgets, for comparing what two widgets paint.

#include <QImage>
#include <QWidget>

namespace widgettest {

inline QImage render(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// What the widget paints straight into a raster image, as into a window's backing store on a
// screen of that pixel ratio.
inline QImage renderToImage(QWidget& widget, int pixelRatio = 1)
{
    QImage image(widget.size() * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    widget.render(&image);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Whether any pixel differs between the two pictures in columns [fromX, toX).
inline bool differsInColumns(const QImage& a, const QImage& b, int fromX, int toX)
{
    for (int y = 0; y < a.height(); ++y) {
        for (int x = fromX; x < toX; ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return true;
        }
    }
    return false;
}

} // namespace widgettest
