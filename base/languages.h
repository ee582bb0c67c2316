// Languages: the current choice and the table of translated texts, in the
// Windows-1252 code page. The language buttons' handler is app/language_choice.h.
// User-interface thread only.
#pragma once

#include <string>

extern int LanguageIndex; // 0 French, 1 English, 2 German, 3 Spanish, 4 Italian

enum LanguageTextId {
    QuitLabel,
    ErrorTitle,
    FileNotFound,
    ConnectInstructions,
    TransferInterrupted,
    TransferError,
    DurationWord,
    MinutesWord,
    DetectedWord,
    BatteryWarning,
    InstrumentUntouched,
    InstrumentWithoutFirmware,
    InstrumentLineLost,
    InstrumentStateUnknown,
    RemainingLabel,
    ReleaseSignatureMissing,
    ReleaseSignatureMalformed,
    ReleaseSignatureInvalid,
    ReleaseKeyUnknown,
    ReleaseKeyRevoked,
    ReleaseExpiredText,
    ReleaseLoaderTooOld,
    ReleaseWrongBootloader,
    ReleaseWrongBootloaderVersion,
    LANGUAGE_TEXT_ROWS
};

inline constexpr int LANGUAGE_COUNT = 5;

// The texts, Windows-1252, [row][language].
extern const char* const LanguageText[LANGUAGE_TEXT_ROWS][LANGUAGE_COUNT];

// The text of `id` in the current language.
std::string Text(LanguageTextId id);
