// The report of an update: its JSON holds every field and reads back, the
// Windows-1252 texts come out as UTF-8, its file name stays inside the folder
// whatever the port is called, its index row is CSV a spreadsheet cannot run,
// and writing it into the folder is whole or not at all, with several writers
// at once. Both platforms.
#include "report/update_report.h"

#include "report/report_index.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <latch>
#include <set>
#include <thread>

namespace {

using nlohmann::json;
using namespace std::chrono;

// 2026-12-17 22:15:30.123 UTC, and a few microseconds more: the report keeps milliseconds.
const system_clock::time_point START =
    sys_days{year{2026} / December / 17} + hours{22} + minutes{15} + seconds{30} + microseconds{123987};

// The base case of this file: a failure at block 3 of 4 with every field set except the three on
// trust. Other tests take a copy and change what they are about.
UpdateReport StoppedReport()
{
    UpdateReport r;
    r.loaderVersion = "1.08";
    r.platform = "linux";
    r.host = "bench-3";
    r.portName = "/dev/ttyACM0";
    r.devicePath = "/dev/ttyACM0";
    r.usbVendorId = "0483";
    r.usbProductId = "5740";
    r.usbSerial = "KD818-00042";
    r.banner = "BOOTLOADER KD818 V2.1";
    r.imageName = "418207K11_RV2207_RV2209_KD818_V1.08.bin";
    r.imageSize = 100000;
    r.blockCount = 4;
    r.imageSha256 = "1f8647d4cd2f7594c35c413e582e01089c00929dd4239eddd5ded3d40f325d53";
    // Three checksums for an image of four blocks.
    r.blockChecksums = {"0012AB34", "FFFF0000", "00000001"};
    r.start = START;
    // The start is 30.123987 s, so the end is 51.579987 s. Both are cut to milliseconds, not
    // rounded, and give 30.123 and 51.579.
    r.end = START + milliseconds{21456};
    // Durations are rounded to milliseconds: 21.4561 becomes 21.456.
    r.durationSeconds = 21.4561;
    // Values on either side of 6.8 show that this is rounding: 6.8004 and 6.7996 both come out as
    // 6.8, where cutting would make the second 6.799.
    r.blockSeconds = {6.8004, 6.7996, 6.801};
    r.success = false;
    r.stage = UpdateStage::StoppedAtBlock;
    r.stageBlock = 3;
    r.stageBlocks = 4;
    r.reason = "ERROR";
    r.advice = "restart the bootloader and update again";
    r.log = "START\nSTART OK\nERROR\n";
    return r;
}

UpdateReport SuccessReport()
{
    // Built on the stopped report, so whatever is not set below is the same in both, among it the
    // times, the image and the log.
    UpdateReport r = StoppedReport();
    r.platform = "windows";
    r.portName = "COM5";
    r.devicePath = "\\\\.\\COM5";
    // With no value these become null in the JSON and empty fields in the index row.
    r.usbVendorId.reset();
    r.usbProductId.reset();
    r.usbSerial.reset();
    r.success = true;
    r.stage = UpdateStage::Success;
    // A success has no block to name, and stage, block and count all come out as null.
    r.stageBlock = 0;
    r.stageBlocks = 0;
    r.reason = "";
    r.advice = "";
    // Only this report has the three trust fields, so the stopped one shows how they look when
    // unset.
    r.trust = "signed";
    r.trustKeyId = "B3477EB87E8A82D7";
    r.trustedComment = "models=RV2207 version=1.08 bootloader=KD817-KD818";
    return r;
}

// ---- the JSON ----

struct FieldRow {
    // A JSON pointer such as "/port/name", which leads to one leaf of the document.
    const char* pointer;
    json stopped; // in StoppedReport()
    json success; // in SuccessReport()
};

const std::vector<FieldRow>& Fields()
{
    // Built on the first call and then shared, so the reference handed out stays good for the
    // whole run.
    static const std::vector<FieldRow> rows = {
        {"/loader/version", "1.08", "1.08"},
        {"/loader/platform", "linux", "windows"},
        {"/host", "bench-3", "bench-3"},
        {"/port/name", "/dev/ttyACM0", "COM5"},
        {"/port/device", "/dev/ttyACM0", "\\\\.\\COM5"},
        {"/port/usb_vendor_id", "0483", nullptr},
        {"/port/usb_product_id", "5740", nullptr},
        {"/port/usb_serial", "KD818-00042", nullptr},
        {"/bootloader_banner", "BOOTLOADER KD818 V2.1", "BOOTLOADER KD818 V2.1"},
        {"/image/name", "418207K11_RV2207_RV2209_KD818_V1.08.bin", "418207K11_RV2207_RV2209_KD818_V1.08.bin"},
        {"/image/size", 100000, 100000},
        {"/image/blocks", 4, 4},
        {"/image/sha256", "1f8647d4cd2f7594c35c413e582e01089c00929dd4239eddd5ded3d40f325d53",
         "1f8647d4cd2f7594c35c413e582e01089c00929dd4239eddd5ded3d40f325d53"},
        {"/image/block_checksums",
         {"0012AB34", "FFFF0000", "00000001"},
         {"0012AB34", "FFFF0000", "00000001"}},
        {"/start", "2026-12-17T22:15:30.123Z", "2026-12-17T22:15:30.123Z"},
        {"/end", "2026-12-17T22:15:51.579Z", "2026-12-17T22:15:51.579Z"},
        {"/duration_s", 21.456, 21.456},
        {"/block_seconds", {6.8, 6.8, 6.801}, {6.8, 6.8, 6.801}},
        {"/outcome/result", "failure", "success"},
        {"/outcome/stage", "stopped_at_block", nullptr},
        {"/outcome/block", 3, nullptr},
        {"/outcome/of", 4, nullptr},
        {"/outcome/reason", "ERROR", ""},
        {"/outcome/advice", "restart the bootloader and update again", ""},
        {"/log", "START\nSTART OK\nERROR\n", "START\nSTART OK\nERROR\n"},
        // A report made with no release check (the stopped one) has no trust.
        {"/trust", nullptr, "signed"},
        {"/trust_key_id", nullptr, "B3477EB87E8A82D7"},
        {"/trusted_comment", nullptr, "models=RV2207 version=1.08 bootloader=KD817-KD818"},
    };
    return rows;
}

// Every leaf's pointer in a document (arrays count as leaves).
void Leaves(const json& value, const std::string& at, std::set<std::string>* out)
{
    // Arrays, nulls and plain values end the walk. A list like block_checksums is therefore one
    // leaf, and its row in Fields() compares it as a whole.
    if (!value.is_object()) {
        out->insert(at);
        return;
    }
    // The path grows by a slash and the key, as in "" to "/port" to "/port/name". Keys are not
    // escaped, so this holds for names without "/" or "~".
    for (const auto& [key, inner] : value.items())
        Leaves(inner, at + "/" + key, out);
}

TEST(ReportJson, HoldsEveryFieldAndNothingElse)
{
    const json stopped = json::parse(ReportJson(StoppedReport()));
    const json success = json::parse(ReportJson(SuccessReport()));
    std::set<std::string> listed;
    for (const FieldRow& row : Fields()) {
        const json::json_pointer pointer(row.pointer);
        // Collected while the values are checked, for the comparison with what the document really
        // holds.
        listed.insert(row.pointer);
        // Fatal, because at() on a pointer that leads nowhere would throw and lose the row's name.
        ASSERT_TRUE(stopped.contains(pointer)) << row.pointer;
        EXPECT_EQ(stopped.at(pointer), row.stopped) << row.pointer;
        ASSERT_TRUE(success.contains(pointer)) << row.pointer;
        EXPECT_EQ(success.at(pointer), row.success) << row.pointer;
    }
    std::set<std::string> present;
    Leaves(stopped, "", &present);
    // The sets must be equal, so a field added to the JSON without a row in Fields() fails just as
    // a lost one does.
    EXPECT_EQ(present, listed);
}

struct StageRow {
    UpdateStage stage;
    const char* name;
};

void PrintTo(const StageRow& row, std::ostream* out) { *out << UpdateStageName(row.stage); }

class ReportStageTest : public ::testing::TestWithParam<StageRow> {};

TEST_P(ReportStageTest, NamesTheStageAndGivesBlocksOnlyWhenStoppedOrInterrupted)
{
    // The block numbers, 3 of 4, stay in the report for every stage, so the test sees that they
    // are held back where they do not apply.
    UpdateReport report = StoppedReport();
    report.stage = GetParam().stage;
    const json document = json::parse(ReportJson(report));
    EXPECT_EQ(document["outcome"]["stage"], GetParam().name);
    const bool stopped =
        GetParam().stage == UpdateStage::StoppedAtBlock || GetParam().stage == UpdateStage::Interrupted;
    // json(nullptr) is a JSON null, so the key is still there and only its value is empty.
    EXPECT_EQ(document["outcome"]["block"], stopped ? json(3) : json(nullptr));
    EXPECT_EQ(document["outcome"]["of"], stopped ? json(4) : json(nullptr));

    // A block that is none of the image's is never given, in the JSON or the index.
    for (const auto& [block, of] : {std::pair{5, 4}, std::pair{0, 4}}) {
        // 5 of 4 lies past the last block, and 0 of 4 before the first, since blocks are counted
        // from 1.
        report.stageBlock = block;
        report.stageBlocks = of;
        const json beyond = json::parse(ReportJson(report));
        EXPECT_TRUE(beyond["outcome"]["block"].is_null()) << block << " of " << of;
        EXPECT_TRUE(beyond["outcome"]["of"].is_null()) << block << " of " << of;
        const std::string row = ReportCsvRow(report);
        // The commas on both sides make this look for two whole neighbouring fields, as in
        // ",5,4,", and not for digits inside a time or a size.
        EXPECT_EQ(row.find("," + std::to_string(block) + "," + std::to_string(of) + ","), std::string::npos)
            << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, ReportStageTest,
                         ::testing::Values(StageRow{UpdateStage::Untouched, "untouched"},
                                           StageRow{UpdateStage::Erased, "erased"},
                                           StageRow{UpdateStage::StoppedAtBlock, "stopped_at_block"},
                                           StageRow{UpdateStage::LineLost, "line_lost"},
                                           StageRow{UpdateStage::Silent, "silent"},
                                           StageRow{UpdateStage::StateUnknown, "state_unknown"},
                                           StageRow{UpdateStage::Interrupted, "interrupted"}),
                         [](const auto& info) { return std::string(UpdateStageName(info.param.stage)); });

// The log, the banner, the reason and the advice are Windows-1252: accented
// letters, the euro sign and the undefined 0x81 come out as UTF-8, which the
// parser (it refuses anything else) reads back as the same characters.
TEST(ReportJson, WindowsTextsBecomeUtf8)
{
    UpdateReport report = StoppedReport();
    // One byte becomes one to three: 0xE0 turns into C3 A0, the euro sign 0x80 into E2 82 AC, and
    // 0x81, which has no character, into the control character U+0081, C2 81.
    report.log = "Mise \xE0 jour r\xE9ussie \x80 \x81\n";
    report.banner = "Z\xFCrich";
    // 0x93 and 0x94 are the curly quotes. The literal is in pieces because a hex escape takes in
    // every hex digit after it, and the E of ERROR is one.
    report.reason = "\x93"
                    "ERROR"
                    "\x94";
    report.advice = "Appuyez sur D\xE9marrer";
    const json document = json::parse(ReportJson(report));
    EXPECT_EQ(document["log"], "Mise \xC3\xA0 jour r\xC3\xA9ussie \xE2\x82\xAC \xC2\x81\n");
    EXPECT_EQ(document["bootloader_banner"], "Z\xC3\xBCrich");
    EXPECT_EQ(document["outcome"]["reason"], "\xE2\x80\x9C"
                                             "ERROR"
                                             "\xE2\x80\x9D");
    EXPECT_EQ(document["outcome"]["advice"], "Appuyez sur D\xC3\xA9marrer");
}

// A text that should be UTF-8 and is not (a host name from an odd system)
// never stops the report: its stray byte becomes U+FFFD.
TEST(ReportJson, StrayBytesInOtherTextsAreReplaced)
{
    UpdateReport report = StoppedReport();
    report.host = "bench\xFF";
    std::string text;
    // The JSON library's dump throws on bytes that are not UTF-8 unless told to replace them, so
    // the call itself is part of the test.
    ASSERT_NO_THROW(text = ReportJson(report));
    // EF BF BD is U+FFFD in UTF-8. The good letters before the stray byte are kept.
    EXPECT_EQ(json::parse(text)["host"], "bench\xEF\xBF\xBD");
}

// ---- the file name ----

struct NameRow {
    const char* name;
    std::string port;
    // Compared as part of the whole name, so it must be exact, including which signs were joined
    // or dropped.
    std::string part; // what stands between the time and the outcome
};

void PrintTo(const NameRow& row, std::ostream* out) { *out << row.name; }

class ReportFileNameTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(ReportFileNameTest, StaysInsideTheFolder)
{
    UpdateReport report = SuccessReport();
    report.portName = GetParam().port;
    const std::string name = ReportFileName(report);
    // The time is the report's start in UTC, without the colons that Windows does not allow in a
    // file name: 22:15:30.123 is written as 221530.123Z.
    EXPECT_EQ(name, "20261217T221530.123Z_" + GetParam().part + "_success.json");
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    // Letters, digits, dot, underscore and hyphen are all that may appear, so no separator of
    // either platform, drive colon or control character gets through.
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    })) << name;
}

