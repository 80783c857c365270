/*
 * Builds the tray icon and menu once, then passes the user's choices on as signals instead of
 * acting on settings or window flags itself. Notices take one path: a public method emits
 * notificationRequested, and a connection made with the icon turns that signal into a balloon, so
 * nothing is announced before createTrayIcon has run. Work that depends on the window's first show
 * waits behind an event filter, which removes itself at that show. The two pending flags record
 * what is still waiting.
 */
#include "ui/diagnostics/tray_presenter.h"

#include "settings/store/settings_broker.h"
#include "settings/store/settings_options.h"
#include "ui/diagnostics/restore_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

const char* const kProductTitle = "Vantorel";
// Read as one path but written as group "Runtime" plus the bare name, so both spellings in
// handleCloseToTray must change together with this one.
const QString kNoticeShownKey = QStringLiteral("Runtime/TrayCloseNoticeShown");

QString productTitle()
{
    return QString::fromLatin1(kProductTitle);
}

} // namespace

TrayPresenter::TrayPresenter(QObject* parent, QWidget* window, SettingsBroker* settings, QCheckBox* alwaysOnTopBox,
                             QCheckBox* startMinimizedBox)
    : QObject(parent)
    , window_(window)
    , settings_(settings)
    , alwaysOnTopBox_(alwaysOnTopBox)
    , startMinimizedBox_(startMinimizedBox)
{
}

TrayPresenter::~TrayPresenter()
{
    if (filterInstalled_ && window_ != nullptr)
        window_->removeEventFilter(this);
}

QString TrayPresenter::closeToTrayNotice()
{
    return tr("Vantorel is still running in the tray, so your force feedback keeps working. Click the icon to "
              "open it, or right-click it to quit.");
}

// A second call returns at once, which keeps every connection below single; doubled ones would
// emit each request twice.
void TrayPresenter::createTrayIcon()
{
    if (icon_ != nullptr)
        return;
    icon_ = new QSystemTrayIcon(QApplication::windowIcon(), window_);
    icon_->setToolTip(productTitle());

    menu_ = new QMenu(window_);
    QAction* minimize = menu_->addAction(tr("Mi&nimize"));
    QAction* restore = menu_->addAction(tr("&Restore"));
    alwaysOnTopAction_ = menu_->addAction(tr("Always on &Top"));
    alwaysOnTopAction_->setCheckable(true);
    QAction* quit = menu_->addAction(tr("&Quit"));
    icon_->setContextMenu(menu_);

    // The balloon hangs on the presenter's own signal, so other listeners to that signal receive
    // exactly the text the user sees.
    connect(this, &TrayPresenter::notificationRequested, this, [this](const QString& title, const QString& message) {
        icon_->showMessage(title, message, QSystemTrayIcon::Information, kBalloonMs);
    });
    connect(restore, &QAction::triggered, this, [this] { restoreWindow(window_); });
    if (window_ != nullptr) {
        connect(minimize, &QAction::triggered, window_, &QWidget::hide);
        // The window is both the captured pointer and the connection's context, so the connection
        // ends with the window and the lambda cannot run on a destroyed one.
        QWidget* window = window_;
        connect(icon_, &QSystemTrayIcon::activated, window, [window](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                restoreWindow(window);
        });
    }
    connect(quit, &QAction::triggered, this, &TrayPresenter::quitRequested);
    connect(alwaysOnTopAction_, &QAction::toggled, this,
            [this](bool on) { emit toggleAlwaysOnTopRequested(on ? Qt::Checked : Qt::Unchecked); });

    icon_->setVisible(true);

    const bool windowShown = window_ != nullptr && window_->isVisible();
    if (alwaysOnTopBox_ != nullptr) {
        // This runs after the toggled connection is made, so a checked box already emits
        // toggleAlwaysOnTopRequested(Qt::Checked) here. A partially checked box leaves the entry
        // unchecked.
        alwaysOnTopAction_->setChecked(alwaysOnTopBox_->checkState() == Qt::Checked);
        // Qt 6.4 has no checkStateChanged; stateChanged carries the same state as an int.
        connect(alwaysOnTopBox_, &QCheckBox::stateChanged, this,
                [this](int state) { emit toggleAlwaysOnTopRequested(static_cast<Qt::CheckState>(state)); });
        // Stays true until the first show, and only when the box is checked while the window is
        // not visible.
        alwaysOnTopPending_ = alwaysOnTopBox_->checkState() == Qt::Checked && !windowShown;
    }

    hidePending_ = startMinimizedBox_ != nullptr && startMinimizedBox_->isChecked();
    // A visible window will send no first Show event to wait for, so the hide is queued directly;
    // otherwise eventFilter queues it.
    if (hidePending_ && windowShown)
        scheduleHideWindow();
    if ((hidePending_ && !windowShown) || alwaysOnTopPending_) {
        if (window_ != nullptr && !filterInstalled_) {
            window_->installEventFilter(this);
            filterInstalled_ = true;
        }
    }
}

bool TrayPresenter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Show) {
        alwaysOnTopPending_ = false;
        // Only the first show counts: with the filter left in place, a later restore from the tray
        // could be treated as the start-up show.
        if (filterInstalled_) {
            window_->removeEventFilter(this);
            filterInstalled_ = false;
        }
        if (hidePending_)
            scheduleHideWindow();
    }
    return QObject::eventFilter(watched, event);
}

void TrayPresenter::scheduleHideWindow()
{
    // The zero timer lets the show in progress finish before the window is hidden. hidePending()
    // stays true until then, and destroying the presenter cancels the call.
    QTimer::singleShot(0, this, [this] {
        if (window_ != nullptr)
            window_->hide();
        hidePending_ = false;
    });
}

void TrayPresenter::handleCloseToTray()
{
    if (icon_ == nullptr)
        return;
    // Without a settings broker nothing is remembered, so the notice comes on each close.
    const bool shown = settings_ != nullptr && settings_->value(kNoticeShownKey, QVariant()).toBool();
    if (shown)
        return;
    if (settings_ != nullptr) {
        // Written before the balloon, so a balloon that fails is not retried; a failed write only
        // means the notice comes once more.
        SettingsOptions options;
        options.excludedProperties = {QStringLiteral("styleSheet"), QStringLiteral("palette")};
        settings_->saveGroup(QStringLiteral("Runtime"), {{QStringLiteral("TrayCloseNoticeShown"), true}}, {}, options,
                             {}, {}, std::nullopt, {}, WidgetWriteIntent::PlainValues);
    }
    emit notificationRequested(productTitle(), closeToTrayNotice());
}

void TrayPresenter::notify(const QString& message)
{
    if (icon_ != nullptr)
        emit notificationRequested(productTitle(), message);
}

void TrayPresenter::setAlwaysOnTopChecked(Qt::CheckState state)
{
    if (alwaysOnTopAction_ == nullptr)
        return;
    // Unblocked, the entry's toggled signal would send the state just received back out as a new
    // request.
    const QSignalBlocker blocker(alwaysOnTopAction_);
    alwaysOnTopAction_->setChecked(state == Qt::Checked);
}
