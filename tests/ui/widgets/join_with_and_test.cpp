/*
 * Compares joinWithAnd with the expected text for lists of none to three names; the empty list may
 * give a null or an empty string, since QString's equality treats both alike.
 */
#include "ui/widgets/join_with_and.h"

#include "qt_print.h"

#include <gtest/gtest.h>

namespace {

TEST(JoinWithAnd, JoinsAllButTheLastWithCommas)
{
    const struct
    {
        QStringList texts;
        QString joined;
    } cases[] = {
        {{}, QString()},
        {{"LMU"}, "LMU"},
        {{"LMU", "hint"}, "LMU and hint"},
        {{"LMU", "hint", "default"}, "LMU, hint and default"},
        // Placeholders inside a name are text, not patterns.
        {{"%2", "%1"}, "%2 and %1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vantorel::widgets::joinWithAnd(c.texts), c.joined) << c.texts.join('|').toStdString();
}

} // namespace
