/*
 * Checks the log's bounded row model and the filter proxy stacked on it. The fixture connects the
 * two and puts Qt's model checker on both, so a broken insert, remove or reset notice stops the
 * run even where a test does not look for it. Tests push batches through append(), which numbers
 * entries from a shared counter, and then read rows back from the model with messages() or through
 * the filter with visibleMessages(). The counts returned by an append are compared with the rows
 * left behind, which ties folding of repeats, eviction and capacity together.
 */
#include "app/log/log_filter_proxy.h"
#include "app/log/log_model.h"

#include "support/log_fixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Tester = QAbstractItemModelTester;

// A model and a filter over it, both watched by Qt's model checker for the whole test.
class LogModelTest : public ::testing::Test
{
protected:
    // GoogleTest creates a fixture without arguments, so the default serves the plain tests, while
    // a derived fixture passes its own capacity.
    explicit LogModelTest(int capacity = LogModel::kDefaultCapacity)
        : model(nullptr, capacity)
    {
        // The source is set before the checkers are made, so the proxy's checker starts on a
        // connected proxy. In Fatal mode a violation ends the process through qFatal instead of
        // being recorded as a test failure.
        proxy.setSourceModel(&model);
        modelTester = std::make_unique<Tester>(&model, Tester::FailureReportingMode::Fatal);
        proxyTester = std::make_unique<Tester>(&proxy, Tester::FailureReportingMode::Fatal);
    }

    // Takes the list by value because appendEntries() works on the caller's list and may rewrite
    // its texts; the copy also lets tests pass a braced list directly.
    LogModel::AppendResult append(QList<LogEntry> entries, int64_t dropped = 0)
    {
        return model.appendEntries(entries, dropped);
    }

    // Numbers start at 1 and rise by one for each call. Entries inside one braced list are
    // numbered from left to right, since C++ evaluates such lists in order.
    LogEntry entry(int level, const QString& message)
    {
        return makeLogEntry(level, message, ++seq);
    }

    QString display(int row, int column) const { return model.index(row, column).data().toString(); }

    // Reads the bare message role, so a folded row shows up as "tick" without its repeat suffix;
    // tests that care about the suffix use display().
    QStringList messages() const
    {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row)
            result << model.index(row, LogModel::MessageColumn).data(LogModel::kMessageRole).toString();
        return result;
    }

    // Same as messages() but over the proxy's rows, so it returns what passed the filter, in the
    // proxy's order.
    QStringList visibleMessages() const
    {
        QStringList result;
        for (int row = 0; row < proxy.rowCount(); ++row)
            result << proxy.index(row, LogModel::MessageColumn).data(LogModel::kMessageRole).toString();
        return result;
    }

    // The order of these members matters: they are destroyed from the bottom up, so the checkers
    // go before the models they watch and the proxy goes before its source.
    LogModel model;
    LogFilterProxy proxy;
    std::unique_ptr<Tester> modelTester;
    std::unique_ptr<Tester> proxyTester;
    // The last number given out by entry(). A test that numbers entries by hand has to move it on
    // itself if it wants later numbers to follow.
    uint64_t seq = 0;
};

// Three rows are enough to reach eviction and wrap-around with a handful of entries.
class SmallLogModelTest : public LogModelTest
{
protected:
    SmallLogModelTest()
        : LogModelTest(3)
    {
    }
};

