// The command line's own lines for a person, in the five languages of the
// product (French, English, German, Spanish, Italian: LanguageIndex, set from
// --lang or the saved choice). The product's texts (the log, the connection
// instructions, the instrument's state after a failure) come from its own
// table (base/languages.h); the JSON events' codes (event, stage, reason)
// stay as they are in every language. Platform-free, the main thread.
#pragma once

#include <initializer_list>
#include <string>

enum CliTextId {
    WaitingOn, // %1: the ports
    NoPortYet,
    InterruptRefused,
    NextInstrument, // %1 updated, %2 failed
    NoBootloaderWithin, // %1: seconds
    Interrupted,
    InterruptedDuringUpdate,
    ImageRefusedAtBanner,
    UntouchedState, // what to do after a failure that left the instrument as it was
    SessionUnavailable, // %1: why
    UpdatedWord,
    FailedWord,
    BlocksWord,
    ReportWord,
    BlockWord,
    RemainingWord,
    WaitingForBootloader,
    BootloaderFoundOn, // %1: the port
    Erasing,
    UpdatedBlocksIn, // %1 blocks, %2 time
    KilledBySignal, // %1: the signal
    EndedWithCode, // %1: the exit code
    DuringBlock, // %1: the block
    PortsSummary, // %1 ports, %2 updated, %3 failed, %4 without an update
    CLI_TEXT_COUNT
};

// The text of `id` in the current language (UTF-8), %1, %2 ... filled in.
std::string CliText(CliTextId id, std::initializer_list<std::string> values = {});
// The same in English whatever the language: a JSON field's words.
std::string CliTextInEnglish(CliTextId id, std::initializer_list<std::string> values = {});