// A run of other characters becomes one hyphen, and none is left at either end: "../../etc/passwd"
// gives "etc-passwd". When nothing is left the part is "port", and 300 characters are cut to 64.
// The row with a NUL gives its length, 6, because the literal would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(Ports, ReportFileNameTest,
                         ::testing::Values(NameRow{"Com", "COM5", "COM5"},
                                           NameRow{"DevicePath", "/dev/ttyACM0", "dev-ttyACM0"},
                                           NameRow{"Win32DevicePath", "\\\\.\\COM12", "COM12"},
                                           NameRow{"ById", "/dev/serial/by-id/usb-KD_818_0042-if00",
                                                   "dev-serial-by-id-usb-KD_818_0042-if00"},
                                           NameRow{"ClimbsOut", "../../etc/passwd", "etc-passwd"},
                                           NameRow{"DotsAlone", "..", "port"}, NameRow{"Empty", "", "port"},
                                           NameRow{"Spaces", "  COM 7  ", "COM-7"},
                                           NameRow{"NotAscii", "tty\xC3\xA9\xE9x", "tty-x"},
                                           NameRow{"ControlsAndNul", std::string("a\n\tb\0c", 6), "a-b-c"},
                                           NameRow{"DriveAndStream", "C:\\x:stream", "C-x-stream"},
                                           NameRow{"VeryLong", std::string(300, 'p'), std::string(64, 'p')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportFileName, SaysTheOutcome)
{
    EXPECT_EQ(ReportFileName(StoppedReport()), "20261217T221530.123Z_dev-ttyACM0_failure.json");
}

// ---- the index row ----

// RFC 4180 records, CR LF between them.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text)
{
    // A small reader of its own, so the rows are judged by the format and not by the code that
    // wrote them. It goes through the text once, with `quoted` saying whether commas and line ends
    // are data.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Two quotes inside a quoted field stand for one. The second is taken here by ++i, or
            // it would be read as the closing quote.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(field);
            // Only CR followed by LF ends a record; either one alone falls through and is kept as
            // data.
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            record.push_back(field);
            field.clear();
            records.push_back(record);
            record.clear();
        } else {
            field += c;
        }
    }
    // Takes a last record that has no line end. After a final CR LF both are empty and no extra
    // record appears, so the tests can count records exactly.
    if (!field.empty() || !record.empty()) {
        record.push_back(field);
        records.push_back(record);
    }
    return records;
}

