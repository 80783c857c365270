/*
 * Checks how a widget is turned into a settings key and which widgets take part in saving. The
 * path tests share a small tree of nested widgets, change one object name or dynamic property at a
 * time and compare the path or key that comes back. The participation tests use widgets without
 * parents, so each name or explicit key stands alone, and run them through filtering, key list
 * validation and prefix matching under a SettingsOptions value.
 */
#include "settings/store/widget_settings_keys.h"

#include <QGroupBox>
#include <QRect>
#include <QSpinBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// window > panel "tuning" (root) > group box "wheel" > spin box "gain"
class WidgetPathTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so a property set on the tree in one test
    // does not reach the next.
    void SetUp() override
    {
        window_.setObjectName(QStringLiteral("window"));
        panel_ = new QWidget(&window_);
        panel_->setObjectName(QStringLiteral("tuning"));
        panel_->setProperty("settings.root", true);
        group_ = new QGroupBox(panel_);
        group_->setObjectName(QStringLiteral("wheel"));
        gain_ = new QSpinBox(group_);
        gain_->setObjectName(QStringLiteral("gain"));
    }

    // Owns the whole tree through Qt's parent links; the three pointers below are plain references
    // and must not be deleted.
    QWidget window_;
    QWidget* panel_ = nullptr;
    QGroupBox* group_ = nullptr;
    QSpinBox* gain_ = nullptr;
};

TEST_F(WidgetPathTest, PathStopsAtTheRootAndFollowsSegmentsAndHiddenLevels)
{
    EXPECT_EQ(widgetSettingsPath(gain_), QStringLiteral("tuning/wheel/gain"));

    // Hiding removes only this level's own segment; the levels above and below still count, so
    // tuning/wheel/gain shortens to tuning/gain. The flag is cleared again because the later
    // expectations need wheel in the path.
    group_->setProperty("settings.hideInPath", true);
    EXPECT_EQ(widgetSettingsPath(gain_), QStringLiteral("tuning/gain"));
    group_->setProperty("settings.hideInPath", false);

    // The segment replaces the object name after its outer spaces are trimmed, and its letter case
    // is kept.
    gain_->setProperty("settings.segment", QStringLiteral("  Gain  "));
    EXPECT_EQ(widgetSettingsPath(gain_), QStringLiteral("tuning/wheel/Gain"));
    gain_->setProperty("settings.segment", QStringLiteral("   "));
    EXPECT_EQ(widgetSettingsPath(gain_), QStringLiteral("tuning/wheel/gain")) << "a blank segment falls back";

    // A root flag of false counts as no root, so the walk goes on to window, which has no parent.
    panel_->setProperty("settings.root", false);
    EXPECT_EQ(widgetSettingsPath(gain_), QStringLiteral("window/tuning/wheel/gain"));
}

