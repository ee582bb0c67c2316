// The report of one update: what it says (UpdateReport), and how it is kept:
// one JSON file per update, named by its start, its port and its outcome, in
// the reports' folder, and one row for it appended to the folder's index.csv.
//
// Owns the report's value type, its JSON, its file name, its index row and
// the writing of both; it knows nothing of the window or of who fills it in.
// Platform-free: the folder and the index's lock are report_index.h's, the
// atomic file write base/file_write.h's, the default folder base/paths.h's.
// Pure functions on values, any thread; WriteUpdateReport does file I/O
// (seconds on a slow disk), so it belongs off the user-interface thread.
#pragma once

#include "report/update_stage.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UpdateReport {
    // The loader: its version ("1.08") and platform ("linux", "windows").
    std::string loaderVersion;
    std::string platform;
    std::string host; // the computer's name
    // The port as the user sees it ("COM5", "/dev/ttyACM0") and the device
    // the system opened; the USB identity where the system knows it (vendor
    // and product ids as 4 hex digits).
    std::string portName;
    std::string devicePath;
    std::optional<std::string> usbVendorId;
    std::optional<std::string> usbProductId;
    std::optional<std::string> usbSerial;
    std::string banner; // the bootloader's banner text, Windows-1252
    // The image: its file name, its size in bytes, its block count, its SHA-256
    // (64 lower-case hex digits) and each block's checksum as sent (8 hex digits).
    std::string imageName;
    std::uint64_t imageSize = 0;
    int blockCount = 0;
    std::string imageSha256;
    std::vector<std::string> blockChecksums;
    // The wall-clock start and end, the duration as measured by the update
    // (not necessarily end - start, should the clock be set meanwhile), and
    // each block's time in seconds, in block order.
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    double durationSeconds = 0;
    std::vector<double> blockSeconds;
    // The outcome: success, or failure with its stage and reason; the line
    // that says what state the instrument is in and what to do next.
    bool success = false;
    UpdateStage stage = UpdateStage::Success; // a success has no stage in the report
    // StoppedAtBlock, and Interrupted once blocks were on their way: the
    // block it stopped in (1-based) and of how many; given only when it is
    // one of the image's.
    int stageBlock = 0;
    int stageBlocks = 0;
    std::string reason; // Windows-1252
    std::string advice; // Windows-1252
    std::string log; // the whole log, lines ended by "\n", Windows-1252
    // Whether the image was a signed release: "signed", "unsigned-allowed",
    // "unsigned-no-keys" ("" when not known); when signed, the key's id and the
    // signature's trusted comment (UTF-8, as minisign writes it).
    std::string trust;
    std::string trustKeyId;
    std::string trustedComment;
};

// "2026-12-17T22:15:30.123Z": UTC, to the millisecond.
std::string IsoUtcTime(std::chrono::system_clock::time_point time);

// A text that ought to be UTF-8 (a path, a host or port name) as the report
// carries it: valid UTF-8 as it is, each stray byte replaced by U+FFFD. The
// index and the command line's events use it, so that all three show one
// name alike. Never throws.
std::string Utf8Replaced(std::string_view text);

// The report as a JSON object (README.md, "Update reports"). The texts that
// are Windows-1252 come out as UTF-8; any other text that is not UTF-8 has
// its stray bytes replaced by U+FFFD.
std::string ReportJson(const UpdateReport& report);

// "20261217T221530.123Z_COM5_success.json": the start, the port and the
// outcome, made only of A-Z a-z 0-9 . _ - (a port's other characters become
// "-", so "/dev/ttyACM0" gives "dev-ttyACM0"): never a separator, never "..".
std::string ReportFileName(const UpdateReport& report);

// The index's header line and the report's row in it, both ended by CR LF;
// fields quoted as CSV wants, and a text that a spreadsheet would run as a
// formula (starting with = + - @, a tab or a CR) given a leading "'".
std::string ReportCsvHeader();
std::string ReportCsvRow(const UpdateReport& report);

// The reports' folder: DefaultReportDir() below unless the user named one.
// Writes the report into `dir` (made with its parents when missing) in one
// step, so no half-written report is ever seen, then appends its row to
// `dir`/index.csv (the header first when the index is new). False with a
// reason in *error when either could not be written; never throws.
bool WriteUpdateReport(const UpdateReport& report, const std::string& dir, std::string* error);

// The user's reports' folder: UserStateDir()/reports; "" when the user has none.
std::string DefaultReportDir();

// The name of the index in the reports' folder.
inline constexpr const char* REPORT_INDEX_NAME = "index.csv";
