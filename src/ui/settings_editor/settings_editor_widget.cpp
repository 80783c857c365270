// The profile editor page: its layout, the configuration it passes to the model, showing a
// profile, the tree filter, the selection panel and keeping the selection across model resets.
// The questions and file operations are in settings_editor_operations.cpp, the profile pane in
// settings_editor_profiles.cpp.

#include "ui/settings_editor/settings_editor_widget.h"

#include "app/core/logger.h"
#include "ui/catalog/auto_tool_tip_helper.h"
#include "ui/catalog/control_catalog.h"
#include "ui/settings_editor/settings_tree_view.h"
#include "ui/settings_editor/settings_value_delegate.h"
#include "ui/widgets/elided_label.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// '&' shown as itself in a title or caption, not as a mnemonic.
QString withoutMnemonic(QString text)
{
    // The parameter is a by-value copy, so the caller's string stays as it was. "Wet & Cold"
    // becomes "Wet && Cold", which Qt draws with a single ampersand. Apply this once, and only to
    // text that a title or button will draw; a second pass would double the signs again.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Shared by the caption set in onTreeSelectionChanged() and the width measured in
// FactoryResetButton. Both must use this one string, or the button would be sized for a text it
// does not show.
QString wholeProfileResetCaption()
{
    // A free function has no tr() of its own; the class qualifier puts the string in the page's
    // translation context.
    return SettingsEditorWidget::tr("Reset whole profile to Factory");
}

// The top-level row stands for the profile's name: with a filter it shows only while a row below
// it matches, and its rows are not shown just because the name matches.
class SettingsFilterProxy : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    // Works together with the two proxy options set in the page's constructor. Recursive filtering
    // brings a rejected parent back when a row below it matches, and auto-accept shows the rows
    // below an accepted one. Rejecting the top row here therefore hides it only when nothing below
    // matches.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override
    {
        // An invalid parent marks a top-level row. Without the pattern test the row would be
        // rejected with an empty filter too, and a profile without rows below it would show
        // nothing at all.
        if (!sourceParent.isValid() && !filterRegularExpression().pattern().isEmpty())
            return false;
        return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
    }
};

// A group box whose title never widens it: the title is elided in the middle to the box's width.
class ActionGroupBox : public QGroupBox
{
public:
    using QGroupBox::QGroupBox;

    // QGroupBox counts the title's width in its minimum, so a long profile name or path would push
    // the column wider. The QWidget version asks the layout inside the box only.
    QSize minimumSizeHint() const override { return QWidget::minimumSizeHint(); }

protected:
    // Paints as QGroupBox does, but with a shortened title in the style option. title() keeps the
    // full text, so a wider box shows more of it at the next paint.
    void paintEvent(QPaintEvent*) override
    {
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        // Asking the style for the size around contents of zero width gives just the width it adds
        // for frame and margins.
        const int decoration =
            style()->sizeFromContents(QStyle::CT_GroupBox, &option, QSize(0, option.fontMetrics.height()), this).width();
        // One space is kept free besides the decoration. With a box of 200 pixels, a decoration of
        // 16 and a space of 4, the title gets 180. The lower bound of 0 covers a box narrower than
        // its decoration.
        const int available =
            std::max(0, option.rect.width() - decoration - option.fontMetrics.horizontalAdvance(QLatin1Char(' ')));
        option.text = elideToWidth(option.fontMetrics, option.text, Qt::ElideMiddle, available, Qt::TextShowMnemonic);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        style()->drawComplexControl(QStyle::CC_GroupBox, &option, &painter, this);
    }
};

// Always as wide as its longest own caption; a longer setting name is elided in the middle.
class FactoryResetButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    // Measures the whole-profile caption instead of the current text, so the hint does not change
    // as the selection moves from row to row and the side column keeps its width.
    QSize sizeHint() const override
    {
        // The style and any style sheet may change the font; measuring before they are applied
        // would give the wrong width.
        ensurePolished();
        QStyleOptionButton option;
        initStyleOption(&option);
        return captionSize(option);
    }

protected:
    // Finds the room for text in two ways, from the style's contents rectangle and from what the
    // style adds around a caption, and elides to the smaller one. The button's own text() is not
    // changed.
    void paintEvent(QPaintEvent*) override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        const int textWidth = option.fontMetrics.size(Qt::TextShowMnemonic, wholeProfileResetCaption()).width();
        // captionSize() overwrites the text and size of the option it is given. The copy keeps the
        // real caption and rectangle in option for the drawing below.
        QStyleOptionButton full = option;
        const int fullWidth = captionSize(full).width();
        // The difference between full and text width is the style's padding. With a caption of
        // 180, a full width of 204 and a button of 240, the padding is 24 and 216 remain; a
        // contents rectangle of 210 would lower that to 210.
        const int available = std::min(option.rect.width() - std::max(0, fullWidth - textWidth), contents.width());
        option.text =
            elideToWidth(option.fontMetrics, option.text, Qt::ElideMiddle, std::max(0, available), Qt::TextShowMnemonic);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    }

