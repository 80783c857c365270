/*
 * Checks how a LUT file path becomes a table handed to the processor, and when a loaded table is
 * kept for another try. The fixture supplies both ends as callbacks: a loader that counts its
 * calls and a submit function that accepts or refuses on demand. Each test reads the result from
 * the returned status and id, the load count, the recorded tables and the log. A table stays
 * cached only after a refusal; a queued submission, another path or an empty path drops it.
 */
#include "runtime/engine/lut_submitter.h"

#include <gtest/gtest.h>

#include "support/log_lines.h"

#include <optional>
#include <string>
#include <vector>

using fp::LutIntent;
using fp::LutSubmission;
using vantorel::calibration::FfbLut;
using vantorel::calibration::LutPoint;
using vantorel::calibration::LutSubmitter;

using testsupport::takeLogMessages;

namespace {

// A submitter over a counting loader and a processor that accepts while `accept` is set.
class LutSubmitterTest : public ::testing::Test
{
protected:
    // Discards messages left by earlier code, so the exact log comparisons see only what this test
    // caused.
    void SetUp() override { takeLogMessages(); }

    // Both callbacks capture the fixture, so a submitter must not outlive the test that made it.
    LutSubmitter makeSubmitter()
    {
        return LutSubmitter(
            [this](const std::string& path, FfbLut& out, std::string& error) {
                ++loads;
                if (path == "broken.lut") {
                    error = "Line 1: missing '|' delimiter";
                    return false;
                }
                // The load count becomes the last point's output, so tables from different loads
                // compare unequal: the first ends in {1, 1}, the second in {1, 2}.
                out = FfbLut(std::vector<LutPoint>{{0, 0}, {1, static_cast<double>(loads)}});
                return true;
            },
            [this](const FfbLut& lut, fp::StageBits bits) -> std::optional<uint64_t> {
                // Recorded before the accept check, so refused tables are in the list too.
                submitted.push_back(lut);
                submittedBits = bits;
                if (!accept)
                    return std::nullopt;
                // Ids advance only on acceptance, giving 7 and then 8; a refusal uses none up.
                return nextId++;
            });
    }

    int loads = 0;
    bool accept = true;
    uint64_t nextId = 7;
    std::vector<FfbLut> submitted;
    fp::StageBits submittedBits;
};

TEST_F(LutSubmitterTest, QueuedSubmissionLogsAndEmptiesTheCache)
{
    LutSubmitter submitter = makeSubmitter();
    const fp::StageBits bits{fp::StageBits::Lut | fp::StageBits::Eq};
    EXPECT_EQ(submitter.submitFile("a.lut", bits, LutIntent::ReuseLoaded), (LutSubmission{LutSubmission::Queued, 7}));
    EXPECT_EQ(submittedBits, bits);
    EXPECT_EQ(takeLogMessages(), std::vector<std::string>{"LUT activation queued from: a.lut"});
    EXPECT_EQ(submitter.submitFile("a.lut", bits, LutIntent::ReuseLoaded), (LutSubmission{LutSubmission::Queued, 8}));
    EXPECT_EQ(loads, 2) << "a queued submission empties the cache";
}

TEST_F(LutSubmitterTest, RefusedTableIsReusedOnlyWhenAskedFor)
{
    LutSubmitter submitter = makeSubmitter();
    accept = false;
    EXPECT_EQ(submitter.submitFile("a.lut", {}, LutIntent::ReuseLoaded), (LutSubmission{LutSubmission::NotQueued, 0}));
    EXPECT_EQ(submitter.submitFile("a.lut", {}, LutIntent::ReuseLoaded), (LutSubmission{LutSubmission::NotQueued, 0}));
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(submitted.size(), 2u);
    // Equal tables show that the second attempt sent the cached one, since a fresh load would have
    // ended in {1, 2}.
    EXPECT_EQ(submitted[0], submitted[1]);
    EXPECT_TRUE(takeLogMessages().empty()) << "a refusal is not logged";

    accept = true;
    EXPECT_EQ(submitter.submitFile("a.lut", {}, LutIntent::Reload).status, LutSubmission::Queued);
    EXPECT_EQ(loads, 2) << "Reload reads the file again";

    accept = false;
    // The queued Reload left nothing cached, so a.lut is load 3, b.lut replaces it as load 4, and
    // returning to a.lut is load 5.
    submitter.submitFile("a.lut", {}, LutIntent::ReuseLoaded);
    submitter.submitFile("b.lut", {}, LutIntent::ReuseLoaded);
    submitter.submitFile("a.lut", {}, LutIntent::ReuseLoaded);
    EXPECT_EQ(loads, 5) << "another path drops the cache";
}

TEST_F(LutSubmitterTest, EmptyPathClearsTheLutWithoutLogging)
{
    LutSubmitter submitter = makeSubmitter();
    accept = false;
    // Refused on purpose, so that a table is cached when the empty path arrives.
    submitter.submitFile("a.lut", {}, LutIntent::ReuseLoaded);
    accept = true;
    // An empty path submits a default table without calling the loader. Had the loader run for it,
    // the count at the end would be 3 instead of 2.
    EXPECT_EQ(submitter.submitFile("", {}, LutIntent::ReuseLoaded).status, LutSubmission::Queued);
    ASSERT_EQ(submitted.size(), 2u);
    EXPECT_EQ(submitted[1], FfbLut());
    EXPECT_EQ(submitted[1].inputRange(), 1.0);
    EXPECT_TRUE(takeLogMessages().empty());
    submitter.submitFile("a.lut", {}, LutIntent::ReuseLoaded);
    EXPECT_EQ(loads, 2) << "the empty path dropped the cache";
}

TEST_F(LutSubmitterTest, LoadFailuresAndMissingFunctions)
{
    LutSubmitter submitter = makeSubmitter();
    // A failed load ends the submission before the submit function is called, and the loader's
    // error text goes into the log.
    EXPECT_EQ(submitter.submitFile("broken.lut", {}, LutIntent::Reload), (LutSubmission{LutSubmission::LoadFailed, 0}));
    EXPECT_TRUE(submitted.empty());
    EXPECT_EQ(takeLogMessages(),
              std::vector<std::string>{"Failed to load LUT file 'broken.lut': Line 1: missing '|' delimiter"});

    // A null loader is reported as a failed load. No error text exists then, so the message ends
    // right after the colon.
    LutSubmitter noLoader(nullptr, [](const FfbLut&, fp::StageBits) { return std::optional<uint64_t>(1); });
    EXPECT_EQ(noLoader.submitFile("a.lut", {}, LutIntent::Reload).status, LutSubmission::LoadFailed);
    EXPECT_EQ(takeLogMessages(), std::vector<std::string>{"Failed to load LUT file 'a.lut': "});

    // With no submit function the result is the same as a refusal, NotQueued with id 0, for a
    // loaded table as well as for the empty path.
    LutSubmitter noSubmit(
        [](const std::string&, FfbLut& out, std::string&) {
            out = FfbLut(std::vector<LutPoint>{{0, 0}});
            return true;
        },
        nullptr);
    EXPECT_EQ(noSubmit.submitFile("a.lut", {}, LutIntent::Reload), (LutSubmission{LutSubmission::NotQueued, 0}));
    EXPECT_EQ(noSubmit.submitFile("", {}, LutIntent::Reload), (LutSubmission{LutSubmission::NotQueued, 0}));
}

} // namespace