std::size_t Column(const char* name)
{
    // Looked up by name, so the tests do not depend on the order of the columns. An unknown name
    // gives the header's size, one past the last field, so callers must use names the header has.
    const auto header = ParseCsv(ReportCsvHeader()).at(0);
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
}

struct CsvRow {
    const char* name;
    std::string host;
    // The raw text shows the quoting itself, which is gone once a reader has undone it; `read`
    // then shows that nothing else was lost.
    std::string written; // the field as it stands in the row
    std::string read; // the field as a CSV reader gives it
};

void PrintTo(const CsvRow& row, std::ostream* out) { *out << row.name; }

class ReportCsvTest : public ::testing::TestWithParam<CsvRow> {};

TEST_P(ReportCsvTest, QuotesAndGuardsAField)
{
    UpdateReport report = StoppedReport();
    report.host = GetParam().host;
    const std::string row = ReportCsvRow(report);
    // The commas around it make this the whole field, so a missing or an extra quote is noticed.
    EXPECT_NE(row.find("," + GetParam().written + ","), std::string::npos) << row;
    const auto records = ParseCsv(row);
    ASSERT_EQ(records.size(), 1u) << row;
    // A comma or line end that escaped its quotes would change the number of fields, and every
    // later column would shift.
    ASSERT_EQ(records[0].size(), ParseCsv(ReportCsvHeader()).at(0).size());
    EXPECT_EQ(records[0][Column("host")], GetParam().read);
}

