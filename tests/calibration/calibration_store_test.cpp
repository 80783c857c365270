#include "calibration/calibration_store.h"

#include "settings/store/settings_broker.h"
#include "settings/store/settings_store_fixture.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <memory>

namespace {

using settingstest::SettingsStoreSandbox;
using settingstest::StoreOpening;
using namespace vantorel::calibration;

const QString kWheelGroup = QStringLiteral("DeviceCalibrations/{W1}");

DeviceIdentity wheel(std::optional<std::string> instanceGuid = std::string("{W1}"))
{
    return DeviceIdentity{"Wheel", std::move(instanceGuid), std::string("{P1}")};
}

DeviceCalibration fullCalibration()
{
    DeviceCalibration calibration;
    calibration.timestampUtc = 1700000000;
    calibration.rangeDeg = 540.5;
    calibration.geometry = SteeringGeometry{-1, 0.25, 0.75, -0.5, true};
    calibration.invert = false;
    calibration.lut = LutReference{"/luts/a, b.lut", true};
    return calibration;
}

// Seeds the store, then opens it fresh (typed values) or as after a restart (text values).
class CalibrationStoreTest : public ::testing::TestWithParam<StoreOpening>
{
protected:
    void open(const QMap<QString, QVariant>& seed = {})
    {
        if (!seed.isEmpty())
            SettingsStoreSandbox::seed(seed);
        broker.reset();
        settings = sandbox.open(GetParam());
        broker = std::make_unique<SettingsBroker>(settings.get(), QStringLiteral("App"), nullptr);
        store = CalibrationStore(broker.get());
    }

    // The wheel's stored values as a later run of the program reads them.
    QVariantMap storedAfterRestart(const QString& group = kWheelGroup)
    {
        const std::unique_ptr<QSettings> reopened = sandbox.reopenStore();
        return SettingsBroker(reopened.get(), QStringLiteral("App"), nullptr).readGroup(group);
    }

    static QMap<QString, QVariant> seedOf(const QVariantMap& values, const QString& group = kWheelGroup)
    {
        QMap<QString, QVariant> seed;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            seed.insert(group + QLatin1Char('/') + it.key(), it.value());
        return seed;
    }

    SettingsStoreSandbox sandbox;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<SettingsBroker> broker;
    CalibrationStore store{nullptr};
};

TEST_P(CalibrationStoreTest, DeviceKeyIsTheEscapedInstanceGuidOrNothing)
{
    open();
    EXPECT_EQ(store.deviceKey(wheel("{ABC/1%}")), QStringLiteral("{ABC%2F1%25}"));
    EXPECT_EQ(store.deviceKey(wheel("{abc-Def}")), QStringLiteral("{abc-Def}"));
    for (const std::optional<std::string>& guid :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" {A}"),
          std::optional<std::string>("."), std::optional<std::string>(".."), std::optional<std::string>("{A}\n")}) {
        SCOPED_TRACE(guid.value_or("(none)"));
        const DeviceIdentity identity = wheel(guid);
        EXPECT_FALSE(store.deviceKey(identity));
        EXPECT_FALSE(store.load(identity));
        EXPECT_FALSE(store.prepareSave(identity, fullCalibration(), CalibrationGroups::all()));
        EXPECT_FALSE(store.prepareDelete(identity));
        EXPECT_FALSE(store.groupPath(identity, CalibrationGroup::Range));
    }
    EXPECT_FALSE(deviceKeySegment(""));
    EXPECT_EQ(deviceKeySegment("a/b"), QStringLiteral("a%2Fb"));

    // A save under an escaped key lands in one segment, braces and letter case as they were.
    const DeviceIdentity odd = wheel("{ABC/1%}");
    const std::optional<CalibrationWrite> write = store.prepareSave(odd, fullCalibration(), CalibrationGroups::all());
    ASSERT_TRUE(write);
    ASSERT_TRUE(store.commit(*write));
    EXPECT_EQ(storedAfterRestart(QStringLiteral("DeviceCalibrations/{ABC%2F1%25}")).value(QStringLiteral("version")),
              QVariant(QStringLiteral("1")));
    EXPECT_EQ(store.groupPath(odd, CalibrationGroup::Lut), QStringLiteral("DeviceCalibrations/{ABC%2F1%25}/LUT"));

    settings.reset();
    EXPECT_FALSE(store.deviceKey(wheel())) << "a store that is gone has no device keys";
    EXPECT_FALSE(CalibrationStore(nullptr).deviceKey(wheel()));
}

