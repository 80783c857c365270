/*
 * Checks what a crash report says about the active profile. Single values are cleaned and bounded
 * first. The controller then builds a record of the captured widget values and says whether the
 * profile stores them, and a separate copy of that record follows later edits. The record tests
 * share the fixture's controller and panel: they start the controller, seed a profile and then
 * compare, some of them after reopening the store.
 */
#include "settings_controller_fixture.h"

#include "settings/crash_context_record.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalBlocker>

namespace settingstest {
namespace {

// Stands in for a string over the limit, so that an omitted value cannot be mistaken for an empty
// one.
const QJsonObject kTooLong{{QStringLiteral("omitted"), QStringLiteral("tooLong")}};
const QChar kNul(u'\0');
const QChar kReplacement(u'\xFFFD');
const QChar kThreeBytes(u'\x20AC'); // the euro sign

// The limit is 2048 bytes of UTF-8, not characters: 682 euro signs take 2046 bytes and stay, 683
// take 2049 and are omitted. A NUL becomes U+FFFD before the length is taken, so 2045 letters and
// a NUL come to exactly 2048.
TEST(SanitizeCrashValueTest, StringsAreBoundedByTheirUtf8LengthAfterNulReplacement)
{
    struct Case
    {
        const char* name;
        QString text;
        bool kept;
    };
    const Case cases[] = {
        {"2048 ASCII bytes", QString(2048, u'a'), true},
        {"2049 ASCII bytes", QString(2049, u'a'), false},
        {"682 three-byte characters", QString(682, kThreeBytes), true},
        {"683 three-byte characters", QString(683, kThreeBytes), false},
        {"a NUL counts three bytes: 2045 + 3", QString(2045, u'a') + kNul, true},
        {"a NUL counts three bytes: 2046 + 3", QString(2046, u'a') + kNul, false},
        {"empty", QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonValue out = sanitizeCrashValue(c.text);
        if (!c.kept) {
            EXPECT_EQ(out, QJsonValue(kTooLong));
            continue;
        }
        QString expected = c.text;
        expected.replace(kNul, kReplacement);
        EXPECT_EQ(out, QJsonValue(expected));
    }
}

// Object keys are cleaned as well as values. An overlong string is swapped for the marker in
// place, so its neighbours keep their positions.
TEST(SanitizeCrashValueTest, ArraysAndObjectsAreSanitisedAllTheWayDown)
{
    const QString nulKey = QStringLiteral("a") + kNul + QStringLiteral("b");
    const QJsonArray input{1.5, QString(3000, u'x'), true, QJsonValue::Null,
                           QJsonObject{{nulKey, QJsonArray{QString(1, kNul), QString(2049, u'y')}}}};
    const QJsonArray expected{1.5, kTooLong, true, QJsonValue::Null,
                              QJsonObject{{QStringLiteral("a") + kReplacement + QStringLiteral("b"),
                                           QJsonArray{QString(1, kReplacement), kTooLong}}}};
    EXPECT_EQ(sanitizeCrashValue(input), QJsonValue(expected));
    EXPECT_EQ(sanitizeCrashValue(-7), QJsonValue(-7));
}

class ProfileRecordTest : public EditorBoundTest
{
protected:
    QJsonObject record() const { return controller->profileRecordJson(); }

    // Returns the first entry with that key, or Undefined when there is none, which stays distinct
    // from a null value.
    static QJsonValue settingValue(const QJsonObject& record, const QString& key)
    {
        for (const QJsonValue& entry : record.value(QStringLiteral("settings")).toArray()) {
            if (entry.toObject().value(QStringLiteral("key")).toString() == key)
                return entry.toObject().value(QStringLiteral("value"));
        }
        return QJsonValue::Undefined;
    }
};

TEST_F(ProfileRecordTest, WithoutAnActiveProfileOrStoreTheRecordIsEmpty)
{
    start();
    controller->setActiveProfileForTesting(QString());
    EXPECT_EQ(record(), QJsonObject());

    // Without a broker there is no store to compare with, so naming a profile is not enough for a
    // record.
    SettingsController alone(nullptr, windowOptions(), nullptr, {});
    alone.setActiveProfileForTesting(kProfile);
    EXPECT_EQ(alone.profileRecordJson(), QJsonObject());
}

// The record lists every captured value in key order, sanitised, and tells a stored profile from
// one with unsaved edits, in a fresh store and in one reopened as after a restart (text values).
TEST_F(ProfileRecordTest, TheRecordHoldsTheCapturedValuesAndWhetherTheProfileStoresThem)
{
    // One byte over the limit. The record lists only the marker for it but must still call the
    // profile stored, so leaving a value out may not count as a difference.
    panel.plainEdit->setText(QString(2049, u'q'));
    start();
    seedProfile();
    for (const StoreOpening opening : {StoreOpening::Fresh, StoreOpening::Reopened}) {
        SCOPED_TRACE(::testing::Message() << opening);
        start(windowOptions(), opening);
        const QJsonObject stored = record();
        EXPECT_EQ(stored.value(QStringLiteral("profileKey")).toString(), kProfile);
        EXPECT_EQ(stored.value(QStringLiteral("profileVersion")).toInt(), 1);
        EXPECT_EQ(stored.value(QStringLiteral("settingsFormatVersion")).toInt(), 1);
        EXPECT_TRUE(stored.value(QStringLiteral("profileStored")).toBool())
            << "every value, the EQ graph's lists included, reads as stored";

        // A QVariantMap iterates in key order, so walking it beside the array checks the order
        // too. The sizes come first because the loop would not notice extra entries in the array.
        const QVariantMap captured = SettingsBroker::captureWidgets(bound(), controller->options());
        const QJsonArray settings = stored.value(QStringLiteral("settings")).toArray();
        ASSERT_EQ(settings.size(), captured.size());
        qsizetype i = 0;
        for (auto it = captured.cbegin(); it != captured.cend(); ++it, ++i)
            EXPECT_EQ(settings.at(i).toObject().value(QStringLiteral("key")).toString(), it.key());
        EXPECT_EQ(settingValue(stored, relative(panel.plainEdit, "text")), QJsonValue(kTooLong));
        EXPECT_EQ(settingValue(stored, relative(panel.eq, "eqGainsDb")), QJsonValue(QJsonArray{1.5, -3.0, 0.0, 6.0}));
        EXPECT_EQ(crashContextRefreshes, 0) << "making the record announces nothing";
    }
}

// The flag is shown to be true before the change, so that its drop can be put down to that one
// change.
TEST_F(ProfileRecordTest, AnyUnsavedOrUnstoredValueMakesTheProfileUnstored)
{
    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"an edit while saving is paused",
         [this] {
             controller->setProfileSavingPaused(true);
             panel.spin->setValue(panel.spin->value() + 1);
         }},
        {"an EQ gain changed unseen",
         [this] {
             // With the signals blocked nothing announces the step from 6.0 to 6.5, so the record
             // has to read the widget's present values.
             const QSignalBlocker blocker(panel.eq);
             panel.eq->setEqGainsDb({1.5, -3.0, 0.0, 6.5});
         }},
        {"a key the profile does not store",
         [this] {
             // The widget keeps its value here; a key missing from the store must count as a
             // difference by itself.
             ASSERT_TRUE(broker->removeValue(kProfileGroup, relative(panel.check, "checked")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        seedProfile();
        start(windowOptions(), StoreOpening::Reopened);
        controller->watchBoundControls();
        ASSERT_TRUE(record().value(QStringLiteral("profileStored")).toBool());
        c.change();
        EXPECT_FALSE(record().value(QStringLiteral("profileStored")).toBool());
    }
}

TEST_F(ProfileRecordTest, CrashCaptureKeepsACopyRefreshedWhenTheContextChanges)
{
    start();
    seedProfile();
    controller->watchBoundControls();
    CrashContextRecord copy(controller.get());
    EXPECT_EQ(copy.record(), record());

    const int before = panel.spin->value();
    panel.spin->setValue(before + 1);
    // Two edits before the event loop runs: the copy still holds the old number, and after one
    // pass it holds the second, with the profile stored.
    panel.spin->setValue(before + 2);
    EXPECT_EQ(settingValue(copy.record(), relative(panel.spin, "value")).toInt(), before)
        << "the copy changes only on the GUI thread's next pass";
    QCoreApplication::processEvents();
    EXPECT_EQ(settingValue(copy.record(), relative(panel.spin, "value")).toInt(), before + 2);
    EXPECT_TRUE(copy.record().value(QStringLiteral("profileStored")).toBool());

    // The copy outlives the controller here, so a refresh has to cope with its absence and drop
    // the last record.
    controller.reset();
    copy.refresh();
    EXPECT_EQ(copy.record(), QJsonObject()) << "no controller, no record";
}

} // namespace
} // namespace settingstest
