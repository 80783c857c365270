// The presenter without an engine: drafts, follow, the LUT choice, Apply and Delete, the source
// texts, and the real default prompts answered through the active modal window.

#include "calibration_presenter_fixture.h"

#include <QApplication>
#include <QMessageBox>

namespace {

using namespace calibration_test;
using vantorel::calibration::DeviceHint;
using vantorel::calibration::HintMatch;
using vantorel::calibration::KeptLmuInvert;
using vantorel::calibration::LutReference;
using vantorel::calibration::ui::GateEvent;

const LutReference kStoredLut{"/wheels/stored.lut", true};

// Builds sources whose only content is a stored calibration for the test wheel. The identity is
// set before fill runs, so fill may overwrite it; the LMU and hint parts keep their defaults.
CalibrationSources storedWith(const std::function<void(DeviceCalibration&)>& fill)
{
    DeviceCalibration stored;
    stored.identity = wheelIdentity();
    fill(stored);
    CalibrationSources sources;
    sources.stored = stored;
    return sources;
}

// Runs each row as one visit: open with the sources, act on the dialog, then compare the three
// signals and the Apply button. The numbers are bits of CalibrationGroups: 1 range, 2 geometry, 4
// polarity, 8 LUT. Discarding a range and a geometry draft together is thus 1 + 2 = 3. All rows
// share one presenter and one dialog.
TEST_F(PresenterTest, DraftsReachTheMainWindowAsRequests)
{
    const SteeringGeometry captured{1, 0.01, 0.26, -0.24, false};
    const struct
    {
        const char* name;
        CalibrationSources sources;
        std::function<void()> act;
        std::optional<uint8_t> applied; // Apply's draftGroups; absent: Apply stays disabled
        std::optional<LutReference> lut = std::nullopt;
        bool reloadLut = false;
        uint8_t discarded = 0; // draftDiscarded's groups; 0: not emitted
        uint8_t followed = 0;  // followRequested's groups; 0: not emitted
    } cases[] = {
        {"a typed range", {}, [&] { typeRange(QStringLiteral("540")); }, 1},
        {"a cleared LUT",
         storedWith([](DeviceCalibration& c) { c.lut = kStoredLut; }),
         [&] { dialog->lutClearButton->click(); },
         8},
        {"the stored LUT file loaded again",
         storedWith([](DeviceCalibration& c) { c.lut = kStoredLut; }),
         [&] {
             // The picker returns the path that is already stored. The reference comes out equal,
             // yet the load still has to count as a draft: Apply is enabled with group 8, and
             // reloadLut tells the receiver to read the file again.
             hooks.chosenFile = QString::fromStdString(kStoredLut.lutFilePath);
             dialog->lutLoadButton->click();
         },
         8, kStoredLut, true},
        {"the LUT box unticked and ticked back",
         storedWith([](DeviceCalibration& c) { c.lut = kStoredLut; }),
         [&] {
             // The first click makes a draft. The second brings the box back to the stored state,
             // and the draft has to vanish with it, which the row checks by expecting Apply to be
             // disabled.
             dialog->lutEnabledCheckBox->click();
             ASSERT_TRUE(Access::lutDraft(*presenter));
             dialog->lutEnabledCheckBox->click();
         },
         std::nullopt},
        {"follow range with range and geometry drafts only",
         {},
         [&] {
             typeRange(QStringLiteral("540")); // the value the cleared box still holds from the case before
             // Placed straight into the field, since a real capture needs an engine. The refresh
             // on the next line lets the follow button take the new draft into account.
             Access::setGeometryDraft(*presenter, captured);
             presenter->refreshGatedControls();
             // Nothing is stored here, so following only throws the two drafts away:
             // draftDiscarded carries 3 and followRequested stays silent.
             dialog->followAngleButton->click();
         },
         std::nullopt, std::nullopt, false, 3, 0},
        {"follow range with a stored range and a geometry draft",
         storedWith([](DeviceCalibration& c) { c.rangeDeg = 900.0; }),
         [&] {
             // With 900 degrees stored there is something to give up besides the draft. One click
             // emits both signals: the geometry draft is discarded (2) and the stored range is
             // asked to follow (1).
             Access::setGeometryDraft(*presenter, captured);
             presenter->refreshGatedControls();
             dialog->followAngleButton->click();
         },
         std::nullopt, std::nullopt, false, 2, 1},
        {"follow polarity with a kept LMU invert",
         [] {
             CalibrationSources s;
             s.keptLmuInvert = KeptLmuInvert{true, 0};
             return s;
         }(),
         [&] {
             // The event goes to the gate behind the presenter's back, so the controls have to be
             // refreshed before the button can be clicked.
             Access::gate(*presenter).handleEvent(GateEvent::PolarityHeld, {});
             presenter->refreshGatedControls();
             dialog->followPolarityButton->click();
         },
         std::nullopt, std::nullopt, false, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the previous row's visit, which drops its drafts, so that no row inherits an
        // enabled Apply button.
        if (dialog->isVisible())
            dialog->reject();
        open(c.sources);
        // The spies are made after the dialog has opened, so they count signals from the action
        // alone.
        QSignalSpy applied(presenter.get(), &CalibrationPresenter::applyRequested);
        QSignalSpy discarded(presenter.get(), &CalibrationPresenter::draftDiscarded);
        QSignalSpy followed(presenter.get(), &CalibrationPresenter::followRequested);
        c.act();

        // A fatal check, because at(0) below must not run on an empty list.
        ASSERT_EQ(discarded.size(), c.discarded != 0 ? 1 : 0);
        if (c.discarded != 0) {
            EXPECT_EQ(discarded.at(0).at(0).value<CalibrationGroups>().bits, c.discarded);
        }
        ASSERT_EQ(followed.size(), c.followed != 0 ? 1 : 0);
        if (c.followed != 0) {
            EXPECT_EQ(followed.at(0).at(0).value<CalibrationGroups>().bits, c.followed);
        }

        EXPECT_EQ(applyButton()->isEnabled(), c.applied.has_value()) << applyButton()->toolTip().toStdString();
        // Clicked in every row on purpose. Where no draft is expected the button is disabled, the
        // click has no effect, and the count below confirms that no request was sent.
        applyButton()->click();
        ASSERT_EQ(applied.size(), c.applied ? 1 : 0);
        if (!c.applied)
            continue;
        const auto request = applied.at(0).at(0).value<CalibrationPresenter::ApplyRequest>();
        EXPECT_EQ(request.draftGroups.bits, *c.applied);
        // Absent for the typed range, where no LUT is involved, and for the cleared LUT, where
        // group 8 with no reference is what asks for removal.
        EXPECT_EQ(request.calibration.lut, c.lut);
        EXPECT_EQ(request.reloadLut, c.reloadLut);
        EXPECT_EQ(request.calibration.identity.instanceGuid, wheelIdentity().instanceGuid);
        // The presenter leaves the time at zero in its request.
        EXPECT_EQ(request.calibration.timestampUtc, 0);
    }
}

TEST_F(PresenterTest, TheWheelAndItsSourcesAreNamed)
{
    // LMU supplies just the center and the hint supplies range and polarity. The angle button
    // therefore names both sources, while the polarity button names the hint alone.
    CalibrationSources lmuAndHint;
    lmuAndHint.lmu.centerSample = 0.01;
    lmuAndHint.hint = DeviceHint{false, 900.0, "test", 1, HintMatch::Guid};
    CalibrationSources byName;
    // A match on part of the name is too weak to be followed: polarity stays at its default, and
    // the hint shows up only as a suggestion in the label.
    byName.hint = DeviceHint{true, std::nullopt, "test", 1, HintMatch::PartialName};
    CalibrationSources kept;
    kept.keptLmuInvert = KeptLmuInvert{false, 2};
    DeviceIdentity noName = wheelIdentity();
    // Without a product name the label falls back to the instance GUID.
    noName.productName.clear();

    const struct
    {
        CalibrationSources sources;
        DeviceIdentity identity;
        QString wheel, range, followAngle, polarity, followPolarity;
    } cases[] = {
        {{}, wheelIdentity(), "Test Wheel · no automatic match, defaults apply", "Range: unknown (enter or capture one)",
         "Follow default", "Polarity: Invert ON (default, unverified: test the direction)", "Follow default"},
        {{}, noName, QString::fromLatin1(kWheelGuid) + " · no automatic match, defaults apply",
         "Range: unknown (enter or capture one)", "Follow default",
         "Polarity: Invert ON (default, unverified: test the direction)", "Follow default"},
        {lmuAndHint, wheelIdentity(), "Test Wheel · matched in LMU's controls file", "Range: 900° (Hint)",
         "Follow LMU and hint", "Polarity: Invert OFF (Hint)", "Follow hint"},
        {byName, wheelIdentity(), "Test Wheel · a similar name in the wheel database (suggestion only)",
         "Range: unknown (enter or capture one)", "Follow default",
         "Polarity: Invert ON (default; the model name suggests Invert ON, test to confirm)", "Follow default"},
        {kept, wheelIdentity(), "Test Wheel · no automatic match, defaults apply",
         "Range: unknown (enter or capture one)", "Follow default",
         "Polarity: Invert OFF (kept from LMU: identical wheels connected)", "Follow default"},
    };
    for (const auto& c : cases) {
        // The first and the last row have the same wheel text, so a failure in either is told
        // apart by the label values, not by this trace.
        SCOPED_TRACE(c.wheel.toStdString());
        if (dialog->isVisible())
            dialog->reject();
        presenter->setDeviceAvailable(true);
        // Called directly instead of through open(), which passes no controls path; the tooltip
        // checked below is made from that path.
        presenter->openDialog(c.identity, c.sources, QStringLiteral("/games/lmu/Controller.json"));
        EXPECT_EQ(dialog->wheelIdentityLabel->text(), c.wheel);
        EXPECT_EQ(dialog->rangeSourceLabel->text(), c.range);
        EXPECT_EQ(dialog->followAngleButton->text(), c.followAngle);
        EXPECT_EQ(dialog->polaritySourceLabel->text(), c.polarity);
        EXPECT_EQ(dialog->followPolarityButton->text(), c.followPolarity);
        EXPECT_EQ(dialog->toolTip(), "LMU controls read from /games/lmu/Controller.json");
    }

    // A draft says so until it is saved.
    dialog->rangeSpinBox->setValue(540.0);
    // The visit of the last row is still open. It had no known range, so the label moves from
    // unknown straight to the draft.
    EXPECT_EQ(dialog->rangeSourceLabel->text(), "Range: 540° (edited: Apply to save)");
    // Only the end of the tooltip is compared. It spells out the result of following when neither
    // a stored nor an automatic range exists.
    EXPECT_TRUE(dialog->followAngleButton->toolTip().endsWith(
        "No automatic range is known, so the Vehicle gauge becomes unavailable. The center returns to the axis midpoint."));
}

TEST_F(PresenterTest, ALutThatDoesNotLoadIsReportedAndChangesNothing)
{
    open(storedWith([](DeviceCalibration& c) { c.lut = kStoredLut; }));
    hooks.chosenFile = QStringLiteral("/wheels/broken.lut");
    // An empty error from the loader is replaced by a general sentence; any other text is shown as
    // it came.
    for (const auto& [error, reason] : {std::pair<std::string, QString>{"", "Unknown parsing error."},
                                        {"line 3: not a number", "line 3: not a number"}}) {
        hooks.loads = false;
        hooks.loadError = error;
        // Cleared on each pass, so that the size check counts the warnings of one click.
        hooks.warnings.clear();
        dialog->lutLoadButton->click();
        ASSERT_EQ(hooks.warnings.size(), 1u);
        // The recorder joins title and text with a bar. The message names the file without its
        // folder.
        EXPECT_EQ(hooks.warnings[0], "LUT Import Failed|Could not load LUT file \"broken.lut\".\n" + reason);
        EXPECT_FALSE(Access::lutDraft(*presenter));
        EXPECT_EQ(dialog->lutFilePathLabel->text(), "stored.lut");
    }

    // A file chosen after the visit ended (closed, or closed and opened again) is ignored.
    hooks.loads = true;
    // On the second pass the dialog is visible again when the picker returns, so visibility alone
    // can't tell the presenter that the file belongs to an earlier visit. The loader now succeeds,
    // which leaves the ended visit as the reason for the missing draft.
    for (const bool reopen : {false, true}) {
        if (!dialog->isVisible())
            open();
        // Runs inside the click below, before the chosen path is handed back.
        hooks.duringPrompt = [&] {
            dialog->reject();
            if (reopen)
                open();
        };
        dialog->lutLoadButton->click();
        // The callback refers to the loop variable, so it is removed before the pass ends.
        hooks.duringPrompt = nullptr;
        EXPECT_FALSE(Access::lutDraft(*presenter)) << reopen;
    }
}

TEST_F(PresenterTest, SavedGroupsLoseTheirDraftsAndAFailedSaveKeepsThem)
{
    open(storedWith([](DeviceCalibration& c) { c.lut = kStoredLut; }));
    dialog->rangeSpinBox->setValue(540.0);
    dialog->lutClearButton->click();
    // Called as the main window would after a failed write. Both drafts must survive, or pressing
    // Apply again would have nothing to send.
    presenter->reportSaveFailure();
    EXPECT_EQ(status(), "Calibration could not be saved. Press Apply to retry.");
    EXPECT_TRUE(Access::rangeDraft(*presenter));
    EXPECT_TRUE(Access::lutDraft(*presenter));

    DeviceCalibration saved;
    saved.identity = wheelIdentity();
    saved.rangeDeg = 540.0;
    // Only the range is reported as saved, so only that draft goes. The LUT draft stays although
    // the accepted calibration carries no LUT.
    presenter->acceptStoredCalibration(saved, CalibrationGroups::of(CalibrationGroup::Range), std::nullopt);
    EXPECT_FALSE(Access::rangeDraft(*presenter));
    EXPECT_TRUE(Access::lutDraft(*presenter));
    EXPECT_EQ(dialog->rangeSourceLabel->text(), "Range: 540° (User)");

    // Delete needs a stored calibration and a wheel with an instance GUID.
    QSignalSpy deleted(presenter.get(), &CalibrationPresenter::deleteCalibrationRequested);
    EXPECT_TRUE(dialog->deleteCalibrationButton->isEnabled());
    dialog->deleteCalibrationButton->click();
    EXPECT_EQ(deleted.size(), 1);
    dialog->reject();
    DeviceIdentity noGuid = wheelIdentity();
    // The calibration opened below has a stored range, so the missing GUID is the one thing that
    // can disable Delete.
    noGuid.instanceGuid.reset();
    presenter->openDialog(noGuid, storedWith([](DeviceCalibration& c) { c.rangeDeg = 900.0; }), QString());
    EXPECT_FALSE(dialog->deleteCalibrationButton->isEnabled());

    // Closing drops every draft.
    dialog->rangeSpinBox->setValue(600.0);
    dialog->reject();
    EXPECT_FALSE(Access::rangeDraft(*presenter));
}

// The default hooks, answered by pressing a button of the box they open.
TEST_F(PresenterTest, TheDefaultPromptsAskWithTheirTitlesButtonsAndDefaults)
{
    struct Seen
    {
        QString title, text;
        QStringList buttons;
        QString defaultButton;
    };
    // Presses a button of the next message box, once it is the active modal window.
    const auto answer = [this](Seen& seen, const QString& press) {
        // answer() must be called before the action that opens the box. The box blocks its caller
        // in a nested event loop, and this timer, firing inside that loop, is what gets it closed.
        // As a child of the dialog it is also freed if no box ever appears.
        auto* poll = new QTimer(dialog.get());
        // seen is captured by reference and has to outlive the box; press is copied.
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, press] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The active modal widget may be absent or something other than a message box; the
            // next tick looks again.
            if (box == nullptr)
                return;
            // Stopped before the click, so one call answers one box. Deletion is deferred because
            // the timer's own slot is still running.
            poll->deleteLater();
            poll->stop();
            seen.title = box->windowTitle();
            seen.text = box->text();
            for (QAbstractButton* button : box->buttons())
                seen.buttons << button->text().remove(QLatin1Char('&'));
            // Button order depends on the platform style, and sorting makes it comparable. The
            // expected lists below are therefore alphabetical, not in screen order.
            seen.buttons.sort();
            if (box->defaultButton() != nullptr)
                seen.defaultButton = box->defaultButton()->text().remove(QLatin1Char('&'));
            for (QAbstractButton* button : box->buttons()) {
                // Compared without the mnemonic ampersand. press has to match a label exactly,
                // because nothing else in this test closes the box.
                if (button->text().remove(QLatin1Char('&')) == press)
                    button->click();
            }
        });
        poll->start(5);
    };

    CalibrationSources lmu;
    // An automatic polarity from LMU gives the click on the invert box something to override,
    // which is what brings up the question.
    lmu.lmu.invert = false;
    open(lmu);
    // An empty function restores the presenter's default. The file picker hook is left in place,
    // so the path still comes from chosenFile while loader and warning are the real ones.
    presenter->setConfirmOverrideFnForTesting({});
    presenter->setLutLoaderFnForTesting({});
    presenter->setLutWarningFnForTesting({});
    presenter->setUnreachablePromptFnForTesting({});

    Seen question;
    answer(question, "Cancel");
    // Returns only after the box has been answered, so the checks that follow need no waiting.
    dialog->invertCheckBox->click();
    EXPECT_EQ(question.title, "Override automatic polarity?");
    EXPECT_EQ(question.buttons, (QStringList{"Cancel", "Yes"}));
    EXPECT_EQ(question.defaultButton, "Cancel");
    EXPECT_FALSE(dialog->invertCheckBox->isChecked()); // Cancel undid the click
    EXPECT_FALSE(Access::polarityDraft(*presenter));

    Seen warning;
    answer(warning, "OK");
    hooks.chosenFile = QStringLiteral("/nonexistent/folder/missing.lut");
    dialog->lutLoadButton->click();
    EXPECT_EQ(warning.title, "LUT Import Failed");
    // The rest of the message is the real loader's own reason, so only the fixed beginning is
    // compared.
    EXPECT_TRUE(warning.text.startsWith("Could not load LUT file \"missing.lut\".\n")) << warning.text.toStdString();
    EXPECT_EQ(warning.buttons, QStringList{"OK"});

    Seen tryAgain;
    answer(tryAgain, "Try again");
    // The call only queues the prompt. The box opens inside processEvents(), which comes back once
    // the timer has pressed the button.
    presenter->queueUnreachablePrompt(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(tryAgain.title, "Wheel not reachable");
    EXPECT_EQ(tryAgain.text, "Can't reach Test Wheel. Check its power and USB connection.");
    EXPECT_EQ(tryAgain.buttons, (QStringList{"Close", "Try again"}));
    EXPECT_EQ(tryAgain.defaultButton, "Try again");
    EXPECT_TRUE(dialog->isVisible());

    Seen closeOnly;
    answer(closeOnly, "Close");
    // With true the prompt offers no retry: Close is the single button and the default, and
    // pressing it also closes the calibration dialog, whereas Try again above left it open.
    presenter->queueUnreachablePrompt(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(closeOnly.buttons, QStringList{"Close"});
    EXPECT_EQ(closeOnly.defaultButton, "Close");
    EXPECT_FALSE(dialog->isVisible());
}

} // namespace
