// The simulated instrument's bootloader: the protocol state machine.
//
// Owns: the bootloader's side of the update dialogue (banner, "START OK", one
// "LOAD CRC" / "LOAD DATA" pair per 32 KiB block, the outcome), its pauses, its
// strict reading of what the loader sends (and, with strict pacing, of when),
// the requested faults and the blocks it has "programmed".
//
// Called by: sim_instrument's poll loop (tools/sim/sim_instrument.cpp) and the
// unit tests, on one thread. It does no I/O and reads no clock: the caller
// passes the time (seconds, monotonic) with every event, writes the bytes
// handed to the Writer, and calls OnTime once NextDeadline() has passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

inline constexpr std::size_t BLOCK_SIZE = 32768;
// Flash of the instrument: a larger block count is refused with "ERROR".
inline constexpr std::uint32_t MAX_BLOCKS = 1024;
// Time the bootloader leaves between a noise line and the message it precedes,
// so that the loader receives them as two texts.
inline constexpr double NOISE_GAP = 0.1;
// After a repeated "START OK", how long the bootloader waits for the loader's
// possible second block count before it goes on.
inline constexpr double REPEAT_WINDOW = 1.0;

// Strict pacing (Behaviour::strictPacing): how long the loader must leave
// after the end of the message that asks for a reply before the reply's first
// byte, after "LOAD DATA" before a block's first byte, and between the last
// byte of one CHUNK_SIZE piece of a block and the first byte of the next.
inline constexpr double PACE_REPLY = 0.1;
inline constexpr double PACE_BLOCK = 0.1;
inline constexpr double PACE_CHUNK = 0.05;
inline constexpr std::size_t CHUNK_SIZE = 256;
// A gap may look this much shorter than the loader made it: the caller stamps
// bytes with the time it read them, so a late read of the earlier of two
// events (the bootloader's own scheduling) shortens the gap measured.
inline constexpr double PACE_TOLERANCE = 0.01;

enum Exit : int { EXIT_UPDATED = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_GAVE_UP = 3 };

// The block checksum as the bootloader checks it: one's complement of the
// 32-bit sum of the bytes.
std::uint32_t BlockSum(const unsigned char* bytes, std::size_t count);

enum class KeywordCase { Upper, Lower, Mixed };

// Step from which the bootloader stops talking.
struct SilentStep {
    enum Kind { None, StartOk, Crc, Data, Outcome } kind = None;
    unsigned block = 0; // 1-based, for Crc and Data
    bool operator==(const SilentStep&) const = default;
};

struct Behaviour {
    std::string bannerVersion = "1.0";
    double bannerDelay = 0.0; // first banner, seconds after start
    bool bannerRepeat = true; // repeat it every bannerInterval until "START"
    double bannerInterval = 1.0;
    double eraseTime = 0.3; // from "START OK" to the first "LOAD CRC"
    double replyDelay = 0.02; // before every message except the banner
    double dataTimeout = 10.0; // for each answer the bootloader waits for
    double startTimeout = 120.0; // for "START"; also how long a silent bootloader waits
    double linger = 10.0; // after the outcome, waiting for the loader to let go
    bool strictPacing = false; // fail an update whose loader does not keep the PACE_ gaps
    // Faults.
    bool errorOnStart = false;
    unsigned errorAfterBlock = 0; // 1-based, 0 = none
    bool noise = false;
    KeywordCase keywordCase = KeywordCase::Upper;
    bool zeroBytes = false;
    bool repeatStartOk = false;
    unsigned repeatLoadCrc = 0; // 1-based, 0 = none
    SilentStep silentFrom;
    unsigned hangupInBlock = 0; // 1-based, 0 = none
    bool successEarly = false;
    unsigned refuseBlock = 0; // 1-based, 0 = none: taken as received with a bad checksum
    bool hangupAfterLastBlock = false;
    double errorAfterSuccess = -1; // seconds from "SUCCESSFUL UPDATE" to an "ERROR"; < 0 = none
    bool errorThenSuccess = false; // the outcome as "ERROR" and "SUCCESSFUL UPDATE" in one write
    unsigned errorWithData = 0; // 1-based, 0 = none: "LOAD DATA" and "ERROR" in one write
    double chatter = 0; // while silent, a noise line every this many seconds; 0 = none
    bool operator==(const Behaviour&) const = default;
};

