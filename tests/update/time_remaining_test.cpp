// The time an update still needs, from where it stands, and its display.
#include "update/time_remaining.h"

#include "image/image.h"
#include "update/update_record.h"
#include "update/update_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace {

// One block, worked out by hand from the loader's pauses and the line:
//   pause before the checksum reply                0.1 s
//   pause before the block's first chunk           0.1 s
//   128 chunks, 0.05 s after each                  6.4 s
//   two round trips (checksum request, data request), each:
//     the instrument's answer                      0.03 s
//     the receive handler's settling pause         0.05 s
//     its look again                               0.001 s
//     11 + 8 bytes at 38400 baud, 10 bits a byte   0.004948 s
//                                                  = 0.085948 s
// A block: 6.6 + 2 x 0.085948 = 6.771896 s; the outcome after the last block
// is one more round trip.
constexpr double HAND_BLOCK = 6.771896;
constexpr double HAND_ROUND_TRIP = 0.085948;
// A block with round trips of 0.5 s: 6.6 + 2 x 0.5.
constexpr double SLOW_BLOCK = 7.6;

TEST(TimeRemaining, OneBlockIsThePausesTwoRoundTripsAndTheLine)
{
    EXPECT_NEAR(BlockSeconds(), HAND_BLOCK, 1e-5);
    EXPECT_NEAR(RoundTripSeconds(), HAND_ROUND_TRIP, 1e-5);
}

TEST(TimeRemaining, FollowsWhereTheUpdateStands)
{
    struct Case {
        const char* what;
        UpdatePosition position;
        double seconds;
        bool atLeast;
    };
    const Case cases[] = {
        {"1 block, none sent", {1, 0, 0, false}, HAND_BLOCK + HAND_ROUND_TRIP, false},
        {"4 blocks, none sent", {4, 0, 0, false}, 4 * HAND_BLOCK + HAND_ROUND_TRIP, false},
        {"4 blocks, 1 sent", {4, 1, 0, false}, 3 * HAND_BLOCK + HAND_ROUND_TRIP, false},
        // 64 chunks of the second block written: 64 pauses of it left.
        {"mid-block", {4, 1, 16384, false}, 64 * 0.05 + 2 * HAND_BLOCK + HAND_ROUND_TRIP, false},
        // A chunk only part written counts as not written.
        {"part of a chunk", {4, 1, 300, false}, 127 * 0.05 + 2 * HAND_BLOCK + HAND_ROUND_TRIP, false},
        {"last chunk of the last block", {4, 3, 32768, false}, HAND_ROUND_TRIP, false},
        {"after the last block", {4, 4, 0, false}, HAND_ROUND_TRIP, false},
        {"during the erase", {4, 0, 0, true}, 4 * HAND_BLOCK + HAND_ROUND_TRIP, true},
        {"during the erase, bytes said sent", {4, 0, 9000, true}, 4 * HAND_BLOCK + HAND_ROUND_TRIP, true},
        {"no blocks yet", {0, 0, 0, false}, 0.0, false},
        {"more sent than there are", {4, 9, 0, false}, HAND_ROUND_TRIP, false},
        {"negative counts", {2, -3, -5, false}, 2 * HAND_BLOCK + HAND_ROUND_TRIP, false},
        {"more bytes than a block", {2, 0, 99999, false}, HAND_BLOCK + HAND_ROUND_TRIP, false},
        // An instrument that answers in 0.5 s: every round trip still to come at its pace.
        {"slow instrument, none sent", {2, 0, 0, false, 0.5}, 2 * SLOW_BLOCK + 0.5, false},
        {"slow instrument, mid-block", {2, 1, 16384, false, 0.5}, 64 * 0.05 + 0.5, false},
        {"slow instrument, after the last block", {2, 2, 0, false, 0.5}, 0.5, false},
        {"an answer faster than the line is not taken",
         {1, 0, 0, false, 0.001},
         HAND_BLOCK + HAND_ROUND_TRIP,
         false},
        {"an answer of no length",
         {1, 0, 0, false, std::numeric_limits<double>::quiet_NaN()},
         HAND_BLOCK + HAND_ROUND_TRIP,
         false},
    };
    for (const Case& c : cases) {
        const TimeRemaining left = EstimateRemaining(c.position);
        EXPECT_NEAR(left.seconds, c.seconds, 1e-4) << c.what;
        EXPECT_EQ(left.atLeast, c.atLeast) << c.what;
    }
}

