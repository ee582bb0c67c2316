// The command-line loader end to end: the built program, copied into a
// scratch product folder beside a port map that maps no port of the machine,
// run as its own process by full path against simulated instruments on
// pseudo-terminals (sim_instrument, its own process too). Each case reads the
// program's JSON lines as a script would, checks every line against the
// events' fields the README lists, and checks the exit code, what each
// instrument kept (its --image-out) and the reports left in the test's folder.
//   - the outcome table: one row per way an update ends, with its exit code
//     and, when an update ran, its report against the image's SHA-256 (by
//     /usr/bin/sha256sum) and what the instrument programmed;
//   - four instruments at once, one of them failing;
//   - --repeat over three instruments in turn on one port;
//   - a quit request (SIGINT) before the erase and during the update;
//   - --list-ports with a port map that publishes a pseudo-terminal.
#include "base/paths.h"
#include "image/image.h"
#include "tests/support/child_process.h"
#include "tests/support/loader_files.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "update/port_map.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string CLI_NAME = std::string(PROGRAM_NAME) + "-cli";
const std::string SIM = std::string(LOADER_OUTPUT_DIR) + "/sim_instrument";
constexpr double READ_SECONDS = 120.0; // one line: generous, an update's block takes about 7 s
constexpr double EXIT_SECONDS = 120.0;
constexpr double SILENT_SECONDS = 90.0; // the loader's limit on a checksum's answer is 30 s
constexpr std::size_t ONE_BLOCK = 1000; // a file size giving 1 padded block
constexpr std::size_t TWO_BLOCKS = BLOCK_SIZE + 5; // 2 padded blocks
constexpr std::size_t THREE_BLOCKS = 2 * BLOCK_SIZE + 5; // 3 padded blocks

// The events' fields as the README lists them: each event's name, and each
// field with the JSON types it may have. An event with a field of another
// type, a field missing or one not listed is wrong.
enum Kind { STRING = 1, INTEGER = 2, BOOLEAN = 4, NUL = 8, ARRAY = 16 };
using Fields = std::map<std::string, int>;

const std::map<std::string, Fields>& EventFields()
{
    static const std::map<std::string, Fields> fields = {
        {"waiting", {{"ports", ARRAY}}},
        {"bootloader", {{"device", STRING}, {"banner", STRING}}},
        {"start", {{"image", STRING}, {"bytes", INTEGER}, {"blocks", INTEGER}}},
        {"erase", {}},
        {"block",
         {{"block", INTEGER},
          {"blocks", INTEGER},
          {"bytes_sent", INTEGER},
          {"bytes", INTEGER},
          {"elapsed_s", INTEGER},
          {"remaining_s", INTEGER},
          {"remaining_at_least", BOOLEAN}}},
        {"progress",
         {{"state", STRING},
          {"blocks_sent", INTEGER},
          {"blocks", INTEGER},
          {"bytes_sent", INTEGER},
          {"bytes", INTEGER},
          {"elapsed_s", INTEGER},
          {"remaining_s", INTEGER},
          {"remaining_at_least", BOOLEAN}}},
        {"log", {{"text", STRING}}},
        {"note", {{"text", STRING}}},
        {"port",
         {{"device", STRING},
          {"usb_vendor_id", STRING | NUL},
          {"usb_product_id", STRING | NUL},
          {"usb_serial", STRING | NUL},
          {"manufacturer", STRING | NUL},
          {"product", STRING | NUL}}},
    };
    return fields;
}

// The outcome: these fields always; those of an update as well when one ran.
const Fields OUTCOME_FIELDS = {
    {"success", BOOLEAN}, {"stage", STRING}, {"reason", STRING}, {"exit_code", INTEGER}, {"report", STRING | NUL}};
const Fields UPDATE_OUTCOME_FIELDS = {{"device", STRING},         {"blocks_sent", INTEGER}, {"blocks", INTEGER},
                                      {"erase_started", BOOLEAN}, {"state", STRING},        {"elapsed_s", INTEGER}};