TEST_P(CalibrationStoreTest, ReadsEachValueInItsStoredAndTextForms)
{
    const struct
    {
        const char* name;
        QVariantMap stored;
        bool calibrated;
        std::optional<double> range;
        std::optional<int32_t> sign; // the geometry's, when present
        std::optional<bool> invert;
    } cases[] = {
        {"range as text", {{"version", 1}, {"rangeDeg", "900"}}, true, 900.0, {}, {}},
        {"range at its low end", {{"version", 1}, {"rangeDeg", 90}}, true, 90.0, {}, {}},
        {"range at its high end", {{"version", 1}, {"rangeDeg", 3000.0}}, true, 3000.0, {}, {}},
        {"range below", {{"version", 1}, {"rangeDeg", 89.9}, {"invert", true}}, true, {}, {}, true},
        {"range above", {{"version", 1}, {"rangeDeg", "3000.5"}, {"invert", true}}, true, {}, {}, true},
        {"range as a bool", {{"version", 1}, {"rangeDeg", true}, {"invert", true}}, true, {}, {}, true},
        {"sign as text", {{"version", 1}, {"steeringSign", "1"}, {"centerSample", 0.0}, {"plusSample", "0.5"},
                          {"minusSample", -0.5}, {"asymmetryWarning", "false"}}, true, {}, 1, {}},
        {"sign as 1.0", {{"version", 1}, {"steeringSign", 1.0}, {"centerSample", 0.0}, {"plusSample", 0.5},
                         {"minusSample", -0.5}, {"asymmetryWarning", false}}, true, {}, 1, {}},
        {"sign 0", {{"version", 1}, {"steeringSign", 0}, {"centerSample", 0.0}, {"plusSample", 0.5},
                    {"minusSample", -0.5}, {"asymmetryWarning", false}, {"invert", false}}, true, {}, {}, false},
        {"sign 2", {{"version", 1}, {"steeringSign", 2}, {"centerSample", 0.0}, {"plusSample", 0.5},
                    {"minusSample", -0.5}, {"asymmetryWarning", false}, {"invert", false}}, true, {}, {}, false},
        {"sign as text 1.5", {{"version", 1}, {"steeringSign", "1.5"}, {"centerSample", 0.0}, {"plusSample", 0.5},
                              {"minusSample", -0.5}, {"asymmetryWarning", false}, {"invert", false}}, true, {}, {}, false},
        {"sample beyond the axis", {{"version", 1}, {"steeringSign", -1}, {"centerSample", 0.0}, {"plusSample", 1.5},
                                    {"minusSample", -0.5}, {"asymmetryWarning", false}, {"invert", false}}, true, {}, {}, false},
        {"geometry without its warning", {{"version", 1}, {"steeringSign", -1}, {"centerSample", 0.0},
                                          {"plusSample", 0.5}, {"minusSample", -0.5}, {"invert", false}}, true, {}, {}, false},
        {"invert as text True", {{"version", 1}, {"invert", "True"}}, false, {}, {}, {}},
        {"invert as text true", {{"version", 1}, {"invert", "true"}}, true, {}, {}, true},
        {"invert as a number", {{"version", 1}, {"invert", 1}}, false, {}, {}, {}},
        {"version as text", {{"version", "1"}, {"invert", true}}, true, {}, {}, true},
        {"version 1.0", {{"version", 1.0}, {"invert", true}}, true, {}, {}, true},
        {"version 2", {{"version", 2}, {"rangeDeg", 900}, {"invert", true}}, false, {}, {}, {}},
        {"no version", {{"rangeDeg", 900}}, false, {}, {}, {}},
        {"version alone", {{"version", 1}, {"timestampUtc", 5}}, false, {}, {}, {}},
    };
    QMap<QString, QVariant> seed;
    for (size_t i = 0; i < std::size(cases); ++i)
        seed.insert(seedOf(cases[i].stored, QStringLiteral("DeviceCalibrations/case%1").arg(i)));
    open(seed);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::optional<DeviceCalibration> loaded = store.load(wheel(QStringLiteral("case%1").arg(i).toStdString()));
        ASSERT_EQ(loaded.has_value(), c.calibrated);
        if (!loaded)
            continue;
        EXPECT_EQ(loaded->identity.instanceGuid, QStringLiteral("case%1").arg(i).toStdString());
        EXPECT_EQ(loaded->rangeDeg, c.range);
        EXPECT_EQ(loaded->geometry ? std::optional<int32_t>(loaded->geometry->steeringSign) : std::nullopt, c.sign);
        EXPECT_EQ(loaded->invert, c.invert);
    }
}

