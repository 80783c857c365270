/*
 * Checks which line edit texts may be persisted. The echo mode decides whether an edit's text may
 * be stored at all; beyond that, a value counts as acceptable only if the edit would take it
 * unchanged, given its maximum length, input mask and validator. The last test puts the same
 * question to the text an edit holds now.
 */
#include "settings/store/line_edit_values.h"

#include <QIntValidator>
#include <QLineEdit>
#include <QSpinBox>
#include <QValidator>

#include <gtest/gtest.h>

namespace {

// Accepts any text but writes it back in upper case, as a fix-up would.
class UpperCaseValidator : public QValidator
{
public:
    State validate(QString& input, int&) const override
    {
        input = input.toUpper();
        // The state stays Acceptable even when the text was changed, so a check that looks at the
        // state alone would let "abc" through.
        return Acceptable;
    }
};

TEST(LineEditValues, PasswordTextsAreNeverPersisted)
{
    QLineEdit edit;
    // NoEcho shows nothing on screen either, yet its text may be persisted; just the two password
    // modes are refused.
    const std::pair<QLineEdit::EchoMode, bool> cases[] = {{QLineEdit::Normal, true},
                                                          {QLineEdit::NoEcho, true},
                                                          {QLineEdit::Password, false},
                                                          {QLineEdit::PasswordEchoOnEdit, false}};
    for (const auto& [mode, persistable] : cases) {
        SCOPED_TRACE(mode);
        edit.setEchoMode(mode);
        EXPECT_EQ(isPersistableEchoMode(&edit), persistable);
    }
}

TEST(LineEditValues, OnlyTextsTheEditTakesUnchanged)
{
    QLineEdit plain;
    EXPECT_TRUE(isAcceptableLineEditValue(&plain, QStringLiteral("anything")));
    EXPECT_FALSE(isAcceptableLineEditValue(&plain, 5)) << "no conversion";
    EXPECT_FALSE(isAcceptableLineEditValue(&plain, QByteArray("bytes")));

    QLineEdit shortEdit;
    shortEdit.setMaxLength(3);
    EXPECT_TRUE(isAcceptableLineEditValue(&shortEdit, QStringLiteral("abc")));
    EXPECT_FALSE(isAcceptableLineEditValue(&shortEdit, QStringLiteral("abcd")));

    QLineEdit masked;
    // Each 9 in the mask stands for a required digit, so only a text of exactly three digits fits.
    masked.setInputMask(QStringLiteral("999"));
    EXPECT_TRUE(isAcceptableLineEditValue(&masked, QStringLiteral("123")));
    EXPECT_FALSE(isAcceptableLineEditValue(&masked, QStringLiteral("12"))) << "incomplete";
    EXPECT_FALSE(isAcceptableLineEditValue(&masked, QStringLiteral("12a"))) << "the mask drops the letter";

    QLineEdit ranged;
    QIntValidator range(0, 100);
    ranged.setValidator(&range);
    EXPECT_TRUE(isAcceptableLineEditValue(&ranged, QStringLiteral("42")));
    EXPECT_FALSE(isAcceptableLineEditValue(&ranged, QStringLiteral("420")));

    QLineEdit fixing;
    UpperCaseValidator upper;
    fixing.setValidator(&upper);
    EXPECT_TRUE(isAcceptableLineEditValue(&fixing, QStringLiteral("ABC")));
    EXPECT_FALSE(isAcceptableLineEditValue(&fixing, QStringLiteral("abc"))) << "the validator would change it";
}

TEST(LineEditValues, StorableAsItStands)
{
    // A widget that is not a line edit, or no widget at all, passes: there is no line edit text to
    // object to.
    QSpinBox spin;
    EXPECT_TRUE(isLineEditValueStorable(&spin));
    EXPECT_TRUE(isLineEditValueStorable(nullptr));

    QLineEdit masked;
    masked.setInputMask(QStringLiteral("999"));
    // setText accepts a text that leaves the mask incomplete, so an edit can hold a value that a
    // later restore would refuse.
    masked.setText(QStringLiteral("12"));
    EXPECT_FALSE(isLineEditValueStorable(&masked));
    masked.setText(QStringLiteral("123"));
    EXPECT_TRUE(isLineEditValueStorable(&masked));
}

} // namespace
