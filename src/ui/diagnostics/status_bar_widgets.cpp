/*
 * Builds the strip of status widgets and returns pointers to them together with the four dot
 * pictures. The widgets are children of one container, itself a child of the status bar, so Qt's
 * parent ownership deletes them with the bar. Adding the container to the bar is left to the
 * caller. A signal connection made at the end copies the status bar's messages into the notice
 * label from then on.
 */
#include "ui/diagnostics/status_bar_widgets.h"

#include "ui/diagnostics/live_status_line.h"
#include "ui/widgets/elided_label.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>

namespace {

// Tooltip modes of ElidedLabel: texts that come from outside are shown literally.
constexpr int kLiteralToolTips = 1;
constexpr int kToolTipsAsGiven = 0;

// The size follows the style, and the pixel ratio keeps the dot sharp: with a side of 16 and a
// ratio of 2 it asks for 32 by 32 pixels, shown at 16 by 16.
QPixmap dotPicture(const QString& resource, const QWidget* container)
{
    const int side = container->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, container);
    return QIcon(resource).pixmap(QSize(side, side), container->devicePixelRatioF());
}

QLabel* iconLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// An empty message hides the label, so its room in the layout goes to the neighbours.
void showMessageIn(ElidedLabel* label, const QString& message)
{
    label->setText(message);
    label->setToolTip(message);
    label->setVisible(!message.isEmpty());
}

} // namespace

StatusBarWidgets buildStatusBarWidgets(QStatusBar* statusBar)
{
    StatusBarWidgets strip;
    strip.container = new QWidget(statusBar);
    auto* layout = new QHBoxLayout(strip.container);
    layout->setContentsMargins(0, 0, 0, 0);

    strip.dataStateIconLabel = iconLabel(strip.container);
    strip.crashSuppressionIconLabel = iconLabel(strip.container);
    strip.crashSuppressionIconLabel->hide();

    strip.liveStatusLabel = new LiveStatusLine(strip.container);
    strip.liveStatusLabel->setObjectName(QStringLiteral("liveStatusLabel"));

    strip.statusNoticeLabel = new ElidedLabel(strip.container, kLiteralToolTips);
    strip.statusNoticeLabel->setObjectName(QStringLiteral("statusNoticeLabel"));
    // Maximum makes the size hint the upper limit: the label can shrink but does not grow past it.
    strip.statusNoticeLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    strip.statusNoticeLabel->hide();

    strip.settingsSaveFailureLabel = new ElidedLabel(strip.container, kToolTipsAsGiven);
    strip.settingsSaveFailureLabel->setObjectName(QStringLiteral("settingsSaveFailureLabel"));
    strip.settingsSaveFailureLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    strip.settingsSaveFailureLabel->hide();

    strip.internetStatusIconLabel = iconLabel(strip.container);
    strip.internetStatusLabel = new QLabel(strip.container);
    strip.internetStatusLabel->setObjectName(QStringLiteral("internetStatusLabel"));

    strip.updatesStatusButton = new QToolButton(strip.container);
    strip.updatesStatusButton->setObjectName(QStringLiteral("updatesStatusButton"));
    strip.updatesStatusButton->setText(QCoreApplication::translate("StatusBarWidgets", "Updates not checked"));
    strip.updatesStatusButton->setAccessibleName(QCoreApplication::translate("StatusBarWidgets", "Updates"));
    strip.updatesStatusButton->setFocusPolicy(Qt::StrongFocus);
    strip.updatesStatusButton->setAutoRaise(true);
    strip.updatesStatusButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    layout->addWidget(strip.dataStateIconLabel, 0);
    layout->addWidget(strip.crashSuppressionIconLabel, 0);
    // Spare width is shared by stretch factor: the live status has twice that of each notice, and
    // the parts with 0 stay near their own size.
    layout->addWidget(strip.liveStatusLabel, 2);
    layout->addWidget(strip.statusNoticeLabel, 1);
    layout->addWidget(strip.settingsSaveFailureLabel, 1);
    layout->addWidget(strip.internetStatusIconLabel, 0);
    layout->addWidget(strip.internetStatusLabel, 0);
    layout->addWidget(strip.updatesStatusButton, 0);

    // Made after the container, whose style and pixel ratio they use.
    strip.yellowDot = dotPicture(QStringLiteral(":/images/yellow_dot.png"), strip.container);
    strip.redDot = dotPicture(QStringLiteral(":/images/red_dot.png"), strip.container);
    strip.greenDot = dotPicture(QStringLiteral(":/images/green_dot.png"), strip.container);
    strip.greyDot = dotPicture(QStringLiteral(":/images/grey_dot.png"), strip.container);

    ElidedLabel* notice = strip.statusNoticeLabel;
    // The label is the connection's context, so destroying it ends the connection and the captured
    // pointer is not used afterwards.
    QObject::connect(statusBar, &QStatusBar::messageChanged, notice,
                     [notice](const QString& message) { showMessageIn(notice, message); });
    // A message already on show sends no new signal, so it is fetched once here.
    showMessageIn(notice, statusBar->currentMessage());
    return strip;
}
