// sim_instrument as its own process, driven by a scripted loader on the
// pseudo-terminal it prints: the loader side reacts to each message the way the
// real one does (banner -> "START", "START OK" -> block count, "LOAD CRC" ->
// checksum, "LOAD DATA" -> 32768 bytes), with faults injected per case.
#include "tests/support/child_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t BLOCK = 32768;
// Generous: the machine may be busy; no test waits this long when things work.
constexpr auto DEADLINE = std::chrono::seconds(30);
// The same limit as DEADLINE, as the plain number of seconds that the process helpers take. The
// two have to be changed together.
constexpr double DEADLINE_SECONDS = 30.0;

int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline must become 0, since poll takes a negative time-out as "wait for ever".
    return left < 0 ? 0 : static_cast<int>(left);
}

// The loader's end of the line.
class LoaderSide {
public:
    explicit LoaderSide(const std::string& path)
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, and
        // O_CLOEXEC keeps the descriptor out of programs started later. On failure fd_ stays
        // negative, which Ok() reports.
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        termios t{};
        tcgetattr(fd_, &t);
        // Raw mode is needed for the bytes to pass unchanged. By default a terminal echoes input,
        // holds it back until a line is complete and translates CR, which would garble the
        // messages and send them back to the simulator.
        cfmakeraw(&t);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~LoaderSide() { Close(); }
    bool Ok() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        // Makes a second Close harmless: the tests close the line themselves and the destructor
        // calls this again.
        fd_ = -1;
    }

    // Next CR LF terminated message (raw bytes, CR LF included); nothing on
    // hang-up or deadline (HungUp() tells which).
    std::optional<std::string> NextMessage(Clock::time_point deadline)
    {
        for (;;) {
            // Complete messages already read are handed out before the hang-up is looked at. A
            // final ERROR that arrived together with the hang-up is therefore not lost.
            const auto end = pending_.find("\r\n");
            if (end != std::string::npos) {
                std::string msg = pending_.substr(0, end + 2);
                pending_.erase(0, end + 2);
                // Only complete messages are added, so a fragment left behind by a hang-up stays
                // in pending_ and does not appear in Raw().
                raw_ += msg;
                return msg;
            }
            if (hungUp_)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            // A time-out and a failed poll both end the wait with nothing, and hungUp_ stays false
            // in either case.
            if (poll(&p, 1, MsLeft(deadline)) <= 0)
                return std::nullopt;
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) {
                hungUp_ = true; // EIO or 0: the simulator closed its end
                continue;
            }
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }

    bool Write(const std::string& bytes)
    {
        // A write may take only part of the bytes, so the loop goes on from where the last one
        // stopped. A signal in between is no failure and is retried.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // Remembered as a hang-up, so RunLoader stops sending the block and NextMessage
                // then hands out only what pending_ still holds.
                hungUp_ = true;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Whatever bytes come next, as they come; "" on hang-up or deadline.
    std::string ReadSome(Clock::time_point deadline)
    {
        pollfd p{fd_, POLLIN, 0};
        // This bypasses pending_ and raw_, so it is meant for a line that carries no messages.
        // Mixed with NextMessage, bytes already held in pending_ would be passed over.
        if (hungUp_ || poll(&p, 1, MsLeft(deadline)) <= 0)
            return "";
        char buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) {
            hungUp_ = true;
            return "";
        }
        return std::string(buf, static_cast<std::size_t>(n));
    }

    bool HungUp() const { return hungUp_; }
    const std::string& Raw() const { return raw_; }

private:
    int fd_ = -1;
    // Set by a failed read or write and never cleared again.
    bool hungUp_ = false;
    std::string pending_;
    std::string raw_; // every complete message received, as received
};

// What the scripted loader does wrong, if anything.
enum class Fault {
    None,
    // Still eight valid digits, but with the lowest bit flipped. The simulator takes it, asks for
    // the data and says ERROR only after the block has come.
    BadChecksum,
    LowerCaseChecksum,
    // Not tied to a block, so the row leaves faultBlock at 0.
    ByteBeforeCount,
    ExtraByteAfterBlock,
    // LOAD DATA gets no answer at all, and the simulator's own data time-out has to end the
    // update.
    NoData,
    DataWithoutLoadData, // the block follows its checksum at once (a broken hand-over)
};

