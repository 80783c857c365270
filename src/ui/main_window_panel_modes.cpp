// The Simple/Advanced views of the slew and under/oversteer panels, the stored state of all three
// panel toggles, and the sizing that keeps the toggles and the panels' grid columns still when a
// view changes: every column reserves the width of its widest content in either view.

#include "ui/vantorel_main_window.h"

#include "ui/widgets/elided_combo_box.h"
#include "ui/widgets/simple_plot_widget.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Switches the slew and under/oversteer panels between two sets of controls by showing and hiding
// widgets, and sets the minimum widths of the toggles and grid columns. A view switch takes the
// wanted view as its argument and leaves the toggle's checked state alone, so a caller that
// changes both has to keep them in step. Restoring and column sizing do this with the toggle's
// signals blocked and call the switch themselves. Column sizing borrows the same switches, so it
// ends by putting back the view it started from.
const QString kSimpleParameters = QStringLiteral("Simple Parameters");
const QString kAdvancedParameters = QStringLiteral("Advanced Parameters");

void setShown(const std::initializer_list<QWidget*>& widgets, bool shown)
{
    for (QWidget* widget : widgets) {
        if (widget != nullptr)
            widget->setVisible(shown);
    }
}

// The grid's items that take part in the layout now (a hidden widget's item is empty).
QList<QLayoutItem*> nonEmptyItems(QGridLayout* grid)
{
    // A hidden page does not empty this list: an item counts as empty when its own widget was
    // hidden explicitly, not when a parent is out of sight.
    QList<QLayoutItem*> items;
    for (int i = 0; i < grid->count(); ++i) {
        QLayoutItem* item = grid->itemAt(i);
        if (item != nullptr && !item->isEmpty())
            items.append(item);
    }
    return items;
}

} // namespace

void VantorelMainWindow::activateShownLayout(QLayout* layout)
{
    // Qt lays out a widget's layout before the widget becomes visible. Laying out a hidden page
    // measures every control on it, and the window's start switches each view several times over.
    if (layout != nullptr && layout->parentWidget() != nullptr && layout->parentWidget()->isVisible())
        layout->activate();
}

void VantorelMainWindow::setSlewAdvancedVisible(bool advanced)
{
    // The text names the view a click leads to, not the one on show: with the advanced controls
    // visible it reads "Simple Parameters".
    if (QPushButton* toggle = ui.advancedSlewParametersPushButton)
        toggle->setText(advanced ? kSimpleParameters : kAdvancedParameters);
    const std::initializer_list<QWidget*> simple = {ui.slewAttackSmoothnessLabel, ui.slewAttackSmoothnessSpinBox,
                                                    ui.slewAttackSmoothnessHorizontalSlider};
    const std::initializer_list<QWidget*> detailed = {
        ui.riseSlewRateLabel,          ui.riseSlewRateDoubleSpinBox,          ui.riseSlewRateHorizontalSlider,
        ui.fallSlewRateBoxLabel,       ui.fallSlewRateDoubleSpinBox,          ui.fallSlewRateHorizontalSlider,
        ui.jerkSlewRateLabel,          ui.jerkSlewRateDoubleSpinBox,          ui.jerkSlewRateHorizontalSlider,
        ui.softKneeSlewRateLabel,      ui.softKneeSlewRateDoubleSpinBox,      ui.softKneeSlewRateHorizontalSlider,
        ui.smoothingFactorSlewRateLabel, ui.smoothingFactorSlewRateDoubleSpinBox,
        ui.smoothingFactorSlewRateHorizontalSlider,
    };
    // Hide first, then show: the grid never holds both sets at once.
    setShown(advanced ? simple : detailed, false);
    setShown(advanced ? detailed : simple, true);
    activateShownLayout(ui.extraEffectsGridLayout);
    // The inner grid is activated before the layout around it. Without the tab widget, the
    // toggle's parent stands in as the container.
    QWidget* container = ui.extraEffectsTab;
    if (container == nullptr && ui.advancedSlewParametersPushButton != nullptr)
        container = ui.advancedSlewParametersPushButton->parentWidget();
    if (container != nullptr)
        activateShownLayout(container->layout());
}

