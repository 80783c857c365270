// The EQ graph with its default four-band layout, gains raised and lowered, as the EQ panel shows
// it at start-up. Usage: eq_graph_gallery [--screenshot FILE]

#include "eq_graph_scene.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString screenshot;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf(QStringLiteral("--screenshot"));
    if (at >= 0 && at + 1 < arguments.size())
        screenshot = arguments.at(at + 1);

    EqGraphView view;
    view.setWindowTitle(QStringLiteral("Vantorel EQ graph"));
    eqgallery::setUpDefaultScene(view);
    if (screenshot.isEmpty()) {
        view.show();
        return app.exec();
    }
    // At one device pixel per scene pixel whatever the screen's scale, so pictures compare.
    QImage image(view.size(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.0);
    // The widget's own render, not the scene's: the picture is what a person sees.
    static_cast<QWidget&>(view).render(&image);
    if (!image.save(screenshot)) {
        std::fprintf(stderr, "Could not write the screenshot to %s.\n", qPrintable(screenshot));
        return 1;
    }
    return 0;
}