TEST_F(LogModelTest, RepeatsOfTheNewestRowAreFoldedIntoIt)
{
    // The third entry differs in category, thread, time and number but has the same level and
    // text, and it still folds: three entries become one row.
    const auto first = append({entry(kLogInfo, "tick"), entry(kLogInfo, "tick"),
                               makeLogEntry(kLogInfo, "tick", 3, QStringLiteral("other.category"), 99,
                                            QStringLiteral("12:00:09.999"))});
    // entry() has given out 1 and 2 and the third entry took 3 by hand, so the next call gives 4.
    seq = 3;
    EXPECT_EQ(first.inserted, 1);
    // Counts merges into a row that existed before the batch. Here the row was born in this very
    // batch, so its two repeats are not reported.
    EXPECT_EQ(first.coalescedIntoLast, 0);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(display(0, LogModel::MessageColumn), QStringLiteral("tick   ") + QChar(0x00D7) + QStringLiteral("3"));
    // A folded row takes over the number and time of its newest entry.
    EXPECT_EQ(display(0, LogModel::SeqColumn), QStringLiteral("3"));
    EXPECT_EQ(display(0, LogModel::TimeColumn), QStringLiteral("12:00:09.999"));
    EXPECT_EQ(model.index(0, 0).data(LogModel::kRepeatsRole).toInt(), 3);
    EXPECT_EQ(model.index(0, 0).data(LogModel::kMessageRole).toString(), QStringLiteral("tick"));

    // The same text at another level is a new row; a repeat of the newest row in a later batch
    // is merged into it and reported.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const auto second = append({entry(kLogWarning, "tick"), entry(kLogWarning, "tick")});
    EXPECT_EQ(second.inserted, 1);
    EXPECT_EQ(second.coalescedIntoLast, 0);
    // The new row is inserted with its two repeats already counted, so no separate change notice
    // is needed.
    EXPECT_EQ(changed.count(), 0);

    // The first entry lifts row 1 from two repeats to three, and "tock" becomes a row of its own.
    const auto third = append({entry(kLogWarning, "tick"), entry(kLogDebug, "tock")});
    EXPECT_EQ(third.coalescedIntoLast, 1);
    EXPECT_EQ(third.inserted, 1);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(1, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(1, 3));
    // An empty role list tells a view that any role may have changed, which fits here because
    // number, time, text and repeat count move together.
    EXPECT_TRUE(changed[0][2].value<QList<int>>().isEmpty());
    EXPECT_EQ(model.index(1, 0).data(LogModel::kRepeatsRole).toInt(), 3);
    EXPECT_EQ(messages(), (QStringList{"tick", "tick", "tock"}));
}

TEST_F(LogModelTest, MessagesAndCategoriesAreRedactedInPlace)
{
    // This list goes to appendEntries() directly, not through append(), because the test inspects
    // what happens to the caller's own entries.
    QList<LogEntry> entries{makeLogEntry(kLogInfo, "token=abc", 1, QStringLiteral("cat")),
                            makeLogEntry(kLogInfo, "plain", 2, QStringLiteral("Bearer xyz")),
                            makeLogEntry(kLogInfo, "token=abc", 3)};
    // The 7 is an upstream loss reported by the caller; it comes back unchanged in the result.
    const auto result = model.appendEntries(entries, 7);
    EXPECT_EQ(result.droppedUpstream, 7);
    EXPECT_EQ(entries[0].message, QStringLiteral("<redacted>"));
    EXPECT_EQ(entries[0].category, QStringLiteral("cat"));
    EXPECT_EQ(entries[1].category, QStringLiteral("<redacted>"));
    // The two redacted rows have the same text and level but stay apart, because a repeat is
    // compared with the newest row and "plain" lies between them.
    EXPECT_EQ(messages(), (QStringList{"<redacted>", "plain", "<redacted>"}));
    // The marker itself contains angle brackets, so it must be escaped to survive in the rich text
    // of the tool tip.
    EXPECT_TRUE(model.index(1, 0).data(Qt::ToolTipRole).toString().contains("<b>Category</b>: &lt;redacted&gt;"));
}

