// The simulator's pieces that the process tests cannot pin down byte for byte:
// the checksum, how a message goes on the wire, the port map edit, and what
// depends on time (pacing, erase time, the zero stream), driven here with
// explicit times instead of a clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sim_port_map.h"
#include "sim_protocol.h"
#include "sim_zero_stream.h"

namespace {

TEST(SimBlockSum, OnesComplementOfTheByteSum)
{
    const unsigned char abc[] = {'a', 'b', 'c'};
    // 'a' + 'b' + 'c' is 97 + 98 + 99 = 294 = 0x126, and flipping all 32 bits of that gives
    // 0xFFFFFED9.
    EXPECT_EQ(sim::BlockSum(abc, 3), 0xFFFFFED9u);
    const std::vector<unsigned char> zeros(sim::BLOCK_SIZE, 0);
    EXPECT_EQ(sim::BlockSum(zeros.data(), zeros.size()), 0xFFFFFFFFu);
    const std::vector<unsigned char> full(sim::BLOCK_SIZE, 0xFF); // bytes taken as unsigned
    // 32768 * 255 is 8355840 = 0x7F8000, so the expected sum is 0xFF807FFF. Read as signed, each
    // byte would count as -1 and the result would be 0x00007FFF, which this row tells apart.
    EXPECT_EQ(sim::BlockSum(full.data(), full.size()), ~(32768u * 255u));
}

// One message as the simulator names it, the way it is to be sent, and the exact bytes expected.
// The wire field is a std::string because it may hold a zero byte, at which a C string would end.
struct WireCase {
    const char* text;
    sim::KeywordCase keywordCase;
    bool zero;
    std::string wire;
};

// GoogleTest finds this function by argument-dependent lookup when it prints a parameter. Without
// it a failing row would show as a dump of the struct's raw bytes.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.text; }

class SimWireMessage : public ::testing::TestWithParam<WireCase> {};

TEST_P(SimWireMessage, Bytes)
{
    const WireCase& c = GetParam();
    // The texts in the rows carry no line end, so this also checks that WireMessage adds the CR LF
    // itself.
    EXPECT_EQ(sim::WireMessage(c.text, c.keywordCase, c.zero), c.wire);
}

// Mixed case starts a new capital after a hyphen as well as after a space: KD817-KD818 becomes
// Kd817-Kd818. The zero byte goes in after the second character, so "LOAD CRC" plus zero and CR LF
// makes 11 bytes. The length has to be given to std::string, since a plain literal would be cut
// off after "LO".
INSTANTIATE_TEST_SUITE_P(
    Cases, SimWireMessage,
    ::testing::Values(WireCase{"LOAD CRC", sim::KeywordCase::Upper, false, "LOAD CRC\r\n"},
                      WireCase{"START OK", sim::KeywordCase::Lower, false, "start ok\r\n"},
                      WireCase{"LOAD CRC", sim::KeywordCase::Mixed, false, "Load Crc\r\n"},
                      WireCase{"KD817-KD818 Bootloader version 1.0", sim::KeywordCase::Mixed, false,
                               "Kd817-Kd818 Bootloader Version 1.0\r\n"},
                      WireCase{"LOAD CRC", sim::KeywordCase::Upper, true, std::string("LO\0AD CRC\r\n", 11)},
                      WireCase{"ERROR", sim::KeywordCase::Lower, true, std::string("er\0ror\r\n", 8)}));

struct MapCase {
    const char* name;
    std::string before;
    std::string device; // "" = withdraw
    // Guards a withdrawal: the port's line goes only if it names this device. The row with
    // /dev/pts/9 in the map and /dev/pts/4 here expects the text back unchanged.
    std::string onlyDevice;
    std::string after;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class SimPortMapText : public ::testing::TestWithParam<MapCase> {};

TEST_P(SimPortMapText, Edit)
{
    const MapCase& c = GetParam();
    // The port is 7 in each row. That makes COM70 a trap for a match on the bare prefix, and "
    // com7=/dev/old" one for a match that minds case or spaces.
    EXPECT_EQ(sim::EditPortMapText(c.before, 7, c.device, c.onlyDevice), c.after);
}

// A replaced line is not edited in place: the old one is dropped and the new one goes to the end.
// The input there ends in "COM3 = none" without a newline, so one has to be added first, or both
// entries would run together on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimPortMapText,
    ::testing::Values(MapCase{"IntoEmpty", "", "/dev/pts/4", "", "COM7 = /dev/pts/4\n"},
                      MapCase{"ReplacesKeepsOthers", "# ports\nCOM70 = /dev/x\n com7=/dev/old\nCOM3 = none",
                              "/dev/pts/4", "", "# ports\nCOM70 = /dev/x\nCOM3 = none\nCOM7 = /dev/pts/4\n"},
                      MapCase{"WithdrawsOwnLine", "COM3 = none\nCOM7 = /dev/pts/4\n", "", "/dev/pts/4",
                              "COM3 = none\n"},
                      MapCase{"LeavesAnotherSimulatorsLine", "COM7 = /dev/pts/9\n", "", "/dev/pts/4",
                              "COM7 = /dev/pts/9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string BANNER = "KD817-KD818 Bootloader version 1.0\r\n";

// Eight upper-case digits with leading zeros, the form in which the scripted loader sends both the
// block count and the checksums: 1 becomes "00000001". The buffer has room for the digits and the
// terminating zero.
std::string Hex8(std::uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

std::string TestImage(std::size_t blocks)
{
    std::string data(blocks * sim::BLOCK_SIZE, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes, as i * 7 alone would.
    // Byte 0 is 0, byte 256 is 1 and byte 32768, the first of the second block, is 130, so swapped
    // or repeated pieces show up in a comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// One bootloader and the loader's end of its line, with the clock in the
// test's hands: time moves only from one deadline or input to the next.
class Dialogue {
public:
    // Both callbacks hold this object's address and append to its members, so a Dialogue must stay
    // where it was built. The clock of the bootloader starts at 0.0, the same as now_.
    explicit Dialogue(const sim::Behaviour& b)
        : boot_(
              b, [this](std::string_view bytes) { sent_.append(bytes); },
              [this](double, char dir, const std::string& what) {
                  // The time argument is dropped, so an entry reads "<dir> <what>". Noted and
                  // SmallestGap search these strings.
                  record_.push_back(std::string(1, dir) + " " + what);
              },
              0.0)
    {}

    // Lets time run until the bootloader has sent `msg`; the time it went out,
    // or nothing once it has said ERROR or stopped instead.
    std::optional<double> Await(const std::string& msg)
    {
        for (;;) {
            // The search starts at seen_ and a hit moves seen_ past the message. That is why a
            // second Await for LOAD CRC finds the one for block 2 and not the first one again.
            const auto at = sent_.find(msg, seen_);
            if (at != std::string::npos) {
                seen_ = at + msg.size();
                return now_;
            }
            // The order matters: the message is looked for first, so it still counts when an ERROR
            // follows it. Only when neither is there does time move on to the next deadline.
            if (sent_.find("ERROR\r\n", seen_) != std::string::npos || !RunNextDeadline())
                return std::nullopt;
        }
    }

    void Input(double at, std::string_view bytes)
    {
        // Deadlines up to and including the arrival time run before the bytes are handed over, so
        // a time-out due at the same instant wins over the input. An infinite deadline ends the
        // loop.
        while (boot_.NextDeadline() <= at && RunNextDeadline()) {
        }
        // The clock is set without a check, so callers must pass times that do not go backwards.
        now_ = at;
        boot_.OnInput(at, bytes);
    }

    // The outcome message once it has been sent: "SUCCESSFUL UPDATE", "ERROR",
    // or "" when the bootloader stopped without one.
    std::string Outcome()
    {
        for (;;) {
            for (const char* outcome : {"SUCCESSFUL UPDATE", "ERROR"}) {
                const std::string wire = std::string(outcome) + "\r\n";
                // Only the very end of the sent bytes is compared, so the outcome has to be the
                // last message. The size test comes first because the subtraction would otherwise
                // wrap around and compare would throw.
                if (sent_.size() >= wire.size() &&
                    sent_.compare(sent_.size() - wire.size(), wire.size(), wire) == 0)
                    return outcome;
            }
            if (!RunNextDeadline())
                return "";
        }
    }

    // The loader lets go of the line.
    void Close() { boot_.OnHangup(now_); }

    bool Noted(const std::string& text) const
    {
        for (const auto& line : record_)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // "- smallest gap KIND S": S, or nothing when the line is missing or says none.
    std::optional<double> SmallestGap(const std::string& kind) const
    {
        const std::string prefix = "- smallest gap " + kind + " ";
        // rfind with position 0 is a test for "starts with". From an entry "- smallest gap chunk
        // 0.05" the rest after the prefix, "0.05", is turned into the number; "none" is skipped,
        // as std::stod would throw on it.
        for (const auto& line : record_)
            if (line.rfind(prefix, 0) == 0 && line.substr(prefix.size()) != "none")
                return std::stod(line.substr(prefix.size()));
        return std::nullopt;
    }

    sim::Bootloader& boot() { return boot_; }
    const std::string& sent() const { return sent_; }
    const std::vector<std::string>& record() const { return record_; }

private:
    // The one place where time moves by itself. It returns false once the bootloader has finished
    // or has no finite deadline left, and the loops in Await, Input and Outcome depend on that to
    // end.
    bool RunNextDeadline()
    {
        const double next = boot_.NextDeadline();
        if (boot_.Finished() || !std::isfinite(next))
            return false;
        // The clock jumps to the deadline exactly, so the times Await returns are free of
        // scheduling jitter and can be compared with tiny tolerances.
        now_ = next;
        boot_.OnTime(next);
        return true;
    }

    std::string sent_;
    std::vector<std::string> record_;
    // Index in sent_ just after the last message Await has matched; what lies before it is not
    // searched again.
    std::size_t seen_ = 0;
    double now_ = 0;
    // Declared last on purpose: members are built in this order, so sent_ and record_ exist before
    // the bootloader gets callbacks that write to them.
    sim::Bootloader boot_;
};

// How long the scripted loader waits before each thing it sends.
struct Gaps {
    double start = sim::PACE_REPLY; // after the banner
    double count = sim::PACE_REPLY; // after START OK
    double checksum = sim::PACE_REPLY; // after LOAD CRC
    double block = sim::PACE_BLOCK; // after LOAD DATA
    double chunk = sim::PACE_CHUNK; // between reads of a block
    // With 2, the first byte of chunk 2 arrives in the same read as chunk 1, so its gap is 0 s.
    std::size_t chunksPerRead = 1;
    double split = 0; // > 0: each chunk in two reads this far apart
    double lateRead = 0; // the bootloader reads chunk 2 this much late
};

// The loader's side of an update of `image`, until the last block has been
// sent or the bootloader has said ERROR.
void Update(Dialogue& d, const std::string& image, const Gaps& g)
{
    // Whole blocks only: a remainder shorter than BLOCK_SIZE would not be sent. Each step below
    // waits for the bootloader's message and gives up when Await returns nothing, which leaves the
    // verdict to Outcome.
    const std::size_t blocks = image.size() / sim::BLOCK_SIZE;
    auto t = d.Await(BANNER);
    if (!t)
        return;
    // Input first runs whatever falls due during the wait. With banners every 0.5 s and a wait of
    // 0.55 s, a second banner goes out 0.05 s before START, and START must still be timed from the
    // first.
    d.Input(*t + g.start, "START");
    if (!(t = d.Await("START OK\r\n")))
        return;
    d.Input(*t + g.count, Hex8(static_cast<std::uint32_t>(blocks)));
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::string block = image.substr(k * sim::BLOCK_SIZE, sim::BLOCK_SIZE);
        if (!(t = d.Await("LOAD CRC\r\n")))
            return;
        d.Input(*t + g.checksum,
                Hex8(sim::BlockSum(reinterpret_cast<const unsigned char*>(block.data()), block.size())));
        if (!(t = d.Await("LOAD DATA\r\n")))
            return;
        double at = *t + g.block;
        const std::size_t perRead = sim::CHUNK_SIZE * g.chunksPerRead;
        // The reads are scheduled from the first one, not from the bootloader's reactions, and go
        // on even if it says ERROR inside the block. The next Await or Outcome notices that.
        for (std::size_t i = 0; i < block.size(); i += perRead, at += g.chunk) {
            if (g.split > 0) {
                d.Input(at, block.substr(i, perRead / 2));
                // The split must stay below the chunk gap, or the next read would lie earlier than
                // this one: the row uses 0.035 within 0.07.
                d.Input(at + g.split, block.substr(i + perRead / 2, perRead - perRead / 2));
            } else {
                // Only the second read is delayed; the ones after it keep their times. With chunks
                // 0.05 s apart and 0.04 s of delay, chunk 3 comes just 0.01 s after chunk 2 was
                // read, yet 0.05 s after chunk 2 was due.
                d.Input(at + (i == perRead ? g.lateRead : 0), block.substr(i, perRead));
            }
        }
    }
}

struct PacingCase {
    const char* name;
    bool strict;
    double bannerInterval; // 0: one banner only
    Gaps gaps;
    const char* outcome;
    const char* note; // the pacing failure's note; "" = none may appear
    const char* kind; // the smallest gap the record shows; "" = no such lines
    double smallest;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class SimPacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(SimPacing, OneBlockUpdate)
{
    const PacingCase& c = GetParam();
    sim::Behaviour b;
    b.strictPacing = c.strict;
    b.bannerRepeat = c.bannerInterval > 0;
    // With a single banner the interval keeps its default, so a 0 from the table never reaches the
    // simulator.
    if (b.bannerRepeat)
        b.bannerInterval = c.bannerInterval;
    Dialogue d(b);
    const std::string image = TestImage(1);
    Update(d, image, c.gaps);
    // Outcome runs the clock until the verdict is out, so it has to come before Close, which is
    // the hang-up that lets the bootloader finish.
    EXPECT_EQ(d.Outcome(), c.outcome);
    d.Close();
    EXPECT_TRUE(d.boot().Finished());
    EXPECT_EQ(d.boot().ExitCode(), std::string(c.outcome) == "ERROR" ? 1 : 0);
    if (*c.note) {
        EXPECT_TRUE(d.Noted(c.note)) << "no note: " << c.note;
    } else {
        // The words "too soon" are common to the failure notes in the table, so their absence
        // means that no pacing rule was broken.
        EXPECT_FALSE(d.Noted("too soon")) << d.record().size();
    }
    if (*c.kind) {
        const auto gap = d.SmallestGap(c.kind);
        ASSERT_TRUE(gap.has_value()) << "no smallest gap for " << c.kind;
        // The gap was read back from text, so the tolerance leaves room for rounding in the sixth
        // decimal.
        EXPECT_NEAR(*gap, c.smallest, 2e-6);
    } else {
        EXPECT_FALSE(d.Noted("smallest gap"));
    }
}

// ShortPausesAddUp shows how lateness is counted. Pauses of 0.045 s instead of 0.05 s put chunks
// 2, 3 and 4 ahead of schedule by 0.005, 0.010 and 0.015 s. The first two are tolerated and the
// third is not. Chunk 3 was due at 0.100 s and chunk 4 came at 0.135 s, hence the 0.035 s in the
// note.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimPacing,
    ::testing::Values(
        PacingCase{"Paced", true, 0, {}, "SUCCESSFUL UPDATE", "", "chunk", sim::PACE_CHUNK},
        PacingCase{"StartTooSoon",
                   true,
                   0,
                   {.start = 0.05},
                   "ERROR",
                   "too soon: START came 0.050000 s after the banner",
                   "reply",
                   0.05},
        PacingCase{"ChecksumTooSoon",
                   true,
                   0,
                   {.checksum = 0.05},
                   "ERROR",
                   "too soon: the checksum of block 1 came 0.050000 s after LOAD CRC",
                   "reply",
                   0.05},
        PacingCase{"BlockTooSoon",
                   true,
                   0,
                   {.block = 0.02},
                   "ERROR",
                   "too soon: the first byte of block 1 came 0.020000 s after LOAD DATA",
                   "block-start",
                   0.02},
        PacingCase{"TwoChunksInOneRead",
                   true,
                   0,
                   {.chunksPerRead = 2},
                   "ERROR",
                   "too soon: chunk 2 of block 1 came 0.000000 s after chunk 1 was due",
                   "chunk",
                   0},
        // A chunk's bytes may come in several reads: only its first byte is timed.
        PacingCase{"ChunkSplitAcrossReads",
                   true,
                   0,
                   {.chunk = 0.07, .split = 0.035},
                   "SUCCESSFUL UPDATE",
                   "",
                   "chunk",
                   0.07},
        // The bootloader was busy when chunk 2 came: chunk 3, on time, is no hurry.
        PacingCase{"LateReadOfAChunk",
                   true,
                   0,
                   {.lateRead = 0.04},
                   "SUCCESSFUL UPDATE",
                   "",
                   "chunk",
                   sim::PACE_CHUNK},
        // Pauses a little short each: the shortfall adds up until it exceeds the tolerance.
        PacingCase{"ShortPausesAddUp",
                   true,
                   0,
                   {.chunk = sim::PACE_CHUNK - 0.005},
                   "ERROR",
                   "too soon: chunk 4 of block 1 came 0.035000 s after chunk 3 was due",
                   "chunk",
                   0.035},
        PacingCase{"ChunkGapBeyondTolerance",
                   true,
                   0,
                   {.chunk = sim::PACE_CHUNK - 2 * sim::PACE_TOLERANCE},
                   "ERROR",
                   "too soon: chunk 2 of block 1 came",
                   "chunk",
                   sim::PACE_CHUNK - 2 * sim::PACE_TOLERANCE},
        // START answers the first banner; the second went out 0.05 s before it.
        PacingCase{"BannerCrossingStart",
                   true,
                   0.5,
                   {.start = 0.55},
                   "SUCCESSFUL UPDATE",
                   "",
                   "reply",
                   sim::PACE_REPLY},
        PacingCase{"SmallestOfSeveralReplies",
                   true,
                   0,
                   {.start = 0.3, .count = 0.12, .checksum = 0.2},
                   "SUCCESSFUL UPDATE",
                   "",
                   "reply",
                   0.12},
        PacingCase{"NotStrict",
                   false,
                   0,
                   {.start = 0, .count = 0, .checksum = 0, .block = 0, .chunk = 0, .chunksPerRead = 128},
                   "SUCCESSFUL UPDATE",
                   "",
                   "",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

struct FaultCase {
    const char* name;
    // Counted from 1; 0 refuses none.
    unsigned refuseBlock;
    bool hangupAfterLastBlock;
    std::size_t programmed; // blocks kept, of 2
    const char* outcome; // "" = none sent
    bool lineClosed;
    const char* note;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SimFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimFault, TwoBlockUpdate)
{
    const FaultCase& c = GetParam();
    sim::Behaviour b;
    b.refuseBlock = c.refuseBlock;
    b.hangupAfterLastBlock = c.hangupAfterLastBlock;
    Dialogue d(b);
    const std::string image = TestImage(2);
    Update(d, image, {});
    // Outcome has to run first here too: in the hang-up row it drives the clock until nothing is
    // left to do, and only then is WantsLineClosed meaningful.
    EXPECT_EQ(d.Outcome(), c.outcome);
    EXPECT_EQ(d.boot().WantsLineClosed(), c.lineClosed);
    d.Close();
    EXPECT_EQ(d.boot().ExitCode(), 1);
    const auto& kept = d.boot().Programmed();
    EXPECT_EQ(kept.size(), c.programmed * sim::BLOCK_SIZE);
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 64 KB of binary data.
    EXPECT_TRUE(std::string(kept.begin(), kept.end()) == image.substr(0, c.programmed * sim::BLOCK_SIZE));
    EXPECT_TRUE(d.Noted(c.note)) << "no note: " << c.note;
}

// A refused block is not kept, so refusing block 2 leaves one. The hang-up row keeps both blocks
// and still ends with exit code 1, because no outcome was sent.
INSTANTIATE_TEST_SUITE_P(Cases, SimFault,
                         ::testing::Values(FaultCase{"RefuseFirstBlock", 1, false, 0, "ERROR", false,
                                                     "block 1 refused as if its checksum were bad"},
                                           FaultCase{"RefuseLastBlock", 2, false, 1, "ERROR", false,
                                                     "block 2 refused as if its checksum were bad"},
                                           FaultCase{"HangupAfterLastBlock", 0, true, 2, "", true,
                                                     "closing the line after the last block"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The erase runs from START OK; a block count that comes later than its end
// does not wait for it again.
TEST(SimEraseTime, FirstLoadCrcAfterTheEraseAndTheReplyDelay)
{
    struct Case {
        double erase, countAfter, loadCrcAfter; // seconds after START OK
    };
    // The expected time is the later of erase end and block count, plus the reply delay of 0.02 s:
    // 0.12, 0.22 and 0.32 s. Adding erase and count instead would give 0.32 s in the second row.
    for (const Case c : {Case{0, 0.1, 0.1 + 0.02}, Case{0.2, 0.1, 0.2 + 0.02}, Case{0.2, 0.3, 0.3 + 0.02}}) {
        SCOPED_TRACE(::testing::Message() << "erase " << c.erase << ", count after " << c.countAfter);
        sim::Behaviour b;
        b.eraseTime = c.erase;
        b.replyDelay = 0.02;
        Dialogue d(b);
        const auto banner = d.Await(BANNER);
        ASSERT_TRUE(banner);
        d.Input(*banner, "START");
        const auto startOk = d.Await("START OK\r\n");
        ASSERT_TRUE(startOk);
        d.Input(*startOk + c.countAfter, "00000001");
        const auto loadCrc = d.Await("LOAD CRC\r\n");
        ASSERT_TRUE(loadCrc);
        EXPECT_NEAR(*loadCrc - *startOk, c.loadCrcAfter, 1e-9);
    }
}

struct ZeroStreamCase {
    unsigned rate;
    double duration;
    double late; // how long after each deadline the caller gets round to it
    // The rate times the duration, whatever the lateness: 2000 B/s for 0.5 s is 1000 bytes.
    std::size_t total;
};

void PrintTo(const ZeroStreamCase& c, std::ostream* os) { *os << c.rate << " B/s, " << c.late << " s late"; }

class SimZeroStream : public ::testing::TestWithParam<ZeroStreamCase> {};

TEST_P(SimZeroStream, KeepsItsRateThenWaits)
{
    const ZeroStreamCase& c = GetParam();
    std::vector<std::pair<double, std::string>> batches;
    double now = 0;
    // The send callback stamps each batch with now, which it holds by reference, so the loop below
    // must set now before it calls OnTime.
    sim::ZeroStream z(
        c.rate, c.duration, [&](std::string_view bytes) { batches.emplace_back(now, std::string(bytes)); },
        [](double, char, const std::string&) {}, now);
    while (std::isfinite(z.NextDeadline())) {
        now = z.NextDeadline() + c.late;
        z.OnTime(now);
    }
    std::size_t total = 0;
    double previous = -1;
    for (const auto& [t, bytes] : batches) {
        EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos) << "at " << t;
        total += bytes.size();
        EXPECT_LE(total, c.rate * t + 1e-6) << "ahead of its rate at " << t;
        // The stream may lag by the caller's lateness plus one tick, and by one more byte because
        // only whole bytes can go out.
        EXPECT_GE(total, c.rate * (t - c.late - sim::ZERO_STREAM_TICK) - 1) << "behind its rate at " << t;
        if (previous >= 0) {
            EXPECT_GE(t - previous, sim::ZERO_STREAM_TICK - 1e-12) << "batches too close at " << t;
        }
        previous = t;
    }
    EXPECT_EQ(total, c.total);
    // Having sent everything, the stream has no deadline left but still holds the line; only
    // OnStop ends it.
    EXPECT_FALSE(z.Finished());
    z.OnStop(now);
    EXPECT_TRUE(z.Finished());
    EXPECT_EQ(z.ExitCode(), sim::EXIT_GAVE_UP);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimZeroStream,
                         ::testing::Values(ZeroStreamCase{2000, 0.5, 0, 1000},
                                           ZeroStreamCase{2000, 0.5, 0.03, 1000},
                                           ZeroStreamCase{10, 1.0, 0, 10}));

} // namespace