const std::set<std::string> UPDATE_STAGES = {"success", "untouched", "erased", "stopped_at_block", "line_lost",
                                             "silent"};
const std::set<std::string> RUN_STAGES = {"no_bootloader", "image_refused", "interrupted"};

int KindOf(const json& value)
{
    if (value.is_string())
        return STRING;
    if (value.is_number_integer())
        return INTEGER;
    if (value.is_boolean())
        return BOOLEAN;
    if (value.is_null())
        return NUL;
    if (value.is_array())
        return ARRAY;
    return 0;
}

// What is wrong with one event against the README's fields; "" if nothing.
std::string SchemaError(const json& e)
{
    if (!e.is_object())
        return "not an object";
    if (!e.contains("event") || !e["event"].is_string())
        return "no \"event\" name";
    if (!e.contains("port") || !e["port"].is_string())
        return "no \"port\" string";
    const std::string name = e["event"];
    Fields fields;
    if (name == "outcome") {
        fields = OUTCOME_FIELDS;
        const std::string stage = e.value("stage", "");
        if (UPDATE_STAGES.count(stage))
            fields.insert(UPDATE_OUTCOME_FIELDS.begin(), UPDATE_OUTCOME_FIELDS.end());
        else if (!RUN_STAGES.count(stage))
            return "an outcome of no stage listed: " + stage;
    } else {
        const auto it = EventFields().find(name);
        if (it == EventFields().end())
            return "an event not listed: " + name;
        fields = it->second;
    }
    for (const auto& [field, kinds] : fields)
        if (!e.contains(field) || !(KindOf(e[field]) & kinds))
            return "field \"" + field + "\" missing or of another type";
    for (const auto& [field, value] : e.items())
        if (field != "event" && field != "port" && !fields.count(field))
            return "a field not listed: " + field;
    if (name == "waiting")
        for (const json& p : e["ports"])
            if (!p.is_object() || p.size() != 2 || !p.contains("port") || !p["port"].is_string() ||
                !p.contains("device") || !p["device"].is_string())
                return "a waiting port that is not {port, device}";
    return "";
}

std::string Names(const std::vector<json>& events)
{
    std::string names;
    for (const json& e : events)
        names += (names.empty() ? "" : " ") + e.value("event", std::string("?"));
    return names;
}

std::string Dump(const std::vector<json>& events)
{
    std::string text;
    for (const json& e : events)
        text += e.dump() + "\n";
    return text;
}

// The events that tell the update's course, the log and the notes left out,
// one "waiting" for several in a row.
std::vector<std::string> Course(const std::vector<json>& events)
{
    std::vector<std::string> course;
    for (const json& e : events) {
        const std::string name = e.value("event", "");
        if (name == "log" || name == "note" || name == "progress")
            continue;
        if (name == "block")
            course.push_back("block " + std::to_string(e.value("block", 0)));
        else if (name != "waiting" || course.empty() || course.back() != "waiting")
            course.push_back(name);
    }
    return course;
}

std::vector<std::string> CleanCourse(int blocks)
{
    std::vector<std::string> course{"waiting", "bootloader", "start", "erase"};
    for (int b = 1; b <= blocks; ++b)
        course.push_back("block " + std::to_string(b));
    course.push_back("outcome");
    return course;
}

// The command line as a script runs it: stdin from /dev/null, its JSON lines
// read from a pipe, the quit signals at their default.
class CliProcess {
public:
    bool Start(const std::string& program, const std::vector<std::string>& args)
    {
        support::ChildSetup setup;
        setup.emptySignalMask = true;
        setup.defaultSignals = {SIGINT, SIGTERM, SIGHUP};
        return child_.Start(program, args, {support::ChildStreams::NULL_DEVICE, support::ChildStreams::PIPE}, setup);
    }

