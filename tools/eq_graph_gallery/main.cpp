// The EQ graph with its default four-band layout, gains raised and lowered, as the EQ panel shows
// it at start-up. Usage: eq_graph_gallery [--energies] [--drag | --menu | --dialog]
// [--screenshot FILE]; --energies feeds live band energies as a lap would (steady steering and
// road levels, a kerb strike every 2 s), so the heat strip, the level curve and the peak marks
// show; the picture is taken 0.1 s after the first strike, its peaks above the falling levels; --drag
// holds the top band mid-drag, pulled down, so the pre-edit curve, the fills and the status note
// show; --menu turns Customize Bands on and opens the context menu over band 2, its readout
// showing; --dialog chooses "Define Band Parameters..." in that menu, so band 2's dialog opens
// (the picture shows the graph above the dialog).

#include "eq_graph_scene.h"
#include "ui/eq_editor/eq_graph_items.h"
#include "ui/eq_editor/eq_param_dialog.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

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

// Customize Bands on, the pointer resting on band 2 and the context menu opened there. The menu
// blocks until it closes; whileOpen runs once it shows.
void openMenuOverBand(EqGraphView& view, const std::function<void(QMenu*)>& whileOpen)
{
    view.setEditBandsEnabled(true);
    if (view.handles().size() < 3)
        return;
    const QPoint at = view.mapFromScene(view.handles().at(2)->scenePos());
    sendMouse(view, QEvent::MouseMove, at);
    QTimer::singleShot(0, &view, [whileOpen] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            whileOpen(menu);
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &event);
}

// The view and, over it where it opened, the menu: one picture of what a person sees.
QImage pictureWithMenu(EqGraphView& view, QMenu* menu)
{
    QWidget& widget = view;
    const QPoint menuAt = menu->pos() - widget.mapToGlobal(QPoint(0, 0));
    const QRect bounds = QRect(QPoint(0, 0), widget.size()).united(QRect(menuAt, menu->size()));
    QImage image(bounds.size(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.0);
    image.fill(QColor(20, 20, 20));
    widget.render(&image, -bounds.topLeft());
    menu->render(&image, menuAt - bounds.topLeft());
    return image;
}

// Chooses the entry as a person would, with the keyboard, so the menu reports it chosen.
void chooseEntry(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text && action->isEnabled()) {
            menu->setActiveAction(action);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(menu, &press);
            return;
        }
    }
    menu->close();
}

// Band 2's dialog, opened from the menu; null when it did not open.
EqParamDialog* openBandDialog(EqGraphView& view)
{
    openMenuOverBand(view, [](QMenu* menu) { chooseEntry(menu, QStringLiteral("Define Band Parameters...")); });
    for (EqParamDialog* dialog : view.findChildren<EqParamDialog*>(Qt::FindDirectChildrenOnly)) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// The graph above the dialog it opened.
QImage pictureWithDialog(EqGraphView& view, EqParamDialog& dialog)
{
    QWidget& widget = view;
    const int width = std::max(widget.width(), dialog.width());
    QImage image(width, widget.height() + dialog.height(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.0);
    image.fill(QColor(20, 20, 20));
    widget.render(&image);
    dialog.render(&image, QPoint(0, widget.height()));
    return image;
}

// One linear amplitude per band at t seconds into the lap: the low bands carry the steering and
// suspension load, the higher ones road texture; a kerb strike from 0.5 to 0.8 s of every 2 s
// shakes the upper bands.
QList<double> lapEnergies(int bands, double t)
{
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    const double phase = std::fmod(t, 2.0);
    const double strike = phase >= 0.5 && phase < 0.8 ? std::sin(std::numbers::pi * (phase - 0.5) / 0.3) : 0.0;
    QList<double> levels;
    for (int i = 0; i < bands; ++i) {
        const double rank = bands > 1 ? static_cast<double>(i) / (bands - 1) : 0.0;
        const double base = 0.3 * std::pow(0.06, rank); // -10 dB down to about -35 dB
        const double sway = 1.0 + 0.2 * std::sin(kTwoPi * 0.7 * t + i);
        const double kerb = 0.1 * strike * rank;
        levels.append(base * sway + kerb);
    }
    return levels;
}

// Frames every 10 ms, as the window hands them on, for as long as the view lives.
void feedEnergiesLive(EqGraphView& view)
{
    view.setBandEnergyEnabled(true);
    auto* timer = new QTimer(&view);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(timer, &QTimer::timeout, &view, [&view, clock] {
        view.setBandEnergies(lapEnergies(static_cast<int>(view.centersHz().size()), clock.elapsed() / 1000.0));
    });
    timer->start(10);
}

// The first seconds of a lap at 10 ms frames in real time (the view smooths and lets peaks fall by
// its own clock), then one more frame once the 40 ms repaint is due, so the picture is current.
void feedEnergiesFor(EqGraphView& view, double seconds)
{
    view.setBandEnergyEnabled(true);
    const int bands = static_cast<int>(view.centersHz().size());
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer timer;
    double t = 0.0;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        t = std::min(seconds, clock.elapsed() / 1000.0);
        view.setBandEnergies(lapEnergies(bands, t));
        if (t >= seconds)
            loop.quit();
    });
    timer.start(10);
    loop.exec();
    timer.stop();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 45)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    view.setBandEnergies(lapEnergies(bands, t));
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
    const bool menu = arguments.contains(QStringLiteral("--menu"));
    const bool dialog = arguments.contains(QStringLiteral("--dialog"));
    const bool energies = arguments.contains(QStringLiteral("--energies"));
    if (screenshot.isEmpty()) {
        view.show();
        if (energies)
            feedEnergiesLive(view);
        if (drag)
            holdMidDrag(view);
        else if (dialog)
            QTimer::singleShot(0, &view, [&view] { openBandDialog(view); });
        else if (menu)
            QTimer::singleShot(0, &view, [&view] { openMenuOverBand(view, [](QMenu*) {}); });
        return app.exec();
    }
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    if (energies)
        feedEnergiesFor(view, 0.9);
    if (drag)
        holdMidDrag(view);
    // At one device pixel per scene pixel whatever the screen's scale, so pictures compare.
    QImage image(view.size(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.0);
    if (dialog) {
        EqParamDialog* opened = openBandDialog(view);
        image = opened != nullptr ? pictureWithDialog(view, *opened) : QImage();
    } else if (menu) {
        image = QImage();
        openMenuOverBand(view, [&view, &image](QMenu* open) {
            image = pictureWithMenu(view, open);
            open->close();
        });
    } else {
        // The widget's own render, not the scene's: the picture is what a person sees.
        static_cast<QWidget&>(view).render(&image);
    }
    if (image.isNull() || !image.save(screenshot)) {
        std::fprintf(stderr, "Could not write the screenshot to %s.\n", qPrintable(screenshot));
        return 1;
    }
    return 0;
}
