// The reference density is decided once per process, so every case runs the probe program
// with its own environment and screen layout.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// One parsed probe run. If the output can't be parsed as a JSON object, both members stay empty,
// so cases check the number of screens before they read fields.
struct ProbeRun
{
    QJsonObject noScreen;
    QJsonArray screens;
};

// Each layout is written to a file, and probe() hands its path to a child process. The reference
// density must not be decided in the test process itself, where it would stay fixed for the
// remaining cases.
class UiScaleProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Screens in order (the first is the primary), given by their logical DPI.
    QString layout(std::initializer_list<double> dpis)
    {
        QJsonArray screens;
        // Screens stand side by side and are 800 wide, so x / 800 numbers them: the third one
        // starts at 1600 and is named s2.
        int x = 0;
        for (const double dpi : dpis) {
            // The base DPI equals the logical DPI, so Qt's own high-DPI scaling sees a ratio of 1
            // and the density is left for UiScale to handle.
            screens.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("s%1").arg(x / 800)},
                                       {QStringLiteral("x"), x},
                                       {QStringLiteral("y"), 0},
                                       {QStringLiteral("width"), 800},
                                       {QStringLiteral("height"), 600},
                                       {QStringLiteral("logicalDpi"), dpi},
                                       {QStringLiteral("logicalBaseDpi"), dpi},
                                       {QStringLiteral("dpr"), 1}});
            x += 800;
        }
        // A new number for each call keeps layouts made earlier in the same case intact: the first
        // file is screens1.json, the next screens2.json.
        const QString path = dir_.filePath(QStringLiteral("screens%1.json").arg(++layouts_));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("screens"), screens}}).toJson());
        return path;
    }

    // layoutPath empty: no GUI application, so no screen at all.
    static ProbeRun probe(const QString& layoutPath, std::optional<QByteArray> referenceDpi,
                          const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // An inherited value must not leak in. After this, nullopt means the variable is absent,
        // while an empty QByteArray sets it to an empty text.
        environment.remove(QStringLiteral("VANTOREL_UI_REFERENCE_DPI"));
        if (referenceDpi)
            environment.insert(QStringLiteral("VANTOREL_UI_REFERENCE_DPI"), QString::fromLatin1(*referenceDpi));
        // With an empty layoutPath this value has no effect, because --no-gui makes the probe
        // create a QCoreApplication, which loads no platform plugin.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + layoutPath);
        QProcess process;
        process.setProcessEnvironment(environment);
        QStringList args = arguments;
        if (layoutPath.isEmpty())
            args << QStringLiteral("--no-gui");
        process.start(QStringLiteral(VANTOREL_UI_SCALE_PROBE), args);
        // EXPECT rather than ASSERT, since the fatal form can't be used in a function that returns
        // a value.
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        const QJsonObject out = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
        return {out.value(QStringLiteral("noScreen")).toObject(), out.value(QStringLiteral("screens")).toArray()};
    }

    // A missing entry or a value that isn't a number reads as -1, which no case expects, so a gap
    // in the output fails instead of passing as 0.
    static double field(const QJsonArray& screens, int index, const char* name)
    {
        return screens.at(index).toObject().value(QLatin1String(name)).toDouble(-1);
    }

    QTemporaryDir dir_;
    int layouts_ = 0;
};

TEST_F(UiScaleProcessTest, ReferenceVariableIsUsedFrom24To1000)
{
    // The density of 96 differs from all values tried below, so a silent fallback to the primary
    // screen would show.
    const QString screens = layout({96});
    for (const char* value : {"24", "1000", "120.5"}) {
        SCOPED_TRACE(value);
        const ProbeRun run = probe(screens, QByteArray(value));
        ASSERT_EQ(run.screens.size(), 1);
        EXPECT_DOUBLE_EQ(field(run.screens, 0, "referenceDpi"), QByteArray(value).toDouble());
    }
}

