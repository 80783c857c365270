// The shared widgets as the settings and FFB pages use them: a titled separator, an eliding label,
// an eliding combo box, the FFB-rate box with its warning raised, and a searchable combo box in the
// middle of a search with its popup open. Usage: widget_gallery [--screenshot FILE]

#include "app/appearance/color_scheme.h"
#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/labeled_line.h"
#include "ui/widgets/lmu_ffb_rate_combo_box.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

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
    if (!popup || !popup->isVisible())
        return shot.toImage();
    const QPoint popupAt = window.mapFromGlobal(popup->mapToGlobal(QPoint(0, 0)));
    const QRect whole = QRect(QPoint(0, 0), shot.size()).united(QRect(popupAt, popup->size()));
    QImage image(whole.size(), QImage::Format_ARGB32);
    image.fill(window.palette().color(QPalette::Window).darker(130));
    QPainter painter(&image);
    painter.drawPixmap(-whole.topLeft(), shot);
    painter.drawPixmap(popupAt - whole.topLeft(), popup->grab());
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    forceColorScheme(ColorScheme::Dark);

    QString screenshot;
    const QStringList arguments = app.arguments();
    const int at = arguments.indexOf(QStringLiteral("--screenshot"));
    if (at >= 0 && at + 1 < arguments.size())
        screenshot = arguments.at(at + 1);

    QWidget page;
    page.setWindowTitle(QStringLiteral("Vantorel shared widgets"));
    auto* layout = new QVBoxLayout(&page);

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
    rate->setCurrentIndex(2);
    rate->setWarningShown(true);
    rate->setToolTip(QStringLiteral("The game is set to 400 Hz but sends 100 Hz"));
    form->addRow(QStringLiteral("FFB rate"), rate);

    auto* slewPreset = new ElidedComboBox(&page);
    slewPreset->addItem(QStringLiteral("Direct drive, strong wheel base (smooth kerbs, fast rotation)"));
    slewPreset->setMinimumContentsLength(10);
    slewPreset->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    form->addRow(QStringLiteral("Slew preset"), slewPreset);

    auto* profiles = new SearchableComboBox(&page);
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
    layout->addStretch();

    page.resize(460, 300);
    page.show();
    page.activateWindow();
    profiles->setFocus();
    profiles->lineEdit()->selectAll();
    QTimer::singleShot(50, profiles, [profiles] { typeInto(profiles, QStringLiteral("gt3")); });

    if (!screenshot.isEmpty()) {
        QTimer::singleShot(300, &page, [&page, profiles, screenshot] {
            const bool saved = windowWithPopup(page, profiles->view()->window()).save(screenshot);
            std::fprintf(stderr, "%s %s\n", saved ? "saved" : "could not save", qPrintable(screenshot));
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return app.exec();
}
