// The report's JSON (nlohmann), its file name, its CSV row, and its writing:
// the folder and the locked index through report_index.h, the file itself
// through the atomic whole-file writer.
#include "report/update_report.h"

#include "base/file_write.h"
#include "base/paths.h"
#include "ui/cp1252.h"
#include "report/report_index.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

namespace {

using std::chrono::system_clock;

// The longest port part of a file name: a port's name is short, a hostile one
// is not let make a name the system refuses.
constexpr std::size_t MAX_PORT_IN_NAME = 64;

// A UTC moment split into calendar fields. The year is signed and the others unsigned, which the
// %04d and %02u of both format strings rely on.
struct CivilTime {
    int year;
    unsigned month, day, hour, minute, second, millisecond;
};

CivilTime ToCivil(system_clock::time_point time)
{
    using namespace std::chrono;
    // floor rounds towards the past, so the time within the day is not negative even before 1970:
    // one millisecond before the epoch is 1969-12-31 23:59:59.999. A truncating cast would put it
    // on the wrong day.
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{ms - day};
    // The order of the values must follow the order of CivilTime's members.
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            static_cast<unsigned>(clock.hours().count()),
            static_cast<unsigned>(clock.minutes().count()),
            static_cast<unsigned>(clock.seconds().count()),
            static_cast<unsigned>(clock.subseconds().count())};
}

// Seconds to the millisecond, written the same whatever the locale.
double Milliseconds(double seconds) { return std::round(seconds * 1000) / 1000; }

// to_chars ignores the locale, so the decimal mark stays a point and cannot be taken for a CSV
// comma. 12.5 gives "12.500" and 1.23456 gives "1.235".
std::string SecondsText(double seconds)
{
    char buf[64];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, Milliseconds(seconds), std::chars_format::fixed, 3);
    // to_chars fails only when the text does not fit the 64 characters; the field then reads
    // "0.000".
    return ec == std::errc() ? std::string(buf, end) : std::string("0.000");
}

// An absent value becomes null and an empty one stays "", so the JSON keeps the two apart. The CSV
// row writes both as an empty field.
nlohmann::json Optional(const std::optional<std::string>& text)
{
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The JSON, the CSV row and the file name take their word from here, so they agree. It depends on
// `success`, not on the stage.
const char* ResultName(const UpdateReport& report) { return report.success ? "success" : "failure"; }

// One CSV field: a would-be formula gets a leading "'", and a field holding
// a quote, a comma or a line end is quoted, its quotes doubled.
std::string CsvField(const std::string& text)
{
    std::string field = text;
    // Spreadsheets run a cell that begins like this as a formula. The mark goes in before the
    // quoting, so "=1,2" becomes '=1,2 and is then quoted for its comma. Negative numbers get the
    // mark too.
    if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' ||
                           field[0] == '\t' || field[0] == '\r'))
        field.insert(0, 1, '\'');
    if (field.find_first_of("\",\r\n") == std::string::npos)
        return field;
    // A field such as 5" x comes out as "5"" x", which a CSV reader turns back into the original.
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ',';
        line += CsvField(fields[i]);
    }
    // The row carries its own CR LF, because AppendLockedLines writes the text as it gets it and
    // adds nothing after it.
    return line + "\r\n";
}

std::string Join(const std::string& dir, const std::string& name)
{
    // A folder that already ends in a separator gets no second one. '/' is accepted on every
    // platform, beside the platform's own separator.
    if (!dir.empty() && (dir.back() == '/' || dir.back() == PATH_SEPARATOR[0]))
        return dir + name;
    return dir + PATH_SEPARATOR + name;
}

std::string WriteFailure(const std::string& path, const FileWriteResult& result)
{
    // The writer's own target is named when it gives one, since that may differ from the path
    // asked for.
    const std::string& shown = result.target.empty() ? path : result.target;
    switch (result.status) {
    case FileWriteStatus::NotRegular:
        return "cannot write " + shown + ": it is " + result.kind;
    case FileWriteStatus::ReadOnly:
        return "cannot write " + shown + ": it is read-only";
    default:
        return "cannot write " + shown + ": " + result.reason;
    }
}

} // namespace

std::string IsoUtcTime(system_clock::time_point time)
{
    // Gives for example "2026-12-18T09:05:07.042Z". The fields have fixed widths, so for
    // four-digit years sorting the text also sorts by time.
    const CivilTime t = ToCivil(time);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    return buf;
}