// The digits must be upper case, since the simulator is expected to refuse lower-case ones. A
// block's sum is at most 0x7F8000, so each checksum starts with FF, and writing it in lower case
// always changes it.
std::string Hex8(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// The checksum, worked out here independently of both programs.
std::uint32_t Checksum(const std::string& block)
{
    std::uint32_t sum = 0;
    // The loop variable is unsigned so that bytes from 0x80 up add their full value and are not
    // sign-extended.
    for (unsigned char c : block)
        sum += c;
    return ~sum;
}

std::string TestImage(std::size_t blocks)
{
    std::string data(blocks * BLOCK, '\0');
    std::uint32_t x = 12345;
    for (char& c : data) {
        // A linear congruential generator with a fixed start, so each run sends the same bytes.
        // The output comes from bit 16 upwards because the lowest bits of such a generator repeat
        // after very few steps.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return data;
}

std::string Normalised(const std::string& msg)
{
    std::string out;
    for (char c : msg)
        if (c != '\0')
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "Load Crc" and "LO\0AD CRC" both come out as "LOAD CRC", so RunLoader needs one comparison
    // per message. The CR LF stays in.
    return out;
}

struct Outcome {
    std::string last; // the last message, normalised ("" if none)
    // Stays false when SUCCESSFUL UPDATE or ERROR ended the dialogue, even if the line closes
    // right after.
    bool hungUp = false;
    std::vector<std::string> messages; // as received, CR LF included
};

// Speaks the loader's side until an outcome, a hang-up or the deadline.
Outcome RunLoader(LoaderSide& loader, const std::string& image, Fault fault, unsigned faultBlock)
{
    Outcome o;
    const std::size_t blocks = image.size() / BLOCK;
    std::size_t current = 0; // next block to checksum and send
    bool started = false;
    // One limit for the whole dialogue; it is not renewed with each message.
    const auto deadline = Clock::now() + DEADLINE;
    while (auto msg = loader.NextMessage(deadline)) {
        const std::string m = Normalised(*msg);
        o.messages.push_back(*msg);
        o.last = m;
        // After the last block current equals blocks. The min keeps the offset on the last block
        // for the messages that still follow.
        const std::string block = image.substr(std::min(current, blocks - 1) * BLOCK, BLOCK);
        // faultBlock counts from 1 and current from 0, so 0 never matches and means that no block
        // is faulty.
        const bool faulty = current + 1 == faultBlock;
        if (m.find("KD817-KD818 BOOTLOADER VERSION") != std::string::npos) {
            // A repeated banner is not answered again: a second START could be taken for part of
            // the block count.
            if (!started)
                loader.Write("START");
            started = true;
        } else if (m.find("START OK") != std::string::npos) {
            if (fault == Fault::ByteBeforeCount)
                loader.Write(" ");
            loader.Write(Hex8(static_cast<std::uint32_t>(blocks)));
        } else if (m.find("LOAD CRC") != std::string::npos) {
            std::string crc = Hex8(Checksum(block));
            // Flipping one bit guarantees a wrong value of the right form; a checksum ending in D9
            // would be sent ending in D8.
            if (faulty && fault == Fault::BadChecksum)
                crc = Hex8(Checksum(block) ^ 1);
            if (faulty && fault == Fault::LowerCaseChecksum)
                for (char& c : crc)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            loader.Write(crc);
            if (faulty && fault == Fault::DataWithoutLoadData) {
                loader.Write(block);
                // The block counts as sent although no LOAD DATA asked for it, so that branch must
                // not be needed to move on.
                ++current;
            }
        } else if (m.find("LOAD DATA") != std::string::npos) {
            // current stays where it is, as nothing was sent; the loop then waits for the ERROR
            // that the time-out brings.
            if (faulty && fault == Fault::NoData)
                continue;
            // The hang-up test ends the block early when the simulator closes the line in the
            // middle of it, as --hangup-in-block makes it do.
            for (std::size_t i = 0; i < BLOCK && !loader.HungUp(); i += 256)
                loader.Write(block.substr(i, 256));
            if (faulty && fault == Fault::ExtraByteAfterBlock)
                loader.Write("\xFF");
            ++current;
        } else if (m.find("SUCCESSFUL UPDATE") != std::string::npos || m.find("ERROR") != std::string::npos) {
            return o;
        }
    }
    // Reached only when NextMessage returned nothing, so this tells a closed line from the passed
    // deadline.
    o.hungUp = loader.HungUp();
    return o;
}

struct DialogueCase {
    const char* name;
    std::vector<std::string> args;
    Fault fault;
    unsigned faultBlock; // 1-based
    int exitCode;
    std::size_t programmed; // blocks in --image-out
    const char* last; // last message the loader received, "" = line hung up
    // Searched for in all messages joined together. An entry such as "LOAD DATA\r\nERROR\r\n"
    // therefore also proves that nothing came between the two.
    std::vector<std::string> raw; // byte strings the loader must have received
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class SimDialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(SimDialogue, TwoBlockUpdate)
{
    const DialogueCase& c = GetParam();
    const std::string image = TestImage(2);
    TempDir dir("sim-test");
    const std::string imageOut = dir.file("image.bin");
    std::vector<std::string> args = {"--banner-delay", "0", "--image-out", imageOut, "--data-timeout", "5"};
    // The row's own options come after the common ones, and DataTimeout gives --data-timeout a
    // second time with a shorter value.
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimProcess sim;
    sim.Start(SIM_INSTRUMENT_PATH, args, DEADLINE_SECONDS);
    const std::string path = sim.device();
    // Without a terminal path there is nothing to talk to, so the test stops here instead of
    // failing on each later check.
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: " << path;
    LoaderSide loader(path);
    ASSERT_TRUE(loader.Ok()) << std::strerror(errno);

    const Outcome o = RunLoader(loader, image, c.fault, c.faultBlock);
    // An empty expected message means the line must have been closed by the simulator; reaching
    // the deadline would leave hungUp false and fail.
    if (std::string(c.last).empty()) {
        EXPECT_TRUE(o.hungUp) << "last message: " << o.last;
    } else {
        EXPECT_EQ(o.last, c.last);
    }
    for (const auto& bytes : c.raw)
        EXPECT_NE(loader.Raw().find(bytes), std::string::npos) << "missing: " << bytes;
    loader.Close(); // the loader lets go of the port, as at the end of an update

    EXPECT_EQ(sim.Wait(DEADLINE_SECONDS), c.exitCode);
    // Read only after the process has ended, when the image file is complete.
    const std::string programmed = ReadFile(imageOut);
    EXPECT_EQ(programmed.size(), c.programmed * BLOCK);
    // The contents go through EXPECT_TRUE because EXPECT_EQ would print both binary images on a
    // mismatch.
    EXPECT_TRUE(programmed == image.substr(0, c.programmed * BLOCK))
        << "programmed bytes differ from those sent";
}

// The length is given because the text contains a zero byte; written as a plain literal in the row
// it would end after "LO", which nearly any dialogue contains in a wrong form.
const std::string ZERO_IN_LOAD_CRC("LO\0AD CRC\r\n", 11);

// Exit code 0 goes with a successful update, 1 with an ERROR or a deliberate hang-up, and 3 with
// the simulator giving up in silence. The stage of a refusal shows in the raw strings: a malformed
// checksum fails right after LOAD CRC, a wrong one only after LOAD DATA. A stray byte behind block
// 1 still leaves that block programmed, so one block is expected there.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimDialogue,
    ::testing::Values(
        DialogueCase{"Good",
                     {},
                     Fault::None,
                     0,
                     0,
                     2,
                     "SUCCESSFUL UPDATE\r\n",
                     {"KD817-KD818 Bootloader version 1.0\r\n", "START OK\r\nLOAD CRC\r\n", "LOAD DATA\r\n"}},
        DialogueCase{"WrongChecksum",
                     {},
                     Fault::BadChecksum,
                     2,
                     1,
                     1,
                     "ERROR\r\n",
                     {"LOAD DATA\r\nLOAD CRC\r\nLOAD DATA\r\nERROR\r\n"}},
        DialogueCase{"LowerCaseHexChecksum",
                     {},
                     Fault::LowerCaseChecksum,
                     1,
                     1,
                     0,
                     "ERROR\r\n",
                     {"LOAD CRC\r\nERROR\r\n"}},
        DialogueCase{"ByteBeforeBlockCount",
                     {},
                     Fault::ByteBeforeCount,
                     0,
                     1,
                     0,
                     "ERROR\r\n",
                     {"START OK\r\nERROR\r\n"}},
        DialogueCase{"ExtraByteAfterBlock",
                     {},
                     Fault::ExtraByteAfterBlock,
                     1,
                     1,
                     1,
                     "ERROR\r\n",
                     {"LOAD DATA\r\nERROR\r\n"}},
        DialogueCase{"DataWithoutLoadData",
                     {},
                     Fault::DataWithoutLoadData,
                     2,
                     1,
                     1,
                     "ERROR\r\n",
                     {"LOAD DATA\r\nLOAD CRC\r\nERROR\r\n"}},
        DialogueCase{"DataTimeout", {"--data-timeout", "0.5"}, Fault::NoData, 1, 1, 0, "ERROR\r\n", {}},
        DialogueCase{"ErrorOnStart",
                     {"--error-on-start"},
                     Fault::None,
                     0,
                     1,
                     0,
                     "ERROR\r\n",
                     {"KD817-KD818 Bootloader version 1.0\r\nERROR\r\n"}},
        DialogueCase{"ErrorAfterBlock",
                     {"--error-after-block", "1"},
                     Fault::None,
                     0,
                     1,
                     1,
                     "ERROR\r\n",
                     {"LOAD DATA\r\nERROR\r\n"}},
        DialogueCase{"LowerCase",
                     {"--lowercase"},
                     Fault::None,
                     0,
                     0,
                     2,
                     "SUCCESSFUL UPDATE\r\n",
                     {"kd817-kd818 bootloader version 1.0\r\n", "start ok\r\n", "load crc\r\n",
                      "load data\r\n", "successful update\r\n"}},
        DialogueCase{"MixedCase",
                     {"--mixed-case"},
                     Fault::None,
                     0,
                     0,
                     2,
                     "SUCCESSFUL UPDATE\r\n",
                     {"Start Ok\r\n", "Load Crc\r\n", "Load Data\r\n", "Successful Update\r\n"}},
        DialogueCase{
            "ZeroBytes", {"--zero-bytes"}, Fault::None, 0, 0, 2, "SUCCESSFUL UPDATE\r\n", {ZERO_IN_LOAD_CRC}},
        DialogueCase{"Noise",
                     {"--noise"},
                     Fault::None,
                     0,
                     0,
                     2,
                     "SUCCESSFUL UPDATE\r\n",
                     {"NOISE 00001\r\nSTART OK\r\n"}},
        DialogueCase{"RepeatStartOk",
                     {"--repeat-start-ok"},
                     Fault::None,
                     0,
                     0,
                     2,
                     "SUCCESSFUL UPDATE\r\n",
                     {"START OK\r\nSTART OK\r\nLOAD CRC\r\n"}},
        DialogueCase{"RepeatLoadCrc",
                     {"--repeat-load-crc", "2"},
                     Fault::None,
                     0,
                     0,
                     2,
                     "SUCCESSFUL UPDATE\r\n",
                     {"LOAD DATA\r\nLOAD CRC\r\nLOAD CRC\r\nLOAD DATA\r\n"}},
        DialogueCase{"SuccessEarly",
                     {"--success-early"},
                     Fault::None,
                     0,
                     0,
                     1,
                     "SUCCESSFUL UPDATE\r\n",
                     {"LOAD DATA\r\nSUCCESSFUL UPDATE\r\n"}},
        DialogueCase{"HangupInBlock", {"--hangup-in-block", "2"}, Fault::None, 0, 1, 1, "", {}},
        DialogueCase{"HangupAfterLastBlock", {"--hangup-after-last-block"}, Fault::None, 0, 1, 2, "", {}},
        DialogueCase{"RefuseBlock",
                     {"--refuse-block", "2"},
                     Fault::None,
                     0,
                     1,
                     1,
                     "ERROR\r\n",
                     {"LOAD DATA\r\nLOAD CRC\r\nLOAD DATA\r\nERROR\r\n"}},
        // This scripted loader answers at once and writes a block without pauses.
        DialogueCase{
            "StrictPacingRefusesAnUnpacedLoader", {"--strict-pacing"}, Fault::None, 0, 1, 0, "ERROR\r\n", {}},
        DialogueCase{"SilentFromData",
                     {"--silent-from", "data:2", "--start-timeout", "0.5"},
                     Fault::None,
                     0,
                     3,
                     1,
                     "",
                     {}},
        DialogueCase{"Instant", {"--instant"}, Fault::None, 0, 0, 2, "SUCCESSFUL UPDATE\r\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One record line per event, in time order, the format documented in the
// simulator's source; one '>' line per message the loader received.
TEST(SimRecord, OneTimestampedLinePerMessage)
{
    const std::string image = TestImage(2);
    TempDir dir("sim-test");
    const std::string recordPath = dir.file("record.txt");
    SimProcess sim;
    sim.Start(SIM_INSTRUMENT_PATH, {"--banner-delay", "0", "--record", recordPath}, DEADLINE_SECONDS);
    LoaderSide loader(sim.device());
    ASSERT_TRUE(loader.Ok());
    const Outcome o = RunLoader(loader, image, Fault::None, 0);
    ASSERT_EQ(o.last, "SUCCESSFUL UPDATE\r\n");
    loader.Close();
    // The record is read only after the exit, so its last entry can be checked as well.
    ASSERT_EQ(sim.Wait(DEADLINE_SECONDS), 0);

    std::istringstream in(ReadFile(recordPath));
    std::vector<std::string> sent, received, notes;
    double previous = 0;
    std::string line;
    while (std::getline(in, line)) {
        // "<seconds, 6 decimals> <dir> <what>"
        const auto space = line.find(' ');
        const auto dot = line.find('.');
        // For "1.250000 > LOAD CRC" the dot is at 1 and the space at 8, which is dot + 7 and so
        // means six decimals. The direction then stands at 9, a space at 10 and the text begins at
        // 11.
        ASSERT_TRUE(space != std::string::npos && dot != std::string::npos && dot > 0 && space == dot + 7 &&
                    line.find_first_not_of("0123456789.") == space && line.size() > space + 3 &&
                    line[space + 2] == ' ')
            << line;
        const char dir = line[space + 1];
        ASSERT_TRUE(dir == '>' || dir == '<' || dir == '-') << line;
        const double t = std::stod(line.substr(0, space));
        // Equal times are allowed, since two events may fall into the same microsecond.
        EXPECT_GE(t, previous) << line;
        previous = t;
        (dir == '>' ? sent : dir == '<' ? received : notes).push_back(line.substr(space + 3));
    }
    // An ASSERT, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(sent.size(), o.messages.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i] + "\r\n", o.messages[i]);

    const std::string b1 = Hex8(Checksum(image.substr(0, BLOCK)));
    // START, the count and the four entries of block 1: its checksum, its first and last data
    // byte, and the verdict. Block 2 is covered only by the total below.
    const std::vector<std::string> wantReceived = {"START",
                                                   "00000002 (block count 2)",
                                                   b1 + " (checksum of block 1)",
                                                   "first data byte of block 1",
                                                   "last data byte of block 1",
                                                   "block 1: 32768 bytes, checksum " + b1 + " ok"};
    for (std::size_t i = 0; i < wantReceived.size(); ++i)
        EXPECT_EQ(received.at(i), wantReceived[i]);
    // Two entries before the blocks plus four for each of the two blocks: 2 + 2 * 4 = 10.
    EXPECT_EQ(received.size(), 10u);
    auto count = [&notes](const std::string& prefix) {
        return std::count_if(notes.begin(), notes.end(),
                             [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("pause erase "), 1);
    // Before START OK, both LOAD CRC, both LOAD DATA and SUCCESSFUL UPDATE.
    EXPECT_EQ(count("pause reply-delay 0.020000"), 6);
    EXPECT_EQ(notes.back(), "exit 0");
}

// The port map keeps other lines, gets this port's line, and loses it again on exit.
TEST(SimPortMap, PublishedWhileRunningWithdrawnOnSignal)
{
    TempDir dir("sim-test");
    const std::string map = dir.file("ports");
    {
        // The stream lives in its own block so that the file is flushed and closed before the
        // simulator reads it.
        std::ofstream out(map);
        out << "# test ports\nCOM3 = /dev/ttyACM9\nCOM5 = /dev/old\n";
    }
    SimProcess sim;
    // The long banner delay keeps the simulator idle, so the signal reaches it while the port is
    // still published.
    sim.Start(SIM_INSTRUMENT_PATH, {"--com", "5", "--port-map", map, "--banner-delay", "100"},
              DEADLINE_SECONDS);
    const std::string path = sim.device();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u);
    // Checked as soon as the path is known, so the map has to be written by the time the simulator
    // announces its terminal.
    EXPECT_EQ(ReadFile(map), "# test ports\nCOM3 = /dev/ttyACM9\nCOM5 = " + path + "\n");
    sim.Terminate();
    EXPECT_EQ(sim.Wait(DEADLINE_SECONDS), 3);
    // The earlier COM5 = /dev/old does not come back: publishing replaced it, and withdrawing
    // removes the port's line altogether.
    EXPECT_EQ(ReadFile(map), "# test ports\nCOM3 = /dev/ttyACM9\n");
}

// Another device on a line: zero bytes at the rate asked for, never a banner.
TEST(SimZeroStream, ZeroBytesAtItsRateWithoutBanner)
{
    TempDir dir("sim-test");
    const std::string recordPath = dir.file("record.txt");
    SimProcess sim;
    sim.Start(SIM_INSTRUMENT_PATH,
              {"--zero-stream", "2000", "--zero-stream-for", "1", "--record", recordPath}, DEADLINE_SECONDS);
    LoaderSide loader(sim.device());
    ASSERT_TRUE(loader.Ok());
    const auto deadline = Clock::now() + DEADLINE;
    std::string received = loader.ReadSome(deadline);
    // Timing starts after the first bytes have come, so the start of the process does not count
    // towards the spread.
    const auto first = Clock::now();
    // 2000 bytes per second for one second make 2000 in all. The loop stops there, and the record
    // is checked below for the number the simulator says it sent.
    while (received.size() < 2000 && !loader.HungUp() && Clock::now() < deadline)
        received += loader.ReadSome(deadline);
    const double spread = std::chrono::duration<double>(Clock::now() - first).count();
    EXPECT_EQ(received.size(), 2000u);
    EXPECT_EQ(received.find_first_not_of('\0'), std::string::npos);
    // Bytes due over one second: a stream sent in one go would arrive at once.
    EXPECT_GE(spread, 0.5);
    // The stream keeps the line after its last byte, so the process has to be told to end.
    sim.Terminate();
    EXPECT_EQ(sim.Wait(DEADLINE_SECONDS), 3);
    const std::string record = ReadFile(recordPath);
    EXPECT_NE(record.find(" - 2000 zero bytes sent"), std::string::npos) << record;
    // Sent messages are recorded with '>', so none of them, and thus no banner, may appear.
    EXPECT_EQ(record.find(" > "), std::string::npos) << record;
}

TEST(SimStart, GivesUpWithoutStart)
{
    SimProcess sim;
    sim.Start(SIM_INSTRUMENT_PATH, {"--banner-repeat", "0.1", "--start-timeout", "2"}, DEADLINE_SECONDS);
    LoaderSide loader(sim.device());
    ASSERT_TRUE(loader.Ok());
    const auto first = loader.NextMessage(Clock::now() + DEADLINE);
    EXPECT_EQ(first, std::optional<std::string>("KD817-KD818 Bootloader version 1.0\r\n"));
    // The loader keeps the line open and stays silent, so it is the start time-out and not a
    // hang-up that ends the process. The further banners, about 20 of 36 bytes, simply stay unread
    // in the terminal.
    EXPECT_EQ(sim.Wait(DEADLINE_SECONDS), 3);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class SimUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(SimUsage, RefusedWithStatus2AndNoLine)
{
    // Started as a plain child process, because a refused command line must not announce any
    // terminal to connect to.
    support::ChildProcess sim;
    ASSERT_TRUE(sim.Start(SIM_INSTRUMENT_PATH, GetParam().args));
    EXPECT_EQ(sim.Wait(DEADLINE_SECONDS), 2);
    // Empty output shows that the options were refused before a terminal path was printed.
    EXPECT_EQ(sim.ReadAll(), "");
}

// The rows cover values that are missing, malformed or out of range, and options that are valid
// alone but not together or not without a partner.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimUsage,
    ::testing::Values(UsageCase{"UnknownOption", {"--bogus"}}, UsageCase{"ComWithoutPortMap", {"--com", "5"}},
                      UsageCase{"ComOutOfRange", {"--com", "100", "--port-map", "x"}},
                      UsageCase{"InstantAndSlow", {"--instant", "--slow", "1"}},
                      UsageCase{"TwoCases", {"--lowercase", "--mixed-case"}},
                      UsageCase{"SilentStepWithoutBlock", {"--silent-from", "crc:"}},
                      UsageCase{"NegativeSeconds", {"--reply-delay", "-1"}},
                      UsageCase{"MissingValue", {"--error-after-block"}},
                      UsageCase{"RefuseBlockZero", {"--refuse-block", "0"}},
                      UsageCase{"HangupAfterLastBlockAndSilentOutcome",
                                {"--hangup-after-last-block", "--silent-from", "outcome"}},
                      UsageCase{"ZeroStreamRateZero", {"--zero-stream", "0"}},
                      UsageCase{"ZeroStreamForWithoutZeroStream", {"--zero-stream-for", "1"}},
                      UsageCase{"ZeroStreamWithABootloaderOption",
                                {"--zero-stream", "100", "--strict-pacing"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