// A text that starts with =, +, -, @ or a tab gets an apostrophe in front, so a spreadsheet takes
// it as text. Quoting comes after that: =1,2 becomes '=1,2 and then "'=1,2". The apostrophe stays
// when the row is read back. An = further in, as in a=1, is left alone.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReportCsvTest,
    ::testing::Values(
        CsvRow{"Plain", "bench-3", "bench-3", "bench-3"},
        CsvRow{"Comma", "bench,3", "\"bench,3\"", "bench,3"},
        CsvRow{"Quote", "the \"big\" one", "\"the \"\"big\"\" one\"", "the \"big\" one"},
        CsvRow{"LineEnd", "a\r\nb", "\"a\r\nb\"", "a\r\nb"},
        CsvRow{"Equals", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\"", "'=HYPERLINK(\"x\")"},
        CsvRow{"Plus", "+1+2", "'+1+2", "'+1+2"}, CsvRow{"Minus", "-1+2", "'-1+2", "'-1+2"},
        CsvRow{"At", "@SUM(A1)", "'@SUM(A1)", "'@SUM(A1)"}, CsvRow{"Tab", "\t=1", "'\t=1", "'\t=1"},
        CsvRow{"EqualsAndComma", "=1,2", "\"'=1,2\"", "'=1,2"}, CsvRow{"EqualsInside", "a=1", "a=1", "a=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportCsv, RowMatchesTheHeader)
{
    const auto header = ParseCsv(ReportCsvHeader());
    ASSERT_EQ(header.size(), 1u);
    const auto row = ParseCsv(ReportCsvRow(StoppedReport()));
    ASSERT_EQ(row.size(), 1u);
    // Fatal, because the columns found in the header are used as indexes into this row.
    ASSERT_EQ(row[0].size(), header[0].size());
    // The times, the rounding and the file name have to agree with the JSON and with
    // ReportFileName, since the last column is how a row leads to its report.
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"start", "2026-12-17T22:15:30.123Z"},
        {"end", "2026-12-17T22:15:51.579Z"},
        {"duration_s", "21.456"},
        {"port", "/dev/ttyACM0"},
        {"usb_vendor_id", "0483"},
        {"usb_serial", "KD818-00042"},
        {"image_size", "100000"},
        {"blocks", "4"},
        {"sha256", "1f8647d4cd2f7594c35c413e582e01089c00929dd4239eddd5ded3d40f325d53"},
        {"result", "failure"},
        {"stage", "stopped_at_block"},
        {"block", "3"},
        {"of", "4"},
        {"reason", "ERROR"},
        {"report", "20261217T221530.123Z_dev-ttyACM0_failure.json"},
    };
    for (const auto& [column, value] : expected)
        EXPECT_EQ(row[0][Column(column)], value) << column;
    const auto success = ParseCsv(ReportCsvRow(SuccessReport())).at(0);
    // What is null in the JSON is an empty field here, never the word "null" or a 0.
    EXPECT_EQ(success[Column("usb_vendor_id")], "");
    EXPECT_EQ(success[Column("stage")], "");
    EXPECT_EQ(success[Column("block")], "");
}

