// sim_instrument's command line; see sim_options.h.
#include "sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sim {
namespace {

// Turns the argument list into one Options value or one error message. ParseOptions walks the
// arguments once, left to right; its lambdas fetch an option's value, and the helpers above it
// accept a value only as a whole, writing their result only on success. Rules between options are
// checked after the walk, because options may come in any order. Local flags record what was given
// where the stored setting alone would not show it. The first problem found ends the parse, and no
// partly filled Options is returned.
bool ParseSeconds(const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtod reports a number out of range through errno and leaves errno alone on success, so an
    // old error must be cleared first.
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text has to be used up: "1.5" passes, "1.5s" stops at the "s" and is refused.
    // strtod also reads "inf" and "nan", which cannot serve as a time to wait, hence the finite
    // test.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < 0)
        return false;
    out = v;
    return true;
}

// strtoul by itself skips leading blanks and takes a sign, turning "-1" into a huge number, so the
// first character must be a digit. Both limits are inclusive. The cast at the end loses nothing as
// long as the caller's `max` fits in unsigned.
bool ParseCount(const std::string& text, unsigned long min, unsigned long max, unsigned& out)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = static_cast<unsigned>(v);
    return true;
}

// Steps that occur once per update get block 0; the other two carry the block they apply to.
// "crc:3" gives {Crc, 3}, while "crc", "crc:" and "crc:0" are all refused.
bool ParseSilentStep(const std::string& text, SilentStep& out)
{
    if (text == "start-ok") {
        out = {SilentStep::StartOk, 0};
        return true;
    }
    if (text == "outcome") {
        out = {SilentStep::Outcome, 0};
        return true;
    }
    for (auto [prefix, kind] : {std::pair{"crc:", SilentStep::Crc}, std::pair{"data:", SilentStep::Data}}) {
        const std::string p = prefix;
        // With position 0, rfind can match only at the very start, which makes this a prefix test.
        if (text.rfind(p, 0) == 0) {
            unsigned block = 0;
            if (!ParseCount(text.substr(p.size()), 1, MAX_BLOCKS, block))
                return false;
            out = {kind, block};
            return true;
        }
    }
    return false;
}

} // namespace

std::string UsageText()
{
    // The raw string keeps backslashes as typed, so the \0 in the --zero-bytes line prints as two
    // characters and does not end the text. Defaults and limits are written out by hand here and
    // have to be changed together with the checks below and the default values of the settings.
    return R"(usage: sim_instrument [options]
Stands in for the instrument's bootloader on a serial line. Prints the line's
device path on its first line of output, then speaks the bootloader's side of
the update dialogue.

The line (default: a new pseudo-terminal):
  --com N --port-map FILE  publish the pseudo-terminal as COMN in FILE (lines
                           "COMn = /dev/path"); the line is removed on exit
  --device PATH            use an existing serial device instead
Timing (seconds):
  --banner-delay S         send the banner once, S after start
  --banner-repeat S        send the banner every S until START (default 1, first at 0)
  --banner-version TEXT    version in the banner (default 1.0)
  --erase-time S           from START OK to the first LOAD CRC (default 0.3)
  --reply-delay S          before every reply (default 0.02)
  --data-timeout S         for the block count, each checksum, each block (default 10)
  --start-timeout S        for START; also how long a silent bootloader waits (default 120)
  --linger S               after the outcome, for the loader to close the line (default 10)
  --instant                no reply delay, no erase time
  --slow S                 reply delay S
  --strict-pacing          fail the update (ERROR) when the loader's reply (START,
                           block count, checksum) begins sooner than 0.1 after the
                           message asking for it, a block sooner than 0.1 after
                           LOAD DATA, or a 256-byte piece of a block sooner than
                           0.05 after the end of the one before (0.01 allowed for
                           jitter); the record ends with the smallest gaps seen
Output:
  --image-out FILE         the accepted blocks, in order, written on exit
  --record FILE            timestamped record of the dialogue ("-" = stderr)
Faults:
  --error-on-start         ERROR in answer to START
  --error-after-block K    ERROR after receiving block K
  --noise                  a NOISE line before every reply
  --lowercase              keywords in lower case
  --mixed-case             keywords in mixed case (Load Crc)
  --zero-bytes             a zero byte inside every message (LO\0AD CRC)
  --repeat-start-ok        a second START OK once the block count has arrived
  --repeat-load-crc K      ask the checksum of block K twice
  --silent-from STEP       stop talking at STEP: start-ok, crc:K, data:K, outcome
  --hangup-in-block K      close the line in the middle of block K
  --success-early          SUCCESSFUL UPDATE after block 1 of several
  --refuse-block K         refuse block K as if its checksum were bad: not kept, ERROR
  --hangup-after-last-block  close the line once the last block is in, with no outcome
  --error-after-success S  ERROR S after SUCCESSFUL UPDATE (0: both in one write)
  --error-then-success     the outcome as ERROR then SUCCESSFUL UPDATE, in one write
  --error-with-data K      LOAD DATA and ERROR in one write for block K; nothing
                           the loader sends afterwards is kept
  --chatter S              while silent (--silent-from), a CHATTER line every S
