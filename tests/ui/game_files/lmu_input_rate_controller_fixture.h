/*
 * Lets a test play the user and watch what the controller does. A test usually calls makeReady,
 * picks an entry with choose, waits for the dialog, confirms it, waits for the queue and then
 * looks at settings and reported. The controller's callbacks read range and beforeCommit from the
 * fixture when they are called, so a test may change either after the controller is made.
 */
#pragma once

// The FFB rate controller on a fake Steam tree with the real game-file queue and the real rate
// change, a rate box in a window, and the process search for a stand-in game under an image name
// of the test's own.

#include "lmu/lmu_file_read_queue.h"
#include "lmu/wide_text.h"
#include "support/fake_steam_tree.h"
#include "support/log_lines.h"
#include "support/standin_process.h"
#include "ui/game_files/lmu_input_rate_controller.h"
#include "ui/game_files/plugin_mask_change_dialog.h"
#include "ui/widgets/lmu_ffb_rate_combo_box.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class RateControllerTest : public ::testing::Test
{
protected:
    // An upper bound only: the waits return as soon as their condition holds.
    static constexpr int kWaitMs = 60'000;

    RateControllerTest()
    {
        window.resize(400, 200);
        combo = new LmuFfbRateComboBox(&window);
        combo->setObjectName(QStringLiteral("lmuFfbRateComboBox"));
        window.show();
        testsupport::takeLogLines();
    }

    ~RateControllerTest() override
    {
        // The controller goes first, while the queue and box it was given still exist. The wait
        // then runs the event loop until the queue is idle, before the queue and the tree are
        // destroyed.
        controller.reset();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !queue.isBusy(); }, kWaitMs));
    }

    void makeController()
    {
        LmuInputRateController::Dependencies dependencies;
        // The name is converted and copied here, so a later change to imageName does not reach
        // this controller.
        dependencies.discoverPublisher = [image = lmu::wideFromUtf8(imageName)] {
            return lmu::settings::findRatePublisher(image);
        };
        // Records the address and reports success without opening a browser.
        dependencies.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        dependencies.beforeCommit = [this] {
            if (beforeCommit)
                beforeCommit();
        };
        controller = std::make_unique<LmuInputRateController>(
            queue, *combo, [this] { return range; },
            [this](const std::optional<lmu::InputRateSpec>& rate) { reported.push_back(rate); }, dependencies);
    }

    // The controller knows the fake game folder and has read its Settings.JSON.
    void makeReady(int pluginMask)
    {
        // The file must be in place before refreshSettings sends the controller to the folder.
        FakeSteamTree::writeFile(tree.settingsPath(), FakeSteamTree::settingsJson(pluginMask));
        makeController();
        controller->refreshSettings(tree.gameFolder(), LmuInputRateController::FolderAvailability::Available);
        waitForQueue();
    }

    void waitForQueue()
    {
        // Checks for waiting jobs as well as a running one. A failed ASSERT leaves this helper
        // only, not the calling test.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !queue.isBusy() && queue.waitingCount() == 0; }, kWaitMs));
    }

    static fp::UiInputStats sending(int64_t periodNs, uint64_t epoch = 1)
    {
        fp::UiInputStats stats;
        stats.captureState = 2;
        stats.inputEpoch = epoch;
        stats.timing.periodNs = periodNs;
        stats.timing.telemetryPeriodNs = periodNs;
        // 0.48 of the sample rate: a period of 2,500,000 ns is 400 Hz and gives 192 Hz. periodNs
        // must not be 0.
        stats.timing.maxFrequencyHz = 0.48 * 1e9 / static_cast<double>(periodNs);
        stats.timing.valid = true;
        return stats;
    }

    // Null while the window has no such dialog; confirm needs one to be open.
    PluginMaskChangeDialog* dialog() const { return window.findChild<PluginMaskChangeDialog*>("lmuRateChangeDialog"); }

    QString dialogMessage() const
    {
        PluginMaskChangeDialog* d = dialog();
        return d != nullptr ? d->findChild<QLabel*>("lmuRateChangeMessage")->text() : QString();
    }

    // Emitting the signal does not itself move the box's current index.
    void choose(int index) { emit combo->activated(index); }

    // Confirms the open dialog as the user would.
    void confirm() { dialog()->findChild<QPushButton*>("lmuRateConfirmButton")->click(); }

    bool waitForDialogState(int32_t state)
    {
        // Looks the dialog up afresh on each poll, as it may appear or go during the wait.
        return QTest::qWaitFor([&] { return dialog() != nullptr && dialog()->state() == state; }, kWaitMs);
    }

    QByteArray settings() const { return FakeSteamTree::readFile(tree.settingsPath()); }

    // The tree is declared before the queue, which takes the tree's registry when it is built.
    FakeSteamTree tree;
    LMUFileReadQueue queue{nullptr, tree.registry()};
    QWidget window;
    LmuFfbRateComboBox* combo = nullptr;
    std::string imageName = StandinProcess::uniqueImageName();
    LmuInputRateController::EditingRange range;
    std::vector<std::optional<lmu::InputRateSpec>> reported;
    std::vector<QUrl> opened;
    std::function<void()> beforeCommit;
    std::unique_ptr<LmuInputRateController> controller;
};
