/*
 * Turns an update stage into its fixed text through one switch, handing out string literals that
 * callers never free.
 */
#include "report/update_stage.h"

const char* UpdateStageName(UpdateStage stage)
{
    switch (stage) {
    case UpdateStage::Success:
        return "success";
    case UpdateStage::Untouched:
        return "untouched";
    case UpdateStage::Erased:
        return "erased";
    case UpdateStage::StoppedAtBlock:
        return "stopped_at_block";
    case UpdateStage::LineLost:
        return "line_lost";
    case UpdateStage::Silent:
        return "silent";
    case UpdateStage::StateUnknown:
        return "state_unknown";
    case UpdateStage::Interrupted:
        return "interrupted";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the caller gets an
    // empty string, not null.
    return "";
}
