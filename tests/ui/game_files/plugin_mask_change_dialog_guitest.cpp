/*
 * Tests the dialog that follows a rate change without its controller: the tests call its show
 * methods directly and look at title, message, buttons and signals. The dialog goes from asking
 * through submitting, waiting and applying to done or failed. Before the commit, closing it merely
 * emits cancellationRequested; while applying, closing has no effect; at the end it finishes. The
 * Steam link is opened by a function given to the constructor, so a test can record the link and
 * decide whether opening succeeds.
 */
#include "ui/game_files/plugin_mask_change_dialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <functional>
#include <vector>

namespace {

struct Buttons
{
    QPushButton* confirm;
    QPushButton* cancel;
    QPushButton* close;
    QPushButton* start;
};

// The values fill Buttons by position. All four have the same type, so the compiler would not
// notice a changed order. A name that is not found gives a null pointer.
Buttons buttonsOf(PluginMaskChangeDialog& dialog)
{
    return {dialog.findChild<QPushButton*>("lmuRateConfirmButton"), dialog.findChild<QPushButton*>("lmuRateCancelButton"),
            dialog.findChild<QPushButton*>("lmuRateCloseButton"), dialog.findChild<QPushButton*>("lmuRateStartButton")};
}

QString messageOf(PluginMaskChangeDialog& dialog)
{
    return dialog.findChild<QLabel*>("lmuRateChangeMessage")->text();
}

// Object names of the visible buttons, in the order confirm, cancel, start, close; and the default one.
std::pair<QStringList, QString> buttonStateOf(PluginMaskChangeDialog& dialog)
{
    const Buttons buttons = buttonsOf(dialog);
    QStringList visible;
    QString defaultButton;
    // isVisible is false for children of a hidden window, so the dialog has to be shown before
    // this list means anything. With no default button the name stays empty, as the applying state
    // expects.
    for (QPushButton* button : {buttons.confirm, buttons.cancel, buttons.start, buttons.close}) {
        if (button->isVisible())
            visible << button->objectName();
        if (button->isDefault())
            defaultButton = button->objectName();
    }
    return {visible, defaultButton};
}

// enter calls the method that brings the dialog into the state; the other members are what must
// then be seen. state is a bare number, so the table also fixes the numbering, from 0 for confirm
// to 5 for failed.
struct StateCase
{
    const char* name;
    std::function<void(PluginMaskChangeDialog&)> enter;
    int32_t state;
    QString title;
    QString message;
    QStringList visible;
    QString defaultButton;
};

TEST(PluginMaskChangeDialog, EachStateShowsItsTitleMessageButtonsAndDefault)
{
    // toNativeSeparators turns slashes into backslashes on Windows, so the expected path has to go
    // through it as well.
    const QString doneText = QStringLiteral("LMU is configured for 200 Hz in the folder below.\n\n%1\n\nApplies on its "
                                            "next start.")
                                 .arg(QDir::toNativeSeparators("/games/Le Mans Ultimate"));
    const std::vector<StateCase> cases = {
        {"confirm", [](auto& d) { d.showConfirmation("Set LMU to 200 Hz on its next start."); }, 0,
         "Change LMU FFB rate?", "Set LMU to 200 Hz on its next start.", {"lmuRateConfirmButton", "lmuRateCancelButton"},
         "lmuRateCancelButton"},
        {"submitting", [](auto& d) { d.showSubmitting(100); }, 1, "Change LMU FFB rate",
         "Set LMU to 100 Hz on its next start.", {"lmuRateCancelButton"}, "lmuRateCancelButton"},
        {"waiting", [](auto& d) { d.showWaiting(400); }, 2, "Waiting for LMU to close", "Close LMU to apply 400 Hz.",
         {"lmuRateCancelButton"}, "lmuRateCancelButton"},
        {"applying", [](auto& d) { d.showApplying(); }, 3, "Applying FFB rate...", "Applying FFB rate...", {}, ""},
        {"done", [](auto& d) { d.showDone(200, "/games/Le Mans Ultimate", false); }, 4, "LMU FFB rate", doneText,
         {"lmuRateStartButton", "lmuRateCloseButton"}, "lmuRateCloseButton"},
        {"failed", [](auto& d) { d.showFailure("Settings.JSON is read-only."); }, 5, "LMU FFB rate",
         "Could not change LMU FFB rate.\n\nSettings.JSON is read-only.", {"lmuRateCloseButton"}, "lmuRateCloseButton"},
    };
    PluginMaskChangeDialog dialog(nullptr);
    EXPECT_EQ(dialog.state(), PluginMaskChangeDialog::Submitting);
    EXPECT_EQ(dialog.objectName(), "lmuRateChangeDialog");
    EXPECT_EQ(dialog.accessibleName(), "LMU FFB rate");
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(buttonsOf(dialog).confirm->text(), "Change rate");
    EXPECT_EQ(buttonsOf(dialog).start->text(), "Start LMU");
    EXPECT_EQ(buttonsOf(dialog).start->toolTip(), "Start LMU through Steam.");
    dialog.show();
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // From a state with other buttons, so that nothing is left over from the one before.
        dialog.showConfirmation("x");
        c.enter(dialog);
        EXPECT_EQ(dialog.state(), c.state);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(messageOf(dialog), c.message);
        const auto [visible, defaultButton] = buttonStateOf(dialog);
        EXPECT_EQ(visible, c.visible);
        EXPECT_EQ(defaultButton, c.defaultButton);
        EXPECT_TRUE(dialog.isVisible());
        QLabel* label = dialog.findChild<QLabel*>("lmuRateChangeMessage");
        // A wrapped label needs more height as its text grows. After the one-letter message, the
        // layout must have given the label at least the height its current width requires, or the
        // text would be cut off.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "the whole message is shown";
    }
}

