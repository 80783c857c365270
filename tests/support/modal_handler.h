#pragma once

// Answers the modal dialogs and popups a test opens, as a person would: while it lives, each new
// active popup or modal widget is handed to the handler once, in the order they appear. Offscreen
// and under Xvfb there is no native file dialog, so QFileDialog's static functions show Qt's own,
// which the handler answers like any other (chooseFile).

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace testsupport {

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
                // Not from this timer's own slot: an answer that opens another modal (a file
                // dialog's overwrite question) runs a nested loop, in which Qt does not fire
                // this timer again while its slot is still running.
                QMetaObject::invokeMethod(
                    this,
                    [this, widget = QPointer<QWidget>(active)] {
                        if (!widget.isNull())
                            handler_(widget.data());
                    },
                    Qt::QueuedConnection);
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

// Types path into a file dialog's name field and accepts, as a person would. (selectFile leaves
// the field alone once it has the focus, which the dialog gives it at some point after showing.)
inline void chooseFile(QFileDialog& dialog, const QString& path)
{
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    static_cast<QDialog&>(dialog).accept();
}

// Imports bytes through a profile editor's Import button as a person would: written to file,
// chosen in the file dialog, the "Import profile" question answered with answer. Every other
// message box is dismissed with OK; their texts are returned.
inline QStringList importThroughButton(QWidget& editor, const QString& file, const QByteArray& bytes,
                                       QMessageBox::StandardButton answer)
{
    QStringList texts;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "could not write " << file.toStdString();
        return texts;
    }
    out.close();
    ModalHandler handler([&](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            chooseFile(*dialog, file);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        if (box->windowTitle() == QStringLiteral("Import profile")) {
            box->button(answer)->click();
            return;
        }
        texts.append(box->text());
        box->button(QMessageBox::Ok)->click();
    });
    auto* button = editor.findChild<QPushButton*>(QStringLiteral("importProfileButton"));
    if (button == nullptr) {
        ADD_FAILURE() << "the editor has no Import button";
        return texts;
    }
    button->click();
    return texts;
}

} // namespace testsupport
