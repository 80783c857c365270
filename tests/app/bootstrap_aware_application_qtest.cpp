#include "app/bootstrap_aware_application.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>
#include <QWidget>

#include <functional>

using vantorel::utils::BootstrapAwareApplication;

namespace {

// Records whether a quit was in progress when it was asked to close.
class CloseProbe : public QWidget
{
public:
    std::function<void()> onClose;
    QList<bool> quittingOnClose;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        quittingOnClose << BootstrapAwareApplication::isQuitting();
        if (onClose)
            onClose();
        event->ignore(); // stay open, so the quit is refused and the test goes on
    }
};

void sendQuit()
{
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
}

} // namespace

class BootstrapAwareApplicationQTest : public QObject
{
    Q_OBJECT

private slots:
    void setsTheVersionAndTheWindowIconAndReadsAhead()
    {
        QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("0.2.5"));
        QVERIFY(!BootstrapAwareApplication::isQuitting());
        auto* app = qobject_cast<BootstrapAwareApplication*>(QCoreApplication::instance());
        QVERIFY(app != nullptr);
        app->readAhead();
        // Text measured while the font list may still be filling on the helper thread.
        QVERIFY(QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("1.00 Nm")) > 0);
        app->readAhead(); // a second call changes nothing
        QVERIFY(!QFontDatabase::families().isEmpty());
        // The picture itself was found, read on the helper thread.
        QCOMPARE(QApplication::windowIcon().availableSizes(), QList<QSize>{QSize(256, 256)});
        QCOMPARE(QApplication::windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    }

    void quittingOnlyWhileTheQuitEventIsHandled()
    {
        CloseProbe probe;
        probe.show();
        QVERIFY(QTest::qWaitForWindowExposed(&probe));
        sendQuit();
        QCOMPARE(probe.quittingOnClose, QList<bool>{true});
        QVERIFY(!BootstrapAwareApplication::isQuitting());

        probe.close();
        QCOMPARE(probe.quittingOnClose, (QList<bool>{true, false}));
    }

    void aNestedQuitLeavesTheOuterFlag()
    {
        CloseProbe probe;
        QList<bool> afterInner;
        int depth = 0;
        probe.onClose = [&] {
            if (depth++ == 0) {
                sendQuit();
                afterInner << BootstrapAwareApplication::isQuitting();
            }
        };
        probe.show();
        QVERIFY(QTest::qWaitForWindowExposed(&probe));
        sendQuit();
        QCOMPARE(afterInner, QList<bool>{true});
        QVERIFY(!BootstrapAwareApplication::isQuitting());
    }
};

int main(int argc, char** argv)
{
    BootstrapAwareApplication app(argc, argv);
    BootstrapAwareApplicationQTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "bootstrap_aware_application_qtest.moc"
