// The verdict on an ended update: what the window's display and the command
// line's exit code both go by. A success needs the bootloader's word and every
// byte of the image; a failure says what the instrument was left in.
#include "base/languages.h"
#include "image/image.h"
#include "update/update_record.h"
#include "update/update_verdict.h"

#include <gtest/gtest.h>

namespace {

struct VerdictRow {
    const char* name;
    UpdateOutcome outcome;
    FailureCause cause;
    bool eraseStarted;
    std::uint32_t blocksSent; // whole blocks of the 3-block image
    std::uint32_t extraBytes; // bytes of the next block
    UpdateStage stage;
    FailureCause verdictCause;
    int block;
    int advice; // the row of the language table the state line comes from; -1: none
    // Where the dialogue stood: after which block's "LOAD DATA" (1-based; 0:
    // none), and waiting for what.
    int streamed = 0;
    DialogueStep step = DialogueStep::StartOk;
    int stoppedIn = 0; // the block the update stopped in; 0: not checked
};

class VerdictTable : public ::testing::TestWithParam<VerdictRow> {
protected:
    void SetUp() override
    {
        saved_ = {Image.BlockCount, Image.ImageSize};
        Image.BlockCount = 3;
        Image.ImageSize = 3 * BLOCK_SIZE;
    }
    void TearDown() override
    {
        Image.BlockCount = saved_.first;
        Image.ImageSize = saved_.second;
        Update.Outcome = UpdateOutcome::None;
        Update.Cause = FailureCause::None;
        Update.EraseStarted = false;
        Update.BytesSent = 0;
        Update.Step = DialogueStep::StartOk;
        Update.StreamedBlock = 0;
    }
    std::pair<std::int32_t, std::uint32_t> saved_;
};

TEST_P(VerdictTable, SaysWhatTheInstrumentWasLeftIn)
{
    const VerdictRow& row = GetParam();
    Update.Outcome = row.outcome;
    Update.Cause = row.cause;
    Update.EraseStarted = row.eraseStarted;
    Update.BytesSent = row.blocksSent * BLOCK_SIZE + row.extraBytes;
    Update.Step = row.step;
    Update.StreamedBlock = row.streamed > 0 ? (row.streamed - 1) * BLOCK_SIZE : 0;
    const UpdateVerdict verdict = Verdict();
    EXPECT_EQ(verdict.stage, row.stage);
    EXPECT_EQ(verdict.cause, row.verdictCause);
    EXPECT_EQ(verdict.block, row.block);
    EXPECT_EQ(verdict.blocks, 3);
    EXPECT_EQ(verdict.eraseStarted, row.eraseStarted);
    EXPECT_EQ(verdict.success(), row.stage == UpdateStage::Success);
    EXPECT_LE(StoppedInBlock(verdict), verdict.blocks);
    if (row.stoppedIn > 0) {
        EXPECT_EQ(StoppedInBlock(verdict), row.stoppedIn);
    }

    // The state line, in every language, with the block counts filled in.
    const int saved = LanguageIndex;
    for (LanguageIndex = 0; LanguageIndex < LANGUAGE_COUNT; ++LanguageIndex) {
        const std::string line = InstrumentStateLine(verdict);
        if (row.advice < 0) {
            EXPECT_EQ(line, "");
            continue;
        }
        std::string expected = LanguageText[row.advice][LanguageIndex];
        if (const auto at = expected.find("%1"); at != std::string::npos)
            expected.replace(at, 2, std::to_string(row.block));
        if (const auto at = expected.find("%2"); at != std::string::npos)
            expected.replace(at, 2, "3");
        EXPECT_EQ(line, expected) << "language " << LanguageIndex;
        EXPECT_EQ(line.find('%'), std::string::npos) << line;
    }
    LanguageIndex = saved;
}

using O = UpdateOutcome;
using C = FailureCause;
using S = UpdateStage;
INSTANTIATE_TEST_SUITE_P(
    Ends, VerdictTable,
    ::testing::Values(
        VerdictRow{"Success", O::Successful, C::None, true, 3, 0, S::Success, C::None, 3, -1},
        // The bootloader's word alone is not enough.
        VerdictRow{"SuccessWithABlockUnsent", O::Successful, C::None, true, 2, 0, S::StoppedAtBlock,
                   C::Incomplete, 2, InstrumentWithoutFirmware},
        VerdictRow{"ErrorAtStart", O::Failed, C::InstrumentError, false, 0, 0, S::Untouched,
                   C::InstrumentError, 0, InstrumentUntouched},
        VerdictRow{"ErrorDuringTheErase", O::Failed, C::InstrumentError, true, 0, 0, S::Erased,
                   C::InstrumentError, 0, InstrumentWithoutFirmware},
        VerdictRow{"ErrorAfterBlock1", O::Failed, C::InstrumentError, true, 1, 512, S::StoppedAtBlock,
                   C::InstrumentError, 1, InstrumentWithoutFirmware},
        VerdictRow{"LineLostBeforeStartOk", O::Failed, C::LineLost, false, 0, 0, S::LineLost, C::LineLost, 0,
                   InstrumentLineLost},
        VerdictRow{"LineLostMidBlock", O::Failed, C::LineLost, true, 1, 9000, S::LineLost, C::LineLost, 1,
                   InstrumentLineLost},
        // "START" went out and nothing confirmed it: the instrument may be erasing.
        VerdictRow{"SilentBeforeStartOk", O::Failed, C::Silent, false, 0, 0, S::StateUnknown, C::Silent, 0,
                   InstrumentStateUnknown},
        VerdictRow{"OutOfOrderBeforeStartOk", O::Failed, C::OutOfOrder, false, 0, 0, S::StateUnknown,
                   C::OutOfOrder, 0, InstrumentStateUnknown},
        // Told to stop: before "START OK" nothing is known of the instrument;
        // after it, the blocks written and the one it stopped in.
        VerdictRow{"InterruptedBeforeStartOk", O::Failed, C::Interrupted, false, 0, 0, S::Interrupted,
                   C::Interrupted, 0, InstrumentStateUnknown},
        VerdictRow{"InterruptedInBlock2", O::Failed, C::Interrupted, true, 1, 9000, S::Interrupted,
                   C::Interrupted, 1, InstrumentWithoutFirmware, 2, DialogueStep::Block, 2},
        // "ERROR" to a block's data refuses that block: it is not written.
        VerdictRow{"RefusedBlock1", O::Failed, C::InstrumentError, true, 1, 0, S::StoppedAtBlock,
                   C::InstrumentError, 0, InstrumentWithoutFirmware, 1, DialogueStep::Block, 1},
        VerdictRow{"RefusedBlock2", O::Failed, C::InstrumentError, true, 2, 0, S::StoppedAtBlock,
                   C::InstrumentError, 1, InstrumentWithoutFirmware, 2, DialogueStep::Block, 2},
        VerdictRow{"ErrorToChecksum2", O::Failed, C::InstrumentError, true, 1, 0, S::StoppedAtBlock,
                   C::InstrumentError, 1, InstrumentWithoutFirmware, 1, DialogueStep::DataRequest, 2},
        // With or after "SUCCESSFUL UPDATE": the last block is the one refused.
        VerdictRow{"ErrorAfterSuccess", O::Failed, C::InstrumentError, true, 3, 0, S::StoppedAtBlock,
                   C::InstrumentError, 2, InstrumentWithoutFirmware, 3, DialogueStep::Block, 3},
        // Every block written, then out of order: it stopped in the last, not past it.
        VerdictRow{"OutOfOrderAfterLastBlock", O::Failed, C::OutOfOrder, true, 3, 0, S::StoppedAtBlock,
                   C::OutOfOrder, 3, InstrumentWithoutFirmware, 3, DialogueStep::Block, 3},
        VerdictRow{"SilentDuringTheErase", O::Failed, C::Silent, true, 0, 0, S::Silent, C::Silent, 0,
                   InstrumentWithoutFirmware},
        VerdictRow{"OutOfOrder", O::Failed, C::OutOfOrder, true, 2, 0, S::StoppedAtBlock, C::OutOfOrder, 2,
                   InstrumentWithoutFirmware},
        VerdictRow{"ImageChanged", O::Failed, C::ImageUnreadable, true, 0, 0, S::Erased, C::ImageUnreadable,
                   0, InstrumentWithoutFirmware}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
