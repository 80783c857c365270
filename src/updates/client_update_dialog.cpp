/*
 * Shows the state of the update controller in a dialog and turns clicks into calls on it. Each
 * stateChanged() runs refresh(), which rewrites the texts, buttons, progress bar and release notes
 * from state(); a click handler does not alter the widgets itself but waits for the next state. A
 * second path handles geometry: resize, show, font and style events pick the number of version
 * columns and the direction of the footer from measured text widths. setupUi() must run before the
 * rest, because the other methods reach their widgets through form_. The small widget classes
 * ahead of the dialog supply the measuring, key handling and painting it relies on.
 */
#include "updates/client_update_dialog.h"

#include "app/core/product_website.h"
#include "ui/widgets/self_contained_text_browser.h"
#include "updates/release_notes_style.h"
#include "updates/update_service_url.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace vantorel::updates {

namespace {

using Check = ClientUpdateController::PolicyCheckState;
using Notes = ClientUpdateController::ReleaseNotesState;

// Narrower than isInstallerBusy(): Downloading and Verifying are left out, so the automatic-checks
// box stays usable during those two and is locked from Preparing on.
bool isClosingPhase(InstallerPhase status)
{
    return status == InstallerPhase::Preparing || status == InstallerPhase::AwaitingDecision
           || status == InstallerPhase::StartingSetup || status == InstallerPhase::HandedOver;
}

// Used both to enable the download button and again at the click, so the button is enabled by the
// same test that later decides whether a page opens. Without a policy, without a URL in it, or
// with one that isSafeHttpsUrl() refuses, the result is empty.
std::optional<QUrl> safeUpdateUrl(const ClientUpdateController::State& state)
{
    if (state.policy && state.policy->updateUrl && isSafeHttpsUrl(*state.policy->updateUrl))
        return *state.policy->updateUrl;
    return std::nullopt;
}

// Units are powers of 1024 with two decimals in the user's locale: 1536 bytes give "1.50 KiB" in
// an English one.
QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeIecFormat);
}

} // namespace

// The one source of this address: the link's HTML, its Enter key and the handler that opens the
// browser all call it.
QString releaseNotesHistoryUrl()
{
    return QString::fromLatin1(kWebsiteUrl) + QStringLiteral("/release-notes.html");
}

// Picks the text by precedence: an installer phase with its own wording wins, then the verdict on
// a policy, then the bare state of the check. The two members of the result differ in a single
// case, an installed version newer than the published one.
UpdateStatusTexts updateStatusTexts(const ClientUpdateController::State& state)
{
    const auto same = [](const QString& text) { return UpdateStatusTexts{text, text}; };
    switch (state.installerStatus) {
    case InstallerPhase::Downloading: return same(ClientUpdateDialog::tr("Downloading update"));
    case InstallerPhase::Verifying: return same(ClientUpdateDialog::tr("Verifying update"));
    case InstallerPhase::ReadyToInstall: return same(ClientUpdateDialog::tr("Ready to install"));
    case InstallerPhase::Preparing: return same(ClientUpdateDialog::tr("Preparing to install"));
    case InstallerPhase::AwaitingDecision: return same(ClientUpdateDialog::tr("Update waiting for your decision"));
    case InstallerPhase::StartingSetup: return same(ClientUpdateDialog::tr("Starting setup"));
    case InstallerPhase::DownloadFailed: return same(ClientUpdateDialog::tr("Update download failed"));
    case InstallerPhase::HandedOver: return same(ClientUpdateDialog::tr("Opening setup"));
    // Idle and Available have no wording of their own and fall through, so the policy verdict
    // describes them.
    default: break;
    }
    // The controller keeps the last accepted policy after a failure, so its verdict stays on show,
    // marked as stale, and also remains while a new check runs.
    if (state.policy) {
        QString text;
        switch (state.evaluation.status) {
        case UpdateAvailability::Unavailable: text = ClientUpdateDialog::tr("Update status unavailable"); break;
        case UpdateAvailability::UpToDate: text = ClientUpdateDialog::tr("Up to date"); break;
        case UpdateAvailability::NewerThanPublished: text = ClientUpdateDialog::tr("Newer than published version"); break;
        case UpdateAvailability::UpdateAvailable: text = ClientUpdateDialog::tr("Update available"); break;
        case UpdateAvailability::BelowMinimum: text = ClientUpdateDialog::tr("Version below supported minimum"); break;
        }
        if (state.policyStale)
            text += ClientUpdateDialog::tr(" (stale)");
        // With 3.1 installed and 3.0 published, the first member is "3.1" and the second "Newer
        // than published version", plus " (stale)" when it applies.
        const bool newer = state.evaluation.status == UpdateAvailability::NewerThanPublished;
        return {newer ? state.installedVersion : text, text};
    }
    // Reached only while no policy has been accepted, so this text belongs to the first check or
    // to repeats after failures.
    if (state.policyState == Check::Checking)
        return same(ClientUpdateDialog::tr("Checking for updates"));
    if (state.policyState == Check::CheckFailed)
        return same(ClientUpdateDialog::tr("Update status unavailable"));
    return same(ClientUpdateDialog::tr("Updates not checked"));
}

// ---- UpdateVersionField

UpdateVersionField::UpdateVersionField(QWidget* parent)
    : QTextEdit(parent)
{
    // The field should look like a label: an unfilled viewport lets the dialog's background
    // through. The zero document margin below matters for size, since the hints count plain font
    // height and text width with no margin added.
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred, QSizePolicy::Label);
    // Layouts ask for heightForWidth() only when the size policy says so; without this flag a
    // wrapped version text would get the height of one line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Sets the visible text and a second text that is only measured, so room is kept for a wording
