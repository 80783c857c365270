// The shared widgets as the settings and FFB pages use them: a titled separator, an eliding label,
// an eliding combo box, the FFB-rate box with its warning raised, a searchable combo box in the
// middle of a search with its popup open, a simple plot with every kind of content, and the
// steering wheel turned by 30 degrees. Usage: widget_gallery [--screenshot FILE]

#include "app/appearance/color_scheme.h"
#include "ui/calibration/rotated_image_label.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/labeled_line.h"
#include "ui/widgets/lmu_ffb_rate_combo_box.h"
#include "ui/widgets/searchable_combo_box.h"
#include "ui/widgets/simple_plot_widget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace {

// Sends one key press per character, without releases. The key code is 0, so the receiver has to
// work from the event's text. sendEvent delivers at once and takes no ownership, which is why the
// event can live on the stack.
void typeInto(QWidget* target, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &press);
    }
}

// The window and its open popup in one picture, placed as they stand on the screen.
QImage windowWithPopup(QWidget& window, QWidget* popup)
{
    const QPixmap shot = window.grab();
    // With no popup open the picture is the window alone.
    if (!popup || !popup->isVisible())
        return shot.toImage();
    // The popup is a window of its own, so grabbing the page leaves it out; its corner is carried
    // through screen coordinates into the page's.
    const QPoint popupAt = window.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0)));
    // The union grows to hold a popup that hangs over an edge. For a 1100x460 window and a 200x250
    // popup at (-10, 300) it starts at (-10, 0) and measures 1110x550, so the window is drawn at x
    // 10 and the popup at x 0.
    const QRect whole = QRect(QPoint(0, 0), shot.size()).united(QRect(popupAt, popup->size()));
    QImage image(whole.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and the union can have corners that neither picture
    // covers.
    image.fill(window.palette().color(QPalette::Window).darker(130));
    QPainter painter(&image);
    painter.drawPixmap(-whole.topLeft(), shot);
    painter.drawPixmap(popupAt - whole.topLeft(), popup->grab());
    return image;
}

