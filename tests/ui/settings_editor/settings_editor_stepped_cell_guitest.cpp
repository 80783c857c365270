// A number cell of the profile editor edited as a person edits it: its spin box stepped by taps of
// a key, by a key held down or by the wheel, then left by a click on another row or by Return.
// The store holds the value the box showed when it was left.

#include "settings_editor_page_fixture.h"

#include "support/held_key.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>

namespace pagetest {
namespace {

enum class Stepping
{
    Taps,
    HeldKey,
    Wheel
};

enum class Leaving
{
    Click,
    Return
};

class SteppedCellTest : public PageTest
{
protected:
    QModelIndex cell(const QString& key, int column) const
    {
        const auto* proxy = static_cast<const QAbstractProxyModel*>(view());
        return proxy->mapFromSource(page.model()->indexForKey(key)).siblingAtColumn(column);
    }
};

// 0.80 stepped by 0.1: Qt's own stepping leaves 1.2000000000000002 after 4 steps and
// 1.9000000000000008 after 11 while the box shows "1.20" and "1.90".
TEST_F(SteppedCellTest, ASteppedNumberIsStoredAsTheBoxShowsIt)
{
    // The control behind the value lends the editor its two decimals and its step.
    QDoubleSpinBox control;
    control.setDecimals(2);
    control.setRange(0.0, 5.0);
    control.setSingleStep(0.1);
    page.setBoundWidgets({{QStringLiteral("gain"), &control}});
    open({{QStringLiteral("gain"), 0.8}, {QStringLiteral("other"), 1}});
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));

    for (const int steps : {3, 4, 11}) {
        for (const Stepping stepping : {Stepping::Taps, Stepping::HeldKey, Stepping::Wheel}) {
            for (const Leaving leaving : {Leaving::Click, Leaving::Return}) {
                SCOPED_TRACE(testing::Message() << steps << " steps, way " << int(stepping) << ", left by "
                                                << (leaving == Leaving::Click ? "a click" : "Return"));
                SettingsTreeModel& model = *page.model();
                ASSERT_EQ(model.stageEdit(model.currentTarget(), QStringLiteral("gain"), 0.8), CommitResult::Committed);
                const QModelIndex value = cell(QStringLiteral("gain"), 1);
                tree()->setCurrentIndex(value);
                tree()->edit(value);
                const QPointer<QDoubleSpinBox> box = qobject_cast<QDoubleSpinBox*>(tree()->indexWidget(value));
                ASSERT_FALSE(box.isNull());
                ASSERT_TRUE(waitFor([&box] { return box->hasFocus(); }));
                const double target = 0.8 + 0.1 * steps - 0.05;
                switch (stepping) {
                case Stepping::Taps:
                    for (int step = 0; step < steps; ++step)
                        QTest::keyClick(box, Qt::Key_Up);
                    break;
                case Stepping::HeldKey: {
                    // The box steps on its own timer while the key is down: how many times by the
                    // release is the keyboard's and the clock's.
                    testsupport::HeldKey up(box, Qt::Key_Up);
                    up.press();
                    for (int waited = 0; box->value() < target && waited < 5000; waited += 33)
                        up.repeatFor(33);
                    up.release();
                    break;
                }
                case Stepping::Wheel:
                    for (int step = 0; step < steps; ++step) {
                        const QPointF centre = QRectF(box->rect()).center();
                        QWheelEvent notch(centre, box->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                                          Qt::NoModifier, Qt::NoScrollPhase, false);
                        QApplication::sendEvent(box, &notch);
                    }
                    break;
                }
                const double shown = box->locale().toDouble(box->cleanText());
                if (stepping != Stepping::HeldKey)
                    EXPECT_EQ(box->cleanText(), QString::number(0.8 + 0.1 * steps, 'f', 2));
                else
                    EXPECT_GT(shown, target);
                if (leaving == Leaving::Click) {
                    const QModelIndex other = cell(QStringLiteral("other"), 1);
                    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(other).center());
                } else {
                    QTest::keyClick(box, Qt::Key_Return);
                }
                ASSERT_TRUE(waitFor([&] { return box.isNull() || !box->isVisible(); })) << "the editor closes";
                EXPECT_EQ(storedProfile().value(QStringLiteral("gain")).toDouble(), shown);
                EXPECT_EQ(cell(QStringLiteral("gain"), 1).data(Qt::EditRole).toDouble(), shown);
            }
        }
    }
}

} // namespace
} // namespace pagetest