private:
    // The button's size for the whole-profile caption; sets the option's text and size to it.
    QSize captionSize(QStyleOptionButton& option) const
    {
        // Sets the text before measuring, so the style sees the same caption that the size is
        // worked out for. Callers that still need their own text must pass a copy.
        option.text = wholeProfileResetCaption();
        const QSize text = option.fontMetrics.size(Qt::TextShowMnemonic, option.text);
        option.rect.setSize(text);
        return style()->sizeFromContents(QStyle::CT_PushButton, &option, text, this);
    }
};

// The name is read as Latin-1, so it must stay plain ASCII or Latin-1. The parent owns the button;
// the returned pointer is only for wiring and later updates. Text and tool tip may be empty, as
// for the make-current button.
QPushButton* addButton(QLayout* layout, QWidget* parent, const char* name, const QString& text,
                       const QString& toolTip)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(toolTip);
    layout->addWidget(button);
    return button;
}

} // namespace

// Announces the start at once, so the guard must be created before the work it covers. Its
// lifetime then brackets the operation, including early returns and exceptions.
ProfileOperationGuard::ProfileOperationGuard(SettingsEditorWidget& page)
    : page_(&page)
{
    emit page.profileOperationStarted();
}

ProfileOperationGuard::~ProfileOperationGuard()
{
    finish();
}

// May be called before the guard goes out of scope to announce the end early. page_ is cleared
// before the signal goes out, so a second call, the destructor or a slot that comes back here
// emits nothing: one start has one finish.
void ProfileOperationGuard::finish()
{
    if (SettingsEditorWidget* page = std::exchange(page_, nullptr))
        emit page->profileOperationFinished();
}

