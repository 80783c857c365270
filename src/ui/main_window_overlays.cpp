// The three overlay plot windows (FFB, slip angles, pedals): their styling, showing and hiding
// them from their boxes, keeping them above the main window, and saving what the user changes.
// Where they go on the screens is main_window_overlay_placement.cpp.

#include "ui/vantorel_main_window.h"

#include "app/core/after_first_paint.h"
#include "app/core/application_quitting.h"
#include "settings/store/settings_broker.h"
#include "ui/diagnostics/overlay_plots.h"
#include "ui/diagnostics/restore_window.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

// Ties each overlay plot to its settings keys, default range and check box, and restores, shows,
// raises and saves the plots through those definitions. initOverlayPlots restores stored values
// before it connects the signals; from then on a toggled box shows or hides a plot, and a finished
// drag or resize is saved by saveOverlayGeometry. overlayShowOrder gives the layout its order.
// Failed position and size writes are kept in unsavedOverlayKeys for the retry notice, while
// colours and ranges report through noteSettingsWriteResult.
const QString kFfbPositionKey = QStringLiteral("Overlay/ffbPosition");
const QString kFfbSizeKey = QStringLiteral("Overlay/ffbSize");
const QString kFfbColorsKey = QStringLiteral("Overlay/ffbColors");
const QString kFfbYAxisRangeKey = QStringLiteral("Overlay/ffbYAxisRange");
const QString kSlipPositionKey = QStringLiteral("Overlay/slipPosition");
const QString kSlipSizeKey = QStringLiteral("Overlay/slipSize");
const QString kSlipColorsKey = QStringLiteral("Overlay/slipColors");
const QString kSlipYAxisRangeKey = QStringLiteral("Overlay/slipYAxisRange");
// The stored names say throttleBrake where the code says pedals; renaming them would leave the
// values already stored unread.
const QString kPedalsPositionKey = QStringLiteral("Overlay/throttleBrakePosition");
const QString kPedalsSizeKey = QStringLiteral("Overlay/throttleBrakeSize");
const QString kPedalsColorsKey = QStringLiteral("Overlay/throttleBrakeColors");
const QString kPedalsYAxisRangeKey = QStringLiteral("Overlay/throttleBrakeYAxisRange");

// Both limits are allowed values for a stored width or height.
constexpr double kMinimumPlotSide = 50.0;
constexpr double kMaximumPlotSide = 4000.0;

// Compares the type itself, because QVariant's conversions can turn an unsuitable value into an
// empty or zero one instead of failing.
bool isExactly(const QVariant& value, QMetaType::Type type)
{
    return value.metaType().id() == type;
}

// "Overlay/ffbSize" gives "Overlay" and "ffbSize". Without a slash the index is -1, so the group
// is empty and the name is the whole key.
std::pair<QString, QString> splitAtLastSlash(const QString& key)
{
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    return {key.left(std::max<qsizetype>(slash, 0)), key.mid(slash + 1)};
}

} // namespace

// Built anew on each call from the current plots. A plot may be null, so callers check it. The
// keys are pointers to the constants above, which outlive the window, so a lambda can hold a copy
// of a definition. The order here is also the order in which raiseOverlayWindows works.
std::vector<VantorelMainWindow::OverlayPlotDefinition> VantorelMainWindow::overlayPlotDefinitions() const
{
    const OverlayRange ffb = defaultOverlayRange(OverlayPlotKind::ForceFeedback);
    const OverlayRange slip = defaultOverlayRange(OverlayPlotKind::SlipAngles);
    const OverlayRange pedals = defaultOverlayRange(OverlayPlotKind::Pedals);
    return {
        {ffbOverlay.get(), &kFfbPositionKey, &kFfbSizeKey, &kFfbColorsKey, &kFfbYAxisRangeKey, ffb.min, ffb.max,
         ui.showFFBWidgetCheckBox},
        {slipOverlay.get(), &kSlipPositionKey, &kSlipSizeKey, &kSlipColorsKey, &kSlipYAxisRangeKey, slip.min,
         slip.max, ui.showSlipAnglesWidgetCheckBox},
        {pedalsOverlay.get(), &kPedalsPositionKey, &kPedalsSizeKey, &kPedalsColorsKey, &kPedalsYAxisRangeKey,
         pedals.min, pedals.max, ui.showThrottleBrakeCheckBox},
    };
}