// that may replace it later. Since refresh() calls this on every state change, an unchanged text
// is left alone: setPlainText() would drop the user's selection.
void UpdateVersionField::setDisplayText(const QString& text, const QString& sizingText)
{
    bool changed = false;
    if (toPlainText() == text) {
        // The visible text can stay the same while the reserved one changes, and that alone can
        // alter the width hint.
        if (sizingText_ != sizingText) {
            sizingText_ = sizingText;
            changed = true;
        }
    } else {
        sizingText_ = sizingText;
        setPlainText(text);
        changed = true;
    }
    if (changed)
        updateGeometry();
}

// The caller supplies the metrics: the size hints pass the field's own, layoutVersionGrid() passes
// those of the dialog font. With a shown text 80 wide and a sizing text 130 wide the result is
// 130.
int UpdateVersionField::textWidth(const QFontMetrics& metrics) const
{
    return std::max(metrics.horizontalAdvance(sizingText_), metrics.horizontalAdvance(toPlainText()));
}

QSize UpdateVersionField::sizeHint() const
{
    return {textWidth(fontMetrics()), fontMetrics().height()};
}

// An unwrapped field must not get narrower than its text, while a wrapped one may shrink to any
// width and grow in height instead.
QSize UpdateVersionField::minimumSizeHint() const
{
    return {lineWrapMode() == QTextEdit::NoWrap ? textWidth(fontMetrics()) : 0, fontMetrics().height()};
}

// Lays the text out a second time in a scratch QTextLayout and adds up the line heights, each
// rounded up: three lines of 15.2 give 48, not 46. An empty text still gets the height of one
// line.
int UpdateVersionField::heightForWidth(int width) const
{
    const int fontHeight = fontMetrics().height();
    if (lineWrapMode() == QTextEdit::NoWrap)
        return fontHeight;
    QTextLayout layout(toPlainText(), font());
    // Takes over the document's wrap mode, so lines break here where they break on screen.
    layout.setTextOption(document()->defaultTextOption());
    layout.beginLayout();
    double height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The floor of 1 keeps a zero or negative width, possible while a layout is still
        // settling, from reaching the line.
        line.setLineWidth(std::max(width, 1));
        height += std::ceil(line.height());
    }
    layout.endLayout();
    return std::max(fontHeight, static_cast<int>(height));
}

// ---- UpdateNotesHistoryLink

void UpdateNotesHistoryLink::keyPressEvent(QKeyEvent* event)
{
    // The event is accepted even for auto-repeat, when nothing is emitted. Holding the key thus
    // opens one page, and Enter does not travel on to the dialog, where it would press the default
    // Close button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (!event->isAutoRepeat())
            emit linkActivated(releaseNotesHistoryUrl());
        return;
    }
    QLabel::keyPressEvent(event);
}

void UpdateNotesHistoryLink::paintEvent(QPaintEvent* event)
{
    // The label draws first, so the focus frame lies on top of the text.
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

// ---- AutomaticUpdatesCheckBox

void AutomaticUpdatesCheckBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Recolours only this option's copy of the palette, so the widget's own palette is unchanged.
    // The highlight is read from the Active group and therefore stays the same when the window
    // loses focus. Any state but Unchecked counts, partially checked included.
    if (isEnabled() && checkState() != Qt::Unchecked)
        option.palette.setColor(QPalette::Button, option.palette.color(QPalette::Active, QPalette::Highlight));
    painter.drawControl(QStyle::CE_CheckBox, option);
}

// ---- ClientUpdateDialog

struct ClientUpdateDialog::Form
{
    // These pointers do not own anything: the widgets and layouts belong to their Qt parents under
    // the dialog. They are null until setupUi() fills them, which changeEvent() has to allow for.
    QVBoxLayout* updateLayout = nullptr;
    QScrollArea* updateDetailsScrollArea = nullptr;
    QWidget* updateDetails = nullptr;
    QVBoxLayout* updateDetailsLayout = nullptr;
    QLabel* updateStatusLabel = nullptr;
    QGridLayout* updateVersionGrid = nullptr;
    UpdateVersionField* updateInstalledVersionLabel = nullptr;
    UpdateVersionField* updateLatestVersionLabel = nullptr;
    UpdateVersionField* updateMinimumSupportedVersionLabel = nullptr;
    UpdateVersionField* updateLastCheckedLabel = nullptr;
    QLabel* updateInstallerDetail = nullptr;
    QProgressBar* updateProgressBar = nullptr;
    QHBoxLayout* releaseNotesHeader = nullptr;
    QLabel* releaseNotesHeading = nullptr;
    UpdateNotesHistoryLink* openReleaseNotesLink = nullptr;
    widgets::SelfContainedTextBrowser* releaseNotesBrowser = nullptr;
    QLabel* releaseNotesStatus = nullptr;
    QPushButton* retryReleaseNotesButton = nullptr;
    QHBoxLayout* updateFooter = nullptr;
    AutomaticUpdatesCheckBox* automaticUpdateChecksCheckBox = nullptr;
    QWidget* updateControls = nullptr;
    QBoxLayout* updateFooterActions = nullptr;
    // Three buttons share this one place in the footer, and updateActionButtons() picks which is
    // on top.
    QStackedWidget* updateActionStack = nullptr;
    QPushButton* downloadUpdateButton = nullptr;
    QPushButton* cancelUpdateButton = nullptr;
    QPushButton* installUpdateButton = nullptr;
    QPushButton* checkUpdatesButton = nullptr;
    QPushButton* closeUpdatesButton = nullptr;

    // The order is relied on: layoutVersionGrid() pairs fields 0 and 2 in one column and 1 and 3
    // in the other when it compares widths.
    std::array<UpdateVersionField*, 4> fields() const
    {
        return {updateInstalledVersionLabel, updateLatestVersionLabel, updateMinimumSupportedVersionLabel,
                updateLastCheckedLabel};
    }
};