    // The next event (checked against the README's fields), or null at the
    // end of the output or after `seconds`.
    json Next(double seconds = READ_SECONDS)
    {
        const std::string line = child_.ReadLine(seconds);
        if (line.empty())
            return nullptr;
        json e = json::parse(line, nullptr, false);
        const std::string error = SchemaError(e);
        EXPECT_EQ(error, "") << line;
        events.push_back(e);
        return e;
    }
    // Reads events until one named `name` (with `field` equal to `value` when
    // given); null if the output ends or `seconds` pass first.
    json NextNamed(const std::string& name, double seconds = READ_SECONDS)
    {
        for (;;) {
            json e = Next(seconds);
            if (e.is_null() || e.value("event", "") == name)
                return e;
        }
    }
    // Every event to the end of the output, then the exit code (-1: still
    // running after `seconds`, then killed).
    int Finish(double seconds = EXIT_SECONDS)
    {
        while (!Next(seconds).is_null()) {
        }
        return child_.Wait(seconds);
    }
    void Signal(int sig) { child_.Signal(sig); }

    std::vector<json> events;

private:
    support::ChildProcess child_;
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::copy_file(fs::path(LOADER_OUTPUT_DIR) / CLI_NAME, program());
        fs::permissions(program(), fs::perms(0755));
        support::WritePortMap(dir.file(PORT_MAP_FILE));
    }

    std::string program() const { return dir.file(CLI_NAME); }
    std::string reports() const { return dir.file("reports"); }
    std::string image() const { return dir.file("image.bin"); }

    // Writes the image file; returns what the instrument must keep.
    std::string WriteImage(std::size_t size)
    {
        return support::WriteImageFile(image(), support::PatternText(size, static_cast<std::uint32_t>(size)));
    }

    // Starts an instrument as `tag` (its kept blocks in tag.bin, its record
    // in tag.rec), published as COM`com` in the port map when com > 0.
    bool StartSim(SimProcess& sim, const std::string& tag, const std::vector<std::string>& flags, int com = 0)
    {
        std::vector<std::string> args{"--image-out", dir.file(tag + ".bin"), "--record", dir.file(tag + ".rec"),
                                      "--start-timeout", "60"};
        if (std::find(flags.begin(), flags.end(), "--banner-delay") == flags.end())
            args.insert(args.end(), {"--banner-repeat", "0.5"});
        if (com > 0)
            args.insert(args.end(), {"--com", std::to_string(com), "--port-map", dir.file(PORT_MAP_FILE)});
        args.insert(args.end(), flags.begin(), flags.end());
        return sim.Start(SIM, args);
    }
    std::string Kept(const std::string& tag) const
    {
        return fs::exists(dir.file(tag + ".bin")) ? ReadFile(dir.file(tag + ".bin")) : std::string();
    }
    std::string Record(const std::string& tag) const
    {
        return fs::exists(dir.file(tag + ".rec")) ? ReadFile(dir.file(tag + ".rec")) : std::string();
    }

    // The options every run is given, then `args`.
    std::vector<std::string> Args(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all{"--json", "--lang", "en", "--report-dir", reports()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    std::vector<fs::path> ReportFiles() const
    {
        std::vector<fs::path> files;
        if (fs::exists(reports()))
            for (const auto& entry : fs::directory_iterator(reports()))
                if (entry.path().extension() == ".json")
                    files.push_back(entry.path());
        return files;
    }
    // The index's rows, its header left out.
    int IndexRows() const
    {
        const std::string path = reports() + "/index.csv";
        if (!fs::exists(path))
            return 0;
        std::istringstream text(ReadFile(path));
        int rows = -1;
        for (std::string line; std::getline(text, line);)
            ++rows;
        return rows;
    }

    std::string Sha256Of(const std::string& path)
    {
        support::ChildProcess sum;
        if (!sum.Start("/usr/bin/sha256sum", {path}))
            return "cannot run sha256sum";
        const std::string out = sum.ReadAll();
        sum.Wait(30);
        return out.substr(0, out.find(' '));
    }

    // The report an outcome names: it exists in the test's reports' folder
    // and parses; its image hash is the image file's, its block count the
    // image's, its outcome the one the instrument was left with, its port
    // named as the user named it.
    void ExpectReport(const json& outcome, const std::string& portName, int blocks, const std::string& result,
                      const json& stage)
    {
        ASSERT_TRUE(outcome.contains("report") && outcome["report"].is_string()) << outcome.dump();
        const fs::path path = outcome["report"].get<std::string>();
        EXPECT_EQ(path.parent_path(), fs::path(reports()));
        ASSERT_TRUE(fs::exists(path)) << path;
        const json report = json::parse(ReadFile(path.string()), nullptr, false);
        ASSERT_TRUE(report.is_object()) << path;
        EXPECT_EQ(report["image"]["sha256"], Sha256Of(image()));
        EXPECT_EQ(report["image"]["size"], fs::file_size(image()));
        EXPECT_EQ(report["image"]["blocks"], blocks);
        EXPECT_EQ(report["image"]["block_checksums"].size(), static_cast<std::size_t>(blocks));
        EXPECT_EQ(report["outcome"]["result"], result);
        EXPECT_EQ(report["outcome"]["stage"], stage);
        EXPECT_EQ(report["port"]["device"], outcome["device"]);
        EXPECT_EQ(report["port"]["name"], portName);
    }

    TempDir dir{"cli-test"};
};

// ---- The outcome table ----------------------------------------------------

enum class Line { None, PortMap, Path };

struct Row {
    const char* name;
    long imageSize; // -1: no image file
    Line line; // how the instrument's port is given
    std::vector<std::string> simFlags;
    std::vector<std::string> args; // besides --json, --lang, --report-dir, --image and --port
    int exitCode;
    const char* stage; // the outcome event's
    std::size_t blocksKept; // whole blocks of the padded image the instrument kept
    int simExit = -2; // the instrument's exit status (see sim_instrument --help); -2 not checked
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class OutcomeTable : public CommandLine, public ::testing::WithParamInterface<Row> {};

TEST_P(OutcomeTable, EndsWithTheCodeOfHowTheUpdateEnded)
{
    const Row& row = GetParam();
    std::string padded;
    if (row.imageSize >= 0)
        padded = WriteImage(static_cast<std::size_t>(row.imageSize));
    std::vector<std::string> args = Args(row.args);
    if (row.exitCode != 1)
        args.insert(args.end(), {"--image", image()});
    SimProcess sim;
    if (row.line != Line::None) {
        ASSERT_TRUE(StartSim(sim, "sim", row.simFlags, row.line == Line::PortMap ? 5 : 0));
        args.insert(args.end(), {"--port", row.line == Line::PortMap ? "COM5" : sim.device()});
    }
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), args));
    EXPECT_EQ(cli.Finish(), row.exitCode) << Dump(cli.events);
    if (row.exitCode == 1) {
        EXPECT_TRUE(cli.events.empty()) << Dump(cli.events); // a usage error says so on stderr only
        return;
    }
    ASSERT_FALSE(cli.events.empty());
    const json outcome = cli.events.back();
    ASSERT_EQ(outcome.value("event", ""), "outcome") << Dump(cli.events);
    EXPECT_EQ(outcome["stage"], row.stage);
    EXPECT_EQ(outcome["exit_code"], row.exitCode);
    EXPECT_EQ(outcome["success"], row.exitCode == 0);
    if (UPDATE_STAGES.count(row.stage)) {
        // The port as it was given: its number, or its device's path.
        EXPECT_EQ(outcome["port"], row.line == Line::PortMap ? "COM5" : sim.device()) << outcome.dump();
        EXPECT_EQ(outcome["device"], sim.device());
        const int blocks = static_cast<int>(padded.size() / BLOCK_SIZE);
        EXPECT_EQ(outcome["blocks"], blocks);
        EXPECT_EQ(outcome["blocks_sent"], static_cast<int>(row.blocksKept));
        EXPECT_EQ(outcome["erase_started"], row.exitCode != 4);
        EXPECT_EQ(outcome["state"].get<std::string>().empty(), row.exitCode == 0);
        if (row.exitCode == 0) {
            EXPECT_EQ(Course(cli.events), CleanCourse(blocks)) << Names(cli.events);
        }
        // The report of the update: what the instrument received.
        ExpectReport(outcome, row.line == Line::PortMap ? "COM5" : sim.device(), blocks,
                     row.exitCode == 0 ? "success" : "failure", row.exitCode == 0 ? json(nullptr) : json(row.stage));
        if (row.stage == std::string("stopped_at_block")) {
            const json report = json::parse(ReadFile(outcome["report"].get<std::string>()), nullptr, false);
            // The block it stopped at: the one after those kept.
            EXPECT_EQ(report["outcome"]["block"], row.blocksKept + 1);
            EXPECT_EQ(report["outcome"]["of"], blocks);
        }
        EXPECT_EQ(ReportFiles().size(), 1u);
        EXPECT_EQ(IndexRows(), 1);
    } else {
        EXPECT_TRUE(outcome["report"].is_null());
        EXPECT_TRUE(ReportFiles().empty());
    }
    if (row.line != Line::None) {
        if (!UPDATE_STAGES.count(row.stage))
            sim.Terminate(); // no update began: it would wait for one until its own limit
        const int simExit = sim.Wait(SILENT_SECONDS);
        if (row.simExit != -2) {
            EXPECT_EQ(simExit, row.simExit) << Record("sim");
        }
        EXPECT_EQ(Kept("sim"), padded.substr(0, row.blocksKept * BLOCK_SIZE)) << Record("sim");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OutcomeTable,
    ::testing::Values(
        // The protocol's pauses are checked by the instrument on this row.
        Row{"Clean", static_cast<long>(TWO_BLOCKS), Line::PortMap, {"--strict-pacing"}, {}, 0, "success", 2, 0},
        Row{"ErrorAtStart", static_cast<long>(ONE_BLOCK), Line::Path, {"--instant", "--error-on-start"}, {}, 4,
            "untouched", 0, 1},
        Row{"ErrorMidUpdate",
            static_cast<long>(TWO_BLOCKS),
            Line::Path,
            {"--instant", "--error-after-block", "1"},
            {},
            5,
            "stopped_at_block",
            1,
            1},
        Row{"LineLost", static_cast<long>(ONE_BLOCK), Line::Path, {"--instant", "--hangup-in-block", "1"}, {}, 5,
            "line_lost", 0},
        // Silent where the loader's limit is shortest (30 s): the checksum's answer.
        Row{"SilentAfterTheErase", static_cast<long>(ONE_BLOCK), Line::Path, {"--instant", "--silent-from", "data:1"},
            {}, 5, "silent", 0},
        Row{"MissingImage", -1, Line::Path, {"--instant"}, {}, 2, "image_refused", 0, 3},
        Row{"EmptyImage", 0, Line::Path, {"--instant"}, {}, 2, "image_refused", 0, 3},
        Row{"NoBootloaderWithinTheWait", static_cast<long>(ONE_BLOCK), Line::Path, {"--banner-delay", "60"},
            {"--wait", "2"}, 3, "no_bootloader", 0, 3},
        Row{"UsageError", static_cast<long>(ONE_BLOCK), Line::None, {}, {"--no-such-option"}, 1, "", 0},
        Row{"RepeatWithoutAPort", static_cast<long>(ONE_BLOCK), Line::None, {}, {"--repeat"}, 1, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Several instruments at once ------------------------------------------

TEST_F(CommandLine, FourInstrumentsAtOnceOneFailingWithoutDisturbingTheOthers)
{
    const std::string padded = WriteImage(TWO_BLOCKS);
    constexpr int COUNT = 4, FAILING = 2;
    SimProcess sims[COUNT];
    std::vector<std::string> args = Args({"--image", image()});
    for (int i = 0; i < COUNT; ++i) {
        std::vector<std::string> flags{"--instant"};
        if (i == FAILING)
            flags.insert(flags.end(), {"--error-after-block", "1"});
        ASSERT_TRUE(StartSim(sims[i], "sim" + std::to_string(i), flags));
        args.insert(args.end(), {"--port", sims[i].device()});
    }
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), args));
    EXPECT_EQ(cli.Finish(), 5) << Dump(cli.events);
    std::map<std::string, json> outcomes; // by device
    for (const json& e : cli.events)
        if (e.value("event", "") == "outcome")
            outcomes[e.value("device", "")] = e;
    ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(COUNT)) << Dump(cli.events);
    std::set<std::string> reported;
    for (int i = 0; i < COUNT; ++i) {
        const std::string tag = "sim" + std::to_string(i);
        EXPECT_EQ(sims[i].Wait(EXIT_SECONDS), i == FAILING ? 1 : 0) << Record(tag);
        EXPECT_EQ(Kept(tag), i == FAILING ? padded.substr(0, BLOCK_SIZE) : padded) << Record(tag);
        const json& outcome = outcomes[sims[i].device()];
        EXPECT_EQ(outcome["exit_code"], i == FAILING ? 5 : 0) << outcome.dump();
        ASSERT_TRUE(outcome["report"].is_string()) << outcome.dump();
        ExpectReport(outcome, sims[i].device(), 2, i == FAILING ? "failure" : "success",
                     i == FAILING ? json("stopped_at_block") : json(nullptr));
        reported.insert(outcome["report"].get<std::string>());
    }
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(ReportFiles().size(), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(IndexRows(), COUNT);
    // Each port's events tell its own update, told apart by the port's name.
    for (int i = 0; i < COUNT; ++i) {
        if (i == FAILING)
            continue;
        std::vector<json> own;
        for (const json& e : cli.events)
            if (e.value("port", "") == sims[i].device())
                own.push_back(e);
        EXPECT_EQ(Course(own), (std::vector<std::string>{"bootloader", "start", "erase", "block 1", "block 2",
                                                         "outcome"}))
            << Names(own);
    }
}