// Picks the advanced controls by object name instead of from a list, so a new control in the tab
// joins the advanced view through its name prefix alone. Renaming a widget can therefore change
// when it is shown.
void VantorelMainWindow::setUnderOverAdvancedVisible(bool advanced)
{
    if (QPushButton* toggle = ui.underOverAdvancedPushButton)
        toggle->setText(advanced ? kSimpleParameters : kAdvancedParameters);
    // These widgets belong to both views. Several of their names carry a prefix matched below, so
    // without this set the simple view would hide them too, the toggle included.
    QSet<QString> exempt;
    for (QWidget* widget : std::initializer_list<QWidget*>{
             ui.underOverPresetLabel, ui.underOverClassSelectionComboBox, ui.underOverPresetActionsToolButton,
             ui.underOverAdvancedPushButton, ui.understeerDisplayWidget, ui.oversteerDisplayWidget}) {
        if (widget == nullptr)
            continue;
        widget->show();
        exempt.insert(widget->objectName());
    }
    if (QWidget* tab = ui.underOversteerTab) {
        // The search is recursive and also returns the inner parts of compound widgets, such as a
        // spin box's line edit. The name tests leave those alone, as their visibility belongs to
        // their owner.
        for (QWidget* widget : tab->findChildren<QWidget*>()) {
            const QString name = widget->objectName();
            if (name.isEmpty() || exempt.contains(name))
                continue;
            if (name.startsWith(QLatin1String("understeer")) || name.startsWith(QLatin1String("oversteer"))
                || name.startsWith(QLatin1String("underOver")))
                widget->setVisible(advanced);
        }
    }
    // Runs after the loop, which treats every matching name alike and would otherwise override the
    // visibility chosen for the weight boxes.
    updateFeelWeightVisibility();
    activateShownLayout(ui.underOverCrashGridLayout);
    if (ui.underOversteerTab != nullptr)
        activateShownLayout(ui.underOversteerTab->layout());
}

void VantorelMainWindow::restoreAdvancedViewToggles()
{
    for (const AdvancedPanelToggle& row : advancedPanelToggles()) {
        if (row.button == nullptr)
            continue;
        const bool stored = storedAdvancedPanelState(row.key);
        // A button already in the stored state is taken to have its view in place, which saves a
        // layout pass.
        if (stored == row.button->isChecked())
            continue;
        // With signals blocked, setChecked reaches no connected handler, so the view switch is
        // called directly below.
        const QSignalBlocker blocker(row.button);
        row.button->setChecked(stored);
        (this->*row.viewSwitch)(stored);
    }
}

// Asks the style how wide the button would be with a given text and checked state, without
// touching the button. Setting each text in turn would trigger relayouts.
int VantorelMainWindow::toggleWidthForText(QPushButton* button, const QString& text, bool checked)
{
    if (button == nullptr)
        return 0;
    QStyleOptionButton option;
    option.initFrom(button);
    option.features = QStyleOptionButton::None;
    if (button->isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    if (button->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    option.text = text;
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (button->isCheckable()) {
        // initFrom describes the widget in general, so the on/off state is set here. Clearing both
        // flags first ensures that exactly one is present.
        option.state &= ~(QStyle::State_On | QStyle::State_Off);
        option.state |= checked ? QStyle::State_On : QStyle::State_Off;
    }
    const QSize content(button->fontMetrics().horizontalAdvance(text), button->sizeHint().height());
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, content, button).width();
}

void VantorelMainWindow::fitToggleWidth(QPushButton* button, const QString& first, const QString& second)
{
    if (button == nullptr)
        return;
    int widest = 0;
    // Takes the widest of four measurements, two texts in two states, because a style may size a
    // checked button differently.
    for (const bool checked : {false, true}) {
        for (const QString* text : {&first, &second})
            widest = std::max(widest, toggleWidthForText(button, *text, checked));
    }
    if (widest > 0)
        button->setFixedWidth(widest);
}

void VantorelMainWindow::updatePanelModeTexts()
{
    if (QPushButton* eq = ui.advancedEqControlsPushButton) {
        fitToggleWidth(eq, QStringLiteral("Advanced EQ"), QStringLiteral("Simple EQ"));
        eq->setMaximumWidth(QWIDGETSIZE_MAX); // the fitted width is its least
    }
    // Toggles are fitted before the columns, so that one lying in a measured grid counts with its
    // final width.
    fitToggleWidth(ui.advancedSlewParametersPushButton, kAdvancedParameters, kSimpleParameters);
    fitToggleWidth(ui.underOverAdvancedPushButton, kAdvancedParameters, kSimpleParameters);
    reserveUnderOverColumnWidths();
    reserveSlewColumnWidths();
}

void VantorelMainWindow::reserveColumnMinimumWidths(QGridLayout* grid, const QList<QLayoutItem*>& simple,
                                                    const QList<QLayoutItem*>& advanced)
{
    if (grid == nullptr)
        return;
    // Starts at zero rather than at the present minimums, so a repeated call can also shrink a
    // column, for instance after a font or text change.
    QList<int> widths(grid->columnCount(), 0);
    QList<QLayoutItem*> all = simple;
    for (QLayoutItem* item : advanced) {
        if (!all.contains(item))
            all.append(item);
    }
    for (QLayoutItem* item : all) {
        const int index = grid->indexOf(item);
        if (index < 0)
            continue;
        int row = 0;
        int column = 0;
        int rowSpan = 0;
        int columnSpan = 0;
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        if (column < 0 || columnSpan <= 0)
            continue;
        // An item over several columns reserves its least width spread over them: its preferred
        // one (a plot's) would hold the page wider than a small desktop, and one view's wide item
        // that its columns cannot hold would widen that view alone.
        const int width = columnSpan > 1 ? item->minimumSize().width() : item->sizeHint().width();
        // Rounded up so the shares together cover the item: 100 pixels over 3 columns gives 34
        // each, 102 in all, where 33 would leave it one pixel short.
        const int share = static_cast<int>(std::ceil(static_cast<double>(width) / columnSpan));
        for (int c = column; c < column + columnSpan && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], share);
    }
    for (int c = 0; c < widths.size(); ++c)
        grid->setColumnMinimumWidth(c, widths[c]);
}

