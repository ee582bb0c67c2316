// The command-line loader end to end: the built program, copied into a
// scratch product folder beside a port map that maps no port of the machine,
// run as its own process by full path against simulated instruments on
// pseudo-terminals (sim_instrument, its own process too). Each case reads the
// program's JSON lines as a script would, checks every line against the
// events' fields the README lists (or, without --json, reads its lines as a
// person would), and checks the exit code, what each instrument kept (its
// --image-out) and the reports left in the test's folder.
//   - the outcome table: one row per way an update ends, with its exit code
//     and, when an update ran, its report against the image's SHA-256 (by
//     /usr/bin/sha256sum) and what the instrument programmed;
//   - four instruments at once, one of them failing;
//   - a person's output without --json: piped, for one port (the log line
//     by line as the window's log shows it, the outcome, in the language
//     chosen) and for several (a line per port's step, and the summary);
//     and once at a terminal, where the progress line is redrawn in place;
//   - --repeat over three instruments in turn on one port;
//   - a quit request (SIGINT) before the erase and during the update;
//   - --list-ports with a port map that publishes a pseudo-terminal.
#include "base/languages.h"
#include "base/paths.h"
#include "image/image.h"
#include "tests/support/child_process.h"
#include "tests/support/loader_files.h"
#include "tests/support/pty.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"
#include "serial/port_map.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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
const Fields OUTCOME_FIELDS = {{"success", BOOLEAN},
                               {"stage", STRING},
                               {"reason", STRING},
                               {"exit_code", INTEGER},
                               {"report", STRING | NUL}};
const Fields UPDATE_OUTCOME_FIELDS = {{"device", STRING},  {"blocks_sent", INTEGER},
                                      {"blocks", INTEGER}, {"erase_started", BOOLEAN},
                                      {"state", STRING},   {"elapsed_s", INTEGER}};