// The bytes of a message as this bootloader sends it: keyword case, an inserted
// zero byte when asked, then CR LF.
std::string WireMessage(std::string_view text, KeywordCase keywordCase, bool zeroBytes);

class Bootloader {
public:
    using Writer = std::function<void(std::string_view bytes)>;
    // dir: '>' sent, '<' received, '-' the bootloader's own pauses and notes.
    using Recorder = std::function<void(double t, char dir, const std::string& what)>;

    Bootloader(Behaviour behaviour, Writer writer, Recorder recorder, double now);

    void OnInput(double now, std::string_view bytes);
    void OnTime(double now);
    void OnHangup(double now); // the loader has closed the line
    void OnStop(double now); // a signal asks the simulator to quit

    double NextDeadline() const; // +infinity when only input can move it on
    bool Finished() const { return phase_ == Phase::Done; }
    int ExitCode() const { return exitCode_; }
    // True once the bootloader wants its end of the line closed now (a simulated unplug).
    bool WantsLineClosed() const { return closeLine_; }
    // The accepted blocks, in order.
    const std::vector<unsigned char>& Programmed() const { return programmed_; }

private:
    enum class Phase {
        WaitStart,
        Sending,
        ExpectCount,
        RepeatWindow,
        ExpectChecksum,
        ExpectData,
        Silent,
        Linger,
        Done
    };
    struct Item {
        const char* pauseName; // recorded when the pause begins
        double pause;
        std::string text; // message text without CR LF; empty = pause only
        bool noise; // sent as it is, not as a keyword
        bool raw = false; // sent byte for byte, line ends included (several messages in one write)
    };

    void Queue(const char* pauseName, double pause, std::string text, bool noise);
    // Messages sent in one write, each as WireMessage makes it, after the reply delay.
    void QueueTogether(std::initializer_list<std::string_view> texts);
    void QueueReply(const std::string& text);
    void Run(double now, Phase after);
    void StartItem(double now);
    void Enter(double now, Phase phase);
    // After the outcome has been decided, input no longer changes anything.
    bool Concluding() const;
    void Fail(double now, const std::string& why);
    void Succeed(double now);
    void GoSilent(double now);
    void Finish(double now, int code, const std::string& why);
    void Send(double now, const Item& item);
    void OnByte(double now, unsigned char byte);
    void BlockComplete(double now);
    void AskChecksum(double now, unsigned block);
    void AfterCount(double now);
    bool SilentAt(SilentStep::Kind kind, unsigned block) const;
    std::string Hex8(std::uint32_t v) const;
    enum GapKind { GapReply, GapBlockStart, GapChunk, GAP_KINDS };
    // Strict pacing: notes the gap and fails the update when it is too short;
    // false once failed.
    bool Paced(double now, GapKind kind, double gap, double pace, const std::string& what,
               const std::string& after);
    bool PacedStart(double now);
    bool PacedData(double now);

    Behaviour b_;
    Writer write_;
    Recorder record_;

    Phase phase_ = Phase::WaitStart;
    int exitCode_ = EXIT_FAILED;
    bool closeLine_ = false;
    double deadline_ = std::numeric_limits<double>::infinity();
    double nextBanner_ = 0;
    double startDeadline_ = 0;
    double eraseEnd_ = 0;
    double silentEnd_ = 0; // a silent bootloader gives up then

    std::deque<Item> queue_;
    Phase after_ = Phase::Done;

    std::string field_; // "START" or hex digits received so far
    std::uint32_t blockCount_ = 0;
    unsigned block_ = 0; // 1-based block being asked for
    unsigned crcAnswers_ = 0; // checksums received for block_
    bool repeatSeen_ = false; // the loader answered the repeated "START OK"
    std::uint32_t announced_ = 0;
    std::vector<unsigned char> data_;
    std::vector<unsigned char> programmed_;
    unsigned noiseCount_ = 0;

    // Strict pacing.
    std::deque<double> bannersAt_; // when the banners the loader may be answering went out
    double askedAt_ = 0; // when the last message other than a banner or noise went out
    std::string asked_; // its text
    double lastDataAt_ = 0; // when the block's latest byte came
    double smallestGap_[GAP_KINDS] = {std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::infinity()};
};

} // namespace sim
