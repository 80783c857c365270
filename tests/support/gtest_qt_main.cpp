// GoogleTest entry point with a Qt application object, so code under test can use timers,
// QSettings and queued signals. VANTOREL_TEST_GUI selects QApplication for widget tests.
#include <gtest/gtest.h>

#ifdef VANTOREL_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery runs at build time, where a GUI application may find no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    // Death tests re-run this binary; the thread-safe style keeps them away from Qt's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