// ---- A production line: --repeat ------------------------------------------

TEST_F(CommandLine, RepeatUpdatesEachInstrumentConnectedInTurnUntilInterrupted)
{
    const std::string padded = WriteImage(ONE_BLOCK);
    // The port the instruments come in on: a device path that is there
    // while an instrument is connected and gone in between.
    const std::string port = dir.file("ttyBENCH");
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), Args({"--image", image(), "--port", port, "--repeat"})));
    ASSERT_FALSE(cli.NextNamed("waiting").is_null()) << Dump(cli.events);
    constexpr int COUNT = 3;
    std::set<std::string> reported;
    for (int i = 0; i < COUNT; ++i) {
        const std::string tag = "sim" + std::to_string(i);
        SimProcess sim;
        ASSERT_TRUE(StartSim(sim, tag, {"--instant"}));
        fs::create_symlink(sim.device(), port);
        const json outcome = cli.NextNamed("outcome");
        ASSERT_FALSE(outcome.is_null()) << Dump(cli.events);
        EXPECT_EQ(outcome["exit_code"], 0) << outcome.dump();
        EXPECT_EQ(outcome["device"], port);
        EXPECT_EQ(sim.Wait(EXIT_SECONDS), 0) << Record(tag);
        EXPECT_EQ(Kept(tag), padded) << Record(tag);
        ASSERT_TRUE(outcome["report"].is_string()) << outcome.dump();
        reported.insert(outcome["report"].get<std::string>());
        // The cable pulled: the loader scans again once the port is gone.
        fs::remove(port);
        const json note = cli.NextNamed("note");
        ASSERT_FALSE(note.is_null()) << Dump(cli.events);
        EXPECT_NE(note["text"].get<std::string>().find("Updated: " + std::to_string(i + 1) + ", failed: 0."),
                  std::string::npos)
            << note.dump();
        ASSERT_FALSE(cli.NextNamed("waiting").is_null()) << Dump(cli.events);
    }
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Finish(), 130) << Dump(cli.events);
    EXPECT_EQ(cli.events.back().value("stage", ""), "interrupted") << Dump(cli.events);
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(ReportFiles().size(), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(IndexRows(), COUNT);
}