// Builds the widgets, wires them up and fills them once from the current state. The controller may
// be null: its buttons then stay unconnected and refresh() leaves the initial texts in place.
ClientUpdateDialog::ClientUpdateDialog(ClientUpdateController* controller, QWidget* parent)
    : QDialog(parent)
    , controller_(controller)
    , form_(std::make_unique<Form>())
{
    setupUi();
    Form& f = *form_;
    // Text edits and scroll areas receive mouse and resize events on their viewports, so
    // eventFilter() has to watch those and not the widgets themselves.
    f.updateInstalledVersionLabel->viewport()->installEventFilter(this);
    f.updateDetailsScrollArea->viewport()->installEventFilter(this);
    f.releaseNotesBrowser->setMinimumHeight(8 * QFontMetrics(font()).height());
    updateFooterMetrics();
    // Saves the link's plain text before updateReleaseNotesLink() replaces it with HTML. That
    // method reads the words back from the accessible name, so in the reverse order the link would
    // have no text.
    f.openReleaseNotesLink->setAccessibleName(f.openReleaseNotesLink->text());
    updateReleaseNotesLink();
    // The browser must not follow links itself: a click then leaves the shown notes in place and
    // onAnchorClicked() decides what happens.
    f.releaseNotesBrowser->setOpenLinks(false);
    f.releaseNotesBrowser->setOpenExternalLinks(false);
    f.releaseNotesBrowser->document()->setUndoRedoEnabled(false);

    // Close hides the dialog and does not destroy it, so the controller goes on working and the
    // same object can be shown again.
    connect(f.closeUpdatesButton, &QPushButton::clicked, this, &QDialog::hide);
    connect(f.downloadUpdateButton, &QPushButton::clicked, this, &ClientUpdateDialog::onDownloadClicked);
    connect(f.openReleaseNotesLink, &QLabel::linkActivated, this,
            [] { QDesktopServices::openUrl(QUrl(releaseNotesHistoryUrl())); });
    connect(f.releaseNotesBrowser, &QTextBrowser::anchorClicked, this, &ClientUpdateDialog::onAnchorClicked);
    // toggled() also fires when code changes the box, which is why setAutomaticChecksPreference()
    // blocks signals around its change.
    connect(f.automaticUpdateChecksCheckBox, &QCheckBox::toggled, this,
            [this](bool checked) { emit automaticChecksRequested(checked ? 1 : 0); });
    if (controller_ != nullptr) {
        connect(f.checkUpdatesButton, &QPushButton::clicked, controller_, [this] { controller_->checkNow(true); });
        connect(f.retryReleaseNotesButton, &QPushButton::clicked, controller_,
                [this] { controller_->requestReleaseNotes(true); });
        connect(f.installUpdateButton, &QPushButton::clicked, controller_, &ClientUpdateController::installUpdate);
        connect(f.cancelUpdateButton, &QPushButton::clicked, controller_,
                &ClientUpdateController::cancelInstallerUpdate);
        connect(controller_, &ClientUpdateController::stateChanged, this, &ClientUpdateDialog::refresh);
        setAutomaticChecksPreference(controller_->automaticChecks() ? 1 : 0);
    }
    // The first fill cannot wait for stateChanged(), as the controller may already hold a policy.
    // adjustSize() then starts from sizeHint(), so a size based on the font replaces the fixed one
    // from setupUi().
    refresh();
    adjustSize();
}

ClientUpdateDialog::~ClientUpdateDialog() = default;