// "interrupted" is both: an update's, with its fields, or the run's, before any update.
const std::set<std::string> UPDATE_STAGES = {"success",   "untouched", "erased",        "stopped_at_block",
                                             "line_lost", "silent",    "state_unknown", "interrupted"};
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
        if (UPDATE_STAGES.count(stage) && (!RUN_STAGES.count(stage) || e.contains("device")))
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
// read from a pipe, the quit signals at their default. Or, given `streams`
// and `outputFile` (stdout and stderr both), as a person at a terminal runs it.
class CliProcess {
public:
    bool Start(const std::string& program, const std::vector<std::string>& args,
               support::ChildStreams streams = {support::ChildStreams::NULL_DEVICE,
                                                support::ChildStreams::PIPE},
               const std::string& outputFile = "")
    {
        support::ChildSetup setup;
        setup.emptySignalMask = true;
        setup.defaultSignals = {SIGINT, SIGTERM, SIGHUP};
        setup.outputFile = outputFile;
        return child_.Start(program, args, streams, setup);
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
    pid_t pid() const { return child_.pid(); }
    // Without --json: the next line as it came ("" at the end or after `seconds`).
    std::string NextLine(double seconds = READ_SECONDS) { return child_.ReadLine(seconds); }
    // Without --json: everything on stdout as it came, then the exit code.
    int FinishPlain(std::string& out, double seconds = EXIT_SECONDS)
    {
        out = child_.ReadAll();
        return child_.Wait(seconds);
    }
    int Wait(double seconds = EXIT_SECONDS) { return child_.Wait(seconds); }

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
    // The reports' folder, its bytes as they are; as JSON shows it.
    std::string reports() const { return dir.file(reportsFolder); }
    std::string reportsShown() const { return dir.file(reportsFolderShown); }
    std::string image() const { return dir.file(imageFile); }

    // Writes the image file; returns what the instrument must keep.
    std::string WriteImage(std::size_t size)
    {
        return support::WriteImageFile(image(), support::PatternText(size, static_cast<std::uint32_t>(size)));
    }

    // Starts an instrument as `tag` (its kept blocks in tag.bin, its record
    // in tag.rec), published as COM`com` in the port map when com > 0.
    bool StartSim(SimProcess& sim, const std::string& tag, const std::vector<std::string>& flags, int com = 0)
    {
        std::vector<std::string> args{"--image-out",          dir.file(tag + ".bin"), "--record",
                                      dir.file(tag + ".rec"), "--start-timeout",      "60"};
        if (std::find(flags.begin(), flags.end(), "--banner-delay") == flags.end())
            args.insert(args.end(), {"--banner-repeat", "0.5"});
        if (com > 0)
            args.insert(args.end(), {"--com", std::to_string(com), "--port-map", dir.file(PORT_MAP_FILE)});
        args.insert(args.end(), flags.begin(), flags.end());
        return sim.Start(SIM, args);
    }
    // Starts `count` instruments as sim0, sim1, ..., answering at once; the
    // one numbered `failing` says ERROR after its first block. Returns the
    // --port options that name them.
    std::vector<std::string> StartInstruments(SimProcess* sims, int count, int failing)
    {
        std::vector<std::string> ports;
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> flags{"--instant"};
            if (i == failing)
                flags.insert(flags.end(), {"--error-after-block", "1"});
            if (!StartSim(sims[i], "sim" + std::to_string(i), flags))
                return {};
            ports.insert(ports.end(), {"--port", sims[i].device()});
        }
        return ports;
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
        std::vector<std::string> all = PlainArgs(args);
        all.insert(all.begin(), "--json");
        return all;
    }
    // The same for a person's output (no --json), in `language`.
    std::vector<std::string> PlainArgs(const std::vector<std::string>& args,
                                       const std::string& language = "en") const
    {
        std::vector<std::string> all{"--lang", language, "--report-dir", reports()};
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
        const fs::path shown = outcome["report"].get<std::string>();
        EXPECT_EQ(shown.parent_path(), fs::path(reportsShown()));
        // The file, in the folder as its bytes name it.
        const fs::path path = fs::path(reports()) / shown.filename();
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
    std::string reportsFolder = "reports";
    std::string reportsFolderShown = "reports";
    std::string imageFile = "image.bin"; // its bytes as they are
};

// ---- The outcome table ----------------------------------------------------

// How the instrument's port is given: not at all, by its number in the port
// map (COM5), by its pseudo-terminal's path, by a link in the test's folder
// named `link`, or only in the row's args (see Placed).
enum class Line { None, PortMap, Path, Link, InArgs };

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
    // Blocks the loader counts as written, when not those kept: a block the
    // instrument answered with ERROR is not counted, whatever it kept. -1: as kept.
    int written = -1;
    const char* link = "ttyLINK"; // Line::Link: the link's name, its bytes as they are
    const char* linkShown = "ttyLINK"; // the same as JSON shows it (UTF-8)
    const char* reports = "reports"; // the reports' folder's name, its bytes as they are
    const char* reportsShown = "reports"; // the same as JSON shows it
    const char* imagePath = nullptr; // the --image given; null: the test's image file
    const char* imageFile = "image.bin"; // the test's image file's name, its bytes as they are
    const char* imageShown = "image.bin"; // the same as JSON and the index show it
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class OutcomeTable : public CommandLine, public ::testing::WithParamInterface<Row> {
protected:
    // A row's arg with the things it names put in: {PTY} the instrument's
    // pseudo-terminal, {LINK} a link to it, {FILE} a regular file, {FIFO} a
    // FIFO, {DIR} a folder.
    std::string Placed(const std::string& arg, const SimProcess& sim)
    {
        const std::map<std::string, std::string> places = {{"{PTY}", sim.device()},
                                                           {"{LINK}", dir.file("ttyLINK")},
                                                           {"{FILE}", image()},
                                                           {"{FIFO}", dir.file("fifo")},
                                                           {"{DIR}", dir.file("folder")}};
        const auto it = places.find(arg);
        if (it == places.end())
            return arg;
        if (arg == "{LINK}" && !fs::exists(dir.file("ttyLINK")))
            fs::create_symlink(sim.device(), dir.file("ttyLINK"));
        if (arg == "{FIFO}" && !fs::exists(dir.file("fifo"))) {
            EXPECT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
        }
        if (arg == "{DIR}")
            fs::create_directories(dir.file("folder"));
        return it->second;
    }
};

TEST_P(OutcomeTable, EndsWithTheCodeOfHowTheUpdateEnded)
{
    const Row& row = GetParam();
    reportsFolder = row.reports;
    reportsFolderShown = row.reportsShown;
    imageFile = row.imageFile;
    std::string padded;
    if (row.imageSize >= 0)
        padded = WriteImage(static_cast<std::size_t>(row.imageSize));
    std::vector<std::string> args = Args({"--image", row.imagePath ? row.imagePath : image()});
    SimProcess sim;
    std::string portName; // the port as the user named it, as JSON shows it
    if (row.line != Line::None) {
        ASSERT_TRUE(StartSim(sim, "sim", row.simFlags, row.line == Line::PortMap ? 5 : 0));
        if (row.line == Line::Link)
            fs::create_symlink(sim.device(), dir.file(row.link));
        const std::string given = row.line == Line::PortMap ? "COM5"
                                  : row.line == Line::Link  ? dir.file(row.link)
                                                            : sim.device();
        portName = row.line == Line::Link ? dir.file(row.linkShown) : given;
        if (row.line != Line::InArgs)
            args.insert(args.end(), {"--port", given});
    }
    for (const std::string& arg : row.args)
        args.push_back(Placed(arg, sim));
    CliProcess cli;
    if (row.exitCode == 1) {
        // A usage error: one line on stderr, nothing on stdout, no port touched.
        const std::string output = dir.file("output.txt");
        ASSERT_TRUE(cli.Start(program(), args,
                              {support::ChildStreams::NULL_DEVICE, support::ChildStreams::PIPE}, output));
        EXPECT_EQ(cli.Wait(), 1);
        const std::string text = ReadFile(output);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(text.find('{'), std::string::npos) << text;
        if (row.line != Line::None) {
            sim.Terminate();
            sim.Wait(SILENT_SECONDS);
            EXPECT_EQ(Kept("sim"), "") << Record("sim");
        }
        EXPECT_TRUE(ReportFiles().empty());
        return;
    }
    ASSERT_TRUE(cli.Start(program(), args));
    EXPECT_EQ(cli.Finish(), row.exitCode) << Dump(cli.events);
    ASSERT_FALSE(cli.events.empty());
    const json outcome = cli.events.back();
    ASSERT_EQ(outcome.value("event", ""), "outcome") << Dump(cli.events);
    EXPECT_EQ(outcome["stage"], row.stage);
    EXPECT_EQ(outcome["exit_code"], row.exitCode);
    EXPECT_EQ(outcome["success"], row.exitCode == 0);
    if (UPDATE_STAGES.count(row.stage)) {
        // The port as it was given: its number, or its device's path.
        EXPECT_EQ(outcome["port"], portName) << outcome.dump();
        EXPECT_EQ(outcome["device"], row.line == Line::Link ? portName : sim.device());
        const int blocks = static_cast<int>(padded.size() / BLOCK_SIZE);
        EXPECT_EQ(outcome["blocks"], blocks);
        const int written = row.written >= 0 ? row.written : static_cast<int>(row.blocksKept);
        EXPECT_EQ(outcome["blocks_sent"], written);
        EXPECT_EQ(outcome["erase_started"], row.exitCode != 4 && row.stage != std::string("state_unknown"));
        EXPECT_EQ(outcome["state"].get<std::string>().empty(), row.exitCode == 0);
        // The command line's own words: it has no Start button.
        EXPECT_EQ(outcome["state"].get<std::string>().find("Start"), std::string::npos) << outcome.dump();
        if (row.exitCode == 0) {
            EXPECT_EQ(Course(cli.events), CleanCourse(blocks)) << Names(cli.events);
        }
        // The report of the update: what the instrument received.
        ExpectReport(outcome, portName, blocks, row.exitCode == 0 ? "success" : "failure",
                     row.exitCode == 0 ? json(nullptr) : json(row.stage));
        if (row.stage == std::string("stopped_at_block")) {
            const json report = json::parse(ReadFile(outcome["report"].get<std::string>()), nullptr, false);
            // The block it stopped at: the one after those written.
            EXPECT_EQ(report["outcome"]["block"], written + 1);
            EXPECT_EQ(report["outcome"]["of"], blocks);
        }
        EXPECT_EQ(ReportFiles().size(), 1u);
        EXPECT_EQ(IndexRows(), 1);
        // The index names the port and the image as the events do.
        const std::string index = ReadFile(reports() + "/index.csv");
        EXPECT_NE(index.find(outcome["device"].get<std::string>()), std::string::npos) << index;
        for (const json& e : cli.events)
            if (e.value("event", "") == "start") {
                EXPECT_EQ(e["image"], dir.file(row.imageShown)) << e.dump();
                EXPECT_NE(index.find(dir.file(row.imageShown)), std::string::npos) << index;
            }
    } else {
        EXPECT_TRUE(outcome["report"].is_null());
        EXPECT_TRUE(ReportFiles().empty());
    }
    if (row.stage == std::string("image_refused")) {
        // Where the loader looked, named whole (the root too).
        const std::string reason = outcome.value("reason", "");
        EXPECT_EQ(reason.find("looked in \n"), std::string::npos) << reason;
        EXPECT_NE(reason.back(), ' ') << reason;
        if (row.imagePath) {
            EXPECT_NE(reason.find(std::string(row.imagePath) + " is not there: looked in /"),
                      std::string::npos)
                << reason;
        }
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
        Row{"Clean",
            static_cast<long>(TWO_BLOCKS),
            Line::PortMap,
            {"--strict-pacing"},
            {},
            0,
            "success",
            2,
            0},
        Row{"ErrorAtStart",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant", "--error-on-start"},
            {},
            4,
            "untouched",
            0,
            1},
        Row{"ErrorMidUpdate",
            static_cast<long>(TWO_BLOCKS),
            Line::Path,
            {"--instant", "--error-after-block", "1"},
            {},
            5,
            "stopped_at_block",
            1,
            1,
            0},
        Row{"LineLost",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant", "--hangup-in-block", "1"},
            {},
            5,
            "line_lost",
            0},
        // Silent where the loader's limit is shortest (30 s): the checksum's answer.
        Row{"SilentAfterTheErase",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant", "--silent-from", "data:1"},
            {},
            5,
            "silent",
            0},
        // No START OK within the loader's limit (30 s): START went out, so the
        // instrument may be erasing; nothing says it is untouched.
        Row{"SilentAfterStart",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant", "--silent-from", "start-ok"},
            {},
            5,
            "state_unknown",
            0},
        Row{"MissingImage", -1, Line::Path, {"--instant"}, {}, 2, "image_refused", 0, 3},
        Row{"EmptyImage", 0, Line::Path, {"--instant"}, {}, 2, "image_refused", 0, 3},
        Row{"MissingImageAtTheRoot",
            -1,
            Line::Path,
            {"--instant"},
            {},
            2,
            "image_refused",
            0,
            3,
            -1,
            "ttyLINK",
            "ttyLINK",
            "reports",
            "reports",
            "/loader-test-no-such-image.bin"},
        Row{"NoBootloaderWithinTheWait",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--banner-delay", "60"},
            {"--wait", "2"},
            3,
            "no_bootloader",
            0,
            3},
        // A name that is not UTF-8 (a link ending in the bytes FF FE): the
        // events carry it with those bytes replaced.
        Row{"PortNamedWithBytesThatAreNotUtf8",
            static_cast<long>(ONE_BLOCK),
            Line::Link,
            {"--instant"},
            {},
            0,
            "success",
            1,
            0,
            -1,
            "tty\xFF\xFE",
            "tty\xEF\xBF\xBD\xEF\xBF\xBD",
            "reports",
            "reports",
            nullptr,
            "image\xE9.bin", // and an image named in Latin-1
            "image\xEF\xBF\xBD.bin"},
        // A reports' folder with a Latin-1 name (the byte E9).
        Row{"ReportFolderNamedWithBytesThatAreNotUtf8",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant"},
            {},
            0,
            "success",
            1,
            0,
            -1,
            "ttyLINK",
            "ttyLINK",
            "r\xE9ports",
            "r\xEF\xBF\xBDports"},
        Row{"UsageError", static_cast<long>(ONE_BLOCK), Line::None, {}, {"--no-such-option"}, 1, "", 0},
        Row{"RepeatWithoutAPort", static_cast<long>(ONE_BLOCK), Line::None, {}, {"--repeat"}, 1, "", 0},
        // Every argument is checked before any port is opened: none of
        // these may touch the instrument waiting on its port.
        Row{"AStrayWordAfterThePort", // the --image forgotten
            static_cast<long>(ONE_BLOCK),
            Line::InArgs,
            {"--instant"},
            {"--port", "{PTY}", "new.bin"},
            1,
            "",
            0},
        Row{"APortWithoutItsValue",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant"},
            {"--port", "--json"},
            1,
            "",
            0},
        Row{"OnePortTwiceInAnotherCase",
            static_cast<long>(ONE_BLOCK),
            Line::PortMap,
            {"--instant"},
            {"--port", "com5"},
            1,
            "",
            0},
        Row{"OnePortTwiceWithLeadingZeros",
            static_cast<long>(ONE_BLOCK),
            Line::PortMap,
            {"--instant"},
            {"--port", "COM005"},
            1,
            "",
            0},
        Row{"OnePortByItsNumberAndItsPath",
            static_cast<long>(ONE_BLOCK),
            Line::PortMap,
            {"--instant"},
            {"--port", "{PTY}"},
            1,
            "",
            0},
        Row{"OneDeviceByItsPathAndALink",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant"},
            {"--port", "{LINK}"},
            1,
            "",
            0},
        Row{"AWaitThatIsNotANumber",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant"},
            {"--wait", "nan"},
            1,
            "",
            0},
        Row{"AWaitWithoutEnd",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant"},
            {"--wait", "inf"},
            1,
            "",
            0},
        Row{"AWaitAboveADay",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant"},
            {"--wait", "1e10"},
            1,
            "",
            0},
        Row{"AWaitBelowASecond",
            static_cast<long>(ONE_BLOCK),
            Line::Path,
            {"--instant"},
            {"--wait", "0.0001"},
            1,
            "",
            0},
        // Not a device: the run would wait without a word (here at most 2 s).
        Row{"APortThatIsARegularFile",
            static_cast<long>(ONE_BLOCK),
            Line::InArgs,
            {"--instant"},
            {"--wait", "2", "--port", "{FILE}"},
            1,
            "",
            0},
        Row{"APortThatIsAFifo",
            static_cast<long>(ONE_BLOCK),
            Line::InArgs,
            {"--instant"},
            {"--wait", "2", "--port", "{FIFO}"},
            1,
            "",
            0},
        Row{"APortThatIsAFolder",
            static_cast<long>(ONE_BLOCK),
            Line::InArgs,
            {"--instant"},
            {"--wait", "2", "--port", "{DIR}"},
            1,
            "",
            0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Several instruments at once ------------------------------------------

TEST_F(CommandLine, FourInstrumentsAtOnceOneFailingWithoutDisturbingTheOthers)
{
    const std::string padded = WriteImage(TWO_BLOCKS);
    constexpr int COUNT = 4, FAILING = 2;
    SimProcess sims[COUNT];
    std::vector<std::string> args = Args({"--image", image()});
    const std::vector<std::string> ports = StartInstruments(sims, COUNT, FAILING);
    ASSERT_FALSE(ports.empty());
    args.insert(args.end(), ports.begin(), ports.end());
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
        EXPECT_EQ(Course(own),
                  (std::vector<std::string>{"bootloader", "start", "erase", "block 1", "block 2", "outcome"}))
            << Names(own);
    }
}

// ---- A person's output: plain lines when piped ----------------------------

// A language table's text (Windows-1252) as the terminal shows it, in UTF-8.
// The table's accented letters are all at 0xA0 and above, where Windows-1252
// and Latin-1 agree.
std::string Utf8OfTable(const std::string& cp1252)
{
    std::string text;
    for (const char c : cp1252) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte < 0xA0)
            ADD_FAILURE() << "a Windows-1252 letter outside Latin-1 in: " << cp1252;
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// The lines of `text`, line ends "\n" or "\r\n", empty lines left out: the
// window's log as it reads line by line.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::erase(line, '\r');
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// The text of the language table's `row` in the language `index` (0 French ..
// 4 Italian), %1 and %2 given, as its lines.
std::vector<std::string> TableLines(LanguageTextId row, int index, int kept = 0, int blocks = 0)
{
    std::string text = LanguageText[row][index];
    for (const auto& [mark, value] : {std::pair<const char*, int>{"%1", kept}, {"%2", blocks}})
        if (const auto at = text.find(mark); at != std::string::npos)
            text.replace(at, 2, std::to_string(value));
    return LinesOf(Utf8OfTable(text));
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

struct PlainRow {
    const char* name;
    const char* language; // --lang
    int languageIndex; // its column of the language table
    std::vector<std::string> simFlags;
    int exitCode;
    const char* outcome; // the outcome line's words after the port, before the time
    // The lines the log ends with: the success's, or the interruption's and
    // the instrument's state in the chosen language.
    int state; // -1: success; else the LanguageTextId of the state line
    int kept; // blocks the loader counts as written (the state line's %1)
    const char* waiting = "Waiting for the bootloader on %s:"; // the command line's first line, %s the port
    const char* reportWord = "report"; // before the report's path
    const char* bannerVersion = "1.0"; // the version the banner gives
    const char* bannerShown = "1.0"; // the same as the output shows it
    const char* bannerInLog = "1.0"; // the same as the report's log has it (UTF-8)
};
void PrintTo(const PlainRow& row, std::ostream* os) { *os << row.name; }

class PlainOutput : public CommandLine, public ::testing::WithParamInterface<PlainRow> {};

// One port, piped: the connection request, then the product's log line by
// line as the window's log shows it (the report keeps that log), then one
// outcome line naming the report; nothing that draws on a terminal.
TEST_P(PlainOutput, PipedOutputIsTheLogThenTheOutcomeInTheChosenLanguage)
{
    const PlainRow& row = GetParam();
    WriteImage(TWO_BLOCKS);
    SimProcess sim;
    std::vector<std::string> flags{"--instant", "--banner-version", row.bannerVersion};
    flags.insert(flags.end(), row.simFlags.begin(), row.simFlags.end());
    ASSERT_TRUE(StartSim(sim, "sim", flags));
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), PlainArgs({"--image", image(), "--port", sim.device()}, row.language)));
    std::string out;
    EXPECT_EQ(cli.FinishPlain(out), row.exitCode) << out;
    EXPECT_EQ(out.find_first_of("\033\r"), std::string::npos) << out;

    ASSERT_EQ(ReportFiles().size(), 1u) << out;
    const std::string reportPath = ReportFiles().front().string();
    const json report = json::parse(ReadFile(reportPath), nullptr, false);
    ASSERT_TRUE(report.is_object() && report["log"].is_string()) << reportPath;

    std::string waiting = row.waiting;
    waiting.replace(waiting.find("%s"), 2, sim.device());
    std::vector<std::string> expected{waiting};
    for (const std::string& line : TableLines(ConnectInstructions, row.languageIndex))
        expected.push_back(line);
    const std::vector<std::string> log = LinesOf(report["log"].get<std::string>());
    expected.insert(expected.end(), log.begin(), log.end());
    // The banner as the terminal gets it: its control characters written out.
    const std::string banner = std::string("KD817-KD818 Bootloader version ") + row.bannerInLog;
    std::replace(expected.begin(), expected.end(), banner,
                 std::string("KD817-KD818 Bootloader version ") + row.bannerShown);
    std::vector<std::string> lines = LinesOf(out);
    ASSERT_FALSE(lines.empty());
    const std::string outcome = lines.back();
    lines.pop_back();
    // The transfer's first line comes from the worker's thread while the
    // dialogue logs the block count from its own: which of the two comes
    // first is the threads' affair, and the report and the output may each
    // have seen the other order. The line is in both, once; every other line
    // in the same order.
    auto withoutWorkersLine = [](std::vector<std::string> from, const char* what) {
        const std::string line = "File transfert ...";
        EXPECT_LE(std::count(from.begin(), from.end(), line), 1) << what;
        std::erase(from, line);
        return from;
    };
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "File transfert ..."),
              std::count(expected.begin(), expected.end(), "File transfert ..."));
    EXPECT_EQ(Joined(withoutWorkersLine(lines, "output")), Joined(withoutWorkersLine(expected, "report")));

    // The log's own lines, whatever the report says: the dialogue in order,
    // and at its end the outcome in the language table's words.
    EXPECT_EQ(log.front(), banner);
    std::vector<std::string> end;
    if (row.state < 0) {
        EXPECT_NE(std::find(log.begin(), log.end(), "Number of blocks to transfer: 2"), log.end())
            << Joined(log);
        end = {"Operation successful ..."};
    } else {
        end = TableLines(TransferInterrupted, row.languageIndex);
        const auto state = TableLines(static_cast<LanguageTextId>(row.state), row.languageIndex, row.kept, 2);
        end.insert(end.end(), state.begin(), state.end());
    }
    ASSERT_GE(log.size(), end.size());
    EXPECT_EQ(Joined(std::vector<std::string>(log.end() - static_cast<long>(end.size()), log.end())),
              Joined(end));

    const std::string prefix = sim.device() + ": " + row.outcome + ", ";
    EXPECT_EQ(outcome.substr(0, prefix.size()), prefix) << outcome;
    std::smatch m;
    const std::string rest = outcome.substr(std::min(prefix.size(), outcome.size()));
    ASSERT_TRUE(
        std::regex_match(rest, m, std::regex(std::string("[0-9]{2}:[0-9]{2}, ") + row.reportWord + " (.+)")))
        << outcome;
    EXPECT_EQ(m[1].str(), reportPath);
    sim.Wait(EXIT_SECONDS);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlainOutput,
                         ::testing::Values(PlainRow{"Success", "en", 1, {}, 0, "updated, 2/2 blocks", -1, 0},
                                           PlainRow{"UntouchedInFrench",
                                                    "fr",
                                                    0,
                                                    {"--error-on-start"},
                                                    4,
                                                    "\xC3\xA9"
                                                    "chec (untouched), 0/2 blocs",
                                                    InstrumentUntouched,
                                                    0,
                                                    "Attente du bootloader sur %s :",
                                                    "rapport"},
                                           PlainRow{"ErasedInGerman",
                                                    "de",
                                                    2,
                                                    {"--error-after-block", "1"},
                                                    5,
                                                    // ERROR after block 1: it is not counted as written.
                                                    "fehlgeschlagen (stopped_at_block), 0/2 Bl\xC3\xB6"
                                                    "cke",
                                                    InstrumentWithoutFirmware,
                                                    0,
                                                    "Warten auf den Bootloader an %s:",
                                                    "Bericht"},
                                           // A banner that would retitle, clear and redraw the
                                           // terminal (and a byte the code page leaves a C1 control).
                                           PlainRow{"ABannerWithControlCharacters",
                                                    "en",
                                                    1,
                                                    {},
                                                    0,
                                                    "updated, 2/2 blocks",
                                                    -1,
                                                    0,
                                                    "Waiting for the bootloader on %s:",
                                                    "report",
                                                    "1.0\x1b]0;x\x07\x1b[2J\x1b[1;1H\x9D",
                                                    "1.0\\x1b]0;x\\x07\\x1b[2J\\x1b[1;1H\\x9d",
                                                    "1.0\x1b]0;x\x07\x1b[2J\x1b[1;1H\xC2\x9D"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Several ports, piped: for each port its own lines, in its order: the
// bootloader, the erase, each block as it went, the outcome with the
// instrument's state in the chosen language and the report; then the summary.
TEST_F(CommandLine, SeveralPortsPipedGiveOneLinePerStepAndASummary)
{
    WriteImage(TWO_BLOCKS);
    constexpr int COUNT = 2, FAILING = 1;
    SimProcess sims[COUNT];
    std::vector<std::string> args{"--image", image()};
    const std::vector<std::string> ports = StartInstruments(sims, COUNT, FAILING);
    ASSERT_FALSE(ports.empty());
    args.insert(args.end(), ports.begin(), ports.end());
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), PlainArgs(args, "fr")));
    std::string out;
    EXPECT_EQ(cli.FinishPlain(out), 5) << out;
    EXPECT_EQ(out.find_first_of("\033\r"), std::string::npos) << out;
    std::vector<std::string> lines = LinesOf(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "2 ports : 1 mis \xC3\xA0 jour, 1 en \xC3\xA9"
                            "chec, 0 sans mise \xC3\xA0 jour")
        << out;
    lines.pop_back();

    std::set<std::string> reported;
    std::size_t told = 0;
    for (int i = 0; i < COUNT; ++i) {
        const std::string port = sims[i].device();
        std::vector<std::string> steps;
        std::vector<int> blocks;
        for (const std::string& line : lines) {
            if (line.compare(0, port.size() + 2, port + ": ") != 0)
                continue;
            ++told;
            const std::string text = line.substr(port.size() + 2);
            if (text.compare(0, CLI_NAME.size() + 2, CLI_NAME + ": ") == 0)
                continue; // the program's own complaint about the machine (no system bus here)
            std::smatch m;
            if (std::regex_match(
                    text, m,
                    std::regex(
                        R"(\[[#-]{20}\] +[0-9]+ %  bloc ([0-9]+)/2  [0-9]{2}:[0-9]{2}  reste >?[0-9]{2}:[0-9]{2})")))
                blocks.push_back(std::stoi(m[1].str()));
            else
                steps.push_back(text);
        }
        ASSERT_EQ(steps.size(), 3u) << out;
        EXPECT_EQ(steps[0], "bootloader trouv\xC3\xA9 sur " + port);
        EXPECT_EQ(steps[1], "effacement");
        std::smatch m;
        if (i == FAILING) {
            // ERROR after block 1: no block is counted as written.
            const std::vector<std::string> state = TableLines(InstrumentWithoutFirmware, 0, 0, 2);
            ASSERT_EQ(state.size(), 1u);
            ASSERT_TRUE(std::regex_match(steps[2], m,
                                         std::regex("\xC3\xA9"
                                                    "chec \\(stopped_at_block\\), rapport ([^:]+): (.*)")))
                << steps[2];
            EXPECT_EQ(m[2].str(), state.front());
            EXPECT_LE(blocks.size(), 1u) << out;
        } else {
            ASSERT_TRUE(std::regex_match(
                steps[2], m, std::regex("mis \xC3\xA0 jour, 2 blocs en [0-9]{2}:[0-9]{2}, rapport (.+)")))
                << steps[2];
            EXPECT_EQ(blocks, (std::vector<int>{1, 2})) << out;
        }
        const fs::path report = m[1].str();
        EXPECT_EQ(report.parent_path(), fs::path(reports()));
        EXPECT_TRUE(fs::exists(report)) << report;
        reported.insert(report.string());
        sims[i].Wait(EXIT_SECONDS);
    }
    EXPECT_EQ(told, lines.size()) << out; // every line but the summary names its port
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(COUNT));
}