Another device instead of the instrument:
  --zero-stream RATE       no bootloader: send zero bytes only, RATE per second
                           (1..1000000), then wait until stopped or the line closes
  --zero-stream-for S      seconds to send them for (default 10)
Exit status: 0 update done (SUCCESSFUL UPDATE sent), 1 update failed (ERROR
sent, or the line closed during the update), 2 usage error or the line, record
or port map cannot be set up, 3 gave up (no
START, silent, or stopped by SIGTERM/SIGINT before the outcome; always with
--zero-stream).
)";
}

// An option given twice takes its last value, except for the banner pair, which is refused.
// `error` is written only on failure, so a caller should look at it only when nothing is returned.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error)
{
    Options o;
    Behaviour& b = o.behaviour;
    bool bannerGiven = false, instant = false, slow = false, lower = false, mixed = false,
         zeroStreamFor = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // This refers to the element itself, so it still names the option in error messages after
        // `value` has moved `i` on.
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            // Moving `i` here makes the loop skip the value. Whatever follows is taken, even if it
            // looks like an option: "--record --noise" records to a file named "--noise".
            out = args[++i];
            return true;
        };
        auto seconds = [&](double& out) {
            std::string v;
            if (!value(v))
                return false;
            if (!ParseSeconds(v, out)) {
                error = a + ": not a number of seconds: " + v;
                return false;
            }
            return true;
        };
        // Block numbers start at 1, which leaves 0 free to match no block when the bootloader
        // compares a setting with its current block.
        auto block = [&](unsigned& out) {
            std::string v;
            if (!value(v))
                return false;
            if (!ParseCount(v, 1, MAX_BLOCKS, out)) {
                error = a + ": not a block number (1.." + std::to_string(MAX_BLOCKS) + "): " + v;
                return false;
            }
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            // Parsing goes on after --help, so a usage error elsewhere on the line is still
            // reported.
            o.help = true;
        } else if (a == "--com") {
            unsigned n = 0;
            if (!value(v))
                return std::nullopt;
            // The lower limit of 1 keeps 0 free to mean "no --com given" in the checks further
            // down.
            if (!ParseCount(v, 1, 99, n)) {
                error = "--com: not a port number (1..99): " + v;
                return std::nullopt;
            }
            o.com = static_cast<int>(n);
        } else if (a == "--port-map") {
            if (!value(o.portMap))
                return std::nullopt;
        } else if (a == "--device") {
            if (!value(o.device))
                return std::nullopt;
        } else if (a == "--image-out") {
            if (!value(o.imageOut))
                return std::nullopt;
        } else if (a == "--record") {
            if (!value(o.record))
                return std::nullopt;
        } else if (a == "--banner-version") {
            if (!value(b.bannerVersion))
                return std::nullopt;
        } else if (a == "--banner-delay" || a == "--banner-repeat") {
            // Both options set the banner's timing and would overwrite each other. The flag also
            // refuses the same option given twice.
            if (bannerGiven) {
                error = "only one of --banner-delay and --banner-repeat";
                return std::nullopt;
            }
            bannerGiven = true;
            double s = 0;
            if (!seconds(s))
                return std::nullopt;
            b.bannerRepeat = a == "--banner-repeat";
            if (b.bannerRepeat) {
                // An interval of 0 would make the next banner due at the very moment the last one
                // went out, and Bootloader::OnTime would keep sending banners without leaving its
                // loop.
                if (s <= 0) {
                    error = "--banner-repeat needs an interval above 0";
                    return std::nullopt;
                }
                // A repeated banner starts at once; the interval applies from the second one on.
                b.bannerDelay = 0;
                b.bannerInterval = s;
            } else {
                b.bannerDelay = s;
            }
        } else if (a == "--erase-time") {
            if (!seconds(b.eraseTime))
                return std::nullopt;
        } else if (a == "--reply-delay") {
            if (!seconds(b.replyDelay))
                return std::nullopt;
        } else if (a == "--data-timeout") {
            if (!seconds(b.dataTimeout))
                return std::nullopt;
        } else if (a == "--start-timeout") {
            if (!seconds(b.startTimeout))
                return std::nullopt;
        } else if (a == "--linger") {
            if (!seconds(b.linger))
                return std::nullopt;
        } else if (a == "--instant") {
            instant = true;
        } else if (a == "--slow") {
            // This shares its setting with --reply-delay, so the later of the two wins. The flag
            // serves just the check against --instant.
            slow = true;
            if (!seconds(b.replyDelay))
                return std::nullopt;
        } else if (a == "--error-on-start") {
            b.errorOnStart = true;
        } else if (a == "--error-after-block") {
            if (!block(b.errorAfterBlock))
                return std::nullopt;
        } else if (a == "--noise") {
            b.noise = true;
        } else if (a == "--lowercase") {
            // The setting holds one case, the last one asked for, so separate flags are needed to
            // notice that both were given.
            lower = true;
            b.keywordCase = KeywordCase::Lower;
        } else if (a == "--mixed-case") {
            mixed = true;
            b.keywordCase = KeywordCase::Mixed;
        } else if (a == "--zero-bytes") {
            b.zeroBytes = true;
        } else if (a == "--repeat-start-ok") {
            b.repeatStartOk = true;
        } else if (a == "--repeat-load-crc") {
            if (!block(b.repeatLoadCrc))
                return std::nullopt;
        } else if (a == "--silent-from") {
            if (!value(v))
                return std::nullopt;
            if (!ParseSilentStep(v, b.silentFrom)) {
                error = "--silent-from: not a step (start-ok, crc:K, data:K, outcome): " + v;
                return std::nullopt;
            }
        } else if (a == "--hangup-in-block") {
            if (!block(b.hangupInBlock))
                return std::nullopt;
        } else if (a == "--success-early") {
            b.successEarly = true;
        } else if (a == "--strict-pacing") {
            b.strictPacing = true;
        } else if (a == "--refuse-block") {
            if (!block(b.refuseBlock))
                return std::nullopt;
        } else if (a == "--hangup-after-last-block") {
            b.hangupAfterLastBlock = true;
        } else if (a == "--error-after-success") {
            if (!seconds(b.errorAfterSuccess))
                return std::nullopt;
        } else if (a == "--error-then-success") {
            b.errorThenSuccess = true;
        } else if (a == "--error-with-data") {
            if (!block(b.errorWithData))
                return std::nullopt;
        } else if (a == "--chatter") {
            if (!seconds(b.chatter))
                return std::nullopt;
            // Zero stands for "no chatter" in the check below and in Bootloader::Enter, so it
            // cannot also be an interval.
            if (b.chatter <= 0) {
                error = "--chatter needs an interval above 0";
                return std::nullopt;
            }
        } else if (a == "--zero-stream") {
            if (!value(v))
                return std::nullopt;
            if (!ParseCount(v, 1, 1000000, o.zeroStream)) {
                error = "--zero-stream: not a rate in bytes per second (1..1000000): " + v;
                return std::nullopt;
            }
        } else if (a == "--zero-stream-for") {
            zeroStreamFor = true;
            if (!seconds(o.zeroStreamFor))
                return std::nullopt;
        } else {
            error = "unknown option: " + a;
            return std::nullopt;
        }
    }
    if (instant && slow) {
        error = "--instant and --slow exclude each other";
        return std::nullopt;
    }
    if (lower && mixed) {
        error = "--lowercase and --mixed-case exclude each other";
        return std::nullopt;
    }
    // True when exactly one of the two is present: --com 5 alone gives true != false. An empty
    // file name counts as absent.
    if ((o.com != 0) != !o.portMap.empty()) {
        error = "--com and --port-map go together";
        return std::nullopt;
    }
    if (o.com != 0 && !o.device.empty()) {
        error = "--device excludes --com/--port-map";
        return std::nullopt;
    }
    // Both faults act at the same point, after the last block, and the hang-up is tested first
    // there, so the silence would never come about.
    if (b.hangupAfterLastBlock && b.silentFrom.kind == SilentStep::Outcome) {
        error = "--hangup-after-last-block and --silent-from outcome exclude each other";
        return std::nullopt;
    }
    // Chatter is sent in the silent phase alone, so without a silent step the option would have no
    // effect.
    if (b.chatter > 0 && b.silentFrom.kind == SilentStep::None) {
        error = "--chatter needs --silent-from";
        return std::nullopt;
    }
    // A negative delay means --error-after-success was not given; 0 is a real request for both
    // messages in one write. Bootloader::Succeed would act on the first setting and ignore the
    // second.
    if (b.errorThenSuccess && b.errorAfterSuccess >= 0) {
        error = "--error-then-success and --error-after-success exclude each other";
        return std::nullopt;
    }
    if (zeroStreamFor && o.zeroStream == 0) {
        error = "--zero-stream-for needs --zero-stream";
        return std::nullopt;
    }
    // Comparing with a default Behaviour covers the bootloader settings in one test, including
    // ones added later if the comparison takes them in. It looks at values, so an option given its
    // default value passes. --instant has not touched the settings yet and is tested by its flag.
    if (o.zeroStream != 0 && (!(b == Behaviour{}) || instant || !o.imageOut.empty())) {
        error = "--zero-stream takes no bootloader option (timing, faults, --image-out)";
        return std::nullopt;
    }
    // Applied last so that it wins over --reply-delay and --erase-time wherever they stand on the
    // line.
    if (instant) {
        b.replyDelay = 0;
        b.eraseTime = 0;
    }
    return o;
}

} // namespace sim