// Without a broker or a store this gives an invalid QVariant, which fails the callers' type checks
// and so leads to their defaults.
QVariant VantorelMainWindow::storedOverlayValue(const QString& key) const
{
    if (settingsBroker == nullptr || settingsBroker->store() == nullptr)
        return {};
    return settingsBroker->store()->value(key);
}

QString VantorelMainWindow::overlaySaveFailedText()
{
    return tr("Could not save overlay position or size. Drag or resize it again to retry.");
}

// Meant to run once, after the plots are made: a second run would add a second set of connections
// and double each reaction, and a plot that is null now gets none.
void VantorelMainWindow::initOverlayPlots()
{
    overlayShowOrder.clear();

    if (ffbOverlay)
        styleOverlayPlot(*ffbOverlay, OverlayPlotKind::ForceFeedback);
    if (slipOverlay)
        styleOverlayPlot(*slipOverlay, OverlayPlotKind::SlipAngles);
    if (pedalsOverlay)
        styleOverlayPlot(*pedalsOverlay, OverlayPlotKind::Pedals);

    underOversteerReadout =
        std::make_unique<UnderOversteerReadout>(ui.speedValLabel, ui.frontAvgSlipAngleValLabel,
                                                ui.rearAvgSlipAngleValLabel, ui.underOverSteerValLabel,
                                                ui.underOversteerForceValLabel, slipOverlay.get());

    // The overlay windows are made when they show: after the main window is painted, not before.
    // Closed by then without a tray, the window has ended the program: no overlay may keep it up.
    vantorel::postAfterFirstPaint(this, [this] {
        if (!vantorel::utils::isApplicationQuitting() && (isVisible() || !shownOnce || trayPresenter))
            applyOverlayVisibility();
    });

    for (const OverlayPlotDefinition& definition : overlayPlotDefinitions()) {
        TransparentPlotLabel* plot = definition.plot;
        if (plot == nullptr)
            continue;
        const QVariant storedSize = storedOverlayValue(*definition.sizeKey);
        // A stored size counts whole or not at all: 600 by 40 fails on its height, so the plot
        // gets 500 by 150, not 600 by 150.
        QSizeF size(500.0, 150.0);
        if (isExactly(storedSize, QMetaType::QSizeF)) {
            const QSizeF candidate = storedSize.toSizeF();
            const auto inRange = [](double side) { return side >= kMinimumPlotSide && side <= kMaximumPlotSide; };
            if (inRange(candidate.width()) && inRange(candidate.height()))
                size = candidate;
        }
        plot->setPlotSize(size);
        // The restores run before the connections, so creation writes nothing back.
        restoreOverlayColors(definition);
        restoreOverlayYAxisRange(definition);

        connect(plot, &TransparentPlotLabel::userChannelColorChosen, this, [this, definition] {
            QStringList colors;
            // The whole list is stored even if one colour changed, since restoreOverlayColors
            // needs one name per channel. HexArgb keeps the alpha, which the default name format
            // drops.
            for (const TransparentPlotLabel::Channel& channel : definition.plot->channels())
                colors.append(channel.color.name(QColor::HexArgb));
            persistOverlaySetting(*definition.colorsKey, colors);
        });
        connect(plot, &TransparentPlotLabel::userYAxisRangeChosen, this, [this, definition] {
            persistOverlaySetting(*definition.yAxisRangeKey, QPointF(definition.plot->yMin(), definition.plot->yMax()));
        });
        if (definition.visibilityBox != nullptr) {
            connect(definition.visibilityBox, &QCheckBox::toggled, this, [this, plot](bool checked) {
                setOverlayShown(plot, checked);
                layoutOverlayWindows();
            });
        }
        // Unticking the box emits toggled, and that connection hides the plot and lays out the
        // others.
        connect(plot, &TransparentPlotLabel::closeRequested, this, [definition] {
            // Quitting closes the plots too, and that is not the user hiding them.
            if (!vantorel::utils::isApplicationQuitting() && definition.visibilityBox != nullptr)
                definition.visibilityBox->setChecked(false);
        });
        connect(plot, &TransparentPlotLabel::screenContextChanged, this, [this] { layoutOverlayWindows(); });
        connect(plot, &TransparentPlotLabel::userDragEnded, this,
                [this, definition](TransparentPlotLabel::DragOutcome outcome, QPoint) {
                    onOverlayDragEnded(definition, outcome);
                });
        // Only the size is written, so the stored position stays as it was.
        connect(plot, &TransparentPlotLabel::userPlotSizeChosen, this, [this, definition] {
            if (settingsBroker != nullptr)
                saveOverlayGeometry(definition, true);
            raiseSettingsRetryNotice();
        });
    }

    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr)
        return;
    connect(application, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (focused == nullptr)
            return;
        const auto windowOf = [](QWidget* widget) { return widget != nullptr ? widget->windowHandle() : nullptr; };
        // Focus on the main window or the notice raises the overlays again, with the notice last;
        // focus on an overlay needs only the notice raised. The zero timers put this off until
        // control is back in the event loop, after the focus change has been handled.
        if (focused == windowHandle() || (settingsRetryNotice && focused == windowOf(settingsRetryNotice))) {
            QTimer::singleShot(0, this, [this] { raiseOverlayWindows(); });
            return;
        }
        for (const OverlayPlotDefinition& definition : overlayPlotDefinitions()) {
            if (definition.plot != nullptr && focused == windowOf(definition.plot)) {
                QTimer::singleShot(0, this, [this] { raiseSettingsRetryNotice(); });
                return;
            }
        }
    });
    for (QScreen* screen : QGuiApplication::screens())
        connectOverlayScreen(screen);
    connect(application, &QGuiApplication::primaryScreenChanged, this, [this] { layoutOverlayWindows(); });
    connect(application, &QGuiApplication::screenRemoved, this, [this] { layoutOverlayWindows(); });
    connect(application, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        connectOverlayScreen(screen);
        layoutOverlayWindows();
    });
}