// Creates the whole widget tree and stores it in form_. Texts come from retranslateUi() towards
// the end, and the tab order is set last because it needs the finished buttons.
void ClientUpdateDialog::setupUi()
{
    Form& f = *form_;
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("clientUpdateDialog"));
    resize(704, 576);
    const auto named = [](auto* object, const char* name) {
        object->setObjectName(QString::fromLatin1(name));
        return object;
    };
    f.updateLayout = named(new QVBoxLayout(this), "updateLayout");
    f.updateDetailsScrollArea = named(new QScrollArea(this), "updateDetailsScrollArea");
    f.updateDetailsScrollArea->setFrameShape(QFrame::NoFrame);
    // The details follow the viewport's width, the same width layoutVersionGrid() measures to
    // choose its columns.
    f.updateDetailsScrollArea->setWidgetResizable(true);
    f.updateDetailsScrollArea->setBackgroundRole(QPalette::Window);
    f.updateDetails = named(new QWidget, "updateDetails");
    f.updateDetailsLayout = named(new QVBoxLayout(f.updateDetails), "updateDetailsLayout");
    // Holds the details widget to the limits of its layout, so contents that are too tall make the
    // area scroll and are not squeezed.
    f.updateDetailsLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    f.updateDetailsLayout->setContentsMargins(0, 0, 0, 0);

    const auto selectableLabel = [&](const char* name) {
        auto* label = named(new QLabel(f.updateDetails), name);
        // These labels show messages that come with the state, such as those in the policy. Plain
        // text keeps QLabel from guessing that one is markup and rendering it.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        return label;
    };
    f.updateStatusLabel = selectableLabel("updateStatusLabel");
    QFont bold = f.updateStatusLabel->font();
    bold.setBold(true);
    f.updateStatusLabel->setFont(bold);
    f.updateDetailsLayout->addWidget(f.updateStatusLabel);

    f.updateVersionGrid = named(new QGridLayout, "updateVersionGrid");
    const char* const fieldNames[] = {"updateInstalledVersionLabel", "updateLatestVersionLabel",
                                      "updateMinimumSupportedVersionLabel", "updateLastCheckedLabel"};
    std::array<UpdateVersionField*, 4> fields{};
    // All four start in one row; layoutVersionGrid() moves them once real widths are known.
    for (int i = 0; i < 4; ++i) {
        auto* field = named(new UpdateVersionField(f.updateDetails), fieldNames[i]);
        field->setReadOnly(true);
        field->setFrameShape(QFrame::NoFrame);
        field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        field->setTabChangesFocus(true);
        // A cap for the single-line start. layoutVersionGrid() lifts it when it rearranges the
        // fields, since a wrapped text needs more height.
        field->setMaximumHeight(24);
        field->setLineWrapMode(QTextEdit::NoWrap);
        f.updateVersionGrid->addWidget(field, 0, i, Qt::AlignTop);
        fields[i] = field;
    }
    f.updateInstalledVersionLabel = fields[0];
    f.updateLatestVersionLabel = fields[1];
    f.updateMinimumSupportedVersionLabel = fields[2];
    f.updateLastCheckedLabel = fields[3];
    f.updateDetailsLayout->addLayout(f.updateVersionGrid);

    f.updateInstallerDetail = selectableLabel("updateInstallerDetail");
    f.updateDetailsLayout->addWidget(f.updateInstallerDetail);
    f.updateProgressBar = named(new QProgressBar(f.updateDetails), "updateProgressBar");
    f.updateDetailsLayout->addWidget(f.updateProgressBar);

    f.releaseNotesHeader = named(new QHBoxLayout, "releaseNotesHeader");
    f.releaseNotesHeading = named(new QLabel(f.updateDetails), "releaseNotesHeading");
    f.releaseNotesHeading->setFont(bold);
    f.releaseNotesHeading->setWordWrap(true);
    f.releaseNotesHeader->addWidget(f.releaseNotesHeading, 1);
    f.openReleaseNotesLink = named(new UpdateNotesHistoryLink(f.updateDetails), "openReleaseNotesLink");
    f.openReleaseNotesLink->setTextFormat(Qt::RichText);
    f.openReleaseNotesLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // Must come after setTextInteractionFlags(), which sets the focus policy of a QLabel itself.
    // The flags cover the mouse only, so this focus is what lets the key handler of the link work.
    f.openReleaseNotesLink->setFocusPolicy(Qt::StrongFocus);
    f.releaseNotesHeader->addWidget(f.openReleaseNotesLink, 0, Qt::AlignRight | Qt::AlignVCenter);
    f.updateDetailsLayout->addLayout(f.releaseNotesHeader);

    f.releaseNotesBrowser = named(new widgets::SelfContainedTextBrowser(f.updateDetails), "releaseNotesBrowser");
    // The stretch gives spare height to the notes, while the rows around them keep their own
    // height.
    f.updateDetailsLayout->addWidget(f.releaseNotesBrowser, 1);
    f.releaseNotesStatus = selectableLabel("releaseNotesStatus");
    f.updateDetailsLayout->addWidget(f.releaseNotesStatus);
    f.retryReleaseNotesButton = named(new QPushButton(f.updateDetails), "retryReleaseNotesButton");
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take over Enter from Close. The other buttons get the same setting.
    f.retryReleaseNotesButton->setAutoDefault(false);
    f.updateDetailsLayout->addWidget(f.retryReleaseNotesButton, 0, Qt::AlignLeft);
    f.updateDetailsScrollArea->setWidget(f.updateDetails);
    f.updateLayout->addWidget(f.updateDetailsScrollArea, 1);

    f.updateFooter = named(new QHBoxLayout, "updateFooter");
    f.automaticUpdateChecksCheckBox =
        named(new AutomaticUpdatesCheckBox(this), "automaticUpdateChecksCheckBox");
    f.updateFooter->addWidget(f.automaticUpdateChecksCheckBox, 1, Qt::AlignLeft | Qt::AlignVCenter);
    f.updateControls = named(new QWidget(this), "updateControls");
    // A plain QBoxLayout, because adjustFooterDirection() turns it into a column when the dialog
    // is narrow.
    f.updateFooterActions = named(new QBoxLayout(QBoxLayout::LeftToRight, f.updateControls), "updateFooterActions");
    f.updateFooterActions->setContentsMargins(0, 0, 0, 0);
    f.updateActionStack = named(new QStackedWidget(f.updateControls), "updateActionStack");
    const auto actionButton = [&](const char* name) {
        auto* button = named(new QPushButton(f.updateActionStack), name);
        // Each page starts disabled; updateActionButtons() enables just the one it shows, and only
        // when its action is possible.
        button->setEnabled(false);
        button->setAutoRepeat(false);
        button->setAutoDefault(false);
        f.updateActionStack->addWidget(button);
        return button;
    };
    f.downloadUpdateButton = actionButton("downloadUpdateButton");
    f.cancelUpdateButton = actionButton("cancelUpdateButton");
    f.installUpdateButton = actionButton("installUpdateButton");
    f.updateFooterActions->addWidget(f.updateActionStack);
    f.checkUpdatesButton = named(new QPushButton(f.updateControls), "checkUpdatesButton");
    f.checkUpdatesButton->setAutoDefault(false);
    f.updateFooterActions->addWidget(f.checkUpdatesButton);
    f.closeUpdatesButton = named(new QPushButton(f.updateControls), "closeUpdatesButton");
    f.closeUpdatesButton->setAutoDefault(false);
    f.updateFooterActions->addWidget(f.closeUpdatesButton);
    f.updateFooter->addWidget(f.updateControls, 0, Qt::AlignRight | Qt::AlignVCenter);
    f.updateLayout->addLayout(f.updateFooter);

    retranslateUi();
    // The three stacked buttons are chained one after the other. Tab skips hidden widgets, so the
    // user meets the page on top and then goes on to the check button.
    setTabOrder(f.automaticUpdateChecksCheckBox, f.downloadUpdateButton);
    setTabOrder(f.downloadUpdateButton, f.cancelUpdateButton);
    setTabOrder(f.cancelUpdateButton, f.installUpdateButton);
    setTabOrder(f.installUpdateButton, f.checkUpdatesButton);
    setTabOrder(f.checkUpdatesButton, f.closeUpdatesButton);
    f.updateActionStack->setCurrentWidget(f.installUpdateButton);
    // Enter closes the dialog by default and so cannot start a check, a download or setup by
    // accident.
    f.closeUpdatesButton->setDefault(true);
}