// ---- Several ports: how each child's end is counted ------------------------

// When the last port's child is killed (SIGKILL, as a crash or the system
// would end it): never, during its first block, or while it still waits.
enum class Kill { None, DuringBlock1, BeforeStart };

struct ChildRow {
    const char* name;
    int count; // ports
    Kill kill;
    bool json;
    const char* reports; // the reports' folder, its bytes as they are
    const char* reportsShown; // the same as the output shows it
    int exitCode;
    const char* lastPortsLine; // the killed port's last line ("" none checked)
    const char* summary; // without --json
};
void PrintTo(const ChildRow& row, std::ostream* os) { *os << row.name; }

class ChildrenTable : public CommandLine, public ::testing::WithParamInterface<ChildRow> {
protected:
    // The pid of this program's child process for `port`, or 0.
    static pid_t ChildFor(pid_t parent, const std::string& port)
    {
        std::istringstream pids(
            ReadFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
        for (pid_t pid; pids >> pid;) {
            std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            if (command.find(" --port " + port + " ") != std::string::npos)
                return pid;
        }
        return 0;
    }
};

TEST_P(ChildrenTable, EachChildsEndIsCountedForWhatItLeftTheInstrumentIn)
{
    const ChildRow& row = GetParam();
    reportsFolder = row.reports;
    reportsFolderShown = row.reportsShown;
    WriteImage(TWO_BLOCKS);
    std::vector<SimProcess> sims(static_cast<std::size_t>(row.count));
    std::vector<std::string> args{"--image", image()};
    const int victim = row.kill == Kill::None ? -1 : row.count - 1;
    for (int i = 0; i < row.count; ++i) {
        // The victim's instrument takes its time (about 7 s a block), or never announces itself.
        std::vector<std::string> flags{"--instant"};
        if (i == victim)
            flags = row.kill == Kill::DuringBlock1 ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"--banner-delay", "600"};
        ASSERT_TRUE(StartSim(sims[i], "sim" + std::to_string(i), flags));
        args.insert(args.end(), {"--port", sims[i].device()});
    }
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), row.json ? Args(args) : PlainArgs(args)));
    const std::string victimPort = victim >= 0 ? sims[victim].device() : "";
    std::vector<std::string> lines;
    int updated = 0;
    bool killed = victim < 0;
    for (std::string line; !(line = cli.NextLine()).empty();) {
        lines.push_back(line);
        if (killed)
            continue;
        const json e = row.json ? json::parse(line, nullptr, false) : json();
        const bool erasing = row.json ? e.value("event", "") == "erase" && e.value("port", "") == victimPort
                                      : line == victimPort + ": erasing";
        const bool otherDone = row.json ? e.value("event", "") == "outcome"
                                        : line.find(": updated, 2 blocks in ") != std::string::npos;
        updated += otherDone;
        if ((row.kill == Kill::DuringBlock1 && erasing) ||
            (row.kill == Kill::BeforeStart && updated == row.count - 1)) {
            const pid_t child = ChildFor(cli.pid(), victimPort);
            ASSERT_GT(child, 0) << Joined(lines);
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            killed = true;
        }
    }
    EXPECT_EQ(cli.Wait(), row.exitCode) << Joined(lines);
    ASSERT_FALSE(lines.empty());
    if (!row.json) {
        EXPECT_EQ(lines.back(), row.summary) << Joined(lines);
    }
    // Each outcome told, the killed port's too: as its last line.
    for (int i = 0; i < row.count; ++i) {
        const std::string port = sims[i].device();
        std::string last;
        json outcome;
        for (const std::string& line : lines) {
            if (!row.json && line.compare(0, port.size() + 2, port + ": ") == 0)
                last = line.substr(port.size() + 2);
            const json e = row.json ? json::parse(line, nullptr, false) : json();
            if (row.json && e.value("port", "") == port && e.value("event", "") == "outcome")
                outcome = e;
        }
        if (i == victim) {
            if (row.json) {
                EXPECT_EQ(SchemaError(outcome), "") << outcome.dump();
                EXPECT_EQ(outcome.value("reason", ""), row.lastPortsLine) << outcome.dump();
                EXPECT_EQ(outcome.value("exit_code", 0), 5) << outcome.dump();
                EXPECT_EQ(outcome.value("stage", ""), "stopped_at_block") << outcome.dump();
            } else {
                EXPECT_EQ(last, row.lastPortsLine) << Joined(lines);
            }
            continue;
        }
        const std::string report = row.json ? outcome.value("report", "") : last.substr(last.rfind(' ') + 1);
        EXPECT_EQ(fs::path(report).parent_path(), fs::path(reportsShown())) << Joined(lines);
        EXPECT_TRUE(fs::exists(fs::path(reports()) / fs::path(report).filename())) << report;
        sims[i].Wait(EXIT_SECONDS);
    }
    EXPECT_EQ(ReportFiles().size(), static_cast<std::size_t>(row.count - (victim >= 0 ? 1 : 0)));
    EXPECT_EQ(IndexRows(), row.count - (victim >= 0 ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChildrenTable,
    ::testing::Values(ChildRow{"ReportFolderNotUtf8", 2, Kill::None, false, "r\xE9ports",
                               "r\xEF\xBF\xBDports", 0, "",
                               "2 ports: 2 updated, 0 failed, 0 without an update"},
                      ChildRow{"KilledDuringBlock1", 3, Kill::DuringBlock1, false, "reports", "reports", 5,
                               "failed: killed by signal 9 during block 1",
                               "3 ports: 2 updated, 1 failed, 0 without an update"},
                      ChildRow{"KilledDuringBlock1Json", 3, Kill::DuringBlock1, true, "reports", "reports", 5,
                               "killed by signal 9 during block 1", ""},
                      ChildRow{"KilledBeforeStart", 3, Kill::BeforeStart, false, "reports", "reports", 137,
                               "killed by signal 9", "3 ports: 2 updated, 0 failed, 1 without an update"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A person at a terminal -----------------------------------------------

// What a terminal shows of what the program wrote: each line as it stands
// once carriage returns, erase-line and cursor-up have redrawn it ("\n" moves
// to the start of the next line, as the terminal's own output processing
// makes it). Each line that held a progress line when it was redrawn or left
// is kept in `drawn`, in order.
struct Screen {
    std::vector<std::string> rows{""};
    std::size_t row = 0, column = 0;
    std::vector<std::string> drawn;
    std::regex status;

    explicit Screen(std::regex statusLine) : status(std::move(statusLine)) {}

    void Leave()
    {
        if (std::regex_search(rows[row], status))
            drawn.push_back(rows[row]);
    }
    // False on a control sequence a terminal would not take as the program means it.
    bool Feed(const std::string& bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\r') {
                Leave();
                column = 0;
            } else if (c == '\n') {
                Leave();
                if (++row == rows.size())
                    rows.emplace_back();
                column = 0;
            } else if (c == '\033') {
                std::size_t end = i + 1;
                if (end >= bytes.size() || bytes[end] != '[')
                    return false;
                while (++end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) {
                }
                if (end >= bytes.size())
                    return false;
                const std::string count = bytes.substr(i + 2, end - i - 2);
                if (bytes[end] == 'K') {
                    rows[row].resize(std::min(rows[row].size(), column));
                } else if (bytes[end] == 'A') {
                    const std::size_t up = count.empty() ? 1 : std::stoul(count);
                    row = up > row ? 0 : row - up;
                } else {
                    return false;
                }
                i = end;
            } else {
                std::string& line = rows[row];
                if (line.size() < column)
                    line.resize(column, ' ');
                if (column < line.size())
                    line[column] = c;
                else
                    line += c;
                ++column;
            }
        }
        return true;
    }
};

// One port with stdout and stderr on a terminal: one progress line under the
// log, redrawn in place as the blocks go, with the time remaining; a note
// (the refused interrupt) on a line of its own; at the end the last progress
// line stays and the outcome follows on its own line.
TEST_F(CommandLine, AtATerminalTheProgressLineIsRedrawnInPlaceUnderTheLog)
{
    WriteImage(TWO_BLOCKS);
    SimProcess sim;
    ASSERT_TRUE(StartSim(sim, "sim", {"--instant"}));
    Pty terminal;
    const int input = ::open(terminal.slave().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    CliProcess cli;
    const bool started = cli.Start(program(), PlainArgs({"--image", image(), "--port", sim.device()}),
                                   {input, support::ChildStreams::PIPE}, terminal.slave());
    ::close(input); // the program holds the terminal alone: its end hangs it up
    ASSERT_TRUE(started);

    const std::string port = sim.device();
    Screen screen(std::regex(
        R"(\[[#-]{20}\] +[0-9]+ %  block [0-9]+/2  [0-9]{2}:[0-9]{2}  remaining >?[0-9]{2}:[0-9]{2}  [a-z]+$)"));
    std::string raw;
    bool interrupted = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(EXIT_SECONDS));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{terminal.master(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        ASSERT_GT(ready, 0) << "still running:\n" << raw;
        char buffer[4096];
        const ssize_t n = ::read(terminal.master(), buffer, sizeof buffer);
        if (n <= 0)
            break; // the program closed the terminal
        raw.append(buffer, static_cast<std::size_t>(n));
        ASSERT_TRUE(screen.Feed(std::string(buffer, static_cast<std::size_t>(n)))) << raw;
        if (!interrupted && raw.find("block 1/2") != std::string::npos) {
            cli.Signal(SIGINT); // refused during the update: a note, and the update goes on
            interrupted = true;
        }
    }
    EXPECT_EQ(cli.Wait(), 0) << raw;
    sim.Wait(EXIT_SECONDS);
    EXPECT_TRUE(interrupted) << raw;

    // Redrawn in place: many progress lines drawn, the blocks counting up
    // from none to all, a time remaining while the blocks go.
    ASSERT_GE(screen.drawn.size(), 3u) << raw;
    std::vector<int> blocks;
    bool remainingShown = false;
    const std::regex figure("remaining >?[0-9]{2,}:[0-9]{2}  ");
    for (const std::string& line : screen.drawn) {
        EXPECT_EQ(line.compare(0, port.size() + 2, port + "  "), 0) << line;
        blocks.push_back(line[line.find(" block ") + 7] - '0');
        // "--:--" before the first whole second, never a "00:00" that would say it is done.
        const bool counted = std::regex_search(line, figure);
        EXPECT_TRUE(counted || line.find("remaining --:--  ") != std::string::npos) << line;
        remainingShown = remainingShown || (counted && line.find("remaining 00:00") == std::string::npos);
    }
    EXPECT_TRUE(std::is_sorted(blocks.begin(), blocks.end())) << raw;
    EXPECT_EQ(blocks.front(), 0) << raw;
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), 1), blocks.end()) << raw;
    EXPECT_EQ(blocks.back(), 2) << raw;
    EXPECT_TRUE(remainingShown) << raw;

    // What stays on the screen: the log, the note on its own line, one
    // progress line (the last), the outcome. The program's own complaints
    // about the machine (no system bus here) are left out.
    ASSERT_EQ(ReportFiles().size(), 1u);
    const std::string reportPath = ReportFiles().front().string();
    const json report = json::parse(ReadFile(reportPath), nullptr, false);
    ASSERT_TRUE(report.is_object() && report["log"].is_string());
    std::vector<std::string> expected{"Waiting for the bootloader on " + port + ":"};
    for (const std::string& line : TableLines(ConnectInstructions, 1))
        expected.push_back(line);
    for (const std::string& line : LinesOf(report["log"].get<std::string>()))
        expected.push_back(line);
    const std::string note = "Interrupt refused: the instrument is erasing or programming its flash and "
                             "would be left half-written. "
                             "Interrupt again to quit anyway.";
    std::vector<std::string> shown;
    int notes = 0, complaints = 0;
    for (const std::string& line : screen.rows) {
        // In the command line's own name, once at most.
        EXPECT_NE(line.compare(0, std::strlen(PROGRAM_NAME) + 2, std::string(PROGRAM_NAME) + ": "), 0)
            << line;
        if (line.compare(0, CLI_NAME.size() + 2, CLI_NAME + ": ") == 0) {
            EXPECT_EQ(++complaints, 1) << Joined(screen.rows);
            continue;
        }
        if (line == note)
            ++notes;
        else
            shown.push_back(line);
    }
    EXPECT_EQ(notes, 1) << Joined(screen.rows);
    ASSERT_GE(shown.size(), 3u) << Joined(screen.rows);
    EXPECT_EQ(shown.back(), ""); // the cursor, on a line of its own
    shown.pop_back();
    EXPECT_EQ(shown.back().substr(0, port.size() + 2), port + ": ") << Joined(screen.rows);
    EXPECT_NE(shown.back().find(": updated, 2/2 blocks, "), std::string::npos) << shown.back();
    EXPECT_NE(shown.back().find(", report " + reportPath), std::string::npos) << shown.back();
    shown.pop_back();
    EXPECT_EQ(shown.back(), screen.drawn.back());
    EXPECT_NE(shown.back().find("100 %  block 2/2"), std::string::npos) << shown.back();
    EXPECT_EQ(shown.back().substr(shown.back().size() - 9), "  success") << shown.back();
    shown.pop_back();
    EXPECT_EQ(Joined(shown), Joined(expected));
}