void VantorelMainWindow::reserveSlewColumnWidths()
{
    QGridLayout* grid = ui.extraEffectsGridLayout;
    QPushButton* toggle = ui.advancedSlewParametersPushButton;
    if (grid == nullptr || toggle == nullptr)
        return;
    const bool checked = toggle->isChecked();
    // Keeps the setChecked below from reaching connected handlers, since the passes through both
    // views are not a user's choice.
    const QSignalBlocker blocker(toggle);
    setSlewAdvancedVisible(false);
    const QList<QLayoutItem*> simple = nonEmptyItems(grid);
    setSlewAdvancedVisible(true);
    const QList<QLayoutItem*> advanced = nonEmptyItems(grid);
    reserveColumnMinimumWidths(grid, simple, advanced);
    toggle->setChecked(checked);
    // Brings back the visibility and the button text that belong to the saved state.
    setSlewAdvancedVisible(checked);
}

void VantorelMainWindow::reserveUnderOverColumnWidths()
{
    QGridLayout* grid = ui.underOverCrashGridLayout;
    QPushButton* toggle = ui.underOverAdvancedPushButton;
    if (grid == nullptr || toggle == nullptr)
        return;
    const bool checked = toggle->isChecked();
    const QSignalBlocker blocker(toggle);
    setUnderOverAdvancedVisible(false);
    const QList<QLayoutItem*> simple = nonEmptyItems(grid);
    setUnderOverAdvancedVisible(true);
    // Measured with both pulse weights shown: the widest arrangement either feel can take.
    setShown({ui.understeerEffectWeightDoubleSpinBox, ui.oversteerEffectWeightDoubleSpinBox}, true);
    // A layout caches its size hint, so the nested pulse layouts are told to work it out again
    // with both weight boxes present.
    for (QLayout* pulse : {static_cast<QLayout*>(ui.understeerFeelPulseLayout),
                           static_cast<QLayout*>(ui.oversteerFeelPulseLayout)}) {
        if (pulse != nullptr)
            pulse->invalidate();
    }
    const QList<QLayoutItem*> advanced = nonEmptyItems(grid);
    reserveColumnMinimumWidths(grid, simple, advanced);
    const int columns = grid->columnCount();
    // Column i is paired with column half + i. With 6 columns, 1 pairs with 4, and minimums of 80
    // and 95 both become 95. An odd count has no such pairing and keeps its widths.
    if (columns % 2 == 0) {
        // The understeer half and the oversteer half stand alike.
        const int half = columns / 2;
        for (int i = 0; i < half; ++i) {
            const int width = std::max(grid->columnMinimumWidth(i), grid->columnMinimumWidth(half + i));
            if (width > 0) {
                grid->setColumnMinimumWidth(i, width);
                grid->setColumnMinimumWidth(half + i, width);
            }
        }
    }
    toggle->setChecked(checked);
    // Also ends the forced display of both weight boxes, as the switch calls
    // updateFeelWeightVisibility after setting the rest.
    setUnderOverAdvancedVisible(checked);
}