void ClientUpdateDialog::retranslateUi()
{
    Form& f = *form_;
    setWindowTitle(tr("Vantorel updates"));
    f.updateStatusLabel->setAccessibleName(tr("Update status"));
    f.updateStatusLabel->setText(tr("Updates not checked"));
    // Placeholders appear only while a field is empty, which is the case until refresh() has
    // written the fields.
    f.updateInstalledVersionLabel->setPlaceholderText(tr("Installed version"));
    f.updateInstalledVersionLabel->setAccessibleName(tr("Installed version"));
    f.updateLatestVersionLabel->setPlaceholderText(tr("Latest version"));
    f.updateMinimumSupportedVersionLabel->setPlaceholderText(tr("Minimum supported"));
    f.updateLastCheckedLabel->setPlaceholderText(tr("Last checked"));
    f.updateProgressBar->setAccessibleName(tr("Update progress"));
    f.releaseNotesHeading->setText(tr("Release notes"));
    // Plain words, not yet a link: the constructor copies them to the accessible name and then
    // wraps them in an anchor, so this has to run before both steps.
    f.openReleaseNotesLink->setText(tr("Open notes in browser"));
    f.releaseNotesBrowser->setAccessibleName(tr("Release notes"));
    f.retryReleaseNotesButton->setText(tr("Retry notes"));
    f.automaticUpdateChecksCheckBox->setText(tr("Check for updates automatically"));
    f.automaticUpdateChecksCheckBox->setToolTip(
        tr("Look for new versions after each startup and every three days. A check sends only the product "
           "name; no device information is sent."));
    f.downloadUpdateButton->setText(tr("Download update"));
    f.cancelUpdateButton->setText(tr("Cancel verification"));
    f.installUpdateButton->setText(tr("Install update"));
    f.checkUpdatesButton->setText(tr("Check for Updates"));
    f.checkUpdatesButton->setToolTip(tr("Look for a new version and refresh the release notes. Nothing is "
                                        "downloaded or installed without your choice."));
    f.closeUpdatesButton->setText(tr("Close"));
    f.closeUpdatesButton->setToolTip(tr("Hide this window. An active download or verification continues."));
}

// Shows a stored preference without reporting it back: unblocked, setChecked() would emit
// toggled() and so automaticChecksRequested(). Only 1 ticks the box; every other value clears it.
void ClientUpdateDialog::setAutomaticChecksPreference(int preference)
{
    const QSignalBlocker blocker(form_->automaticUpdateChecksCheckBox);
    form_->automaticUpdateChecksCheckBox->setChecked(preference == 1);
}