TEST_F(SmallLogModelTest, AFullRingEvictsTheOldestRowsAndCountsTheirRepeats)
{
    // Four entries fill the three slots as A twice, B and C. Adding D and E pushes out A and B:
    // two rows removed, but 2 + 1 = 3 entries evicted.
    append({entry(kLogInfo, "A"), entry(kLogInfo, "A"), entry(kLogInfo, "B"), entry(kLogInfo, "C")});
    const auto result = append({entry(kLogInfo, "D"), entry(kLogInfo, "E")});
    EXPECT_EQ(result.removed, 2);
    EXPECT_EQ(result.evicted, 3);
    EXPECT_EQ(result.inserted, 2);
    EXPECT_EQ(messages(), (QStringList{"C", "D", "E"}));

    // Rows that cannot fit even an empty ring never appear.
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    // Six entries fold into five rows for three slots. Rows "1" (twice) and "2" are counted as
    // removed and evicted although they were never inserted, so inserted stays at 3.
    const auto flood = append({entry(kLogInfo, "1"), entry(kLogInfo, "1"), entry(kLogInfo, "2"), entry(kLogInfo, "3"),
                               entry(kLogInfo, "4"), entry(kLogInfo, "5")});
    EXPECT_EQ(flood.removed, 2);
    EXPECT_EQ(flood.evicted, 3);
    EXPECT_EQ(flood.inserted, 3);
    EXPECT_EQ(messages(), (QStringList{"3", "4", "5"}));

    // The ring wraps around its slots.
    for (const char* text : {"6", "7", "8", "9"})
        append({entry(kLogInfo, text)});
    EXPECT_EQ(messages(), (QStringList{"7", "8", "9"}));
}

TEST_F(LogModelTest, CapacityChangesKeepTheNewestRows)
{
    for (const char* text : {"1", "2", "3", "4", "5"})
        append({entry(kLogInfo, text)});
    // Exactly five rows fit into five, so nothing is lost; setting the same value again must not
    // reset the model, as a reset costs views their selection and position.
    model.setCapacity(5);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setCapacity(5);
    EXPECT_EQ(reset.count(), 0);

    model.setCapacity(2);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.capacity(), 2);
    EXPECT_EQ(messages(), (QStringList{"4", "5"}));

    // Zero is raised to one, so the newest row survives even the smallest setting.
    model.setCapacity(0);
    EXPECT_EQ(model.capacity(), 1);
    EXPECT_EQ(messages(), (QStringList{"5"}));

    // Growing does not bring dropped rows back. The kept "5" and four new rows make five for four
    // slots, so "5" leaves.
    model.setCapacity(4);
    append({entry(kLogInfo, "6"), entry(kLogInfo, "7"), entry(kLogInfo, "8"), entry(kLogInfo, "9")});
    EXPECT_EQ(messages(), (QStringList{"6", "7", "8", "9"}));
}

// The slots are made as rows come: a ring that is still growing, cleared, and grown again holds
// and evicts exactly as a full one.
TEST_F(LogModelTest, ARingThatGrowsAsRowsComeKeepsItsCapacityAndEviction)
{
    // Rows are added and cleared while the ring is still below its capacity, so the next batch
    // starts from a partly used ring.
    model.setCapacity(5);
    append({entry(kLogInfo, "A"), entry(kLogInfo, "B")});
    model.clear();
    append({entry(kLogInfo, "C"), entry(kLogInfo, "D"), entry(kLogInfo, "E")});
    EXPECT_EQ(messages(), (QStringList{"C", "D", "E"}));

    // One batch runs past the capacity: the oldest rows go, into and past the slots made so far.
    const auto past = append({entry(kLogInfo, "F"), entry(kLogInfo, "F"), entry(kLogInfo, "G"), entry(kLogInfo, "H"),
                              entry(kLogInfo, "I")});
    // F is folded, so five entries make four rows. With C, D and E that is seven for five slots: C
    // and D go, one entry each.
    EXPECT_EQ(past.inserted, 4);
    EXPECT_EQ(past.removed, 2);
    EXPECT_EQ(past.evicted, 2);
    EXPECT_EQ(model.capacity(), 5);
    EXPECT_EQ(messages(), (QStringList{"E", "F", "G", "H", "I"}));
    for (const char* text : {"J", "K"})
        append({entry(kLogInfo, text)});
    EXPECT_EQ(messages(), (QStringList{"G", "H", "I", "J", "K"}));

    // A larger capacity takes the kept rows and grows again from there.
    model.setCapacity(7);
    // Five kept rows and three new ones make eight for seven slots, so just G is evicted.
    const auto grown = append({entry(kLogInfo, "L"), entry(kLogInfo, "M"), entry(kLogInfo, "N")});
    EXPECT_EQ(grown.removed, 1);
    EXPECT_EQ(grown.evicted, 1);
    EXPECT_EQ(messages(), (QStringList{"H", "I", "J", "K", "L", "M", "N"}));
}