TEST(PluginMaskChangeDialog, EscapeAsksToCancelBeforeAdmissionDoesNothingWhileApplyingAndClosesAtTheEnd)
{
    QPointer<PluginMaskChangeDialog> dialog = new PluginMaskChangeDialog(nullptr);
    // With this attribute the dialog deletes itself when it closes, so it lives on the heap and is
    // watched through a QPointer. On the stack it would be destroyed twice.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QSignalSpy cancel(dialog.data(), &PluginMaskChangeDialog::cancellationRequested);
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    dialog->show();

    dialog->showConfirmation("Set LMU to 200 Hz on its next start.");
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->showWaiting(200);
    buttonsOf(*dialog).cancel->click();
    dialog->close(); // the window's close button
    EXPECT_EQ(cancel.count(), 3);
    EXPECT_TRUE(dialog->isVisible()) << "only the controller closes it before the end";

    dialog->showApplying();
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    EXPECT_EQ(cancel.count(), 3);
    EXPECT_TRUE(dialog->isVisible()) << "the commit cannot be stopped";
    EXPECT_EQ(finished.count(), 0);

    // Failed is an end state, so the same Escape key now finishes the dialog. Its deletion waits
    // for the event loop, hence the retrying check at the end.
    dialog->showFailure("Disk full.");
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
    QTRY_VERIFY(dialog.isNull());
}

TEST(PluginMaskChangeDialog, ChangeRateClickedTwiceConfirmsOnce)
{
    PluginMaskChangeDialog dialog(nullptr);
    // As the controller does: the confirmation moves the dialog on at once.
    QObject::connect(&dialog, &PluginMaskChangeDialog::changeConfirmed, &dialog, [&] { dialog.showSubmitting(200); });
    QSignalSpy confirmed(&dialog, &PluginMaskChangeDialog::changeConfirmed);
    dialog.show();
    dialog.showConfirmation("Set LMU to 200 Hz on its next start.");
    QPushButton* confirm = buttonsOf(dialog).confirm;
    // The connected slot runs inside the first click, so the dialog is in Submitting by the
    // second. click() also works on a hidden button, so hiding the button would not be enough to
    // prevent a second confirmation.
    confirm->click();
    confirm->click();
    EXPECT_EQ(confirmed.count(), 1);
    EXPECT_EQ(dialog.state(), PluginMaskChangeDialog::Submitting);
}

TEST(PluginMaskChangeDialog, DoneOffSteamsFolderWarnsAndOffersNoStart)
{
    std::vector<QUrl> opened;
    PluginMaskChangeDialog dialog([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    dialog.show();
    // The last argument says that this folder is not the one Steam has installed. Starting through
    // Steam could then run another installation, so the button is neither shown nor enabled.
    dialog.showDone(100, "/elsewhere/Le Mans Ultimate", true);
    const Buttons buttons = buttonsOf(dialog);
    EXPECT_FALSE(buttons.start->isVisible());
    EXPECT_FALSE(buttons.start->isEnabled());
    EXPECT_TRUE(messageOf(dialog).endsWith(
        "Applies on its next start.\n\nCheck that Steam's installed folder matches before starting LMU."));
    buttons.start->click();
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(dialog.isVisible());
}

TEST(PluginMaskChangeDialog, StartLmuOpensSteamsLinkAndClosesOrSaysItCouldNot)
{
    for (const bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "opened" : "not opened");
        std::vector<QUrl> opened;
        // Records the link and returns the loop's value, which tells the dialog whether opening
        // worked. The dialog is made anew in the loop because a successful start finishes it.
        PluginMaskChangeDialog dialog([&](const QUrl& url) {
            opened.push_back(url);
            return opens;
        });
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        dialog.showDone(100, "/games/Le Mans Ultimate", false);
        // Kept to show that a failed start adds a paragraph to the done message instead of
        // replacing it.
        const QString doneText = messageOf(dialog);
        buttonsOf(dialog).start->click();
        EXPECT_EQ(opened, std::vector<QUrl>{QUrl("steam://rungameid/2399420")});
        if (opens) {
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
        } else {
            EXPECT_EQ(finished.count(), 0);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_EQ(messageOf(dialog),
                      doneText + "\n\nCould not start LMU through Steam. You can start it from Steam yourself.");
        }
    }
}

} // namespace