// To be called once per screen, or its changes are handled twice. A new work area only calls for a
// layout, while a new DPI also changes the plot sizes and so goes through refreshOverlayScale.
void VantorelMainWindow::connectOverlayScreen(QScreen* screen)
{
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { layoutOverlayWindows(); });
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this] { refreshOverlayScale(); });
}

void VantorelMainWindow::restoreOverlayColors(const OverlayPlotDefinition& definition)
{
    TransparentPlotLabel* plot = definition.plot;
    if (plot == nullptr)
        return;
    const QVariant stored = storedOverlayValue(*definition.colorsKey);
    const QStringList names = isExactly(stored, QMetaType::QStringList) ? stored.toStringList() : QStringList();
    const std::size_t count = plot->channels().size();
    // With two channels and three stored names, no name is used: both channels get an invalid
    // QColor, rather than colours meant for another set of channels.
    const bool matches = static_cast<std::size_t>(names.size()) == count;
    for (std::size_t i = 0; i < count; ++i)
        plot->setChannelColor(i, matches ? QColor(names[static_cast<qsizetype>(i)]) : QColor());
}

// The point holds the minimum in x and the maximum in y, as initOverlayPlots saves it. A value of
// another type, or a range that setYAxisRange answers with false, ends in the definition's
// defaults.
void VantorelMainWindow::restoreOverlayYAxisRange(const OverlayPlotDefinition& definition)
{
    TransparentPlotLabel* plot = definition.plot;
    if (plot == nullptr)
        return;
    const QVariant stored = settingsBroker != nullptr ? settingsBroker->value(*definition.yAxisRangeKey) : QVariant();
    if (isExactly(stored, QMetaType::QPointF)) {
        const QPointF range = stored.toPointF();
        if (plot->setYAxisRange(range.x(), range.y()))
            return;
    }
    plot->setYAxisRange(definition.defaultYMin, definition.defaultYMax);
}