// ---- writing into the folder ----

std::vector<std::string> FilesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    // With an error code, a folder that is not there gives an empty list and no exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    // Directories are listed in no fixed order, so the names are sorted before tests compare them.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteUpdateReport, MakesTheFolderWritesTheReportAndIndexesIt)
{
    TempDir temp;
    // None of the three levels exists yet, so the first write has to make the whole path.
    const std::filesystem::path dir = temp.path() / "state" / "loader" / "reports";
    std::string error;
    const UpdateReport first = StoppedReport();
    UpdateReport second = SuccessReport();
    // A minute later, so the second name sorts after the first. Both begin with a digit and so
    // come before "index.csv", which is the order expected below.
    second.start += seconds{60};
    ASSERT_TRUE(WriteUpdateReport(first, dir.string(), &error)) << error;
    ASSERT_TRUE(WriteUpdateReport(second, dir.string(), &error)) << error;

    // The exact list also shows that no temporary file is left after a success.
    EXPECT_EQ(FilesIn(dir),
              (std::vector<std::string>{ReportFileName(first), ReportFileName(second), "index.csv"}));
    EXPECT_EQ(ReadFile((dir / ReportFileName(first)).string()), ReportJson(first));
    EXPECT_EQ(ReadFile((dir / ReportFileName(second)).string()), ReportJson(second));
    // The header is written once, by the first report, and the rows follow in the order of
    // writing.
    EXPECT_EQ(ReadFile((dir / "index.csv").string()),
              ReportCsvHeader() + ReportCsvRow(first) + ReportCsvRow(second));
}