TEST_F(LogModelTest, LevelsHaveNamesFontsAndColours)
{
    // Level 7 lies outside the known levels and stands for whatever unexpected value a caller may
    // log.
    append({entry(kLogDebug, "d"), entry(kLogWarning, "w"), entry(kLogCritical, "c"), entry(kLogFatal, "f"),
            entry(kLogInfo, "i"), entry(7, "odd")});
    const QStringList names{"Debug", "Warning", "Critical", "Fatal", "Info", "Unknown"};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(display(row, LogModel::LevelColumn), names[row]);
        const QVariant font = model.index(row, 3).data(Qt::FontRole);
        // Rows 0 and 1, Debug and Warning, return an invalid font, which leaves the choice to the
        // view; the four others return a bold one.
        EXPECT_EQ(font.isValid(), row >= 2) << row;
        if (font.isValid()) {
            EXPECT_TRUE(font.value<QFont>().bold());
        }
    }
    // This is the value of Qt::gray, the same colour an out-of-range level such as -1 gets below.
    EXPECT_EQ(model.index(5, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(160, 160, 164));

    EXPECT_EQ(LogModel::levelBrush(kLogDebug, false, ColorScheme::Light).color(), QColor(110, 110, 110));
    EXPECT_EQ(LogModel::levelBrush(kLogDebug, true, ColorScheme::Dark).color(), QColor(128, 202, 255));
    EXPECT_EQ(LogModel::levelBrush(kLogWarning, true, ColorScheme::Dark).color(), QColor(255, 209, 102));
    EXPECT_EQ(LogModel::levelBrush(kLogCritical, false, ColorScheme::Dark).color(), QColor(255, 107, 107));
    EXPECT_EQ(LogModel::levelBrush(kLogFatal, true, ColorScheme::Light).color(), QColor(127, 0, 0));
    EXPECT_EQ(LogModel::levelBrush(kLogInfo, true, ColorScheme::Light).color(), QColor(0, 0, 0));
    EXPECT_EQ(LogModel::levelBrush(-1, true, ColorScheme::Dark).color(), QColor(Qt::gray));

    // An unknown scheme follows the lightness of the palette's base colour.
    const QPalette previous = QGuiApplication::palette();
    // The palette belongs to the whole application, so the test changes copies and puts the saved
    // one back at the end; otherwise later tests in this process would run with it.
    QPalette dark = previous;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    // A base of 30, 30, 30 counts as dark and gives light text (230); a base of 250 below counts
    // as light and gives dark text (32).
    QGuiApplication::setPalette(dark);
    EXPECT_EQ(LogModel::levelBrush(kLogInfo, false, ColorScheme::Unknown).color(), QColor(230, 230, 230));
    QPalette light = previous;
    light.setColor(QPalette::Base, QColor(250, 250, 250));
    QGuiApplication::setPalette(light);
    EXPECT_EQ(LogModel::levelBrush(kLogInfo, false, ColorScheme::Unknown).color(), QColor(32, 32, 32));
    QGuiApplication::setPalette(previous);
}

TEST_F(LogModelTest, ColourSwitchesRepaintOnlyTheForeground)
{
    // With no rows there is no valid index range to report, so the first switch is stored without
    // a signal. The same value set again later is no change and stays silent too.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setHighContrast(true);
    EXPECT_EQ(changed.count(), 0) << "nothing to repaint without rows";

    append({entry(kLogInfo, "a"), entry(kLogDebug, "b")});
    model.setHighContrast(true);
    EXPECT_EQ(changed.count(), 0);
    model.setColorScheme(ColorScheme::Light);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), model.index(1, 3));
    // Naming the one role lets views skip new text and size work; the range covers both rows and
    // all four columns.
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{Qt::ForegroundRole});
    EXPECT_EQ(model.index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(0, 74, 153));
}