// The order matters: buildLayout() creates the widgets that the rest of the body configures and
// connects. The tree is not given its model here; until attachTree() runs it has no rows and no
// current index.
SettingsEditorWidget::SettingsEditorWidget(QWidget* parent, FileFolders folders)
    : QWidget(parent)
    , folders_(std::move(folders))
    , model_(new SettingsTreeModel(this))
    , proxy_(new SettingsFilterProxy(this))
    , delegate_(nullptr)
{
    buildLayout();

    // A matching row keeps its parents visible, otherwise a hit deep in the tree would be hidden
    // along with a parent that does not match.
    proxy_->setRecursiveFilteringEnabled(true);
    // A group that matches shows its rows as well, even those that do not contain the text
    // themselves.
    proxy_->setAutoAcceptChildRows(true);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Column -1 makes the proxy test all columns, so the text is found in names and values alike.
    proxy_->setFilterKeyColumn(-1);
    // The rows are built when the page is first shown (attachTree), not at the window's start.
    model_->setRowsOnDemand(true);
    proxy_->setSourceModel(model_);
    // The view then measures one row and uses that height for the others. An item that needs a
    // taller row would be cut off, so the rows have to stay equally high.
    tree_->setUniformRowHeights(true);
    tree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // setItemDelegateForColumn() does not take ownership of the delegate, so the page keeps it in
    // delegate_.
    delegate_ = new SettingsValueDelegate(this);
    // The delegate holds the address of the page's own member. setBoundWidgets() changes that same
    // object, so later widget changes need no new wiring here.
    delegate_->constraints = &introspector_;
    tree_->setItemDelegateForColumn(1, delegate_);

    connect(profileSearch_, &QLineEdit::textChanged, this, [this] { applyProfileSearch(); });
    connect(profileList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { syncProfileListSelection(); });
    connect(profileList_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { activateProfileItem(item); });
    // This signal is sent only because buildLayout() sets the list's context menu policy to
    // Qt::CustomContextMenu.
    connect(profileList_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { showProfileRowMenu(position); });
    // The profile name is read when the button is clicked, not when the connection is made, so the
    // request concerns the profile shown at that moment.
    connect(makeCurrentButton_, &QPushButton::clicked, this, [this] { requestMakeCurrent(shownProfile_); });
    connect(addButton_, &QPushButton::clicked, this, [this] { addProfileFromShown(); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { confirmDeleteProfile(shownProfile_); });
    updateProfileButtons();
    updateUsedByLabel();

    connect(filter_, &QLineEdit::textChanged, this, &SettingsEditorWidget::onFilterTextChanged);
    // Runs while the old rows still exist; after the reset, the current index and the open rows
    // could no longer be read.
    connect(proxy_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { rememberSelectionBeforeReset(); });
    connect(proxy_, &QAbstractItemModel::modelReset, this, [this] {
        // Covers resets before the tree has its model. Once attachTree() has run the first test
        // fails and the handler connected there takes over. A waiting FreshProfile is left alone,
        // since it decides the state by itself.
        if (tree_->model() != proxy_ && pendingTreeState_ == PendingTreeState::None)
            pendingTreeState_ = PendingTreeState::Restore;
    });
    connect(exportButton_, &QPushButton::clicked, this, &SettingsEditorWidget::onBtnExport);
    connect(importButton_, &QPushButton::clicked, this, &SettingsEditorWidget::onBtnImport);
    connect(resetButton_, &QPushButton::clicked, this, &SettingsEditorWidget::onBtnResetFactory);
    connect(applyButton_, &QPushButton::clicked, model_, &SettingsTreeModel::applyNow);
    connect(revertButton_, &QPushButton::clicked, this, [this] {
        // The predicate picks all refused texts. They are held by the tree view and not among the
        // model's pending edits, so Revert has to clear both.
        dropRefusedTexts([](const auto&) { return true; });
        model_->revertPending();
    });
    connect(clearAllButton_, &QPushButton::clicked, this, [this] { confirmClearAllSettings(); });
    connect(liveApply_, &QCheckBox::toggled, this, [this](bool on) { onApplyNowToggled(on); });

    // Both buttons start disabled and change when the model reports its pending state, through
    // updateApplyRevertButtons().
    applyButton_->setEnabled(false);
    revertButton_->setEnabled(false);

    connect(model_, &SettingsTreeModel::pendingStateChanged, this, [this] { updateApplyRevertButtons(); });
    connect(model_, &SettingsTreeModel::writeResult, this, &SettingsEditorWidget::writeResult);
    connect(model_, &SettingsTreeModel::valuesChanged, this, &SettingsEditorWidget::valuesEdited);
    connect(tree_, &SettingsTreeView::refusedTextsChanged, this, [this] { showRefusedTexts(); });
    connect(tree_, &SettingsTreeView::editorOpened, this, [this] {
        // Opening an editor ends the notice about dropped texts. Texts that are still refused stay
        // listed, because showRefusedTexts() builds the message anew from the tree.
        droppedNotice_.clear();
        showRefusedTexts();
    });

    // The tool tips found by the catalog pass are handed to the generated pass, so these two calls
    // cannot change places. Both need the widgets made by buildLayout().
    const QHash<QString, QString> resolved = AutoToolTipHelper::applyCatalogToolTips(this, ControlCatalog::toolTipEntries());
    AutoToolTipHelper::applyGeneratedToolTips(this, resolved);

    // Nothing is selected yet, so this fills the side panel with its "nothing selected" texts and
    // disables the reset button, which buildLayout() created without a caption.
    onTreeSelectionChanged();
}

SettingsEditorWidget::~SettingsEditorWidget()
{
    // The child widgets are deleted by the QWidget destructor, after this body, so tree_ can still
    // be read here.
    for (const SettingsTreeView::RefusedText& refused : tree_->refusedTexts())
        logWarning("Closing the Profile Editor without storing \"{}\" typed for {}: it was not a valid value",
                   refused.text, refused.row);
}

// Builds three columns: the profile pane and the tree in a splitter that takes the spare width,
// and a side column of fixed width. It only creates and arranges widgets; the constructor connects
// them.
void SettingsEditorWidget::buildLayout()
{
    auto* pageLayout = new QHBoxLayout(this);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    pageLayout->addWidget(splitter, 1);

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(new QLabel(tr("Profiles"), left));
    profileSearch_ = new QLineEdit(left);
    profileSearch_->setObjectName(QStringLiteral("profileSearchLineEdit"));
    profileSearch_->setPlaceholderText(tr("Search profiles"));
    profileSearch_->setToolTip(tr("Find a saved profile by name."));
    profileSearch_->setClearButtonEnabled(true);
    leftLayout->addWidget(profileSearch_);
    profileList_ = new QListWidget(left);
    profileList_->setObjectName(QStringLiteral("profileListWidget"));
    profileList_->setTextElideMode(Qt::ElideMiddle);
    profileList_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The page sees the list's events before the list does, through its eventFilter().
    profileList_->installEventFilter(this);
    leftLayout->addWidget(profileList_, 1);
    usedBy_ = new QPlainTextEdit(left);
    usedBy_->setObjectName(QStringLiteral("profileUsedByLabel"));
    usedBy_->setAccessibleName(tr("Profile assignments"));
    usedBy_->setReadOnly(true);
    usedBy_->setFrameShape(QFrame::NoFrame);
    // Ignoring the width hint keeps a long text from widening the profile pane. The fixed height
    // below is four line spacings, 64 pixels for a spacing of 16; longer text scrolls.
    usedBy_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    usedBy_->setFixedHeight(4 * usedBy_->fontMetrics().lineSpacing());
    leftLayout->addWidget(usedBy_);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    filter_ = new QLineEdit(right);
    filter_->setPlaceholderText(tr("Filter by setting, value or ID"));
    rightLayout->addWidget(filter_);
    tree_ = new SettingsTreeView(right);
    tree_->setAlternatingRowColors(true);
    tree_->setStyleSheet(QStringLiteral("QTreeView { selection-background-color: palette(highlight); "
                                        "selection-color: palette(highlighted-text); }"));
    rightLayout->addWidget(tree_);
    refusedMessage_ = new QLabel(right);
    refusedMessage_->setObjectName(QStringLiteral("refusedValueMessage"));
    // The message repeats what the user typed. As plain text, an entry such as "<b>5" is shown as
    // written and not read as markup.
    refusedMessage_->setTextFormat(Qt::PlainText);
    refusedMessage_->setWordWrap(true);
    refusedMessage_->hide();
    rightLayout->addWidget(refusedMessage_);

    splitter->setChildrenCollapsible(false);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    // Both panes start with the wider of the two hints, so hints of 220 and 300 give 300 and 300.
    // The equal stretch factors then share extra width evenly.
    const int paneWidth = std::max(left->sizeHint().width(), right->sizeHint().width());
    splitter->setSizes({paneWidth, paneWidth});

    auto* side = new QWidget(this);
    side->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(8, 8, 8, 8);
    // Makes a label for text of unknown length. The ignored width hint lets a long path wrap
    // within the column instead of widening it, and plain text keeps signs such as "<group>"
    // visible.
    const auto valueLabel = [side] {
        auto* label = new QLabel(side);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return label;
    };
    settingLabel_ = valueLabel();
    typeLabel_ = valueLabel();
    pathLabel_ = valueLabel();
    addCaptionRow(tr("Setting"), settingLabel_);
    addCaptionRow(QStringLiteral("Type"), typeLabel_)->hide();
    addCaptionRow(QStringLiteral("Path"), pathLabel_);

    auto* actions = new QWidget(side);
    auto* actionsLayout = new QVBoxLayout(actions);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    // This title is a placeholder until showProfile() puts the profile's name in it.
    profileBox_ = new ActionGroupBox(tr("Profile"), actions);
    profileBox_->setObjectName(QStringLiteral("profileActionsGroupBox"));
    auto* profileLayout = new QVBoxLayout(profileBox_);
    makeCurrentButton_ = addButton(profileLayout, profileBox_, "makeCurrentProfileButton", QString(), QString());
    addButton_ = addButton(profileLayout, profileBox_, "addProfileButton", tr("Add profile\u2026"),
                           tr("Make a named copy of the profile shown in the editor."));
    deleteButton_ = addButton(profileLayout, profileBox_, "deleteProfileButton", tr("Delete profile\u2026"),
                              tr("Delete the profile shown in the editor and remove its car model and circuit links."));
    exportButton_ = addButton(profileLayout, profileBox_, "exportProfileButton", tr("Export profile\u2026"),
                              tr("Save the displayed profile's stored settings to a JSON file. Wheel calibration is "
                                 "stored separately."));
    importButton_ = addButton(profileLayout, profileBox_, "importProfileButton", tr("Import profile\u2026"),
                              tr("Load a JSON file into the profile shown in the editor. Replace profile clears its "
                                 "saved settings before loading the file. Add missing only keeps saved values."));
    actionsLayout->addWidget(profileBox_);

    selectionBox_ = new ActionGroupBox(actions);
    selectionBox_->setObjectName(QStringLiteral("selectionActionsGroupBox"));
    auto* selectionLayout = new QVBoxLayout(selectionBox_);
    resetButton_ = new FactoryResetButton(selectionBox_);
    resetButton_->setObjectName(QStringLiteral("resetFactoryButton"));
    selectionLayout->addWidget(resetButton_);
    actionsLayout->addWidget(selectionBox_);
    actionsLayout->addStretch(1);

    revertButton_ = addButton(actionsLayout, actions, "revertSettingsButton", tr("Revert"),
                              tr("Discard the draft and show the saved values for this profile."));
    applyButton_ = addButton(actionsLayout, actions, "applySettingsButton", tr("Apply"),
                             tr("Save the selected profile's pending edits. Applying to the active profile also "
                                "updates the live tune."));
    clearAllButton_ = addButton(actionsLayout, actions, "clearAllSettingsButton", tr("Clear All Settings"),
                                tr("Keep the current tune. Reset saved preferences and clear other profiles and "
                                   "automatic assignments. Unsaved editor changes are discarded. This installation "
                                   "keeps its identity. Choose whether to keep wheel calibrations."));
    liveApply_ = new QCheckBox(tr("Apply now"), actions);
    liveApply_->setObjectName(QStringLiteral("liveApplyCheckBox"));
    liveApply_->setChecked(true);
    liveApply_->setToolTip(tr("Save each edit as you make it. Edits to the active profile also update the live tune."));
    actionsLayout->addWidget(liveApply_);
    sideLayout->addWidget(actions);
    sideLayout->addStretch(1);
    pageLayout->addWidget(side, 0);
}

// Moves an existing value label into a new row beside its caption and adds the row to the label's
// former parent, which must already have a layout. The row is returned so that a caller can hide
// caption and value together.
QWidget* SettingsEditorWidget::addCaptionRow(const QString& caption, QLabel* valueLabel)
{
    // Has to be read before setParent() below, which makes the row the label's parent.
    QWidget* side = valueLabel->parentWidget();
    auto* row = new QWidget(side);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The caption is rich text because of the bold tags, so it is escaped first; a "<" in a
    // translation would otherwise be taken as a tag.
    auto* captionLabel = new QLabel(QStringLiteral("<b>%1</b>:").arg(caption.toHtmlEscaped()), row);
    captionLabel->setTextFormat(Qt::RichText);
    layout->addWidget(captionLabel, 0);
    valueLabel->setParent(row);
    layout->addWidget(valueLabel, 1);
    side->layout()->addWidget(row);
    return row;
}

// ---- Configuration -----------------------------------------------------------------------------

void SettingsEditorWidget::setSettingsBroker(SettingsBroker* broker)
{
    // The tree keeps its present source until the next showProfile(), which takes the store and
    // the profile's group from the broker.
    broker_ = broker;
}

void SettingsEditorWidget::setBoundWidgets(const QHash<QString, QWidget*>& widgets)
{
    introspector_.setWidgets(widgets);
}

void SettingsEditorWidget::setStrictKeyFilter(bool strict)
{
    model_->setStrictKeyFilter(strict);
}

void SettingsEditorWidget::setKeyPatterns(const QStringList& patterns)
{
    model_->setKeyPatterns(patterns);
}

void SettingsEditorWidget::setBindingOptions(const QList<QWidget*>& widgets, const SettingsOptions& options)
{
    model_->setBindingOptions(widgets, options);
}

void SettingsEditorWidget::setExportRules(SettingsExportRules rules)
{
    model_->setExportRules(std::move(rules));
}

void SettingsEditorWidget::setKeyOrder(const QHash<QString, int>& order)
{
    model_->setKeyOrder(order);
}

void SettingsEditorWidget::setControlDisplay(SettingsTreeModel::ControlDisplay display)
{
    model_->setControlDisplay(std::move(display));
}

void SettingsEditorWidget::setCommitHandler(SettingsTreeModel::CommitHandler handler)
{
    model_->setCommitHandler(std::move(handler));
}

void SettingsEditorWidget::setMutationHandler(SettingsTreeModel::MutationHandler handler)
{
    model_->setMutationHandler(std::move(handler));
}

void SettingsEditorWidget::setInForceHandler(SettingsTreeModel::InForceHandler handler)
{
    model_->setInForceHandler(std::move(handler));
}

// ---- Showing a profile -------------------------------------------------------------------------

void SettingsEditorWidget::showProfile(const QString& name)
{
    // Set before anything else here, so that handlers reading shownProfile_ during the reload
    // already find the new name.
    shownProfile_ = name;
    // Without a broker the model gets a null source and an empty group instead of a call through a
    // null pointer.
    QSettings* source = broker_.isNull() ? nullptr : broker_->store();
    const QString group = broker_.isNull() ? QString() : broker_->profileGroup(name);
    // A refused text was typed for this profile's row.
    if (source != model_->settingsSource() || group != model_->rootGroup())
        dropRefusedTexts([](const auto&) { return true; });
    // One reload for the source, the group and the caption together.
    model_->showGroup(source, group, name);
    // The full title goes to the tool tip unchanged, because the box may elide it. Only the drawn
    // title has its ampersands doubled.
    const QString title = tr("Profile \"%1\"").arg(name);
    profileBox_->setTitle(withoutMnemonic(title));
    profileBox_->setToolTip(title);
    // Set after the reload on purpose: the reset handlers may have asked for Restore, which would
    // bring back the previous profile's open rows and selection. FreshProfile replaces that
    // request.
    pendingTreeState_ = PendingTreeState::FreshProfile;
    // A hidden page leaves the state waiting; showEvent() applies it, so the rows need not be
    // built for a page nobody sees.
    if (isVisible())
        applyPendingTreeState();
    syncProfileListSelection();
    updateProfileButtons();
    updateUsedByLabel();
}

void SettingsEditorWidget::refreshKey(const QString& key)
{
    model_->refreshKey(key);
}

// Each key comes with a number, in the form dropPendingKeys() takes, so the result can be kept and
// handed back there later.
QHash<QString, qint64> SettingsEditorWidget::pendingKeysAmong(const QStringList& keys) const
{
    return model_->pendingKeysAmong(keys);
}

QStringList SettingsEditorWidget::dropPendingKeys(const QHash<QString, qint64>& keyGenerations)
{
    return model_->dropPendingKeys(keyGenerations);
}

// ---- The tree and the selection panel ----------------------------------------------------------

void SettingsEditorWidget::onFilterTextChanged(const QString& s)
{
    // Each expanded row is a persistent index that the proxy walks for every row it hides or
    // shows: with the tree collapsed during the refilter a keystroke stays within a screen frame.
    // The layout waits for the event loop, so nothing is seen collapsed.
    applyPendingTreeState();
    tree_->collapseAll();
    // The text is matched literally, so a dot in a setting ID finds only a dot. An empty text
    // gives an empty pattern, with which SettingsFilterProxy lets the top row through again.
    proxy_->setFilterFixedString(s);
    // Opens all rows that passed, so that matches inside groups can be seen. Clearing the filter
    // ends here too and leaves the whole tree open.
    tree_->expandAll();
}

// An empty result has three meanings: nothing selected, the whole-profile row, or a display group,
// which has no key of its own. Callers that must tell them apart need the current index or
// MemberKeysRole as well. isGroup may be null.
QString SettingsEditorWidget::currentKeyPath(bool* isGroup) const
{
    // The tree's indexes belong to the proxy and must be mapped before they are used with the
    // source model.
    const QModelIndex source = proxy_->mapToSource(tree_->currentIndex());
    if (!source.isValid()) {
        if (isGroup != nullptr)
            *isGroup = false;
        return {};
    }
    // The key and group roles are read from column 0, so a click on a value gives the same answer
    // as a click on the name.
    const QModelIndex first = source.siblingAtColumn(0);
    if (isGroup != nullptr)
        *isGroup = first.data(SettingsTreeModel::IsGroupRole).toBool();
    return first.data(SettingsTreeModel::KeyRole).toString();
}

void SettingsEditorWidget::onTreeSelectionChanged()
{
    bool isGroup = false;
    const QString keyPath = currentKeyPath(&isGroup);
    const QModelIndex source = proxy_->mapToSource(tree_->currentIndex());
    const QString hint = tr("With Apply now off, a single value waits for Apply. For a group, section or whole "
                            "profile, resolve pending edits when prompted.");
    // Reached before the first selection and after a reset that left none. Reset is disabled, so
    // it cannot be started without a target.
    if (!source.isValid()) {
        settingLabel_->setText(QStringLiteral("-"));
        typeLabel_->setText(QStringLiteral("-"));
        pathLabel_->setText(QStringLiteral("/"));
        selectionBox_->setTitle(tr("Select an item in the tree"));
        resetButton_->setText(tr("Reset to Factory"));
        resetButton_->setToolTip(hint);
        resetButton_->setEnabled(false);
        return;
    }

    const QModelIndex nameIndex = source.siblingAtColumn(0);
    const QString name = nameIndex.isValid() ? nameIndex.data().toString() : QStringLiteral("-");
    const QModelIndex valueIndex = source.siblingAtColumn(1);
    QString type = QStringLiteral("-");
    if (valueIndex.isValid())
        type = isGroup ? QStringLiteral("<group>") : valueIndex.data(SettingsTreeModel::TypeNameRole).toString();
    settingLabel_->setText(name);
    typeLabel_->setText(type);

    // The presence of member keys is what marks a display group; an ordinary row returns an
    // invalid value for this role.
    const bool isDisplayGroup = source.data(SettingsTreeModel::MemberKeysRole).isValid();
    const QString path = settingsRowPath(source);
    pathLabel_->setText(path.isEmpty() ? QStringLiteral("/") : path);
    // An empty key alone is not enough: a display group has one too. Without the second test,
    // selecting a section would offer to reset the whole profile.
    const bool wholeProfile = keyPath.isEmpty() && !isDisplayGroup;

    selectionBox_->setTitle(withoutMnemonic(tr("Selected: %1").arg(wholeProfile ? tr("whole profile") : path)));
    // The name is escaped before it goes into the caption, as a button would turn its "&" into a
    // mnemonic. The full name may be long; FactoryResetButton shortens it when painting.
    resetButton_->setText(wholeProfile ? wholeProfileResetCaption()
                                       : tr("Reset \"%1\" to Factory").arg(withoutMnemonic(name)));
    const QString description = wholeProfile ? tr("Resets every control in the profile. Other saved records stay, "
                                                  "and wheel calibration is not part of profiles.")
                                             : tr("Resets %1.").arg(path);
    resetButton_->setToolTip(description + QStringLiteral("\n\n") + hint);
    resetButton_->setEnabled(true);
}

void SettingsEditorWidget::selectKeyPath(const QString& path)
{
    // The index is invalid both when the model has no such key and when the filter hides its row.
    // Either way the row with the empty key, the whole profile, is tried next; if that is hidden
    // too, the selection stays as it is.
    QModelIndex index = proxy_->mapFromSource(model_->indexForKey(path));
    if (!index.isValid())
        index = proxy_->mapFromSource(model_->indexForKey(QString()));
    if (index.isValid())
        tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void SettingsEditorWidget::rememberSelectionBeforeReset()
{
    // Rows never shown since the last change: what is waiting still holds.
    if (pendingTreeState_ != PendingTreeState::None || tree_->model() != proxy_)
        return;
    // For a display group this is empty, and the member keys saved on the next line identify the
    // row instead.
    savedKeyPath_ = currentKeyPath(nullptr);
    savedMemberKeys_ = tree_->currentIndex().data(SettingsTreeModel::MemberKeysRole).toStringList();
    // The open rows too: a reload (a revert, an import, a reset) should not fold the tree the
    // user was reading.
    savedExpandedKeys_.clear();
    savedExpandedSections_.clear();
    // Walks the tree with an explicit stack, starting from the invalid root index. Only open rows
    // are followed, so with the top row and "brake" open and "wheel" folded, the empty key and
    // "brake" are saved and nothing below "wheel" is looked at.
    QList<QModelIndex> open{QModelIndex()};
    while (!open.isEmpty()) {
        const QModelIndex parent = open.takeLast();
        for (int row = 0; row < proxy_->rowCount(parent); ++row) {
            const QModelIndex index = proxy_->index(row, 0, parent);
            if (!tree_->isExpanded(index))
                continue;
            // A display group has no key of its own; its first member finds it again.
            const QStringList members = index.data(SettingsTreeModel::MemberKeysRole).toStringList();
            // The top row's key is empty and is saved like the others; looking up the empty key
            // finds it again.
            if (members.isEmpty())
                savedExpandedKeys_.append(index.data(SettingsTreeModel::KeyRole).toString());
            else
                savedExpandedSections_.append(members.first());
            open.append(index);
        }
    }
}

void SettingsEditorWidget::attachTree()
{
    if (tree_->model() == proxy_)
        return;
    // setModel() gives the tree a new selection model and connects the view to the proxy. The
    // column settings, the selection connection and the reset handler below all have to come after
    // it.
    tree_->setModel(proxy_);
    tree_->setColumnWidth(0, 300);
    tree_->header()->setStretchLastSection(false);
    // The value column takes the spare width instead of the last one, which is only as wide as its
    // contents.
    tree_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &SettingsEditorWidget::onTreeSelectionChanged);
    // After the view's own reset, which folds every row.
    connect(proxy_, &QAbstractItemModel::modelReset, this, [this] {
        // Refused texts survive a reload as long as their row does. Those whose key is gone could
        // no longer be corrected, so they are dropped with a notice.
        if (!tree_->refusedTexts().isEmpty())
            dropRefusedTexts([this](const auto& refused) { return !model_->indexForKey(refused.key).isValid(); });
        // A state that is already waiting is kept; otherwise the reset asks for the selection and
        // open rows saved just before it.
        if (pendingTreeState_ == PendingTreeState::None)
            pendingTreeState_ = PendingTreeState::Restore;
        if (isVisible())
            applyPendingTreeState();
        else
            onTreeSelectionChanged(); // the side panel follows the emptied selection
    });
}

void SettingsEditorWidget::applyPendingTreeState()
{
    // Attaching comes first, because expanding and selecting have no effect on a tree without a
    // model.
    attachTree();
    // The state is cleared before it is acted on, so a nested call set off by the selection change
    // finds None and does not repeat the work.
    const PendingTreeState state = std::exchange(pendingTreeState_, PendingTreeState::None);
    if (state == PendingTreeState::FreshProfile) {
        // Depth 1 opens the top row and the rows directly below it, so three levels can be seen;
        // deeper groups stay folded.
        tree_->expandToDepth(1);
        selectKeyPath(QString());
    } else if (state == PendingTreeState::Restore) {
        restoreSelectionAfterReset();
    }
}

void SettingsEditorWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyPendingTreeState();
}