// The reports' folder cannot be made, or the report's name is taken by a
// folder: the reason comes back, and nothing is left behind (no index row for
// a report that is not there, no temporary file).
TEST(WriteUpdateReport, FailsWithAReasonAndLeavesNothing)
{
    TempDir temp;
    // A plain file stands where a folder would have to be, so nothing can be made beneath it,
    // whatever rights the account has.
    ASSERT_TRUE(WriteFile(temp.file("plain-file"), "x"));
    std::string error;
    EXPECT_FALSE(
        WriteUpdateReport(StoppedReport(), (temp.path() / "plain-file" / "reports").string(), &error));
    EXPECT_NE(error.find("plain-file"), std::string::npos) << error;
    EXPECT_EQ(FilesIn(temp.path()), std::vector<std::string>{"plain-file"});

    const std::filesystem::path dir = temp.path() / "reports";
    // A folder with the report's own name cannot be replaced by a file, so the write fails
    // although the reports' folder itself is fine.
    std::filesystem::create_directories(dir / ReportFileName(StoppedReport()));
    // Cleared so that the text of the failure before cannot pass for the reason of this one.
    error.clear();
    EXPECT_FALSE(WriteUpdateReport(StoppedReport(), dir.string(), &error));
    EXPECT_FALSE(error.empty());
    // Neither index.csv nor a temporary file may be there. The report has to be in place before
    // its row is added, or the index would name a report that does not exist.
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{ReportFileName(StoppedReport())});

    error.clear();
    // An empty path is what DefaultReportDir gives when it finds no folder to use. It must fail
    // with a reason, not write into the working directory.
    EXPECT_FALSE(WriteUpdateReport(StoppedReport(), "", &error));
    EXPECT_FALSE(error.empty());
}