void VantorelMainWindow::setOverlayShown(TransparentPlotLabel* plot, bool shown)
{
    if (plot == nullptr)
        return;
    if (!shown) {
        plot->setVisible(false);
        return;
    }
    // Checked before setVisible, while the old state can still be seen. Only a hidden plot goes to
    // the end of the order: with FFB then slip, hiding FFB and showing it again gives slip then
    // FFB. A hidden plot keeps its entry, and visibleOverlayDefinitions skips it.
    if (!plot->isVisible()) {
        overlayShowOrder.erase(std::remove(overlayShowOrder.begin(), overlayShowOrder.end(), plot),
                               overlayShowOrder.end());
        overlayShowOrder.push_back(plot);
    }
    plot->setVisible(true);
    plot->raise();
    raiseSettingsRetryNotice();
}

void VantorelMainWindow::applyOverlayVisibility()
{
    for (const OverlayPlotDefinition& definition : overlayPlotDefinitions())
        setOverlayShown(definition.plot, definition.visibilityBox != nullptr && definition.visibilityBox->isChecked());
    // Comes last because the layout takes in only plots that are already visible.
    layoutOverlayWindows();
}

// Works through the boxes, so the toggled connections do the showing and the layout. A box already
// in the wanted state emits nothing, and a disabled one keeps its state.
void VantorelMainWindow::setAllOverlaysShown(bool shown)
{
    for (const OverlayPlotDefinition& definition : overlayPlotDefinitions()) {
        if (definition.visibilityBox != nullptr && definition.visibilityBox->isEnabled())
            definition.visibilityBox->setChecked(shown);
    }
}

// Gives the visible plots in show order, then visible ones missing from that order. If the order
// holds pedals and FFB while slip is visible too, the result is pedals, FFB, slip.
std::vector<VantorelMainWindow::OverlayPlotDefinition> VantorelMainWindow::visibleOverlayDefinitions() const
{
    const std::vector<OverlayPlotDefinition> all = overlayPlotDefinitions();
    std::vector<OverlayPlotDefinition> visible;
    const auto taken = [&visible](const TransparentPlotLabel* plot) {
        return std::any_of(visible.begin(), visible.end(),
                           [plot](const OverlayPlotDefinition& d) { return d.plot == plot; });
    };
    for (const TransparentPlotLabel* plot : overlayShowOrder) {
        for (const OverlayPlotDefinition& definition : all) {
            // The pointer is matched to a current definition before it is used, so an entry that
            // belongs to none is passed over without being dereferenced.
            if (definition.plot == plot && plot != nullptr && plot->isVisible() && !taken(plot))
                visible.push_back(definition);
        }
    }
    for (const OverlayPlotDefinition& definition : all) {
        if (definition.plot != nullptr && definition.plot->isVisible() && !taken(definition.plot))
            visible.push_back(definition);
    }
    return visible;
}

void VantorelMainWindow::raiseOverlayWindows()
{
    for (const OverlayPlotDefinition& definition : overlayPlotDefinitions()) {
        if (definition.plot != nullptr && definition.plot->isVisible())
            definition.plot->raise();
    }
    // Raised last, or the overlays just raised could cover it.
    raiseSettingsRetryNotice();
}

void VantorelMainWindow::raiseSettingsRetryNotice()
{
    // Above the always-on-top overlays, without taking the focus.
    if (settingsRetryNotice && settingsRetryNotice->isVisible())
        settingsRetryNotice->raise();
}

// Hidden plots are rescaled too, so they have the new size when next shown. The layout follows
// because new sizes can change where the windows fit.
void VantorelMainWindow::refreshOverlayScale()
{
    for (const OverlayPlotDefinition& definition : overlayPlotDefinitions()) {
        if (definition.plot != nullptr)
            definition.plot->refreshScaledSize();
    }
    layoutOverlayWindows();
}

