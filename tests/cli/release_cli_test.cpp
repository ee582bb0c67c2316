// Signed releases end to end: the built command-line loader, in a scratch
// product folder of its own, run by full path against the simulated
// instrument (its own process, on a pseudo-terminal), with the releases the
// real minisign signed (tests/image/releases). Each bad release of the table
// is refused with its own reason: at Start (exit 2) before any port is
// opened, or at the banner (exit 4) with not one byte written to the
// instrument after its banner, as its record shows. A good release updates
// byte for byte and its report names the key; an unsigned image goes only
// where no key is trusted or unsigned images are allowed. --check judges the
// same releases and opens no port.
#include "base/paths.h"
#include "image/image.h"
#include "serial/port_map.h"
#include "tests/support/child_process.h"
#include "tests/support/loader_files.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Run starts the copy of this program that SetUp places in the product folder, not the one in the
// build output.
const std::string CLI_NAME = std::string(PROGRAM_NAME) + "-cli";
const std::string SIM = std::string(LOADER_OUTPUT_DIR) + "/sim_instrument";
const std::string RELEASES = LOADER_RELEASES_DIR;
// The tests compare this text exactly with the report, the log and the check event, and one row
// writes it into a revoked-key line, so its upper-case spelling matters.
const std::string MAKER_KEY_ID = "B3477EB87E8A82D7";
// Applied to each ReadLine call and again to the final Wait, so it limits each single step of a
// run, not the run as a whole.
constexpr double EXIT_SECONDS = 120.0;

// Where each row is refused, if it is.
enum class Ends { Updated, RefusedAtStart, RefusedAtBanner };

// Rows are filled by position, and the members from trust onwards have defaults. A row may
// therefore stop after its reason, but one that sets change must spell out every member before it.
struct Row {
    const char* name;
    const char* signature; // a fixture of tests/image/releases, "" for none
    Ends ends;
    const char* reason; // the outcome's reason code; "" when updated
    // Compared only for updated rows. The banner refusals expect "signed" directly and the start
    // refusals expect no report, so the "" in those rows has no effect.
    const char* trust = "signed"; // the report's, when one is written
    // Key and station files are given by bare name here; Run turns those names into paths inside
    // the product folder.
    std::vector<std::string> loaderArgs = {"--trusted-key", "maker.pub"};
    std::vector<std::string> simArgs = {};
    // Changes the product folder's files (image.bin, image.bin.minisig) before the run.
    std::function<void(const TempDir&)> change = nullptr;
};

// The file keeps its length. The offset must lie inside it, since at() throws otherwise, and the
// caller must pick a value that differs from the byte already there, as that is not checked.
void ChangeByte(const std::string& path, std::size_t at, char to)
{
    std::string bytes = ReadFile(path);
    bytes.at(at) = to;
    WriteFile(path, bytes);
}

// Holds one product folder and one simulated instrument. A test places the signature first, then
// calls Run, and only afterwards reads Received, Reports or kept.bin, because the run is what
// creates them.
class ReleaseCli : public ::testing::Test {
protected:
    // Called by the test framework before each test and again by Fresh. The folder must not hold
    // these files yet: copy_file throws when its target exists.
    void SetUp() override
    {
        fs::copy_file(fs::path(LOADER_OUTPUT_DIR) / CLI_NAME, folder->file(CLI_NAME));
        fs::permissions(folder->file(CLI_NAME), fs::perms(0755));
        support::WritePortMap(folder->file(PORT_MAP_FILE));
        for (const char* name : {"image.bin", "maker.pub", "other.pub"})
            fs::copy_file(RELEASES + "/" + name, folder->file(name));
    }

    // Whatever the fixture is called, it lands under the one name that belongs to image.bin. An
    // empty name leaves the folder unsigned. A signature left from an earlier run must be removed
    // first, or the copy throws.
    void UseSignature(const std::string& fixture)
    {
        if (!fixture.empty())
            fs::copy_file(RELEASES + "/" + fixture, folder->file("image.bin.minisig"));
    }