TEST_F(WidgetPathTest, ObjectNamesBecomeOneNormalisedSegmentEach)
{
    struct Case
    {
        const char* objectName;
        const char* path;
    };
    // A slash inside a name is escaped so that it cannot open a new level. An existing escape is
    // kept with upper-case hex digits, so %2f becomes %2F, and the names 50% and 50%25 share one
    // path. %41 would encode the plain letter A, which needs no escape, so its percent sign is
    // escaped instead. An empty name adds no segment.
    const Case cases[] = {
        {"left/right", "tuning/wheel/left%2Fright"},
        {"50%", "tuning/wheel/50%25"},
        {"50%25", "tuning/wheel/50%25"},
        {"a%2fb", "tuning/wheel/a%2Fb"},
        {"%41", "tuning/wheel/%2541"},
        {"", "tuning/wheel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objectName);
        gain_->setObjectName(QString::fromUtf8(c.objectName));
        EXPECT_EQ(widgetSettingsPath(gain_), QString::fromUtf8(c.path));
    }
}

TEST_F(WidgetPathTest, WithoutAnySegmentThePathNamesTheObject)
{
    // With neither a name nor a parent, the path is the class name and the object's address in
    // hex. It tells live objects apart but is not stable from run to run.
    QSpinBox lone;
    EXPECT_EQ(widgetSettingsPath(&lone),
              QStringLiteral("QSpinBox@") + QString::number(reinterpret_cast<quintptr>(&lone), 16));
    EXPECT_EQ(widgetSettingsKey(&lone), widgetSettingsPath(&lone));
    EXPECT_TRUE(widgetSettingsPath(nullptr).isEmpty());
    EXPECT_TRUE(widgetSettingsKey(nullptr).isEmpty());
}

TEST_F(WidgetPathTest, AnExplicitKeyIsUsedAsItIs)
{
    // The path is not consulted here: the explicit key is taken and /props is appended, also when
    // it holds a percent sign that a path segment would escape.
    gain_->setProperty("settings.key", QStringLiteral("Global/Port"));
    EXPECT_EQ(widgetSettingsKey(gain_), QStringLiteral("Global/Port/props"));
    gain_->setProperty("settings.key", QStringLiteral("Odd%/key"));
    EXPECT_EQ(widgetSettingsKey(gain_), QStringLiteral("Odd%/key/props")) << "neither escaped nor normalised";

    // A null string, an unset property and a type with no text form all lead back to the path.
    // Setting an invalid QVariant removes a dynamic property, and its type name is null, hence the
    // substitute text in the trace.
    for (const QVariant& fallsBack : {QVariant(QString()), QVariant(), QVariant(QRect(1, 2, 3, 4))}) {
        SCOPED_TRACE(fallsBack.typeName() != nullptr ? fallsBack.typeName() : "unset");
        gain_->setProperty("settings.key", fallsBack);
        EXPECT_EQ(widgetSettingsKey(gain_), QStringLiteral("tuning/wheel/gain"));
    }
}

TEST(WidgetParticipation, ExclusionInclusionAndTopLevelKeys)
{
    QSpinBox plain;
    plain.setObjectName(QStringLiteral("plain"));
    QSpinBox included;
    included.setObjectName(QStringLiteral("included"));
    included.setProperty("settings.include", true);
    included.setProperty("settings.key", QStringLiteral("Global/Port"));
    // Carries both flags, so the checks below show which one wins.
    QSpinBox excluded;
    excluded.setObjectName(QStringLiteral("excluded"));
    excluded.setProperty("settings.include", true);
    excluded.setProperty("settings.exclude", true);

    SettingsOptions options;
    EXPECT_TRUE(isWidgetExcluded(nullptr, options));
    EXPECT_FALSE(isWidgetExcluded(&plain, options));
    EXPECT_TRUE(isWidgetExcluded(&excluded, options));
    // The null entry must be skipped, and the widgets that remain keep their order.
    const std::vector<QWidget*> widgets{&excluded, nullptr, &plain, &included};
    EXPECT_EQ(filterPersistedWidgets(widgets, options), (std::vector<QWidget*>{&plain, &included}));
    // Only the first segment counts: Global/Port gives Global. The excluded widget adds nothing.
    EXPECT_EQ(topLevelWidgetKeys(widgets, options), (QSet<QString>{QStringLiteral("plain"), QStringLiteral("Global")}));

    options.requireInclude = true;
    EXPECT_TRUE(isWidgetExcluded(&plain, options));
    EXPECT_FALSE(isWidgetExcluded(&included, options));
    EXPECT_TRUE(isWidgetExcluded(&excluded, options)) << "exclusion wins over inclusion";
    EXPECT_EQ(filterPersistedWidgets(widgets, options), std::vector<QWidget*>{&included});
}

TEST(WidgetParticipation, ExplicitKeyLists)
{
    // Owns the boxes, while widgets holds bare pointers to them, so both must stay in scope until
    // the last check.
    std::vector<std::unique_ptr<QSpinBox>> boxes;
    std::vector<QWidget*> widgets;
    for (const char* key : {"Eq", "eq/Bands", "Global/Port", "Gain", "a//b"}) {
        boxes.push_back(std::make_unique<QSpinBox>());
        boxes.back()->setProperty("settings.key", QString::fromLatin1(key));
        widgets.push_back(boxes.back().get());
    }
    QSpinBox hidden;
    hidden.setProperty("settings.key", QStringLiteral("Hidden"));
    hidden.setProperty("settings.exclude", true);
    widgets.push_back(&hidden);
    const SettingsOptions options;

    struct Case
    {
        const char* name;
        QStringList keys;
        bool valid;
    };
    // Each key of the nesting and invalid path cases is carried by a box, so those lists fail for
    // their form and not for a missing widget. Global fails although Global/Port exists, because a
    // key must match in full.
    const Case cases[] = {
        {"keys of persisted widgets", {QStringLiteral("Eq"), QStringLiteral("Global/Port")}, true},
        {"the empty list", {}, false},
        {"keys that nest ignoring case", {QStringLiteral("Eq"), QStringLiteral("eq/Bands")}, false},
        {"the same key twice", {QStringLiteral("Gain"), QStringLiteral("Gain")}, false},
        {"a key no widget carries", {QStringLiteral("Global")}, false},
        {"a key in another letter case", {QStringLiteral("gain")}, false},
        {"a key only an excluded widget carries", {QStringLiteral("Hidden")}, false},
        {"an invalid key path", {QStringLiteral("a//b")}, false},
        {"the widget key rather than the explicit key", {QStringLiteral("Gain/props")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validateExplicitKeys(c.keys, widgets, options), c.valid);
    }
    EXPECT_FALSE(validateExplicitKeys({QStringLiteral("Hidden")}, {&hidden}, options)) << "no persisted widget";
}

TEST(WidgetParticipation, PrefixListsIgnoreCase)
{
    SettingsOptions options;
    options.globalKeyPrefixes = {QStringLiteral("FFB Settings/Global/LMU Telemetry Port")};
    options.releasedGroups = {{QStringLiteral("EQ/Bands"), QStringLiteral("FFB Settings/eqGraphicsView")}};

    // Matching works on whole segments: text after a slash still matches, but Port2 runs on within
    // the last segment and does not.
    EXPECT_TRUE(matchesKeyPrefixList(QStringLiteral("ffb settings/global/lmu telemetry port/props/value"), options));
    EXPECT_FALSE(matchesKeyPrefixList(QStringLiteral("FFB Settings/Global/LMU Telemetry Port2"), options));
    EXPECT_TRUE(matchesReleasedGroupList(QStringLiteral("eq/bands"), options));
    EXPECT_TRUE(matchesReleasedGroupList(QStringLiteral("Eq/Bands/Gain"), options));
    // An ancestor of a released group is not itself released.
    EXPECT_FALSE(matchesReleasedGroupList(QStringLiteral("Eq"), options));
    EXPECT_FALSE(matchesKeyPrefixList(QStringLiteral("anything"), SettingsOptions()));
}

} // namespace