// ---- Ctrl+C ---------------------------------------------------------------

TEST_F(CommandLine, AnInterruptBeforeTheEraseEndsAtOnce)
{
    WriteImage(ONE_BLOCK);
    SimProcess sim;
    ASSERT_TRUE(StartSim(sim, "sim", {"--banner-delay", "60"}));
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), Args({"--image", image(), "--port", sim.device()})));
    ASSERT_FALSE(cli.NextNamed("waiting").is_null()) << Dump(cli.events);
    cli.Signal(SIGINT);
    // At once: well before the banner would come.
    EXPECT_EQ(cli.Finish(20), 130) << Dump(cli.events);
    ASSERT_FALSE(cli.events.empty());
    EXPECT_EQ(cli.events.back().value("stage", ""), "interrupted") << Dump(cli.events);
    EXPECT_EQ(Course(cli.events), (std::vector<std::string>{"waiting", "outcome"})) << Names(cli.events);
    EXPECT_TRUE(ReportFiles().empty());
}

TEST_F(CommandLine, DuringTheUpdateTheFirstInterruptIsRefusedAndASecondOneEndsIt)
{
    const std::string padded = WriteImage(THREE_BLOCKS);
    SimProcess sim;
    ASSERT_TRUE(StartSim(sim, "sim", {"--instant"}));
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), Args({"--image", image(), "--port", sim.device()})));
    ASSERT_FALSE(cli.NextNamed("block").is_null()) << Dump(cli.events);
    cli.Signal(SIGINT);
    const json note = cli.NextNamed("note");
    ASSERT_FALSE(note.is_null()) << Dump(cli.events);
    EXPECT_NE(note["text"].get<std::string>().find("Interrupt refused"), std::string::npos) << note.dump();
    // The update goes on.
    const json block = cli.NextNamed("block");
    ASSERT_FALSE(block.is_null()) << Dump(cli.events);
    EXPECT_EQ(block["block"], 2);
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Finish(), 130) << Dump(cli.events);
    ASSERT_FALSE(cli.events.empty());
    EXPECT_EQ(cli.events.back().value("stage", ""), "interrupted") << Dump(cli.events);
    sim.Wait(EXIT_SECONDS);
    // Only whole blocks, and not the whole image.
    const std::string kept = Kept("sim");
    EXPECT_EQ(kept.size() % BLOCK_SIZE, 0u);
    EXPECT_LT(kept.size(), padded.size());
    EXPECT_EQ(kept, padded.substr(0, kept.size()));
}

