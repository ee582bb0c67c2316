#include "cli/exit_codes.h"

namespace {

int Rank(int code)
{
    switch (code) {
    case CLI_EXIT_SUCCESS:
        return 0;
    case CLI_EXIT_NO_BOOTLOADER:
        return 1;
    case CLI_EXIT_UNTOUCHED:
        return 2;
    case CLI_EXIT_IMAGE:
        return 3;
    case CLI_EXIT_USAGE:
        return 4;
    case CLI_EXIT_INTERRUPTED:
        return 5;
    case CLI_EXIT_ERASED:
        return 7;
    default:
        return 6; // a code of nobody's (a child that crashed): worse than any but an erased instrument
    }
}

} // namespace

int ExitCodeFor(const UpdateVerdict& verdict)
{
    if (verdict.success())
        return CLI_EXIT_SUCCESS;
    if (verdict.stage == UpdateStage::Interrupted)
        return CLI_EXIT_INTERRUPTED;
    // Only an instrument that refused "START" is known to be untouched; once
    // "START" went out anything else may have left it erasing.
    return verdict.stage == UpdateStage::Untouched ? CLI_EXIT_UNTOUCHED : CLI_EXIT_ERASED;
}

int WorseExitCode(int a, int b) { return Rank(b) > Rank(a) ? b : a; }

const char* const EXIT_CODES_TEXT =
    "Exit codes:\n"
    "  0    every update succeeded\n"
    "  1    usage: the command line is wrong\n"
    "  2    the image was refused (missing, empty, too large, changed)\n"
    "  3    no bootloader announced itself within the wait\n"
    "  4    failed before the erase began: the instrument is untouched\n"
    "  5    failed after START went out: the instrument may be erased and must be updated again\n"
    "  130  interrupted\n"
    "With several ports, the worst port's code.\n";