// Derives everything shown from the controller's state without regard to what was shown before, so
// repeated calls do no harm. The version texts are written before the grid is laid out, because
// their widths decide its columns.
void ClientUpdateDialog::refresh()
{
    if (controller_ == nullptr)
        return;
    Form& f = *form_;
    const ClientUpdateController::State& state = controller_->state();
    // Two kinds of absence are handled: the latest version is an optional, the minimum an ordinary
    // string that may be empty. Each gets its own wording, also when there is no policy at all.
    const QString latest = state.policy && state.policy->latestVersion ? *state.policy->latestVersion
                                                                       : tr("Not published");
    const QString minimum = state.policy && !state.policy->minClientVersion.isEmpty()
                                ? state.policy->minClientVersion
                                : tr("Not specified");
    const QString lastChecked =
        state.lastSuccessfulCheck.isValid()
            ? QLocale().toString(state.lastSuccessfulCheck.toLocalTime(), QLocale::ShortFormat)
            : tr("Never");
    f.updateInstalledVersionLabel->setDisplayText(tr("Installed: %1").arg(state.installedVersion), {});
    f.updateLatestVersionLabel->setDisplayText(tr("Latest: %1").arg(latest), {});
    f.updateMinimumSupportedVersionLabel->setDisplayText(tr("Minimum supported: %1").arg(minimum), {});
    const QString checkedText = tr("Last checked: %1").arg(lastChecked);
    if (state.policyState == Check::CheckFailed) {
        // The shown text and the sizing text swap places between the two branches. Either way the
        // field reserves the wider of them, so a failing check does not by itself change the
        // number of columns.
        f.updateLastCheckedLabel->setDisplayText(tr("Last check failed"), checkedText);
        const QString detail = tr("%1\nLast successful check: %2").arg(state.policyError, lastChecked);
        f.updateLastCheckedLabel->setAccessibleDescription(detail);
        // Escaping has to come first: done afterwards, it would turn the inserted line breaks into
        // visible text. A "<" in the error message is shown as it is.
        f.updateLastCheckedLabel->setToolTip(detail.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")));
    } else {
        f.updateLastCheckedLabel->setDisplayText(checkedText, tr("Last check failed"));
        f.updateLastCheckedLabel->setAccessibleDescription({});
        f.updateLastCheckedLabel->setToolTip({});
    }
    layoutVersionGrid();

    // The headline comes first, then up to three messages, one per line. Empty ones are dropped so
    // that no blank lines appear.
    QStringList status{updateStatusTexts(state).fullText};
    for (const QString& line : {state.evaluation.message, state.installerMessage,
                                state.policy ? state.policy->installerMessage : QString()}) {
        if (!line.isEmpty())
            status.append(line);
    }
    f.updateStatusLabel->setText(status.join(QLatin1Char('\n')));

    // Off during a check and while an update is under way, the two situations in which a new check
    // would not be useful to request.
    f.checkUpdatesButton->setEnabled(state.policyState != Check::Checking && !isInstallerBusy(state.installerStatus));
    updateActionButtons();
    f.automaticUpdateChecksCheckBox->setEnabled(!isClosingPhase(state.installerStatus));

    const qint64 size = state.installer ? state.installer->sizeBytes : 0;
    // Limits progress to the published size: 120 bytes received of 100 count as 100. A negative
    // size is taken as 0, because std::clamp needs its upper bound to be no lower than the lower
    // one.
    const qint64 received = std::clamp<qint64>(state.installerReceivedBytes, 0, std::max<qint64>(size, 0));
    QString detail;
    switch (state.installerStatus) {
    case InstallerPhase::Available:
    case InstallerPhase::DownloadFailed:
        if (size > 0)
            detail = tr("Download size: %1").arg(sizeText(size));
        break;
    case InstallerPhase::Downloading: detail = tr("%1 of %2 downloaded").arg(sizeText(received), sizeText(size)); break;
    case InstallerPhase::Verifying: detail = tr("Checking the downloaded update before installation."); break;
    case InstallerPhase::Preparing: detail = tr("Finishing edits and checking the downloaded update."); break;
    case InstallerPhase::AwaitingDecision: detail = tr("Review the draft changes prompt to continue."); break;
    case InstallerPhase::StartingSetup:
        detail = tr("Waiting for setup. Complete the Windows permission prompt to continue.");
        break;
    case InstallerPhase::HandedOver: detail = tr("Closing Vantorel so setup can continue."); break;
    default: break;
    }
    f.updateInstallerDetail->setText(detail);
    f.updateInstallerDetail->setVisible(!detail.isEmpty());

    if (state.installerStatus == InstallerPhase::Downloading) {
        f.updateProgressBar->setRange(0, 1000);
        // Progress is in thousandths, so byte counts beyond the range of int still fit the bar: 3
        // MiB of 12 MiB gives 250. A size below 1 yields 0 and avoids a division by zero.
        f.updateProgressBar->setValue(size < 1 ? 0 : static_cast<int>(static_cast<double>(received) / size * 1000));
    } else {
        // An empty range makes the bar a busy indicator, used for phases such as Verifying that
        // report no amount.
        f.updateProgressBar->setRange(0, 0);
    }
    f.updateProgressBar->setVisible(isInstallerBusy(state.installerStatus));

    // Retry is offered after a failure only; notes that are not published get no button.
    f.retryReleaseNotesButton->setVisible(state.notesState == Notes::LoadFailed);
    QStringList notesLines;
    if (!state.notesError.isEmpty())
        notesLines.append(state.notesError);
    // Old notes can stay on show next to an error, in which case the label has two lines: the
    // error and then this remark.
    if (state.notes && state.notesStale)
        notesLines.append(tr("Showing previously downloaded release notes for %1 (stale).").arg(state.notes->version));
    f.releaseNotesStatus->setText(notesLines.join(QLatin1Char('\n')));
    f.releaseNotesStatus->setVisible(!notesLines.isEmpty());
    f.releaseNotesBrowser->setAccessibleDescription(
        state.notes ? tr("Release notes for %1").arg(state.notes->version) : QString());

    if (!state.notes) {
        // Forgets what was loaded. Otherwise the same notes coming back would compare equal below
        // and the placeholder text would stay.
        displayedHtml_.reset();
        QString text = tr("Release notes are not available.");
        if (state.notesState == Notes::Loading)
            text = tr("Loading release notes\u2026");
        else if (state.notesState == Notes::LoadFailed)
            text = tr("Release notes could not be loaded. Retry or open them in your browser.");
        f.releaseNotesBrowser->setSelfContainedPlainText(text);
    } else if (displayedHtml_ != state.notes->html) {
        // Unchanged notes are not loaded again, so the reader's place survives refreshes.
        displayedHtml_ = state.notes->html;
        f.releaseNotesBrowser->setSelfContainedHtml(state.notes->html, prepareReleaseNotesDocument);
        // Freshly loaded content has to be styled again; changeEvent() makes the same call when
        // the palette, font or style changes.
        applyReleaseNotesStyle(*this, *f.releaseNotesBrowser);
    }
}

// Chooses the footer button from the updater's key state and the installer phase. Key state 0
// leads to the download page in the browser, 2 to the update inside the program, and other values
// leave a disabled Install button. It uses controller_ untested, so refresh() calls it only after
// its own null check.
void ClientUpdateDialog::updateActionButtons()
{
    Form& f = *form_;
    const ClientUpdateController::State& state = controller_->state();
    QPushButton* page = f.installUpdateButton;
    bool enabled = false;
    const bool held = state.installer.has_value();
    if (state.installerKeyState == 0) {
        page = f.downloadUpdateButton;
        f.downloadUpdateButton->setText(tr("Download update"));
        f.downloadUpdateButton->setToolTip(tr("Open the secure download page in your browser."));
        enabled = safeUpdateUrl(state).has_value();
    } else if (state.installerKeyState == 2) {
        // Each phase names its page, caption and whether it can be pressed. A new caption must
        // also go into the list in updateFooterMetrics(), which sets the width of the stack.
        switch (state.installerStatus) {
        case InstallerPhase::Available:
        case InstallerPhase::DownloadFailed:
            page = f.downloadUpdateButton;
            f.downloadUpdateButton->setText(state.installerStatus == InstallerPhase::Available ? tr("Download update")
                                                                                               : tr("Retry download"));
            f.downloadUpdateButton->setToolTip(tr("Download and check the update. You choose when to install it."));
            enabled = held;
            break;
        case InstallerPhase::ReadyToInstall: enabled = held; break;
        case InstallerPhase::Downloading:
            page = f.cancelUpdateButton;
            f.cancelUpdateButton->setText(tr("Cancel download"));
            enabled = true;
            break;
        case InstallerPhase::Verifying:
            page = f.cancelUpdateButton;
            f.cancelUpdateButton->setText(tr("Cancel verification"));
            enabled = true;
            break;
        case InstallerPhase::Preparing:
        case InstallerPhase::AwaitingDecision:
        case InstallerPhase::StartingSetup:
            page = f.cancelUpdateButton;
            f.cancelUpdateButton->setText(tr("Cancel update"));
            enabled = true;
            break;
        // Idle and HandedOver end here with the Install page disabled: there is nothing to install
        // yet, or setup already has the update.
        default: break;
        }
    }
    QWidget* current = f.updateActionStack->currentWidget();
    if (current != page) {
        // Focus goes to Close before the old page is disabled, because disabling a focused button
        // makes it lose focus and the test would come too late. A keyboard user thus ends on a
        // harmless button and not on whichever action comes next.
        if (current != nullptr && current->hasFocus())
            f.closeUpdatesButton->setFocus();
        if (current != nullptr)
            current->setEnabled(false);
        f.updateActionStack->setCurrentWidget(page);
    }
    page->setEnabled(enabled);
}

// Reads the state again at the click and does not rely on how the button looked. Key state 2
// starts the download through the controller, 0 opens the policy's page, and other values do
// nothing.
void ClientUpdateDialog::onDownloadClicked()
{
    if (controller_ == nullptr)
        return;
    const ClientUpdateController::State& state = controller_->state();
    if (state.installerKeyState == 2) {
        controller_->downloadInstaller();
        return;
    }
    if (state.installerKeyState == 0) {
        if (const std::optional<QUrl> url = safeUpdateUrl(state))
            QDesktopServices::openUrl(*url);
    }
}

// A link of just a fragment moves within the notes: "#bug%20fixes" scrolls to the anchor "bug
// fixes", as the fragment is decoded first. Everything else, including "page.html#top", must pass
// isSafeHttpsUrl() to be opened in the browser, and is otherwise ignored.
void ClientUpdateDialog::onAnchorClicked(const QUrl& url)
{
    if (url.isRelative() && url.path().isEmpty() && !url.hasQuery() && url.hasFragment()) {
        form_->releaseNotesBrowser->scrollToAnchor(url.fragment(QUrl::FullyDecoded));
        return;
    }
    if (isSafeHttpsUrl(url))
        QDesktopServices::openUrl(url);
}

// Gives the action stack the width of its widest caption, so the footer does not shift when the
// button changes. The result depends on font and style, so changeEvent() repeats it, and
// adjustFooterDirection() needs it done first.
void ClientUpdateDialog::updateFooterMetrics()
{
    Form& f = *form_;
    const QFontMetrics metrics(font());
    QStyleOptionButton option;
    option.initFrom(f.installUpdateButton);
    int widest = 0;
    for (const QString& text : {tr("Download update"), tr("Retry download"), tr("Cancel download"),
                                tr("Cancel verification"), tr("Cancel update"), f.installUpdateButton->text()}) {
        option.text = text;
        // Counts a mnemonic's ampersand as the underline it becomes. The style then adds frame and
        // padding, which text width alone would miss.
        const QSize content = metrics.size(Qt::TextShowMnemonic, text);
        widest = std::max(widest,
                          style()->sizeFromContents(QStyle::CT_PushButton, &option, content, f.installUpdateButton)
                              .width());
    }
    f.updateActionStack->setFixedWidth(widest);
    int actionsSpacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    // A negative metric means the style has no single spacing and must be asked for this pair of
    // controls. That answer can be negative too, hence the floor of 0 below.
    if (actionsSpacing < 0)
        actionsSpacing = style()->combinedLayoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                        Qt::Horizontal);
    f.updateFooterActions->setSpacing(std::max(actionsSpacing, 0));
    int footerSpacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    if (footerSpacing < 0)
        footerSpacing = style()->combinedLayoutSpacing(QSizePolicy::CheckBox, QSizePolicy::PushButton, Qt::Horizontal);
    f.updateFooter->setSpacing(std::max(footerSpacing, 0));
    const QMargins margins = f.updateLayout->contentsMargins();
    // The footer can be stacked into one column, so the dialog needs room only for its widest
    // single control. With controls of 150, 130, 60 and 210 and margins of 9 on each side, the
    // minimum is 228.
    setMinimumWidth(margins.left() + margins.right()
                    + std::max({widest, f.checkUpdatesButton->sizeHint().width(),
                                f.closeUpdatesButton->sizeHint().width(),
                                f.automaticUpdateChecksCheckBox->sizeHint().width()}));
}

