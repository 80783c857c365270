#include "ui/eq_editor/eq_graph_view.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QString>

#include <gtest/gtest.h>

#include <limits>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

QList<double> doubles(const QVariantList& values)
{
    QList<double> numbers;
    for (const QVariant& value : values)
        numbers.append(value.toDouble());
    return numbers;
}

QVariantList centers(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list.append(100.0 * (i + 1));
    return list;
}

TEST(EqGraphViewProperties, DeclaresExactlyTheFivePersistedProperties)
{
    const QMetaObject& meta = EqGraphView::staticMetaObject;
    struct Expected
    {
        const char* name;
        QMetaType type;
    };
    const Expected expected[] = {
        {"eqCentersHz", QMetaType::fromType<QVariantList>()},
        {"eqGainsDb", QMetaType::fromType<QVariantList>()},
        {"eqBandTypes", QMetaType::fromType<QVariantList>()},
        {"eqBandQ", QMetaType::fromType<QVariantList>()},
        {"eqTopologyMode", QMetaType::fromType<EqGraphView::TopologyMode>()},
    };
    ASSERT_EQ(meta.propertyCount() - meta.propertyOffset(), 5);
    for (int i = 0; i < 5; ++i) {
        const QMetaProperty property = meta.property(meta.propertyOffset() + i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(property.name(), expected[i].name);
        EXPECT_EQ(property.metaType(), expected[i].type);
        EXPECT_TRUE(property.isReadable() && property.isWritable() && property.isStored());
        EXPECT_FALSE(property.hasNotifySignal());
    }

    const QMetaProperty mode = meta.property(meta.indexOfProperty("eqTopologyMode"));
    ASSERT_TRUE(mode.isEnumType());
    EXPECT_EQ(mode.enumerator().keyToValue("Auto"), 0);
    EXPECT_EQ(mode.enumerator().keyToValue("Custom"), 1);
}

TEST(EqGraphViewProperties, TopologyModeTakesOnlyItsOwnValuesThroughTheMetaObject)
{
    EqGraphView view;
    EXPECT_EQ(view.property("eqTopologyMode").value<EqGraphView::TopologyMode>(), EqGraphView::TopologyMode::Auto);
    EXPECT_TRUE(view.setProperty("eqTopologyMode", 1));
    EXPECT_EQ(view.property("eqTopologyMode").value<EqGraphView::TopologyMode>(), EqGraphView::TopologyMode::Custom);

    for (const QVariant& notAMode : {QVariant(2), QVariant(-1), QVariant(99), QVariant(QStringLiteral("Manual"))}) {
        SCOPED_TRACE(notAMode.toString().toStdString());
        view.setProperty("eqTopologyMode", notAMode);
        EXPECT_EQ(view.property("eqTopologyMode").toInt(), 1) << "the mode stays as it was";
    }
    EXPECT_TRUE(view.setProperty("eqTopologyMode", 0));
    EXPECT_EQ(view.property("eqTopologyMode").value<EqGraphView::TopologyMode>(), EqGraphView::TopologyMode::Auto);
}

TEST(EqGraphViewProperties, CentersAreTakenOnlyAsALegalLayout)
{
    struct Case
    {
        const char* name;
        QVariantList centers;
    };
    const Case refused[] = {
        {"one band", {100.0}},
        {"seventeen bands", centers(17)},
        {"descending", {200.0, 100.0}},
        {"repeated centre", {100.0, 100.0, 300.0}},
        {"NaN", {100.0, kNaN}},
        {"infinity", {100.0, kInf}},
        {"a word becomes 0 Hz", {QStringLiteral("x"), 100.0}},
        {"below the range", {10.0, 100.0}},
        {"above the range", {100.0, 25000.0}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EqGraphView view;
        view.setProperty("eqCentersHz", QVariantList{50.0, 500.0, 5000.0});
        view.setProperty("eqCentersHz", c.centers);
        EXPECT_EQ(doubles(view.eqCentersHz()), (QList<double>{50.0, 500.0, 5000.0}));
    }

    EqGraphView view;
    view.setProperty("eqCentersHz", QVariantList{20, QStringLiteral("1000"), 20000.0});
    EXPECT_EQ(doubles(view.eqCentersHz()), (QList<double>{20.0, 1000.0, 20000.0}));
    view.setProperty("eqCentersHz", centers(16));
    EXPECT_EQ(view.eqCentersHz().size(), 16);
}

TEST(EqGraphViewProperties, GainsAreClampedAndFollowTheBandCount)
{
    EqGraphView view;
    view.setEqGainsDb({kNaN, 20.0, -30.0, 1.0});
    EXPECT_EQ(doubles(view.eqGainsDb()), (QList<double>{0.0, 14.0, -12.0, 1.0})) << "no bands: any length";

    view.setEqCentersHz(centers(3));
    EXPECT_EQ(doubles(view.eqGainsDb()), (QList<double>{0.0, 14.0, -12.0})) << "a layout keeps gains by band";
    view.setEqGainsDb({kNaN, 20.0, -30.0});
    EXPECT_EQ(doubles(view.eqGainsDb()), (QList<double>{0.0, 14.0, -12.0}));
    view.setProperty("eqGainsDb", QVariantList{1.0, 2.0, 3.0, 4.0, 5.0});
    EXPECT_EQ(doubles(view.eqGainsDb()), (QList<double>{1.0, 2.0, 3.0}));
    view.setEqGainsDb({kInf});
    EXPECT_EQ(doubles(view.eqGainsDb()), (QList<double>{0.0, 0.0, 0.0}));

    view.setEqCentersHz(centers(5));
    EXPECT_EQ(doubles(view.eqGainsDb()), (QList<double>{0.0, 0.0, 0.0, 0.0, 0.0}));
}

TEST(EqGraphViewProperties, BandTypesOutsideOneToSixBecomeSplit)
{
    EqGraphView view;
    view.setEqBandTypes({3, 3});
    EXPECT_TRUE(view.eqBandTypes().isEmpty()) << "no bands, no types";

    view.setEqCentersHz(centers(4));
    EXPECT_EQ(view.eqBandTypes(), (QVariantList{0, 0, 0, 0}));
    view.setProperty("eqBandTypes", QVariantList{2, 9, -1, QStringLiteral("x"), 5});
    EXPECT_EQ(view.eqBandTypes(), (QVariantList{2, 0, 0, 0}));
    view.setEqBandTypes({6, 1, 4, 3});
    view.setEqBandTypes({0, 5});
    EXPECT_EQ(view.eqBandTypes(), (QVariantList{0, 5, 4, 3})) << "bands past the list keep their type";
}

TEST(EqGraphViewProperties, BandQIsClampedAndNonNumbersTakeTheDefault)
{
    EqGraphView view;
    view.setEqCentersHz(centers(5));
    EXPECT_EQ(doubles(view.eqBandQ()), (QList<double>{0.707, 0.707, 0.707, 0.707, 0.707}));
    view.setProperty("eqBandQ", QVariantList{0.1, 12.0, kNaN, QStringLiteral("y"), 2.5});
    EXPECT_EQ(doubles(view.eqBandQ()), (QList<double>{0.2, 8.0, 0.707, 0.707, 2.5}));

    view.setEqCentersHz(centers(2));
    EXPECT_EQ(doubles(view.eqBandQ()), (QList<double>{0.2, 8.0}));
    EXPECT_EQ(view.eqBandTypes().size(), 2);
}

} // namespace
