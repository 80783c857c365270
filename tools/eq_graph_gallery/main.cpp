// The EQ graph with its default four-band layout, gains raised and lowered, as the EQ panel shows
// it at start-up. Usage: eq_graph_gallery [--drag] [--screenshot FILE]; --drag holds the top band
// mid-drag, pulled down, so the pre-edit curve, the fills and the status note show.

#include "eq_graph_scene.h"
#include "ui/eq_editor/eq_graph_items.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <cstdio>

namespace {

void sendMouse(EqGraphView& view, QEvent::Type type, QPointF pos)
{
    QWidget* viewport = view.viewport();
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// The top band pressed and pulled 8 dB down, the button still held.
void holdMidDrag(EqGraphView& view)
{
    const int band = static_cast<int>(view.handles().size()) - 1;
    if (band < 0)
        return;
    const QPointF node = view.handles().at(band)->scenePos();
    sendMouse(view, QEvent::MouseButtonPress, view.mapFromScene(node));
    sendMouse(view, QEvent::MouseMove, view.mapFromScene(QPointF(node.x(), view.gainToY(view.gainsDb().at(band) - 8.0))));
}

} // namespace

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
    const bool drag = arguments.contains(QStringLiteral("--drag"));
    if (screenshot.isEmpty()) {
        view.show();
        if (drag)
            holdMidDrag(view);
        return app.exec();
    }
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    if (drag)
        holdMidDrag(view);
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