// A response preview as the EQ band dialog draws one: two curves (one with symbols), a shaded
// band, reference lines with labels, a title and both units.
SimplePlotWidget* responsePlot(QWidget* parent)
{
    auto* plot = new SimplePlotWidget(parent);
    plot->beginUpdate();
    plot->setTitle(QStringLiteral("Band 3 response"));
    plot->setAxisUnits(QStringLiteral("Hz"), QStringLiteral("dB"));
    plot->setMargins(56, 18, 30, 50);
    plot->setBands({{8.0, 14.0, QColor(90, 180, 255, 40)}});
    // Highest at 11 Hz with 6.0, and half of that, 3.0, at 8 and 14 Hz, which are the edges of the
    // shaded band above. Keep the two in step when changing either.
    const auto peak = [](double hz) { return 6.0 / (1.0 + std::pow((hz - 11.0) / 3.0, 2.0)); };
    plot->setCurveFromFunction(QStringLiteral("band"), peak, 200, std::nullopt, SimplePlotWidget::NoSymbol, 3, 1,
                               false, 0.05, std::pair{0.0, 40.0});
    // At 11 Hz this gives 6.0 - 2.0 + 0.55 = 4.55. The lambda holds its own copy of peak, so it
    // does not refer to this function's local.
    plot->setCurveFromFunction(QStringLiteral("total"), [peak](double hz) { return peak(hz) - 2.0 + hz * 0.05; },
                               41, std::nullopt, SimplePlotWidget::Circle, 2, 4, false, 0.05, std::pair{0.0, 40.0});
    plot->setRanges(0.0, 40.0, -4.0, 8.0);
    SimplePlotWidget::Marker centre;
    centre.orientation = 1;
    centre.position = 11.0;
    centre.label = QStringLiteral("11 Hz");
    centre.color = QColor(240, 200, 80);
    centre.penStyle = Qt::DashLine;
    plot->addMarker(centre);
    // Keeps the default orientation, unlike the marker before it; 6.0 is the peak's highest value.
    SimplePlotWidget::Marker limit;
    limit.position = 6.0;
    limit.label = QStringLiteral("+6 dB");
    limit.color = QColor(255, 90, 120);
    plot->addMarker(limit);
    plot->endUpdate();
    return plot;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Set before any widget exists, so all of them are built with the same style whatever the
    // desktop uses. The application takes ownership of it.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    forceColorScheme(ColorScheme::Dark);

    QString screenshot;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf(QStringLiteral("--screenshot"));
    // When the option comes last with no file after it, the path stays empty and the gallery
    // simply opens.
    if (at >= 0 && at + 1 < arguments.size())
        screenshot = arguments.at(at + 1);

    // Declared after app, so it is destroyed first, and it deletes the widgets parented to it.
    QWidget page;
    page.setWindowTitle(QStringLiteral("Vantorel shared widgets"));
    auto* columns = new QHBoxLayout(&page);
    auto* layout = new QVBoxLayout;
    columns->addLayout(layout, 1);

    auto* separator = new LabeledLine(&page);
    separator->setText(QStringLiteral("LMU Game Settings"));
    layout->addWidget(separator);

    auto* form = new QFormLayout;
    auto* summary = new ElidedLabel(&page, 0);
    summary->setText(QStringLiteral(
        "Game folder: /home/driver/.local/share/Steam/steamapps/common/Le Mans Ultimate (found through Steam)"));
    form->addRow(QStringLiteral("Game"), summary);

    auto* rate = new LmuFfbRateComboBox(&page);
    for (const char* text : {"100 Hz", "200 Hz", "400 Hz"})
        rate->addItem(QString::fromLatin1(text));
    // Index 2 is "400 Hz", the rate the tooltip names.
    rate->setCurrentIndex(2);
    rate->setWarningShown(true);
    rate->setToolTip(QStringLiteral("The game is set to 400 Hz but sends 100 Hz"));
    form->addRow(QStringLiteral("FFB rate"), rate);

    auto* slewPreset = new ElidedComboBox(&page);
    slewPreset->addItem(QStringLiteral("Direct drive, strong wheel base (smooth kerbs, fast rotation)"));
    // Together with the size policy, this bases the width on 10 characters instead of the long
    // entry, leaving a text to elide.
    slewPreset->setMinimumContentsLength(10);
    slewPreset->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    form->addRow(QStringLiteral("Slew preset"), slewPreset);

    auto* profiles = new SearchableComboBox(&page);
    // Three of the eight names contain "GT3", one of them not at the start, and "GTE Fuji night"
    // is a near miss for the search typed below.
    for (const char* name : {"Default", "GT3 Monza", "GT3 Spa wet", "Hypercar Le Mans", "Hypercar Sebring",
                             "LMP2 Portimao", "GTE Fuji night", "Rain setup GT3 Imola"})
        profiles->addItem(QString::fromLatin1(name), QString::fromLatin1(name));
    profiles->setMinimumContentsLength(12);
    profiles->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    form->addRow(QStringLiteral("Profile"), profiles);
    layout->addLayout(form);

    auto* crash = new LabeledLine(&page);
    crash->setText(QStringLiteral("Crash"));
    layout->addWidget(crash);

    // Below the profile box's open popup.
    layout->addStretch();
    auto* wheel = new RotatedImageLabel(&page);
    wheel->setFixedSize(150, 150);
    wheel->setSourcePixmap(QPixmap(QStringLiteral(":/images/wheel.png")));
    wheel->setRotationAngle(30.0);
    layout->addWidget(wheel, 0, Qt::AlignHCenter);

    auto* plot = responsePlot(&page);
    plot->setMinimumSize(plot->minimumSizeHint());
    // Stretch 2 against 1 for the left column gives the plot about twice the extra width.
    columns->addWidget(plot, 2);

    page.resize(1100, 460);
    page.show();
    page.activateWindow();
    profiles->setFocus();
    // lineEdit() is null unless the combo box is editable, so this relies on SearchableComboBox
    // being so. Selecting the text lets the first typed character replace it.
    profiles->lineEdit()->selectAll();
    // Waits for the event loop to run, so that the window can be shown and focused before the
    // typing starts.
    QTimer::singleShot(50, profiles, [profiles] { typeInto(profiles, QStringLiteral("gt3")); });

    if (!screenshot.isEmpty()) {
        // Must stay later than the 50 ms typing timer, or the picture would miss the search.
        // Capturing page by reference works because it outlives app.exec().
        QTimer::singleShot(300, &page, [&page, profiles, screenshot] {
            const bool saved = windowWithPopup(page, profiles->view()->window()).save(screenshot);
            std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(screenshot));
            // Ends app.exec() with this code, so a calling script can tell a failed save from a
            // good one. Without a screenshot path the gallery runs until it is closed.
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