// Folds the footer in two steps. Say the buttons are 60, 130 and 150 wide, the box 210 and each
// spacing 6: the buttons need 352 and the whole row 568. At 600 all is in one row, at 400 the box
// sits above the buttons, and at 300 the buttons are stacked as well.
void ClientUpdateDialog::adjustFooterDirection()
{
    Form& f = *form_;
    const QMargins margins = f.updateLayout->contentsMargins();
    const int available = contentsRect().width() - margins.left() - margins.right();
    const int needed = f.closeUpdatesButton->sizeHint().width() + f.checkUpdatesButton->sizeHint().width()
                       + f.updateActionStack->width() + 2 * f.updateFooterActions->spacing();
    f.updateFooterActions->setDirection(available < needed ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    f.updateFooter->setDirection(
        available < needed + f.automaticUpdateChecksCheckBox->sizeHint().width() + f.updateFooter->spacing()
            ? QBoxLayout::TopToBottom
            : QBoxLayout::LeftToRight);
}

// Chooses four, two or one column, whichever is the most that fits without wrapping. For widths
// 100, 90, 140 and 160 with spacing 6, four columns need 508 and two need 140 + 160 + 6 = 306, so
// a viewport of 400 gets two.
void ClientUpdateDialog::layoutVersionGrid()
{
    Form& f = *form_;
    const QFontMetrics metrics(font());
    const std::array<UpdateVersionField*, 4> fields = f.fields();
    std::array<int, 4> w{};
    for (int i = 0; i < 4; ++i)
        w[i] = fields[i]->textWidth(metrics);
    int m = f.updateVersionGrid->horizontalSpacing();
    if (m < 0)
        m = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing);
    if (m < 0)
        m = style()->combinedLayoutSpacing(QSizePolicy::Label, QSizePolicy::Label, Qt::Horizontal);
    m = std::max(m, 0);
    const int available = f.updateDetailsScrollArea->viewport()->width();
    int columns = 1;
    if (available >= w[0] + w[1] + w[2] + w[3] + 3 * m)
        columns = 4;
    else if (available >= std::max(w[0], w[2]) + std::max(w[1], w[3]) + m)
        columns = 2;
    // Called on each refresh and resize, so an unchanged count returns before the grid is touched.
    if (columns == versionColumns_)
        return;
    // Stored before the fields move, so that a resize set off by the move finds the new count and
    // stops at the test above.
    versionColumns_ = columns;
    // Column 4 lies to the right of the fields and stays empty. Its stretch takes the spare width
    // and keeps the fields together on the left; a single column goes without it, so its text can
    // use the full width.
    f.updateVersionGrid->setColumnStretch(4, columns > 1 ? 1 : 0);
    for (int i = 0; i < 4; ++i) {
        UpdateVersionField* field = fields[i];
        f.updateVersionGrid->removeWidget(field);
        // Fills row by row: with two columns, fields 0 and 1 form the first row and 2 and 3 the
        // second, which is the pairing the width test assumes.
        f.updateVersionGrid->addWidget(field, i / columns, i % columns, Qt::AlignTop);
        field->setMaximumHeight(QWIDGETSIZE_MAX);
        if (columns == 1) {
            // Only the single column wraps, even inside a long word if it must. The field's height
            // then comes from heightForWidth().
            field->setLineWrapMode(QTextEdit::WidgetWidth);
            field->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        } else {
            field->setLineWrapMode(QTextEdit::NoWrap);
        }
        field->updateGeometry();
    }
}