// ---- A production line: --repeat ------------------------------------------

// How the next instrument comes: its port gone in between (the cable pulled,
// the next plugged in later), or made anew at once, within one look.
enum class Replug { Gap, AtOnce };

class Repeat : public CommandLine, public ::testing::WithParamInterface<Replug> {};

TEST_P(Repeat, UpdatesEachInstrumentConnectedInTurnUntilInterrupted)
{
    const std::string padded = WriteImage(ONE_BLOCK);
    // The port the instruments come in on: a device path that is there
    // while an instrument is connected and gone in between.
    const std::string port = dir.file("ttyBENCH");
    CliProcess cli;
    ASSERT_TRUE(cli.Start(program(), Args({"--image", image(), "--port", port, "--repeat"})));
    ASSERT_FALSE(cli.NextNamed("waiting").is_null()) << Dump(cli.events);
    constexpr int COUNT = 3;
    SimProcess sims[COUNT];
    ASSERT_TRUE(StartSim(sims[0], "sim0", {"--instant"}));
    fs::create_symlink(sims[0].device(), port);
    std::set<std::string> reported;
    for (int i = 0; i < COUNT; ++i) {
        const std::string tag = "sim" + std::to_string(i);
        if (GetParam() == Replug::AtOnce && i + 1 < COUNT) {
            // The next one's name made anew in one step while this one's
            // update runs: the port is never seen absent.
            ASSERT_FALSE(cli.NextNamed("erase").is_null()) << Dump(cli.events);
            ASSERT_TRUE(StartSim(sims[i + 1], "sim" + std::to_string(i + 1), {"--instant"}));
            fs::create_symlink(sims[i + 1].device(), port + ".new");
            fs::rename(port + ".new", port);
        }
        const json outcome = cli.NextNamed("outcome");
        ASSERT_FALSE(outcome.is_null()) << Dump(cli.events);
        EXPECT_EQ(outcome["exit_code"], 0) << outcome.dump();
        EXPECT_EQ(outcome["device"], port);
        EXPECT_EQ(sims[i].Wait(EXIT_SECONDS), 0) << Record(tag);
        EXPECT_EQ(Kept(tag), padded) << Record(tag);
        ASSERT_TRUE(outcome["report"].is_string()) << outcome.dump();
        reported.insert(outcome["report"].get<std::string>());
        const json note = cli.NextNamed("note");
        ASSERT_FALSE(note.is_null()) << Dump(cli.events);
        EXPECT_NE(note["text"].get<std::string>().find("Updated: " + std::to_string(i + 1) + ", failed: 0."),
                  std::string::npos)
            << note.dump();
        if (GetParam() == Replug::Gap) {
            // The cable pulled: the loader scans again once the port is gone.
            fs::remove(port);
            ASSERT_FALSE(cli.NextNamed("waiting").is_null()) << Dump(cli.events);
            if (i + 1 < COUNT) {
                ASSERT_TRUE(StartSim(sims[i + 1], "sim" + std::to_string(i + 1), {"--instant"}));
                fs::create_symlink(sims[i + 1].device(), port);
            }
        }
    }
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Finish(), 130) << Dump(cli.events);
    EXPECT_EQ(cli.events.back().value("stage", ""), "interrupted") << Dump(cli.events);
    EXPECT_EQ(reported.size(), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(ReportFiles().size(), static_cast<std::size_t>(COUNT));
    EXPECT_EQ(IndexRows(), COUNT);
}