TEST_P(CalibrationStoreTest, AWholeCalibrationComesBackAsSaved)
{
    open();
    const DeviceCalibration saved = fullCalibration();
    const std::optional<CalibrationWrite> write = store.prepareSave(wheel(), saved, CalibrationGroups::all());
    ASSERT_TRUE(write);
    EXPECT_EQ(write->groupPaths(),
              (QStringList{kWheelGroup + "/Range", kWheelGroup + "/Geometry", kWheelGroup + "/Polarity",
                           kWheelGroup + "/LUT"}));
    ASSERT_TRUE(store.commit(*write));

    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a restart" : "same run");
        if (restarted)
            open();
        const std::optional<DeviceCalibration> loaded = store.load(wheel());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->timestampUtc, 1700000000);
        EXPECT_EQ(loaded->rangeDeg, saved.rangeDeg);
        EXPECT_EQ(loaded->geometry, saved.geometry);
        EXPECT_EQ(loaded->invert, saved.invert);
        EXPECT_EQ(loaded->lut, saved.lut);
    }
    // A timestamp far beyond 32 bits survives the text form too.
    DeviceCalibration late;
    late.timestampUtc = 40000000000;
    late.invert = true;
    ASSERT_TRUE(store.commit(*store.prepareSave(wheel(), late, CalibrationGroup::Polarity | CalibrationGroup::Range)));
    open();
    EXPECT_EQ(store.load(wheel())->timestampUtc, 40000000000);
}

TEST_P(CalibrationStoreTest, APartialSaveKeepsTheOtherGroupsAsStored)
{
    open(seedOf({{"version", 1},
                 {"timestampUtc", 100},
                 {"rangeDeg", 720},
                 {"steeringSign", "-1"},
                 {"centerSample", "0.125"},
                 {"plusSample", 0.5},
                 {"minusSample", -0.5},
                 {"asymmetryWarning", "true"},
                 {"lutFilePath", "/luts/x.lut"},
                 {"lutEnabled", false},
                 {"stray", 7},
                 {"sub/key", 1}}));
    const QVariantMap before = broker->readGroup(kWheelGroup);

    DeviceCalibration rangeOnly;
    rangeOnly.rangeDeg = 900.0;
    rangeOnly.timestampUtc = 200;
    const std::optional<CalibrationWrite> write = store.prepareSave(wheel(), rangeOnly, CalibrationGroups::of(CalibrationGroup::Range));
    ASSERT_TRUE(write);
    EXPECT_EQ(write->groupPaths(), QStringList{kWheelGroup + "/Range"});
    for (const char* kept : {"steeringSign", "centerSample", "plusSample", "minusSample", "asymmetryWarning",
                             "lutFilePath", "lutEnabled"})
        EXPECT_EQ(write->values.value(kept), before.value(kept)) << kept << " is carried unchanged";
    EXPECT_FALSE(write->values.contains("stray"));
    EXPECT_FALSE(write->values.contains("sub/key"));
    ASSERT_TRUE(store.commit(*write));

    const std::optional<DeviceCalibration> loaded = store.load(wheel());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->rangeDeg, 900.0);
    EXPECT_EQ(loaded->timestampUtc, 200);
    EXPECT_EQ(loaded->geometry, (SteeringGeometry{-1, 0.125, 0.5, -0.5, true}));
    EXPECT_EQ(loaded->lut, (LutReference{"/luts/x.lut", false}));
    const QVariantMap after = storedAfterRestart();
    EXPECT_FALSE(after.contains("stray"));
    EXPECT_FALSE(after.contains("sub/key"));

    // Range and Polarity from a calibration with an inversion but no range: the range goes.
    DeviceCalibration invertOnly;
    invertOnly.invert = true;
    ASSERT_TRUE(store.commit(*store.prepareSave(wheel(), invertOnly, CalibrationGroup::Range | CalibrationGroup::Polarity)));
    const std::optional<DeviceCalibration> second = store.load(wheel());
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->rangeDeg);
    EXPECT_EQ(second->invert, true);
    EXPECT_TRUE(second->geometry);

    // All four groups from a calibration with none: the whole record goes, version and time too.
    const std::optional<CalibrationWrite> empty = store.prepareSave(wheel(), DeviceCalibration(), CalibrationGroups::all());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->values.isEmpty());
    ASSERT_TRUE(store.commit(*empty));
    EXPECT_TRUE(storedAfterRestart().isEmpty());
}