    // Runs the loader against a new simulated instrument; its JSON lines in `events`.
    int Run(const std::vector<std::string>& loaderArgs, const std::vector<std::string>& simArgs,
            std::vector<json>& events)
    {
        // The two output files are what the tests inspect later: kept.bin holds the image the
        // instrument kept, and sim.rec is read by Received.
        std::vector<std::string> sim{
            "--instant",   "--banner-repeat",        "0.3",      "--start-timeout",      "60",
            "--image-out", folder->file("kept.bin"), "--record", folder->file("sim.rec")};
        // Row arguments follow the common ones, for example "--banner-version 3.0" for the row
        // whose bootloader is too new.
        sim.insert(sim.end(), simArgs.begin(), simArgs.end());
        // The instrument must be started before the loader's arguments are built, because they
        // contain its device name. EXPECT is used since ASSERT cannot return from a function with
        // an int result.
        EXPECT_TRUE(instrument.Start(SIM, sim));
        std::vector<std::string> args{"--json",
                                      "--lang",
                                      "en",
                                      "--report-dir",
                                      folder->file("reports"),
                                      "--image",
                                      folder->file("image.bin"),
                                      "--port",
                                      instrument.device(),
                                      "--wait",
                                      "60"};
        // Only these three exact names become paths: "--trusted-key", "maker.pub" is passed on as
        // "--trusted-key" and the full path of maker.pub. A row that uses a file of another name
        // needs that name added here.
        for (const std::string& arg : loaderArgs)
            args.push_back(arg == "maker.pub" || arg == "other.pub" || arg == "station" ? folder->file(arg)
                                                                                        : arg);
        support::ChildProcess loader;
        support::ChildStreams streams{support::ChildStreams::NULL_DEVICE, support::ChildStreams::PIPE};
        EXPECT_TRUE(loader.Start(folder->file(CLI_NAME), args, streams));
        // An empty line ends the loop. A line that is not JSON does not throw: it is stored as a
        // discarded value, which Named and Logged skip because it is not an object.
        for (std::string line; !(line = loader.ReadLine(EXIT_SECONDS)).empty();)
            events.push_back(json::parse(line, nullptr, false));
        // The output is read to its end before waiting; a loader blocked on a full pipe would
        // otherwise not exit.
        const int code = loader.Wait(EXIT_SECONDS);
        // The instrument is stopped and waited for before returning, so that callers read its
        // record and image after it has ended.
        instrument.Terminate();
        instrument.Wait(30);
        return code;
    }

