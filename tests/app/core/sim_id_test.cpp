#include "app/core/sim_id.h"

#include <QVariant>

#include <gtest/gtest.h>

namespace {

TEST(SimIdTest, OnlyOneAndTwoAreSimulators)
{
    const struct
    {
        QVariant value;
        std::optional<SimId> expected;
    } cases[] = {
        {QVariant(QStringLiteral("2")), SimId(2)}, {QVariant(QStringLiteral("02")), SimId(2)},
        {QVariant(1.0), SimId(1)},                 {QVariant(1.5), std::nullopt},
        {QVariant(65537), std::nullopt},           {QVariant(0), std::nullopt},
        {QVariant(3), std::nullopt},               {QVariant(QStringLiteral("-1")), std::nullopt},
        {QVariant(QString()), std::nullopt},       {QVariant(QStringLiteral("1x")), std::nullopt},
        {QVariant(QStringLiteral("1.0")), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(simIdFromVariant(c.value), c.expected) << c.value.toString().toStdString();

    EXPECT_EQ(simIdName(1), "LMU");
    EXPECT_EQ(simIdName(2), "iRacing");
    EXPECT_TRUE(simIdName(0).isEmpty());
    EXPECT_TRUE(simIdName(3).isEmpty());
}

} // namespace
