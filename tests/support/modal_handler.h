#pragma once

// Answers each modal dialog or popup that appears while the event loop runs, in order, so a test
// can drive the static dialogs (QInputDialog::getInt, QColorDialog::getColor, QMenu::exec).

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class ModalHandler : public QObject
{
public:
    explicit ModalHandler(std::function<void(QWidget*)> handler)
        : handler_(std::move(handler))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* active = QApplication::activePopupWidget();
            if (active == nullptr)
                active = QApplication::activeModalWidget();
            if (active != nullptr && active != last_) {
                last_ = active;
                ++handled;
                handler_(active);
            }
        });
        timer_.start();
    }

    int handled = 0;

private:
    std::function<void(QWidget*)> handler_;
    QTimer timer_;
    QPointer<QWidget> last_;
};