TEST(TimeRemaining, ShrinksAsTheBlockGoesOut)
{
    double before = EstimateRemaining({2, 0, 0, false}).seconds;
    for (int bytes = 256; bytes <= 32768; bytes += 256) {
        const double now = EstimateRemaining({2, 0, bytes, false}).seconds;
        EXPECT_LT(now, before) << bytes;
        before = now;
    }
    // The block's last chunk written is the next block still to come.
    EXPECT_NEAR(before, EstimateRemaining({2, 1, 0, false}).seconds, 1e-9);
}

// Where the dialogue stands, as the update record says, gives the position:
// a block is counted from its "LOAD DATA", and between a block's last chunk
// and the next "LOAD CRC" the next block is all still to come.
struct DialogueRow {
    const char* what;
    DialogueStep step;
    int streamed; // the block "LOAD DATA" last released (1-based; 0: none)
    int blocksSent; // blocks gone out whole
    double sinceProgress; // seconds since the last message that moved the dialogue on
    double answer; // the instrument's measured answer (0: none yet)
    double seconds; // the figure
};

void PrintTo(const DialogueRow& row, std::ostream* os) { *os << row.what; }

class RemainingFromTheRecord : public ::testing::TestWithParam<DialogueRow> {
protected:
    void SetUp() override { saved_ = Image.BlockCount; }
    void TearDown() override
    {
        Image.BlockCount = saved_;
        Update.UpdateRunning = false;
        Update.Step = DialogueStep::StartOk;
        Update.StreamedBlock = 0;
        Update.BytesSent = 0;
        Update.AnswerSeconds = 0;
    }
    std::int32_t saved_ = 0;
};

TEST_P(RemainingFromTheRecord, CountsABlockFromItsDataRequest)
{
    const DialogueRow& row = GetParam();
    Image.BlockCount = 3;
    Update.UpdateRunning = true;
    Update.Outcome = UpdateOutcome::None;
    Update.Step = row.step;
    Update.StreamedBlock = row.streamed > 0 ? (row.streamed - 1) * BLOCK_SIZE : 0;
    Update.BytesSent = row.blocksSent * BLOCK_SIZE;
    Update.AnswerSeconds = row.answer;
    Update.LastProgress =
        std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(row.sinceProgress));
    const TimeRemaining left = RemainingNow();
    EXPECT_NEAR(left.seconds, row.seconds, 1e-3);
    EXPECT_FALSE(left.atLeast);
}

using D = DialogueStep;
INSTANTIATE_TEST_SUITE_P(
    Record, RemainingFromTheRecord,
    ::testing::Values(
        DialogueRow{"ChecksumAnswered", D::DataRequest, 1, 1, 0.3, 0, 2 * HAND_BLOCK + HAND_ROUND_TRIP},
        DialogueRow{"DataRequestJustCame", D::Block, 2, 1, 0.0, 0, 2 * HAND_BLOCK + HAND_ROUND_TRIP},
        // 64 chunks of block 2 out 0.1 + 64.5 x 0.05 s after its "LOAD DATA".
        DialogueRow{"MidBlock", D::Block, 2, 1, 3.325, 0, 64 * 0.05 + HAND_BLOCK + HAND_ROUND_TRIP},
        // Block 2 went out whole seconds ago; block 3 has not been asked for.
        DialogueRow{"BetweenBlocks", D::Block, 2, 2, 7.0, 0, HAND_BLOCK + HAND_ROUND_TRIP},
        DialogueRow{"BetweenBlocksSlowInstrument", D::Block, 2, 2, 7.0, 0.5, SLOW_BLOCK + 0.5},
        DialogueRow{"AfterTheLastBlock", D::Block, 3, 3, 7.0, 0, HAND_ROUND_TRIP}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(TimeRemaining, Format)
{
    struct Case {
        double seconds;
        bool atLeast;
        const char* text;
    };
    const Case cases[] = {
        {0.0, false, "00:00"},
        {0.2, false, "00:01"}, // rounded up: 00:00 only when done
        {6.858, false, "00:07"},
        {59.0, false, "00:59"},
        {59.5, false, "01:00"},
        {27.17, false, "00:28"},
        {6000.0, false, "100:00"},
        {65.9, true, ">01:05"}, // a lower bound is rounded down: it stays true
        {0.5, true, ">00:00"},
        {-3.0, false, "00:00"},
        {std::numeric_limits<double>::quiet_NaN(), false, "00:00"},
        {std::numeric_limits<double>::infinity(), false, "16666666:40"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatRemaining(c.seconds, c.atLeast), c.text)
            << c.seconds << (c.atLeast ? " at least" : "");
}

} // namespace