TEST_F(LogModelTest, ToolTipAndHeadersDescribeTheRow)
{
    // The text holds markup, an ampersand and place markers. Inserting the message and then
    // filling further markers in the result would replace the %1 and %2 that belong to the
    // message.
    append({makeLogEntry(kLogWarning, "a <b> %1 & %2", 10, QStringLiteral("vantorel.x"), 0xBEEF,
                         QStringLiteral("10:00:00.000")),
            makeLogEntry(kLogWarning, "a <b> %1 & %2", 11, QString(), 1, QStringLiteral("10:00:01.000"))});
    // The folded row keeps the first entry's category and thread (0xbeef), while the last time and
    // the number 11 come from the second entry.
    EXPECT_EQ(model.index(0, 2).data(Qt::ToolTipRole).toString(),
              QStringLiteral("<b>Message</b>: a &lt;b&gt; %1 &amp; %2<br><b>Level</b>: Warning<br><b>First</b>: "
                             "10:00:00.000<br><b>Last</b>: 10:00:01.000<br><b>Repeats</b>: 2<br><b>Category</b>: "
                             "vantorel.x<br><b>Thread</b>: 0xbeef<br><b>Seq</b>: 11"));
    // Plain display text is not escaped, as it is not read as rich text.
    EXPECT_EQ(display(0, 3), QStringLiteral("a <b> %1 & %2   ") + QChar(0x00D7) + QStringLiteral("2"));

    const QStringList headers{"Seq", "Time", "Level", "Message"};
    for (int section = 0; section < 4; ++section)
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), headers[section]);
    // A section past the last column, a vertical header and another role each give an invalid
    // value.
    EXPECT_FALSE(model.headerData(4, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    // Two entries were appended, but they share one row, so row 1 does not exist.
    EXPECT_FALSE(model.index(1, 0).isValid());
}

TEST_F(LogModelTest, FilterHidesByLevelAndCaseInsensitivePattern)
{
    append({entry(kLogDebug, "debug line"), entry(kLogWarning, "Warn: low"), entry(kLogCritical, "WARN high"),
            entry(kLogFatal, "fatal"), entry(kLogInfo, "info warning"), entry(7, "unknown level")});
    // Five levels with a bit each make 1 + 2 + 4 + 8 + 16 = 31. Level 7 has no bit in the mask, so
    // its row stays hidden even with no filter set.
    EXPECT_EQ(proxy.levelMask(), 31);
    EXPECT_EQ(visibleMessages(), (QStringList{"debug line", "Warn: low", "WARN high", "fatal", "info warning"}));

    proxy.setLevelEnabled(kLogInfo, false);
    // Info holds the bit 16, so 31 becomes 15.
    EXPECT_EQ(proxy.levelMask(), 15);
    EXPECT_EQ(visibleMessages(), (QStringList{"debug line", "Warn: low", "WARN high", "fatal"}));
    proxy.setLevelEnabled(kLogInfo, true);

    proxy.setTextFilter(QStringLiteral("warn"));
    EXPECT_EQ(visibleMessages(), (QStringList{"Warn: low", "WARN high", "info warning"}));
    // The pattern is a regular expression: "fatal" passes by the anchored half, "debug line" by
    // the word "line".
    proxy.setTextFilter(QStringLiteral("^(debug|fatal)$|line"));
    EXPECT_EQ(visibleMessages(), (QStringList{"debug line", "fatal"}));
    // A pattern that does not compile hides every row instead of being ignored.
    proxy.setTextFilter(QStringLiteral("(unbalanced"));
    EXPECT_TRUE(visibleMessages().isEmpty());
    proxy.setTextFilter(QString());
    EXPECT_EQ(visibleMessages().size(), 5);

    // The filter sees the displayed message, repeat suffix included.
    append({entry(kLogFatal, "fatal"), entry(kLogFatal, "fatal")});
    // The last row had level 7, so the two new entries form a fresh row with a count of 2. The
    // earlier single "fatal" has no suffix and is not matched; " +" covers the spaces before the
    // sign.
    proxy.setTextFilter(QStringLiteral("fatal +") + QChar(0x00D7) + QStringLiteral("2$"));
    EXPECT_EQ(visibleMessages(), (QStringList{"fatal"}));
}

} // namespace
