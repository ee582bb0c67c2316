#include "update/update_verdict.h"

#include "base/languages.h"
#include "image/image.h"
#include "update/update_record.h"

UpdateVerdict Verdict()
{
    UpdateVerdict verdict;
    verdict.blocks = Image.BlockCount;
    verdict.block = static_cast<int>(Update.BytesSent.load() / BLOCK_SIZE);
    verdict.eraseStarted = Update.EraseStarted;
    // A success needs both: the bootloader said so, and every byte of the
    // padded image went out.
    if (Update.Outcome == UpdateOutcome::Successful && Update.BytesSent.load() == Image.ImageSize) {
        verdict.stage = UpdateStage::Success;
        return verdict;
    }
    verdict.cause = Update.Outcome == UpdateOutcome::Successful ? FailureCause::Incomplete : Update.Cause;
    if (verdict.cause == FailureCause::LineLost)
        verdict.stage = UpdateStage::LineLost;
    else if (verdict.cause == FailureCause::Silent)
        verdict.stage = UpdateStage::Silent;
    else if (!verdict.eraseStarted)
        verdict.stage = UpdateStage::Untouched;
    else if (verdict.block == 0)
        verdict.stage = UpdateStage::Erased;
    else
        verdict.stage = UpdateStage::StoppedAtBlock;
    return verdict;
}

std::string InstrumentStateLine(const UpdateVerdict& verdict)
{
    const bool untouched = !verdict.eraseStarted;
    switch (verdict.stage) {
    case UpdateStage::Success:
        return "";
    case UpdateStage::LineLost:
        return Text(InstrumentLineLost);
    case UpdateStage::Untouched:
        return Text(InstrumentUntouched);
    case UpdateStage::Silent:
        if (untouched)
            return Text(InstrumentUntouched);
        break;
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
    }
    return "";
}