// Writers that start at the same moment on a new index (as the processes of
// several ports ending together do), each opening the index on its own: one
// header, and every row whole, once.
TEST(AppendLockedLines, WritersAtOnceKeepRowsWholeAndOneHeader)
{
    constexpr int WRITERS = 6;
    constexpr int ROWS = 20;
    // Each round has its own folder and a missing index, since writers can compete for the header
    // only while there is none.
    constexpr int ROUNDS = 5;
    const std::string header = "writer,row,padding\r\n";
    const std::string padding(2000, 'x'); // rows longer than one small write
    for (int round = 0; round < ROUNDS; ++round) {
        TempDir temp;
        const std::string index = temp.file("index.csv");
        // Holds every writer until all six have arrived. The count must equal the number of
        // threads, or they would wait forever.
        std::latch go(WRITERS);
        // Given its full size beforehand: each thread writes only its own element and the vector
        // never moves, so no lock is needed.
        std::vector<std::string> errors(WRITERS);
        std::vector<std::thread> writers;
        for (int w = 0; w < WRITERS; ++w)
            writers.emplace_back([&, w] {
                // The thread keeps its own copy of `w`, because the loop that starts the threads
                // goes on changing it; everything else is shared by reference.
                go.arrive_and_wait();
                for (int r = 0; r < ROWS; ++r) {
                    std::string error;
                    const std::string row =
                        std::to_string(w) + "," + std::to_string(r) + "," + padding + "\r\n";
                    // A failed row does not stop the writer, and the last error is the one kept.
                    if (!AppendLockedLines(index, header, row, &error))
                        errors[w] = error;
                }
            });
        // All threads are joined before the first fatal assertion. Leaving the test with one still
        // running would end the whole program, and the threads use locals of this round.
        for (auto& writer : writers)
            writer.join();
        for (const std::string& error : errors)
            ASSERT_EQ(error, "");

        const auto records = ParseCsv(ReadFile(index));
        // 6 writers with 20 rows each and one header make 121 records. A second header or a torn
        // row would change the count or fail below.
        ASSERT_EQ(records.size(), 1u + WRITERS * ROWS) << "round " << round;
        EXPECT_EQ(records[0], (std::vector<std::string>{"writer", "row", "padding"}));
        std::set<std::pair<std::string, std::string>> seen;
        for (std::size_t i = 1; i < records.size(); ++i) {
            // Fatal, because the fields are read by index just after. Whole padding shows that no
            // other row was written into the middle of this one.
            ASSERT_EQ(records[i].size(), 3u) << "record " << i;
            EXPECT_EQ(records[i][2], padding) << "record " << i;
            seen.insert({records[i][0], records[i][1]});
        }
        // 120 different pairs among 120 rows mean that none is missing and none came twice.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(WRITERS * ROWS));
    }
}

// A writer stopped half way through a row: the next row starts on a line of its own.
TEST(AppendLockedLines, FinishesAnUnfinishedLastLine)
{
    TempDir temp;
    const std::string index = temp.file("index.csv");
    // The last line stops after "3," with neither its second value nor a line end.
    ASSERT_TRUE(WriteFile(index, "a,b\r\n1,2\r\n3,"));
    std::string error;
    // The header is passed on every call, but the index already has content, so it is not written
    // again.
    ASSERT_TRUE(AppendLockedLines(index, "a,b\r\n", "5,6\r\n", &error)) << error;
    // The missing CR LF is added before the new row. The broken row keeps what it had, and "5,6"
    // is not joined to it as "3,5,6".
    EXPECT_EQ(ReadFile(index), "a,b\r\n1,2\r\n3,\r\n5,6\r\n");
}

} // namespace