TEST_P(CalibrationStoreTest, SaveWithoutATimestampTakesTheTimeNowAndDeleteRemovesEverything)
{
    open();
    DeviceCalibration calibration;
    calibration.invert = false;
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const std::optional<CalibrationWrite> write = store.prepareSave(wheel(), calibration, CalibrationGroups::all());
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(write);
    EXPECT_EQ(write->values.value("version"), QVariant(1));
    EXPECT_GE(write->values.value("timestampUtc").toLongLong(), before);
    EXPECT_LE(write->values.value("timestampUtc").toLongLong(), after);
    ASSERT_TRUE(store.commit(*write));

    const std::optional<CalibrationWrite> removal = store.prepareDelete(wheel());
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->groups, CalibrationGroups::all());
    EXPECT_TRUE(removal->values.isEmpty());
    ASSERT_TRUE(store.commit(*removal));
    EXPECT_FALSE(store.load(wheel()));
    EXPECT_TRUE(storedAfterRestart().isEmpty());
}

TEST_P(CalibrationStoreTest, InvalidValuesAndWritesAreRefusedWithoutWriting)
{
    open(seedOf({{"version", 1}, {"rangeDeg", 720}}));
    const auto saveFails = [this](DeviceCalibration calibration, CalibrationGroups groups) {
        return !store.prepareSave(wheel(), calibration, groups).has_value();
    };
    DeviceCalibration c;
    EXPECT_TRUE(saveFails(fullCalibration(), CalibrationGroups()));
    c = fullCalibration();
    c.lut->lutFilePath.clear();
    EXPECT_TRUE(saveFails(c, CalibrationGroups::of(CalibrationGroup::Lut)));
    EXPECT_FALSE(saveFails(c, CalibrationGroups::of(CalibrationGroup::Range))) << "the LUT is not being saved";
    c.lut->lutFilePath = std::string("/luts/a\0b", 9);
    EXPECT_TRUE(saveFails(c, CalibrationGroups::all()));
    c = fullCalibration();
    c.rangeDeg = 89.0;
    EXPECT_TRUE(saveFails(c, CalibrationGroups::all()));
    c.rangeDeg = std::nan("");
    EXPECT_TRUE(saveFails(c, CalibrationGroups::all()));
    c = fullCalibration();
    c.geometry->steeringSign = 0;
    EXPECT_TRUE(saveFails(c, CalibrationGroups::all()));
    c = fullCalibration();
    c.geometry->minusSample = -1.5;
    EXPECT_TRUE(saveFails(c, CalibrationGroups::of(CalibrationGroup::Geometry)));

    const CalibrationWrite good = *store.prepareSave(wheel(), fullCalibration(), CalibrationGroups::all());
    const struct
    {
        const char* name;
        CalibrationWrite write;
    } refused[] = {
        {"other top group", {"Profiles", good.deviceKey, good.values, good.groups}},
        {"no groups", {good.topGroup, good.deviceKey, good.values, CalibrationGroups()}},
        {"key that is no segment", {good.topGroup, "a/b", good.values, good.groups}},
        {"empty key", {good.topGroup, "", good.values, good.groups}},
        {"version 2", {good.topGroup, good.deviceKey, {{"version", 2}, {"invert", true}}, good.groups}},
        {"a key of a named group that does not validate",
         {good.topGroup, good.deviceKey, {{"version", 1}, {"invert", true}, {"rangeDeg", 50}},
          CalibrationGroup::Range | CalibrationGroup::Polarity}},
        {"half a geometry",
         {good.topGroup, good.deviceKey, {{"version", 1}, {"invert", true}, {"steeringSign", 1}},
          CalibrationGroups::all()}},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(store.commit(r.write));
    }
    EXPECT_FALSE(CalibrationStore(nullptr).commit(good));
    EXPECT_EQ(storedAfterRestart(), (QVariantMap{{"version", "1"}, {"rangeDeg", "720"}}));
}

TEST_P(CalibrationStoreTest, AFailedSyncLeavesTheOldRecord)
{
    open(seedOf({{"version", 1}, {"rangeDeg", 720}, {"invert", true}}));
    broker->setSyncFailureInjectorForTesting([](const QString&) { return true; });
    EXPECT_FALSE(store.commit(*store.prepareSave(wheel(), fullCalibration(), CalibrationGroups::all())));
    EXPECT_FALSE(store.commit(*store.prepareDelete(wheel())));

    const std::optional<DeviceCalibration> loaded = store.load(wheel());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->rangeDeg, 720.0);
    EXPECT_EQ(loaded->invert, true);
    EXPECT_FALSE(loaded->geometry);
    EXPECT_EQ(storedAfterRestart(), (QVariantMap{{"version", "1"}, {"rangeDeg", "720"}, {"invert", "true"}}));
}

INSTANTIATE_TEST_SUITE_P(Store, CalibrationStoreTest,
                         ::testing::Values(StoreOpening::Fresh, StoreOpening::Reopened),
                         settingstest::storeOpeningName);

} // namespace