// ---- --list-ports ---------------------------------------------------------

TEST_F(CommandLine, ListPortsNamesThePortThePortMapPublishes)
{
    SimProcess sim;
    ASSERT_TRUE(StartSim(sim, "sim", {"--instant"}, 7));
    {
        support::ChildProcess list;
        ASSERT_TRUE(list.Start(program(), {"--list-ports"}, {support::ChildStreams::NULL_DEVICE}));
        const std::string out = list.ReadAll();
        EXPECT_EQ(list.Wait(EXIT_SECONDS), 0);
        EXPECT_EQ(out, "COM7\t" + sim.device() + "\n"); // no USB ids: a pseudo-terminal has none
    }
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), {"--list-ports", "--json"}));
    EXPECT_EQ(cli.Finish(), 0);
    ASSERT_EQ(cli.events.size(), 1u) << Dump(cli.events);
    const json& port = cli.events.front();
    EXPECT_EQ(port["event"], "port");
    EXPECT_EQ(port["port"], "COM7");
    EXPECT_EQ(port["device"], sim.device());
    EXPECT_TRUE(port["usb_vendor_id"].is_null());
    EXPECT_TRUE(port["usb_product_id"].is_null());
    EXPECT_TRUE(port["usb_serial"].is_null());
}

} // namespace
