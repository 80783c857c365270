#include "ui/diagnostics/tray_presenter.h"

#include "settings/store/settings_broker.h"
#include "ui/diagnostics/restore_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

const char* const kProductTitle = "Vantorel";

} // namespace

TrayPresenter::TrayPresenter(QObject* parent, QWidget* window, SettingsBroker* settings, QCheckBox* alwaysOnTopBox,
                             QCheckBox* startMinimizedBox)
    : QObject(parent)
    , window_(window)
    , settings_(settings)
    , alwaysOnTopBox_(alwaysOnTopBox)
    , startMinimizedBox_(startMinimizedBox)
{
    if (alwaysOnTopBox_ != nullptr) {
        connect(alwaysOnTopBox_, &QCheckBox::stateChanged, this,
                [this](int state) { emit toggleAlwaysOnTopRequested(static_cast<Qt::CheckState>(state)); });
    }
}

TrayPresenter::~TrayPresenter() = default;

QString TrayPresenter::closeToTrayNotice()
{
    return tr("Vantorel is still running in the tray, so your force feedback keeps working. Click the icon to "
              "open it, or right-click it to quit.");
}

void TrayPresenter::createTrayIcon()
{
    if (icon_ != nullptr)
        return;
    menu_ = std::make_unique<QMenu>();
    alwaysOnTopAction_ = menu_->addAction(tr("Always on &Top"));
    alwaysOnTopAction_->setCheckable(true);
    alwaysOnTopAction_->setChecked(alwaysOnTopBox_ != nullptr && alwaysOnTopBox_->isChecked());
    connect(alwaysOnTopAction_, &QAction::toggled, this,
            [this](bool on) { emit toggleAlwaysOnTopRequested(on ? Qt::Checked : Qt::Unchecked); });
    menu_->addSeparator();
    connect(menu_->addAction(tr("&Quit")), &QAction::triggered, this, [this] { emit quitRequested(); });

    icon_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
    icon_->setToolTip(QString::fromLatin1(kProductTitle));
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            restoreWindow(window_);
            if (window_ != nullptr) {
                window_->raise();
                window_->activateWindow();
            }
        }
    });
    connect(this, &TrayPresenter::notificationRequested, icon_,
            [this](const QString& title, const QString& message) { icon_->showMessage(title, message); });
    icon_->show();
}

void TrayPresenter::handleCloseToTray()
{
    if (icon_ == nullptr)
        return;
    const QString key = QStringLiteral("Runtime/TrayCloseNoticeShown");
    if (settings_ != nullptr && settings_->value(key).toBool())
        return;
    // A failed write only means the notice may come once more.
    if (settings_ != nullptr)
        settings_->saveValues(QStringLiteral("Runtime"), {{QStringLiteral("TrayCloseNoticeShown"), true}},
                              WidgetWriteIntent::PlainValues);
    emit notificationRequested(QString::fromLatin1(kProductTitle), closeToTrayNotice());
}

void TrayPresenter::notify(const QString& message)
{
    if (icon_ != nullptr)
        emit notificationRequested(QString::fromLatin1(kProductTitle), message);
}

void TrayPresenter::setAlwaysOnTopChecked(Qt::CheckState state)
{
    if (alwaysOnTopAction_ == nullptr)
        return;
    const QSignalBlocker blocker(alwaysOnTopAction_);
    alwaysOnTopAction_->setChecked(state == Qt::Checked);
}