void SettingsEditorWidget::restoreSelectionAfterReset()
{
    // A key that is gone or filtered out maps to an invalid index, which expand() ignores.
    for (const QString& key : std::as_const(savedExpandedKeys_))
        tree_->expand(proxy_->mapFromSource(model_->indexForKey(key)));
    // The saved key belongs to a member of the section, so the section itself is that row's
    // parent.
    for (const QString& member : std::as_const(savedExpandedSections_))
        tree_->expand(proxy_->mapFromSource(model_->indexForKey(member).parent()));

    bool restored = false;
    // The members are tried in turn, as the first may have disappeared while others remain. For a
    // row that was not a display group the list is empty and the saved key path is used.
    for (const QString& key : std::as_const(savedMemberKeys_)) {
        const QModelIndex section = proxy_->mapFromSource(model_->indexForKey(key).parent());
        // A member may now sit directly under an ordinary group. That parent has no member keys
        // and is passed over, so the selection does not jump to a larger group.
        if (section.data(SettingsTreeModel::MemberKeysRole).isValid()) {
            tree_->setCurrentIndex(section);
            restored = true;
            break;
        }
    }
    if (!restored)
        selectKeyPath(savedKeyPath_);
    // Called directly, because currentChanged is not sent when the current index ends up unchanged
    // or none could be selected, and the panel would then show the details from before the reset.
    onTreeSelectionChanged();
}