    // What the instrument received from the loader, as its record tells it.
    std::vector<std::string> Received() const
    {
        std::vector<std::string> lines;
        // A missing record counts as an empty one and gives no lines, rather than failing here.
        std::istringstream record(fs::exists(folder->file("sim.rec")) ? ReadFile(folder->file("sim.rec"))
                                                                      : "");
        for (std::string line; std::getline(record, line);)
            if (line.find(" < ") != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    // Files without the .json extension, such as index.csv, are passed over, and a missing folder
    // gives an empty list. Directory order is unspecified, so the tests check for exactly one
    // report before using the first.
    std::vector<json> Reports() const
    {
        std::vector<json> reports;
        if (fs::exists(folder->file("reports")))
            for (const auto& entry : fs::directory_iterator(folder->file("reports")))
                if (entry.path().extension() == ".json")
                    reports.push_back(json::parse(ReadFile(entry.path().string()), nullptr, false));
        return reports;
    }

    // A product folder of its own for each row (Fresh).
    void Fresh()
    {
        // The old folder goes with everything in it: signature, reports, record and kept image.
        // The folder the framework prepared before the test is replaced in the same way by the
        // first row.
        folder.reset();
        folder.emplace("release-cli");
        SetUp();
    }

    // Optional so that Fresh can replace it during a test; it is filled at construction because
    // SetUp already needs it. Being declared before instrument, it is destroyed after it.
    std::optional<TempDir> folder{std::in_place, "release-cli"};
    SimProcess instrument;
};

// Returns the first event of that name, or JSON null when there is none, so a test can use
// is_null() to show that a step was never reported.
json Named(const std::vector<json>& events, const std::string& name)
{
    for (const json& e : events)
        if (e.is_object() && e.value("event", "") == name)
            return e;
    return nullptr;
}

// The texts are joined in order without separators. They serve both for searching a phrase and as
// the message of a failed check.
std::string Logged(const std::vector<json>& events)
{
    std::string log;
    for (const json& e : events)
        if (e.is_object() && e.value("event", "") == "log")
            log += e.value("text", "");
    return log;
}

// Each change function runs after the row's signature is in place, so it can edit that file as
// well as add new ones.
std::vector<Row> Rows()
{
    auto tc = [](const TempDir& d) {
        std::string sig = ReadFile(d.file("image.bin.minisig"));
        // Both texts are 12 characters long, so only one digit changes and the file keeps its
        // form; the expected reason is therefore an invalid signature, not a malformed one. If the
        // text were absent, replace would throw.
        sig.replace(sig.find("version=1.08"), 12, "version=1.09");
        WriteFile(d.file("image.bin.minisig"), sig);
    };
    return {
        {"good", "good.minisig", Ends::Updated, ""},
        {"good, legacy un-hashed", "legacy.minisig", Ends::Updated, ""},
        {"good, key named by the station file",
         "good.minisig",
         Ends::Updated,
         "",
         "signed",
         {"--station", "station"},
         {},
         [](const TempDir& d) { WriteFile(d.file("station"), "# bay 1\ntrusted-key maker.pub\n"); }},
        {"a byte changed in the image",
         "good.minisig",
         Ends::RefusedAtStart,
         "signature-invalid",
         "",
         {"--trusted-key", "maker.pub"},
         {},
         [](const TempDir& d) { ChangeByte(d.file("image.bin"), 12345, 'x'); }},
        {"a byte changed in the signature",
         "good.minisig",
         Ends::RefusedAtStart,
         "signature-invalid",
         "",
         {"--trusted-key", "maker.pub"},
         {},
         [](const TempDir& d) {
             const std::string sig = ReadFile(d.file("image.bin.minisig"));
             // The offset counts from the first line's end, so +30 is the character at index 29 of
             // the base64 line. It encodes bits of byte 21, past the 2-byte algorithm and 8-byte
             // key id, so the key is still recognised and only the signature is wrong.
             const std::size_t at = sig.find('\n') + 30;
             // Swapping between A and B always changes the character and keeps the line valid
             // base64.
             ChangeByte(d.file("image.bin.minisig"), at, sig[at] == 'A' ? 'B' : 'A');
         }},
        {"a byte changed in the trusted comment",
         "good.minisig",
         Ends::RefusedAtStart,
         "signature-invalid",
         "",
         {"--trusted-key", "maker.pub"},
         {},
         tc},
        {"the signature of another file", "other-file.minisig", Ends::RefusedAtStart, "signature-invalid"},
        {"an unknown key", "other-key.minisig", Ends::RefusedAtStart, "key-unknown"},
        {"a revoked key",
         "good.minisig",
         Ends::RefusedAtStart,
         "key-revoked",
         "",
         {"--trusted-key", "maker.pub", "--station", "station"},
         {},
         [](const TempDir& d) { WriteFile(d.file("station"), "revoked-key " + MAKER_KEY_ID + "\n"); }},
        {"expired", "expired.minisig", Ends::RefusedAtStart, "release-expired"},
        {"min-loader above this loader", "min-loader.minisig", Ends::RefusedAtStart, "loader-too-old"},
        {"unsigned under a keyed policy", "", Ends::RefusedAtStart, "signature-missing"},
        {"truncated",
         "good.minisig",
         Ends::RefusedAtStart,
         "signature-malformed",
         "",
         {"--trusted-key", "maker.pub"},
         {},
         [](const TempDir& d) {
             // Keeping the first half cuts off at least part of the last line, so the file can no
             // longer be read as a complete signature.
             const std::string sig = ReadFile(d.file("image.bin.minisig"));
             WriteFile(d.file("image.bin.minisig"), sig.substr(0, sig.size() / 2));
         }},
        {"1 MB",
         "good.minisig",
         Ends::RefusedAtStart,
         "signature-malformed",
         "",
         {"--trusted-key", "maker.pub"},
         {},
         [](const TempDir& d) {
             // The intact signature stays in front, followed by 1,048,576 extra characters.
             WriteFile(d.file("image.bin.minisig"),
                       ReadFile(d.file("image.bin.minisig")) + std::string(1 << 20, '#'));
         }},
        {"not UTF-8",
         "good.minisig",
         Ends::RefusedAtStart,
         "signature-malformed",
         "",
         {"--trusted-key", "maker.pub"},
         {},
         [](const TempDir& d) {
             // Only the first line is replaced; the text after its newline is kept. That comment
             // is not covered by the signature, so the lone byte E9, which is not valid UTF-8
             // before a newline, is what the refusal rests on.
             WriteFile(d.file("image.bin.minisig"),
                       "untrusted comment: sign\xE9\n" +
                           ReadFile(d.file("image.bin.minisig"))
                               .substr(ReadFile(d.file("image.bin.minisig")).find('\n') + 1));
         }},
        {"a wrong bootloader family", "wrong-family.minisig", Ends::RefusedAtBanner, "wrong-bootloader"},
        {"a bootloader version below the range", "wrong-version.minisig", Ends::RefusedAtBanner,
         "wrong-bootloader-version"},
        {"a bootloader version above the range",
         "good.minisig",
         Ends::RefusedAtBanner,
         "wrong-bootloader-version",
         "signed",
         {"--trusted-key", "maker.pub"},
         {"--banner-version", "3.0"}},
        {"unsigned, allowed",
         "",
         Ends::Updated,
         "",
         "unsigned-allowed",
         {"--trusted-key", "maker.pub", "--allow-unsigned"}},
        {"unsigned, no key trusted", "", Ends::Updated, "", "unsigned-no-keys", {}},
    };
}

TEST_F(ReleaseCli, EachReleaseIsUpdatedOrRefusedWithItsReason)
{
    // The image as the instrument should keep it, filled with FF to a block boundary. At least one
    // byte is always added: 2.5 blocks become 3, and exactly 2 blocks also become 3.
    const std::string padded = [] {
        std::string image = ReadFile(RELEASES + "/image.bin");
        image.resize((image.size() / BLOCK_SIZE + 1) * BLOCK_SIZE, '\xFF');
        return image;
    }();
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        // The order matters: a new folder, then the signature, then the row's change, which may
        // read the signature just placed.
        Fresh();
        UseSignature(row.signature);
        if (row.change)
            row.change(*folder);

        std::vector<json> events;
        const int code = Run(row.loaderArgs, row.simArgs, events);
        const json outcome = Named(events, "outcome");
        // Without an outcome the checks below have nothing to judge, so the test stops here and
        // the remaining rows do not run.
        ASSERT_TRUE(outcome.is_object()) << Logged(events);
        const std::vector<std::string> received = Received();
        switch (row.ends) {
        case Ends::Updated: {
            EXPECT_EQ(code, 0) << Logged(events);
            EXPECT_TRUE(outcome.value("success", false));
            // Compared as a plain condition, so a failure prints the short message instead of two
            // whole binary images.
            EXPECT_TRUE(ReadFile(folder->file("kept.bin")) == padded) << "the instrument kept other bytes";
            // This also gives weight to the refused rows: it shows that the record is written and
            // that Received recognises its lines, so an empty list there means silence.
            EXPECT_FALSE(received.empty()) << "the record shows what the instrument received";
            const std::vector<json> reports = Reports();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].value("trust", ""), row.trust);
            if (std::string(row.trust) == "signed") {
                EXPECT_EQ(reports[0].value("trust_key_id", ""), MAKER_KEY_ID);
                // rfind starting at 0 tests for a prefix: it gives 0 only if the comment begins
                // with this text.
                EXPECT_EQ(reports[0].value("trusted_comment", "").rfind("models=RV2207", 0), 0u);
                EXPECT_NE(Logged(events).find("signed by key " + MAKER_KEY_ID), std::string::npos);
            } else {
                // For an unsigned image the report still carries the field, with a null value.
                EXPECT_TRUE(reports[0]["trust_key_id"].is_null());
            }
            const std::string index = ReadFile(folder->file("reports") + "/index.csv");
            // The three trust columns must close the header line, which ends in CR LF.
            EXPECT_NE(index.find(",trust,trust_key_id,trusted_comment\r\n"), std::string::npos) << index;
            // The commas on both sides make the value match a whole column, not part of a longer
            // word.
            EXPECT_NE(index.find(std::string(",") + row.trust + ","), std::string::npos) << index;
            break;
        }
        case Ends::RefusedAtStart:
            EXPECT_EQ(code, 2) << Logged(events);
            EXPECT_EQ(outcome.value("stage", ""), "release_refused");
            EXPECT_EQ(outcome.value("reason", ""), row.reason);
            // No port was opened: the scan never asked for the instrument.
            EXPECT_TRUE(Named(events, "waiting").is_null());
            EXPECT_TRUE(Named(events, "bootloader").is_null());
            // The streamed front() is evaluated only when the check fails, and then the list has
            // at least one line.
            EXPECT_TRUE(received.empty()) << received.front();
            EXPECT_NE(Logged(events).find(std::string("Release refused (") + row.reason + ")"),
                      std::string::npos)
                << Logged(events);
            // A refusal at start leaves no report, unlike one at the banner.
            EXPECT_TRUE(Reports().empty());
            break;
        case Ends::RefusedAtBanner: {
            EXPECT_EQ(code, 4) << Logged(events);
            EXPECT_EQ(outcome.value("stage", ""), "release_refused");
            EXPECT_EQ(outcome.value("reason", ""), row.reason);
            // The banner was seen, but no start event followed: this places the refusal between
            // the two.
            EXPECT_FALSE(Named(events, "bootloader").is_null());
            EXPECT_TRUE(Named(events, "start").is_null());
            // Not one byte after the banner.
            EXPECT_TRUE(received.empty()) << received.front();
            const std::vector<json> reports = Reports();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0]["outcome"].value("reason", ""), row.reason);
            // The event and the report name the stage differently: the event says the release was
            // refused, the report that the instrument was left untouched.
            EXPECT_EQ(reports[0]["outcome"].value("stage", ""), "untouched");
            // The signature itself was accepted in these rows; it is the bootloader that does not
            // fit.
            EXPECT_EQ(reports[0].value("trust", ""), "signed");
            break;
        }
        }
    }
}