// The layout starts from stored positions, so after a failed save it is skipped: it would work
// from the old position. Without a broker nothing is saved and the layout still runs. A cancelled
// drag is undone first.
void VantorelMainWindow::onOverlayDragEnded(const OverlayPlotDefinition& definition,
                                            TransparentPlotLabel::DragOutcome outcome)
{
    if (outcome == TransparentPlotLabel::Changed) {
        if (settingsBroker != nullptr && !saveOverlayGeometry(definition, false)) {
            raiseSettingsRetryNotice(); // the window stays where it was dropped
            return;
        }
    } else if (outcome == TransparentPlotLabel::Cancelled) {
        definition.plot->revertDragResize();
    }
    layoutOverlayWindows();
    raiseSettingsRetryNotice();
}

// Writes the size, and the position too unless sizeOnly is set, and returns true only when the
// write succeeded. A failure is also reported to the user here, so callers need not do it.
bool VantorelMainWindow::saveOverlayGeometry(const OverlayPlotDefinition& definition, bool sizeOnly)
{
    const QString& positionKey = *definition.positionKey;
    const QString& sizeKey = *definition.sizeKey;
    const auto [positionGroup, positionName] = splitAtLastSlash(positionKey);
    const auto [sizeGroup, sizeName] = splitAtLastSlash(sizeKey);
    QStringList keys{sizeKey};
    if (!sizeOnly)
        keys.append(positionKey);

    bool saved = false;
    // One saveGroup call writes one group, so both keys must share a group that is not empty and
    // have names, even when only the size is saved. A key that breaks this, a missing broker or a
    // missing plot takes the same path as a failed write.
    if (positionKey.lastIndexOf(QLatin1Char('/')) > 0 && !positionKey.endsWith(QLatin1Char('/'))
        && !sizeKey.endsWith(QLatin1Char('/')) && sizeKey.contains(QLatin1Char('/')) && positionGroup == sizeGroup
        && settingsBroker != nullptr && definition.plot != nullptr) {
        // Reading back accepts only a QSizeF for the size and a QPoint for the position, so values
        // of other types would be saved but then ignored.
        QMap<QString, QVariant> values{{sizeName, QVariant::fromValue(definition.plot->plotSize())}};
        if (!sizeOnly)
            values.insert(positionName, QVariant::fromValue(definition.plot->pos()));
        saved = settingsBroker->saveGroup(sizeGroup, values, {}, SettingsOptions(), {}, {}, std::nullopt, {},
                                          WidgetWriteIntent::PlainValues);
    }
    if (saved) {
        // Only the keys just written are cleared; a failure of another overlay, or of this one's
        // position after a size-only save, stays in the notice.
        for (const QString& key : keys)
            unsavedOverlayKeys.remove(key);
        refreshSettingsWriteNotice();
        return true;
    }

    const bool visible = isVisible() && !isMinimized();
    if (visible || !trayPresenter) {
        for (const QString& key : keys)
            unsavedOverlayKeys.insert(key);
        if (!visible)
            restoreWindow(this); // no tray to tell, so the window comes back with the notice
        showSettingsWriteFailureDialog();
    } else {
        // The tray message takes the place of the notice, so earlier overlay failures are
        // forgotten along with this one.
        unsavedOverlayKeys.clear();
        if (settingsRetryNotice)
            settingsRetryNotice->hide();
        trayPresenter->notify(overlaySaveFailedText());
    }
    return false;
}

// Saves one colour list or axis range. A failure, including a missing broker, goes to
// unsavedSettingKeys and the status-bar label, and stays there until a later write of the same key
// succeeds.
void VantorelMainWindow::persistOverlaySetting(const QString& key, const QVariant& value)
{
    const auto [group, name] = splitAtLastSlash(key);
    noteSettingsWriteResult({key}, !saveSingleValue(group, name, value));
}