// ---- Apply, Revert and Apply now ---------------------------------------------------------------

void SettingsEditorWidget::updateApplyRevertButtons()
{
    const bool pending = model_->hasPendingEdits();
    applyButton_->setEnabled(pending);
    revertButton_->setEnabled(pending);
}

// Drops the refused texts that picks accepts and tells the user which ones were lost. If none
// match, an earlier notice and the message stay as they are; otherwise the new notice replaces the
// earlier one.
void SettingsEditorWidget::dropRefusedTexts(const std::function<bool(const SettingsTreeView::RefusedText&)>& picks)
{
    QStringList notices;
    // Passing both strings to one arg() call fills the places in a single pass, so a typed "%2" is
    // shown as typed and not replaced.
    for (const SettingsTreeView::RefusedText& refused : tree_->dropRefusedTexts(picks))
        notices.append(tr("%1: \"%2\" was not stored.").arg(refused.row, refused.text));
    if (notices.isEmpty())
        return;
    droppedNotice_ = notices.join(QLatin1Char('\n'));
    showRefusedTexts();
}

// Rebuilds the message from the texts still refused, followed by the last notice about dropped
// ones. With neither, the label is hidden and takes no room under the tree.
void SettingsEditorWidget::showRefusedTexts()
{
    QStringList lines;
    for (const SettingsTreeView::RefusedText& refused : tree_->refusedTexts())
        lines.append(tr("%1: \"%2\" is not stored. %3 Correct it, or press Escape in it to drop it.")
                         .arg(refused.row, refused.text, refused.message));
    if (!droppedNotice_.isEmpty())
        lines.append(droppedNotice_);
    refusedMessage_->setText(lines.join(QLatin1Char('\n')));
    refusedMessage_->setVisible(!lines.isEmpty());
}

void SettingsEditorWidget::onApplyNowToggled(bool on)
{
    // Blocks toggled while the box is set, so a call that does not come from the box itself can
    // update it without running this handler a second time.
    const QSignalBlocker blocker(liveApply_);
    liveApply_->setChecked(on);
    model_->setCommitOnEdit(on);
    // Refreshes the buttons from the model's state after the switch, without relying on the model
    // to signal a change.
    updateApplyRevertButtons();
}