// The colour is written into the HTML, so a palette change does not reach it and changeEvent() has
// to build the link again. The words come from the accessible name, since text() already holds
// markup.
void ClientUpdateDialog::updateReleaseNotesLink()
{
    UpdateNotesHistoryLink* link = form_->openReleaseNotesLink;
    const QColor color = accessibleLinkColor(palette(), QPalette::Window, QPalette::WindowText);
    const QString html = QStringLiteral("<a href=\"%1\" style=\"color: %2\">%3</a>")
                             .arg(releaseNotesHistoryUrl(), color.name(QColor::HexArgb),
                                  link->accessibleName().toHtmlEscaped());
    if (link->text() != html)
        link->setText(html);
}

bool ClientUpdateDialog::eventFilter(QObject* watched, QEvent* event)
{
    Form& f = *form_;
    if (watched == f.updateInstalledVersionLabel->viewport() && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Counts left-button releases and wraps to 0 at kDeveloperClicks: if that were 5, the
        // count would run 1, 2, 3, 4, 0 and the fifth click would emit the signal. Time between
        // clicks plays no part; hiding the dialog resets the count.
        developerClickCount_ = (developerClickCount_ + 1) % kDeveloperClicks;
        if (developerClickCount_ == 0)
            emit developerModeUnlockRequested();
    } else if (watched == f.updateDetailsScrollArea->viewport() && event->type() == QEvent::Resize) {
        // The viewport can change width without the dialog doing so, for example when a scroll bar
        // appears, so resizeEvent() alone would miss it.
        layoutVersionGrid();
    }
    // Watched events are passed on, so selecting text in the version field and scrolling work as
    // usual.
    return QDialog::eventFilter(watched, event);
}

QSize ClientUpdateDialog::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {64 * metrics.horizontalAdvance(QLatin1Char('M')), 36 * metrics.height()};
}

void ClientUpdateDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layoutVersionGrid();
    adjustFooterDirection();
}

void ClientUpdateDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (controller_ != nullptr)
        controller_->setDialogVisible(true);
    // Measured again on showing, since the viewport may not have had its final width before.
    layoutVersionGrid();
    adjustFooterDirection();
}

void ClientUpdateDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    developerClickCount_ = 0;
    if (controller_ != nullptr)
        controller_->setDialogVisible(false);
}

void ClientUpdateDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Change events can arrive while setupUi() is still building, when form_ exists but the
    // browser does not, so both are tested.
    if (form_ == nullptr || form_->releaseNotesBrowser == nullptr)
        return;
    const QEvent::Type type = event->type();
    if (type == QEvent::FontChange)
        form_->releaseNotesBrowser->setMinimumHeight(8 * QFontMetrics(font()).height());
    // Each of these can alter colours or text widths. The footer is measured before its direction
    // is chosen, because that choice reads the new width of the action stack and the new spacings.
    if (type == QEvent::ApplicationPaletteChange || type == QEvent::PaletteChange || type == QEvent::FontChange
        || type == QEvent::StyleChange) {
        updateReleaseNotesLink();
        applyReleaseNotesStyle(*this, *form_->releaseNotesBrowser);
        layoutVersionGrid();
        updateFooterMetrics();
        adjustFooterDirection();
    }
}

} // namespace vantorel::updates