namespace {

// A stopped or an interrupted update names the block it stopped in, one of the image's.
bool GivesItsBlock(const UpdateReport& report)
{
    const bool stage =
        report.stage == UpdateStage::StoppedAtBlock || report.stage == UpdateStage::Interrupted;
    // Blocks count from 1, so 0 or a number above stageBlocks is taken as not known. Both the JSON
    // and the CSV row ask here, and then leave out the block and the total together.
    return stage && report.stageBlock >= 1 && report.stageBlock <= report.stageBlocks;
}

} // namespace

// Writing replaces each invalid sequence with U+FFFD and escapes quotes and control characters;
// parsing undoes the escapes. Valid text thus comes back unchanged.
std::string Utf8Replaced(std::string_view text)
{
    // The JSON writer's own replacement, so the index and the report agree.
    const std::string quoted =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

std::string ReportJson(const UpdateReport& report)
{
    using nlohmann::json;
    // Made as an array explicitly, so that a report with no block times has [] here and not null.
    json blockSeconds = json::array();
    for (double seconds : report.blockSeconds)
        blockSeconds.push_back(Milliseconds(seconds));
    const bool stopped = GivesItsBlock(report);
    // A successful update has no stage to name, so null is written; the CSV row leaves the field
    // empty.
    json stage = report.stage == UpdateStage::Success ? json(nullptr) : json(UpdateStageName(report.stage));
    // The library makes an object of a braced list only if every element is a pair that starts
    // with a string; one element of another shape turns that whole level into an array. Keys come
    // out sorted by name, not in the order written here. The key id decides the last two entries:
    // with a key, an empty comment is "" and not null.
    const json document = {
        {"loader", {{"version", report.loaderVersion}, {"platform", report.platform}}},
        {"host", report.host},
        {"port",
         {{"name", report.portName},
          {"device", report.devicePath},
          {"usb_vendor_id", Optional(report.usbVendorId)},
          {"usb_product_id", Optional(report.usbProductId)},
          {"usb_serial", Optional(report.usbSerial)}}},
        {"bootloader_banner", ui::cp1252::ToUtf8(report.banner)},
        {"image",
         {{"name", report.imageName},
          {"size", report.imageSize},
          {"blocks", report.blockCount},
          {"sha256", report.imageSha256},
          {"block_checksums", report.blockChecksums}}},
        {"start", IsoUtcTime(report.start)},
        {"end", IsoUtcTime(report.end)},
        {"duration_s", Milliseconds(report.durationSeconds)},
        {"block_seconds", blockSeconds},
        {"outcome",
         {{"result", ResultName(report)},
          {"stage", stage},
          {"block", stopped ? json(report.stageBlock) : json(nullptr)},
          {"of", stopped ? json(report.stageBlocks) : json(nullptr)},
          {"reason", ui::cp1252::ToUtf8(report.reason)},
          {"advice", ui::cp1252::ToUtf8(report.advice)}}},
        {"log", ui::cp1252::ToUtf8(report.log)},
        {"trust", report.trust.empty() ? json(nullptr) : json(report.trust)},
        {"trust_key_id", report.trustKeyId.empty() ? json(nullptr) : json(report.trustKeyId)},
        {"trusted_comment", report.trustKeyId.empty() ? json(nullptr) : json(report.trustedComment)},
    };
    // With the default handler, one invalid byte in a host or file name would throw and the whole
    // report would be lost; here it is replaced instead.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The name depends only on the report's start, port and result, so the separate calls for the file
// and for its CSV row give the same name.
std::string ReportFileName(const UpdateReport& report)
{
    const CivilTime t = ToCivil(report.start);
    char time[48];
    // The same moment as IsoUtcTime but without the colons, which Windows does not allow in file
    // names.
    std::snprintf(time, sizeof time, "%04d%02u%02uT%02u%02u%02u.%03uZ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    // Letters, digits, "_" and "-" stay; every run of anything else (dots
    // included) is one "-", none at the start; "-" is trimmed off the end.
    std::string port;
    // "/dev/ttyUSB0" becomes "dev-ttyUSB0": the first '/' is dropped because nothing precedes it,
    // the second turns into "-".
    for (char c : report.portName) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-';
        if (kept)
            port += c;
        else if (!port.empty() && port.back() != '-')
            port += '-';
        // Each turn adds at most one character, so the part stops at exactly MAX_PORT_IN_NAME and
        // cannot pass it.
        if (port.size() >= MAX_PORT_IN_NAME)
            break;
    }
    while (!port.empty() && port.back() == '-')
        port.pop_back();
    // A port name that is empty or made up only of other characters, such as "///", leaves
    // nothing, and this keeps the name's middle part from being empty.
    if (port.empty())
        port = "port";
    return std::string(time) + "_" + port + "_" + ResultName(report) + ".json";
}

std::string ReportCsvHeader()
{
    // ReportCsvRow must give its values in this same order and number. The header goes only into
    // an empty index, so a changed column would not reach the header of an index that already has
    // rows.
    return CsvLine({"start",
                    "end",
                    "duration_s",
                    "host",
                    "port",
                    "device",
                    "usb_vendor_id",
                    "usb_product_id",
                    "usb_serial",
                    "loader_version",
                    "platform",
                    "image",
                    "image_size",
                    "blocks",
                    "sha256",
                    "result",
                    "stage",
                    "block",
                    "of",
                    "reason",
                    "report",
                    "trust",
                    "trust_key_id",
                    "trusted_comment"});
}

std::string ReportCsvRow(const UpdateReport& report)
{
    const bool stopped = GivesItsBlock(report);
    // Text from the system or the user goes through Utf8Replaced, and the reason through the code
    // page conversion as in ReportJson, so one bad byte does not spoil the shared index.
    return CsvLine({IsoUtcTime(report.start),
                    IsoUtcTime(report.end),
                    SecondsText(report.durationSeconds),
                    Utf8Replaced(report.host),
                    Utf8Replaced(report.portName),
                    Utf8Replaced(report.devicePath),
                    Utf8Replaced(report.usbVendorId.value_or("")),
                    Utf8Replaced(report.usbProductId.value_or("")),
                    Utf8Replaced(report.usbSerial.value_or("")),
                    report.loaderVersion,
                    report.platform,
                    Utf8Replaced(report.imageName),
                    std::to_string(report.imageSize),
                    std::to_string(report.blockCount),
                    report.imageSha256,
                    ResultName(report),
                    report.stage == UpdateStage::Success ? "" : UpdateStageName(report.stage),
                    stopped ? std::to_string(report.stageBlock) : "",
                    stopped ? std::to_string(report.stageBlocks) : "",
                    ui::cp1252::ToUtf8(report.reason),
                    ReportFileName(report),
                    report.trust,
                    report.trustKeyId,
                    report.trustedComment});
}

bool WriteUpdateReport(const UpdateReport& report, const std::string& dir, std::string* error)
{
    // The helpers write their reason here and not to `error`, which may be null.
    std::string reason;
    try {
        if (dir.empty()) {
            reason = "no folder for the reports";
        } else if (MakeFolders(dir, &reason)) {
            const std::string path = Join(dir, ReportFileName(report));
            // The report is written before its index row, so a row is added only for a file that
            // was written. If the append then fails, the result is false although the report file
            // stays in the folder.
            const FileWriteResult written = ReplaceWholeFile(path, ReportJson(report));
            if (written.status != FileWriteStatus::Ok)
                reason = WriteFailure(path, written);
            else if (AppendLockedLines(Join(dir, REPORT_INDEX_NAME), ReportCsvHeader(), ReportCsvRow(report),
                                       &reason))
                return true;
        }
    } catch (const std::exception& e) {
        // Building the JSON or a string can throw. Both handlers turn that into a reason and
        // false, so a failed report does not reach the caller as an exception.
        reason = e.what();
    } catch (...) {
        reason = "the report could not be made";
    }
    // Only failures get here, as the one success returns inside the try. A helper that failed
    // without a reason still leaves the caller a general sentence.
    if (error)
        *error = reason.empty() ? std::string("the report could not be written") : reason;
    return false;
}

std::string DefaultReportDir()
{
    const std::string state = UserStateDir();
    // With no state folder the result is "", which WriteUpdateReport refuses with a reason of its
    // own. Nothing is created here; MakeFolders does that when a report is written.
    return state.empty() ? "" : Join(state, "reports");
}
