#include "update/update_verdict.h"

#include "base/languages.h"
#include "image/image.h"
#include "update/update_record.h"

#include <algorithm>

namespace {

// The blocks the instrument took: every block sent whole but one it refused.
// "ERROR" between a block's "LOAD DATA" and the next "LOAD CRC" (or with or
// after "SUCCESSFUL UPDATE", which is the last block's) answers that block.
int BlocksWritten()
{
    std::uint32_t whole = Update.BytesSent.load() / BLOCK_SIZE;
    if (Update.Cause == FailureCause::InstrumentError && Update.Step == DialogueStep::Block)
        whole = std::min(whole, Update.StreamedBlock / BLOCK_SIZE);
    return static_cast<int>(
        std::min<std::uint32_t>(whole, static_cast<std::uint32_t>(std::max(Image.BlockCount, 0))));
}

} // namespace

UpdateVerdict Verdict()
{
    UpdateVerdict verdict;
    verdict.blocks = std::max(Image.BlockCount, 0);
    verdict.eraseStarted = Update.EraseStarted;
    // A success needs both: the bootloader said so, and every byte of the
    // padded image went out.
    if (Update.Outcome == UpdateOutcome::Successful && Update.BytesSent.load() == Image.ImageSize) {
        verdict.stage = UpdateStage::Success;
        verdict.block = verdict.blocks;
        return verdict;
    }
    verdict.block = BlocksWritten();
    verdict.cause = Update.Outcome == UpdateOutcome::Successful ? FailureCause::Incomplete : Update.Cause;
    if (verdict.cause == FailureCause::Interrupted)
        verdict.stage = UpdateStage::Interrupted;
    else if (verdict.cause == FailureCause::LineLost)
        verdict.stage = UpdateStage::LineLost;
    else if (!verdict.eraseStarted)
        // "START" went out: only the instrument's "ERROR" to it says it left
        // its flash alone; silence or anything else says nothing.
        verdict.stage = verdict.cause == FailureCause::InstrumentError ? UpdateStage::Untouched
                                                                       : UpdateStage::StateUnknown;
    else if (verdict.cause == FailureCause::Silent)
        verdict.stage = UpdateStage::Silent;
    else if (Update.BytesSent.load() < BLOCK_SIZE)
        // No block went out whole (a refused one did, and is where it stopped).
        verdict.stage = UpdateStage::Erased;
    else
        verdict.stage = UpdateStage::StoppedAtBlock;
    return verdict;
}

int StoppedInBlock(const UpdateVerdict& verdict)
{
    return verdict.blocks > 0 ? std::min(verdict.block + 1, verdict.blocks) : 0;
}

std::string InstrumentStateLine(const UpdateVerdict& verdict)
{
    switch (verdict.stage) {
    case UpdateStage::Success:
        return "";
    case UpdateStage::LineLost:
        return Text(InstrumentLineLost);
    case UpdateStage::Untouched:
        return Text(InstrumentUntouched);
    case UpdateStage::StateUnknown:
        return Text(InstrumentStateUnknown);
    case UpdateStage::Interrupted:
        if (!verdict.eraseStarted)
            return Text(InstrumentStateUnknown);
        break;
    case UpdateStage::Silent:
    case UpdateStage::Erased:
    case UpdateStage::StoppedAtBlock:
        break;
    }
    std::string line = Text(InstrumentWithoutFirmware);
    for (const auto& [mark, value] :
         {std::pair<const char*, int>{"%1", verdict.block}, {"%2", verdict.blocks}})
        if (const auto at = line.find(mark); at != std::string::npos)
            line.replace(at, 2, std::to_string(value));
    return line;
}

const char* FailureCauseText(FailureCause cause)
{
    switch (cause) {
    case FailureCause::None:
        return "";
    case FailureCause::InstrumentError:
        return "the instrument reported ERROR";
    case FailureCause::OutOfOrder:
        return "the instrument asked out of the dialogue's order, or its bootloader started again";
    case FailureCause::LineLost:
        return "the instrument's port went away";
    case FailureCause::Silent:
        return "no progress from the instrument within the time allowed";
    case FailureCause::ImageUnreadable:
        return "the image file changed or could not be read again";
    case FailureCause::Incomplete:
        return "the instrument reported success before the whole image was sent";
    case FailureCause::NotStarted:
        return "the transfer could not be started";
    case FailureCause::Interrupted:
        return "the loader was interrupted during the update";
    }
    return "";
}
