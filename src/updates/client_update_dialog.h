#pragma once

// The window in which the user sees the installed, latest and minimum supported versions, the
// last check, the update status and progress and the latest release notes, and from which the
// user checks for updates, downloads, cancels or installs one and switches automatic checks on or
// off. It is a view of the update controller's state: every stateChanged() recomputes all texts.
// Closing it only hides it; a download or verification goes on. GUI thread only.

#include "updates/client_update_controller.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QTextEdit>

#include <memory>
#include <optional>

namespace vantorel::widgets {
class SelfContainedTextBrowser;
}

namespace vantorel::updates {

struct UpdateStatusTexts
{
    QString shortText; // what the status bar's updates button shows
    QString fullText;
};

// The update state in a few words, for the dialog and the status bar's updates button.
UpdateStatusTexts updateStatusTexts(const ClientUpdateController::State& state);

// The page that lists the release notes of every version.
QString releaseNotesHistoryUrl();

// A read-only version field that reserves the width of a second text, so that its width does not
// jump when its text changes, and wraps only in the one-column layout.
class UpdateVersionField : public QTextEdit
{
public:
    explicit UpdateVersionField(QWidget* parent = nullptr);
    void setDisplayText(const QString& text, const QString& sizingText);
    int textWidth(const QFontMetrics& metrics) const;
    const QString& sizingText() const { return sizingText_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

private:
    QString sizingText_;
};

// The "Open notes in browser" link: Return or Enter opens it too, and the focus shows a frame.
class UpdateNotesHistoryLink : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

// The automatic-checks box, drawn in the highlight colour while checked.
class AutomaticUpdatesCheckBox : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ClientUpdateDialog : public QDialog
{
    Q_OBJECT

public:
    // Left-button releases on the installed version that ask for developer mode.
    static constexpr int kDeveloperClicks = 7;

    ClientUpdateDialog(ClientUpdateController* controller, QWidget* parent);
    ~ClientUpdateDialog() override;

    // Checks the box exactly when preference is 1, without a request.
    void setAutomaticChecksPreference(int preference);

    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize sizeHint() const override;

signals:
    void automaticChecksRequested(int preference);
    void developerModeUnlockRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Form;

    void setupUi();
    void retranslateUi();
    void refresh();
    void updateActionButtons();
    void updateFooterMetrics();
    void adjustFooterDirection();
    void layoutVersionGrid();
    void updateReleaseNotesLink();
    void onDownloadClicked();
    void onAnchorClicked(const QUrl& url);

    ClientUpdateController* controller_;
    std::unique_ptr<Form> form_;
    int versionColumns_ = 0;
    int developerClickCount_ = 0;
    std::optional<QString> displayedHtml_;
};

} // namespace vantorel::updates