TEST_F(ReleaseCli, CheckJudgesTheReleaseAndOpensNoPort)
{
    // A null reason marks the accepted release and selects the checks of key id and version
    // instead.
    struct {
        const char* signature;
        int code;
        const char* reason;
    } rows[] = {
        {"good.minisig", 0, nullptr}, {"other-key.minisig", 2, "key-unknown"}, {"", 2, "signature-missing"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.signature);
        // The rows share one folder, so the previous signature must go before the next is copied.
        // On the first pass there is none, and remove simply returns false.
        fs::remove(folder->file("image.bin.minisig"));
        UseSignature(row.signature);
        std::vector<json> events;
        const int code = Run({"--check", "--trusted-key", "maker.pub"}, {}, events);
        EXPECT_EQ(code, row.code);
        const json check = Named(events, "check");
        ASSERT_TRUE(check.is_object());
        EXPECT_EQ(check.value("accepted", !row.code), row.code == 0);
        if (row.reason) {
            EXPECT_EQ(check.value("reason", ""), row.reason);
        } else {
            EXPECT_EQ(check.value("key_id", ""), MAKER_KEY_ID);
            EXPECT_EQ(check.value("version", ""), "1.08");
        }
        // One port is expected even for a refused release, and the count is asserted before the
        // first entry is used.
        ASSERT_EQ(check["ports"].size(), 1u) << check.dump();
        EXPECT_EQ(check["ports"][0].value("device", ""), instrument.device());
        // The simulated instrument was running throughout, so an empty record shows that the check
        // sent it nothing.
        EXPECT_TRUE(Received().empty());
        EXPECT_TRUE(Named(events, "waiting").is_null());
    }
}

} // namespace
