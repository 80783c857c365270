#pragma once

// The small window-modal dialog through which one change of the game's FFB rate runs. The rate
// controller switches it between its states and listens to its two signals; the dialog decides
// nothing about the change. It closes itself only once the change has ended (done or failed),
// or after it has started the game through Steam. GUI thread only.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>

class QLabel;
class QPushButton;
class QUrl;

class PluginMaskChangeDialog : public QDialog
{
    Q_OBJECT

public:
    enum State : int32_t
    {
        Confirm = 0,
        Submitting = 1,
        Waiting = 2,
        Applying = 3,
        Done = 4,
        Failed = 5,
    };

    using OpenUrl = std::function<bool(const QUrl&)>;

    // openUrl opens the Steam link; empty: the desktop's URL handler.
    explicit PluginMaskChangeDialog(OpenUrl openUrl, QWidget* parent = nullptr);

    void showConfirmation(const QString& text);
    void showSubmitting(int hz);
    void showWaiting(int hz);
    void showApplying();
    // folder: the game folder that was changed; warnSteam: it is not the one Steam starts.
    void showDone(int hz, const QString& folder, bool warnSteam);
    void showFailure(const QString& text);

    int32_t state() const { return state_; }

    // Cancel, Close, the window's close button and Escape: closes only in the final states; in
    // the states before admission it asks the controller to cancel, and while applying it does
    // nothing, since the commit cannot be stopped any more.
    void reject() override;

signals:
    void changeConfirmed();
    void cancellationRequested();

private:
    void setState(int32_t state, const QString& title, const QString& text,
                  std::initializer_list<QPushButton*> visible, QPushButton* defaultButton);
    void startLmu();

    OpenUrl openUrl;
    int32_t state_ = Submitting;
    QString doneMessage;
    QLabel* message = nullptr;
    QPushButton* confirmButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* closeButton = nullptr;
    QPushButton* startButton = nullptr;
};