INSTANTIATE_TEST_SUITE_P(Replugs, Repeat, ::testing::Values(Replug::Gap, Replug::AtOnce),
                         [](const auto& info) { return info.param == Replug::Gap ? "Gap" : "AtOnce"; });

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

class SecondInterrupt : public CommandLine, public ::testing::WithParamInterface<int> {};

// The second interrupt ends the update at once (the write going out is the
// last), through the same end as any other: its outcome, its report with the
// block it stopped in, its index row.
TEST_P(SecondInterrupt, DuringTheUpdateTheFirstIsRefusedAndTheSecondEndsItWithItsReport)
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
    const auto signalled = std::chrono::steady_clock::now();
    cli.Signal(GetParam());
    EXPECT_EQ(cli.Finish(), 130) << Dump(cli.events);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - signalled;
    std::printf("[ interrupt ] %s: ended %.2f s after the second interrupt\n", sigabbrev_np(GetParam()),
                took.count());
    EXPECT_LT(took.count(), 5.0) << "the block was finished, or more";
    ASSERT_FALSE(cli.events.empty());
    const json& outcome = cli.events.back();
    EXPECT_EQ(outcome.value("stage", ""), "interrupted") << Dump(cli.events);
    EXPECT_EQ(outcome["exit_code"], 130);
    // Block 2 went out whole before the second interrupt, the last block did not.
    EXPECT_EQ(outcome["blocks_sent"], 2) << outcome.dump();
    ASSERT_TRUE(outcome["report"].is_string()) << outcome.dump();
    const json report = json::parse(ReadFile(outcome["report"].get<std::string>()));
    EXPECT_EQ(report["outcome"]["result"], "failure");
    EXPECT_EQ(report["outcome"]["stage"], "interrupted");
    EXPECT_EQ(report["outcome"]["block"], 3) << report.dump(2);
    EXPECT_EQ(report["outcome"]["of"], 3);
    EXPECT_NE(report["log"].get<std::string>().find("Interrupted"), std::string::npos) << report.dump(2);
    EXPECT_EQ(ReportFiles().size(), 1u);
    EXPECT_EQ(IndexRows(), 1);
    sim.Wait(EXIT_SECONDS);
    // Only whole blocks, and not the whole image.
    const std::string kept = Kept("sim");
    EXPECT_EQ(kept.size() % BLOCK_SIZE, 0u);
    EXPECT_LT(kept.size(), padded.size());
    EXPECT_EQ(kept, padded.substr(0, kept.size()));
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondInterrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// ---- --list-ports ---------------------------------------------------------

TEST_F(CommandLine, ListPortsNamesThePortThePortMapPublishes)
{
    SimProcess sim;
    ASSERT_TRUE(StartSim(sim, "sim", {"--instant"}, 7));
    // The kernel's console, mapped by hand: never listed.
    {
        std::string map = ReadFile(dir.file(PORT_MAP_FILE));
        ASSERT_TRUE(WriteFile(dir.file(PORT_MAP_FILE), map + "COM8 = /dev/console\n"));
    }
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