TEST_F(UiScaleProcessTest, UnusableReferenceVariableFallsBackToThePrimaryScreen)
{
    // The second screen differs from the primary, yet both must report 110: the reference is
    // shared, not taken from the screen being described.
    const QString screens = layout({110, 220});
    for (const char* value : {"23.9", "1001", "ninety", "inf", "nan", "", "-96"}) {
        SCOPED_TRACE(value);
        const ProbeRun run = probe(screens, QByteArray(value));
        ASSERT_EQ(run.screens.size(), 2);
        EXPECT_DOUBLE_EQ(field(run.screens, 0, "referenceDpi"), 110);
        EXPECT_DOUBLE_EQ(field(run.screens, 1, "referenceDpi"), 110);
    }
}

TEST_F(UiScaleProcessTest, WithoutAUsablePrimaryDensityTheReferenceIs183)
{
    // 23.9 is refused as a variable, and 24 isn't accepted as a primary density either, although
    // the variable itself may be 24. Both sources fail, which leaves 183.
    const ProbeRun lowDensity = probe(layout({24}), QByteArray("23.9"));
    ASSERT_EQ(lowDensity.screens.size(), 1);
    EXPECT_DOUBLE_EQ(field(lowDensity.screens, 0, "referenceDpi"), 183);
    EXPECT_DOUBLE_EQ(field(lowDensity.screens, 0, "screenScale"), 0.5); // 24 / 183 raised to the minimum

    // Without a screen the logical density equals the reference, 183 / 183, so the combined factor
    // is 1.
    const ProbeRun noScreen = probe(QString(), std::nullopt);
    EXPECT_DOUBLE_EQ(noScreen.noScreen.value(QStringLiteral("referenceDpi")).toDouble(), 183);
    EXPECT_DOUBLE_EQ(noScreen.noScreen.value(QStringLiteral("logicalDpi")).toDouble(), 183);
    EXPECT_DOUBLE_EQ(noScreen.noScreen.value(QStringLiteral("combined")).toDouble(), 1);
}

TEST_F(UiScaleProcessTest, ScreenScaleFollowsDensityWithinItsLimits)
{
    // The first 96 is the reference: 192 / 96 = 2, 384 / 96 = 4 is cut to 3, and 32 / 96 = 0.33 is
    // raised to 0.5.
    const ProbeRun run = probe(layout({96, 96, 192, 384, 32}), std::nullopt);
    ASSERT_EQ(run.screens.size(), 5);
    const double expected[] = {1, 1, 2, 3, 0.5};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(field(run.screens, i, "screenScale"), expected[i]) << "screen " << i;
        EXPECT_DOUBLE_EQ(field(run.screens, i, "combined"), expected[i]) << "screen " << i;
    }
    // The raw ratio is reported before the limits apply, so it stays 4 where the screen scale is
    // 3.
    EXPECT_DOUBLE_EQ(field(run.screens, 3, "rawRatio"), 4);
}

TEST_F(UiScaleProcessTest, CombinedFactorStaysWithinItsLimits)
{
    // These densities give screen scales of 1, 3 and 0.5, so the user scale meets both ends of the
    // range.
    const QString screens = layout({96, 384, 32});
    const ProbeRun large = probe(screens, std::nullopt, {QStringLiteral("--user-scale"), QStringLiteral("5")});
    EXPECT_DOUBLE_EQ(field(large.screens, 1, "combined"), 5); // 3 x 5 clamped
    const ProbeRun small = probe(screens, std::nullopt, {QStringLiteral("--user-scale"), QStringLiteral("0.05")});
    // The user scale has a lower limit of its own: 0.05 becomes 0.1 before it is multiplied. The
    // product 0.5 x 0.1 = 0.05 is then raised to 0.1 as well.
    EXPECT_DOUBLE_EQ(field(small.screens, 0, "userScale"), 0.1);
    EXPECT_DOUBLE_EQ(field(small.screens, 2, "combined"), 0.1); // 0.5 x 0.1 clamped
    EXPECT_DOUBLE_EQ(small.noScreen.value(QStringLiteral("combined")).toDouble(), 0.1);
}

} // namespace
