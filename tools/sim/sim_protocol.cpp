// The simulated bootloader's dialogue; see sim_protocol.h.
#include "sim_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {
namespace {

// Plays the bootloader's side of the update as a state machine that reads no clock and waits for
// nothing itself: the caller passes the time into each event and calls OnTime once NextDeadline is
// reached. Input arrives through OnInput and is judged byte by byte according to the phase.
// Replies are queued with a pause before each; Run starts the queue, and when it is empty Enter
// moves to the phase that awaits the answer. Success and failure both send an outcome and then
// linger, and Finish makes the end final.
constexpr std::string_view START_WORD = "START";
constexpr std::size_t HEX_DIGITS = 8;

bool IsUpperHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The digits must have passed IsUpperHex. In ASCII the digits come before the letters, so one
// comparison tells them apart. Eight digits fill 32 bits exactly: "0000001F" gives 1 * 16 + 15 =
// 31.
std::uint32_t HexValue(const std::string& digits)
{
    std::uint32_t v = 0;
    for (unsigned char c : digits)
        v = v * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    return v;
}

std::string ByteText(unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", c);
    return buf;
}

std::string Seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", s);
    return buf;
}

// Bytes as they show in the record: CR LF at the end dropped, anything not
// printable as \xNN, so a zero byte inside a message stays visible.
std::string Printable(std::string_view bytes)
{
    // The line end is dropped only as a complete pair; a lone CR or LF is shown as \x0D or \x0A.
    if (bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n")
        bytes.remove_suffix(2);
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

} // namespace

// The checksum is the bitwise complement of the byte sum, taken modulo 2^32. Bytes 01 and 02 add
// up to 3 and give FFFFFFFC; no bytes at all give FFFFFFFF.
std::uint32_t BlockSum(const unsigned char* bytes, std::size_t count)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    return ~sum;
}

std::string WireMessage(std::string_view text, KeywordCase keywordCase, bool zeroBytes)
{
    std::string out(text);
    bool wordStart = true;
    for (char& c : out) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (letter && keywordCase != KeywordCase::Upper) {
            const bool upper = keywordCase == KeywordCase::Mixed && wordStart;
            if (upper && c >= 'a')
                c = static_cast<char>(c - 'a' + 'A');
            if (!upper && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        // A hyphen starts a new word as a space does, so in mixed case "KD817-KD818" becomes
        // "Kd817-Kd818".
        wordStart = c == ' ' || c == '-';
    }
    // The zero byte goes in after the second character. Three characters are required so that it
    // lands inside the text and not at its end.
    if (zeroBytes && out.size() >= 3)
        out.insert(out.begin() + 2, '\0');
    out += "\r\n";
    return out;
}

// Nothing is sent here. Even a banner with no delay waits for the first OnTime call.
Bootloader::Bootloader(Behaviour behaviour, Writer writer, Recorder recorder, double now)
    : b_(std::move(behaviour)), write_(std::move(writer)), record_(std::move(recorder))
{
    nextBanner_ = now + b_.bannerDelay;
    startDeadline_ = now + b_.startTimeout;
    deadline_ = std::min(nextBanner_, startDeadline_);
}

double Bootloader::NextDeadline() const { return deadline_; }

std::string Bootloader::Hex8(std::uint32_t v) const
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// The block counts only for the crc and data steps; for the other two, callers pass 0 and it is
// ignored.
bool Bootloader::SilentAt(SilentStep::Kind kind, unsigned block) const
{
    return b_.silentFrom.kind == kind &&
           (kind == SilentStep::StartOk || kind == SilentStep::Outcome || b_.silentFrom.block == block);
}

void Bootloader::Send(double now, const Item& item)
{
    // Raw text was already given its case, zero bytes and line ends by QueueTogether and must not
    // get them twice. Noise gets a line end but none of the keyword changes.
    const std::string bytes = item.raw     ? item.text
                              : item.noise ? item.text + "\r\n"
                                           : WireMessage(item.text, b_.keywordCase, b_.zeroBytes);
    write_(bytes);
    record_(now, '>', Printable(bytes));
    // Pacing is measured from the message that asks for something, so noise and chatter must not
    // move this time.
    if (!item.noise && !item.raw) {
        askedAt_ = now;
        asked_ = item.text;
    }
}

// The pause comes before the text. An empty text makes the item a pure pause.
void Bootloader::Queue(const char* pauseName, double pause, std::string text, bool noise)
{
    queue_.push_back(Item{pauseName, pause, std::move(text), noise});
}

// Joins the messages into one item so that they leave in a single write, which separate items
// would not guarantee.
void Bootloader::QueueTogether(std::initializer_list<std::string_view> texts)
{
    std::string bytes;
    for (std::string_view text : texts)
        bytes += WireMessage(text, b_.keywordCase, b_.zeroBytes);
    queue_.push_back(Item{"reply-delay", b_.replyDelay, bytes, false, true});
}

void Bootloader::QueueReply(const std::string& text)
{
    if (b_.noise) {
        char buf[32];
        // The counter is shared with the chatter lines, so their numbers carry on from each other.
        std::snprintf(buf, sizeof buf, "NOISE %05u", ++noiseCount_);
        Queue("reply-delay", b_.replyDelay, buf, true);
        Queue("noise-gap", NOISE_GAP, text, false);
    } else {
        Queue("reply-delay", b_.replyDelay, text, false);
    }
}

// Fill the queue before calling this. If no item has a pause, everything is sent and `after` is
// entered before the call returns, so callers must not assume the phase is still Sending.
void Bootloader::Run(double now, Phase after)
{
    after_ = after;
    phase_ = Phase::Sending;
    StartItem(now);
}

void Bootloader::StartItem(double now)
{
    // Items without a pause go out at once. The first one with a pause stays at the front, and
    // OnTime sends it when the deadline set below is reached.
    while (!queue_.empty() && queue_.front().pause <= 0) {
        if (!queue_.front().text.empty())
            Send(now, queue_.front());
        queue_.pop_front();
    }
    if (queue_.empty()) {
        Enter(now, after_);
        return;
    }
    record_(now, '-', std::string("pause ") + queue_.front().pauseName + " " + Seconds(queue_.front().pause));
    deadline_ = now + queue_.front().pause;
}

void Bootloader::Enter(double now, Phase phase)
{
    phase_ = phase;
    // Digits left over from an earlier phase must not count towards the next field.
    field_.clear();
    switch (phase) {
    case Phase::ExpectCount:
        eraseEnd_ = now + b_.eraseTime; // the flash erase starts with "START OK"
        deadline_ = now + b_.dataTimeout;
        break;
    case Phase::ExpectChecksum:
        deadline_ = now + b_.dataTimeout;
        break;
    case Phase::ExpectData:
        data_.clear();
        deadline_ = now + b_.dataTimeout;
        break;
    case Phase::RepeatWindow:
        repeatSeen_ = false;
        record_(now, '-', "pause start-ok-window " + Seconds(REPEAT_WINDOW));
        deadline_ = now + REPEAT_WINDOW;
        break;
    case Phase::Silent:
        // The end is fixed on entry, so chatter can move the deadline but cannot prolong the
        // silence.
        silentEnd_ = now + b_.startTimeout;
        deadline_ = b_.chatter > 0 ? std::min(now + b_.chatter, silentEnd_) : silentEnd_;
        break;
    case Phase::Linger:
        deadline_ = now + b_.linger;
        break;
    default:
        deadline_ = std::numeric_limits<double>::infinity();
        break;
    }
}

// Reports the first failure only; once an outcome is on its way, later ones change nothing. The
// ERROR may still be queued on return, so callers must stop handling the current byte or event.
void Bootloader::Fail(double now, const std::string& why)
{
    if (Concluding())
        return; // the outcome is on its way already
    record_(now, '-', why);
    // Replies not sent yet are dropped, so that ERROR is the next message after any noise line.
    queue_.clear();
    exitCode_ = EXIT_FAILED;
    QueueReply("ERROR");
    Run(now, Phase::Linger);
}

// Covers the time when the outcome is still queued as well as the wait after it, because in both
// the result is settled and input no longer matters.
bool Bootloader::Concluding() const
{
    return phase_ == Phase::Linger || (phase_ == Phase::Sending && after_ == Phase::Linger);
}

// Any ERROR sent along with the success makes the exit code a failure, whichever comes first. A
// negative errorAfterSuccess leaves the plain success.
void Bootloader::Succeed(double now)
{
    queue_.clear();
    exitCode_ = EXIT_UPDATED;
    if (b_.errorThenSuccess) {
        record_(now, '-', "reporting ERROR and SUCCESSFUL UPDATE in one write, as requested");
        exitCode_ = EXIT_FAILED;
        QueueTogether({"ERROR", "SUCCESSFUL UPDATE"});
    } else if (b_.errorAfterSuccess == 0) {
        record_(now, '-', "reporting SUCCESSFUL UPDATE and ERROR in one write, as requested");
        exitCode_ = EXIT_FAILED;
        QueueTogether({"SUCCESSFUL UPDATE", "ERROR"});
    } else if (b_.errorAfterSuccess > 0) {
        record_(now, '-',
                "reporting ERROR " + Seconds(b_.errorAfterSuccess) +
                    " s after SUCCESSFUL UPDATE, as requested");
        exitCode_ = EXIT_FAILED;
        QueueReply("SUCCESSFUL UPDATE");
        // While this pause runs, the phase is Sending on the way to Linger, so input is ignored
        // and cannot cause another failure.
        Queue("error-after-success", b_.errorAfterSuccess, "ERROR", false);
    } else {
        QueueReply("SUCCESSFUL UPDATE");
    }
    Run(now, Phase::Linger);
}

void Bootloader::GoSilent(double now)
{
    record_(now, '-', "silent from here, as requested");
    // This also discards a pause still waiting, such as the rest of the erase time when the
    // silence starts at the checksum of block 1.
    queue_.clear();
    Enter(now, Phase::Silent);
}

void Bootloader::Finish(double now, int code, const std::string& why)
{
    record_(now, '-', why);
    if (b_.strictPacing) {
        // The names are indexed by GapKind and must stay in its order. A kind that was never
        // measured is still infinite and is recorded as "none".
        static const char* const names[GAP_KINDS] = {"reply", "block-start", "chunk"};
        for (int k = 0; k < GAP_KINDS; ++k)
            record_(now, '-',
                    std::string("smallest gap ") + names[k] + " " +
                        (std::isinf(smallestGap_[k]) ? std::string("none") : Seconds(smallestGap_[k])));
    }
    record_(now, '-', "exit " + std::to_string(code));
    exitCode_ = code;
    queue_.clear();
    // Done is final: with an infinite deadline and this phase, later calls to OnTime, OnInput,
    // OnHangup and OnStop do nothing.
    phase_ = Phase::Done;
    deadline_ = std::numeric_limits<double>::infinity();
}

void Bootloader::OnTime(double now)
{
    // A late call may find several steps due, so the loop goes on until the deadline lies ahead.
    // Each case must therefore move the deadline or finish, or the loop would not end.
    while (phase_ != Phase::Done && now >= deadline_) {
        switch (phase_) {
        case Phase::WaitStart:
            // Tested before the banner, so when both are due at once the bootloader gives up
            // without sending another.
            if (now >= startDeadline_) {
                Finish(now, EXIT_GAVE_UP, "no START within " + Seconds(b_.startTimeout) + " s, giving up");
                break;
            }
            Send(now, Item{"", 0, "KD817-KD818 Bootloader version " + b_.bannerVersion, false});
            if (b_.strictPacing) {
                // Only the latest banner at least PACE_REPLY old, and any newer, can be the one START
                // answers.
                while (bannersAt_.size() >= 2 && bannersAt_[1] <= now - PACE_REPLY)
                    bannersAt_.pop_front();
                bannersAt_.push_back(now);
            }
            if (b_.bannerRepeat) {
                // Adding to the planned time keeps the banners on a steady beat despite small
                // delays. After a long one the missed banners are skipped: with an interval of 1,
                // a banner due at 3 but sent at 5.5 would put the next at 4, so it is set to 6.5.
                nextBanner_ += b_.bannerInterval;
                if (nextBanner_ <= now)
                    nextBanner_ = now + b_.bannerInterval;
            } else {
                nextBanner_ = std::numeric_limits<double>::infinity();
            }
            deadline_ = std::min(nextBanner_, startDeadline_);
            break;
        case Phase::Sending: {
            // The queue cannot be empty here, because StartItem leaves this phase as soon as it
            // is. The item is taken out first so that StartItem sees the next one.
            Item item = std::move(queue_.front());
            queue_.pop_front();
            if (!item.text.empty())
                Send(now, item);
            StartItem(now);
            break;
        }
        case Phase::ExpectCount:
            Fail(now, "time-out: no complete block count within " + Seconds(b_.dataTimeout) + " s");
            break;
        case Phase::ExpectChecksum:
            Fail(now, "time-out: no complete checksum of block " + std::to_string(block_) + " within " +
                          Seconds(b_.dataTimeout) + " s");
            break;
        case Phase::ExpectData:
            Fail(now, "time-out: block " + std::to_string(block_) + " incomplete after " +
                          Seconds(b_.dataTimeout) + " s, " + std::to_string(data_.size()) +
                          " bytes received");
            break;
        case Phase::RepeatWindow:
            // The second count is optional: none at all or a complete one is accepted, but a count
            // cut off by the end of the window fails.
            if (!field_.empty()) {
                Fail(now, "incomplete second block count");
                break;
            }
            AfterCount(now);
            break;
        case Phase::Silent:
            if (now < silentEnd_) {
                // Chatter: says something, and never moves the dialogue on.
                char buf[32];
                std::snprintf(buf, sizeof buf, "CHATTER %05u", ++noiseCount_);
                // Marked as noise so that it leaves the pacing times alone.
                Send(now, Item{"", 0, buf, true});
                deadline_ = std::min(now + b_.chatter, silentEnd_);
                break;
            }
            Finish(now, EXIT_GAVE_UP, "silent for " + Seconds(b_.startTimeout) + " s, giving up");
            break;
        case Phase::Linger:
            Finish(now, exitCode_,
                   "the loader kept the line open " + Seconds(b_.linger) + " s after the outcome");
            break;
        case Phase::Done:
            break;
        }
    }
}

void Bootloader::OnInput(double now, std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (phase_ == Phase::Done)
            return;
        // Checked before every byte, because the byte before may have changed the phase. If the
        // third of ten bytes causes a failure, the other seven are recorded in one line and
        // dropped.
        if (phase_ == Phase::Silent || Concluding()) {
            record_(now, '<', std::to_string(bytes.size() - i) + " bytes ignored");
            return;
        }
        OnByte(now, static_cast<unsigned char>(bytes[i]));
    }
}

void Bootloader::OnByte(double now, unsigned char c)
{
    switch (phase_) {
    case Phase::WaitStart:
        // The number of letters matched so far is the index of the next one expected. It stays
        // below the word's length because the fifth letter always leads out of this phase. There
        // is no resynchronising: one wrong byte fails the update.
        if (c != static_cast<unsigned char>(START_WORD[field_.size()])) {
            Fail(now, "unexpected byte " + ByteText(c) + " while waiting for START");
            return;
        }
        // The pace is judged on the first letter; the rest may follow at any speed.
        if (field_.empty() && !PacedStart(now))
            return;
        field_ += static_cast<char>(c);
        if (field_.size() < START_WORD.size())
            return;
        record_(now, '<', "START");
        if (b_.errorOnStart) {
            Fail(now, "answering START with ERROR, as requested");
        } else if (SilentAt(SilentStep::StartOk, 0)) {
            GoSilent(now);
        } else {
            QueueReply("START OK");
            Run(now, Phase::ExpectCount);
        }
        return;
    // The loader may speak only when asked, so even a byte that arrives during a reply delay fails
    // the update.
    case Phase::Sending:
        Fail(now, "unexpected byte " + ByteText(c) + " while nothing was asked");
        return;
    case Phase::ExpectCount:
    case Phase::RepeatWindow:
    case Phase::ExpectChecksum:
        break; // hexadecimal digits, below
    case Phase::ExpectData:
        // Must come before the byte is stored, since PacedData takes the current size as the index
        // of this byte.
        if (!PacedData(now))
            return;
        data_.push_back(c);
        lastDataAt_ = now;
        if (data_.size() == 1)
            record_(now, '<', "first data byte of block " + std::to_string(block_));
        if (b_.hangupInBlock == block_ && data_.size() == BLOCK_SIZE / 2) {
            closeLine_ = true;
            Finish(now, EXIT_FAILED,
                   "closing the line in the middle of block " + std::to_string(block_) + ", as requested");
            return;
        }
        if (data_.size() == BLOCK_SIZE) {
            record_(now, '<', "last data byte of block " + std::to_string(block_));
            BlockComplete(now);
        }
        return;
    case Phase::Silent:
    case Phase::Linger:
    case Phase::Done:
        return;
    }

    const char* what = phase_ == Phase::ExpectChecksum ? "checksum" : "block count";
    // After a complete second count the window still runs to its end, and nothing more may arrive
    // until then.
    if (phase_ == Phase::RepeatWindow && repeatSeen_) {
        Fail(now, "unexpected byte " + ByteText(c) + " after the second block count");
        return;
    }
    if (!IsUpperHex(c)) {
        Fail(now, "byte " + ByteText(c) + " in the " + std::string(what) +
                      " is not an upper-case hexadecimal digit");
        return;
    }
    // Like START, a field is timed by its first digit.
    if (field_.empty() && b_.strictPacing) {
        const std::string reply = phase_ == Phase::ExpectChecksum
                                      ? "the checksum of block " + std::to_string(block_)
                                  : phase_ == Phase::RepeatWindow ? std::string("the second block count")
                                                                  : std::string("the block count");
        if (!Paced(now, GapReply, now - askedAt_, PACE_REPLY, reply, asked_))
            return;
    }
    field_ += static_cast<char>(c);
    if (field_.size() < HEX_DIGITS)
        return;
    // Eight digits complete the field with no line end after them; a CR or LF would be refused as
    // a bad digit or an unexpected byte.
    const std::uint32_t value = HexValue(field_);
    field_.clear();

    if (phase_ == Phase::ExpectCount) {
        record_(now, '<', Hex8(value) + " (block count " + std::to_string(value) + ")");
        if (value == 0 || value > MAX_BLOCKS) {
            Fail(now, "block count " + std::to_string(value) + " outside 1.." + std::to_string(MAX_BLOCKS));
            return;
        }
        blockCount_ = value;
        if (b_.repeatStartOk) {
            QueueReply("START OK");
            Run(now, Phase::RepeatWindow);
        } else {
            AfterCount(now);
        }
        return;
    }
    if (phase_ == Phase::RepeatWindow) {
        record_(now, '<', Hex8(value) + " (block count again)");
        // The dialogue does not move on here: OnTime calls AfterCount when the window closes.
        repeatSeen_ = true;
        if (value != blockCount_)
            Fail(now, "the second block count differs from the first");
        return;
    }
    // Checksum.
    ++crcAnswers_;
    record_(now, '<', Hex8(value) + " (checksum of block " + std::to_string(block_) + ")");
    // The first answer is what the block will be checked against. If the checksum is asked for
    // twice, the second answer has to match it before the block is requested.
    if (crcAnswers_ == 1) {
        announced_ = value;
        if (b_.repeatLoadCrc == block_) {
            QueueReply("LOAD CRC");
            Run(now, Phase::ExpectChecksum);
            return;
        }
    } else if (value != announced_) {
        Fail(now, "block " + std::to_string(block_) + ": the second checksum " + Hex8(value) +
                      " differs from the first " + Hex8(announced_));
        return;
    }
    if (SilentAt(SilentStep::Data, block_)) {
        GoSilent(now);
        return;
    }
    if (b_.errorWithData == block_) {
        record_(now, '-',
                "asking for block " + std::to_string(block_) +
                    " and reporting ERROR in one write, as requested");
        // The next phase is Linger, so the bytes the loader sends in answer to LOAD DATA are
        // ignored and never reach the image.
        exitCode_ = EXIT_FAILED;
        QueueTogether({"LOAD DATA", "ERROR"});
        Run(now, Phase::Linger);
        return;
    }
    QueueReply("LOAD DATA");
    Run(now, Phase::ExpectData);
}

// The erase runs while the count is being received, so only what is left of it is waited for. With
// an erase time of 0.3 and a count complete 0.1 after START OK, the pause is 0.2, and the reply
// delay comes on top. If the erase is already over, the pause is 0.
void Bootloader::AfterCount(double now)
{
    queue_.clear();
    Queue("erase", std::max(0.0, eraseEnd_ - now), "", false);
    AskChecksum(now, 1);
}

// Leaves the queue as it is, because AfterCount has just put the erase pause there. Other callers
// must empty it first.
void Bootloader::AskChecksum(double now, unsigned block)
{
    block_ = block;
    crcAnswers_ = 0;
    if (SilentAt(SilentStep::Crc, block)) {
        GoSilent(now);
        return;
    }
    QueueReply("LOAD CRC");
    Run(now, Phase::ExpectChecksum);
}

// The order of the tests matters. A refused block never reaches the image, while one followed by a
// requested ERROR is kept. The faults tied to the last block are reached only when no further
// block is due.
void Bootloader::BlockComplete(double now)
{
    const std::uint32_t sum = BlockSum(data_.data(), data_.size());
    const bool ok = sum == announced_;
    record_(now, '<',
            "block " + std::to_string(block_) + ": " + std::to_string(data_.size()) + " bytes, checksum " +
                Hex8(sum) + (ok ? " ok" : " bad (announced " + Hex8(announced_) + ")"));
    if (!ok) {
        Fail(now, "block " + std::to_string(block_) + " refused");
        return;
    }
    if (b_.refuseBlock == block_) {
        Fail(now, "block " + std::to_string(block_) + " refused as if its checksum were bad, as requested");
        return;
    }
    programmed_.insert(programmed_.end(), data_.begin(), data_.end());
    if (b_.errorAfterBlock == block_) {
        Fail(now, "ERROR after block " + std::to_string(block_) + ", as requested");
    } else if (b_.successEarly && block_ == 1 && blockCount_ > 1) {
        record_(now, '-',
                "reporting success after block 1 of " + std::to_string(blockCount_) + ", as requested");
        Succeed(now);
    } else if (block_ < blockCount_) {
        queue_.clear();
        AskChecksum(now, block_ + 1);
    } else if (b_.hangupAfterLastBlock) {
        closeLine_ = true;
        Finish(now, EXIT_FAILED, "closing the line after the last block, as requested");
    } else if (SilentAt(SilentStep::Outcome, 0)) {
        GoSilent(now);
    } else {
        Succeed(now);
    }
}

// The gap is noted even when it passes, for the summary that Finish records. By the figures in the
// usage text, a reply wanted after 0.1 passes at 0.095 and fails at 0.08. On false the update has
// already failed, and the caller must drop the byte.
bool Bootloader::Paced(double now, GapKind kind, double gap, double pace, const std::string& what,
                       const std::string& after)
{
    smallestGap_[kind] = std::min(smallestGap_[kind], gap);
    if (gap >= pace - PACE_TOLERANCE)
        return true;
    Fail(now, "too soon: " + what + " came " + Seconds(gap) + " s after " + after + ", wanted at least " +
                  Seconds(pace) + " s");
    return false;
}

bool Bootloader::PacedStart(double now)
{
    if (!b_.strictPacing)
        return true;
    if (bannersAt_.empty()) {
        Fail(now, "too soon: START came before any banner");
        return false;
    }
    // A banner sent less than the pace before START crossed it on the line:
    // START answers an earlier one.
    double at = bannersAt_.back();
    for (auto it = bannersAt_.rbegin(); it != bannersAt_.rend(); ++it) {
        if (now - *it >= PACE_REPLY - PACE_TOLERANCE) {
            at = *it;
            break;
        }
    }
    return Paced(now, GapReply, now - at, PACE_REPLY, "START", "the banner");
}

bool Bootloader::PacedData(double now)
{
    if (!b_.strictPacing)
        return true;
    const std::size_t i = data_.size();
    // Only the first byte of each chunk is timed; the bytes within it may come at any speed.
    if (i % CHUNK_SIZE != 0)
        return true;
    const std::string block = " of block " + std::to_string(block_);
    if (i == 0)
        return Paced(now, GapBlockStart, now - askedAt_, PACE_BLOCK, "the first byte" + block, asked_);
    // Measured from the earliest moment a paced loader could have sent the
    // chunk before (LOAD DATA, the block's pause, a chunk's pause each), not
    // from when that chunk was read: a late read here must not make a paced
    // loader look hurried. A loader that cuts every pause short adds up its
    // shortfall until it shows.
    const std::size_t chunk = i / CHUNK_SIZE;
    // By the usage text's figures, the second chunk is wanted 0.1 + 0.05 = 0.15 after LOAD DATA
    // and the third 0.2 after it, each with 0.01 allowed.
    const double previousDue = askedAt_ + PACE_BLOCK + static_cast<double>(chunk - 1) * PACE_CHUNK;
    return Paced(now, GapChunk, now - previousDue, PACE_CHUNK, "chunk " + std::to_string(chunk + 1) + block,
                 "chunk " + std::to_string(chunk) + " was due");
}

// A hang-up before START or in silence counts as giving up. In Linger the outcome has been sent
// and its code stands; an outcome still queued was not, so the update counts as failed.
void Bootloader::OnHangup(double now)
{
    switch (phase_) {
    case Phase::Done:
        return;
    case Phase::WaitStart:
        Finish(now, EXIT_GAVE_UP, "line hung up before START");
        return;
    case Phase::Silent:
        Finish(now, EXIT_GAVE_UP, "line hung up while silent");
        return;
    case Phase::Linger:
        Finish(now, exitCode_, "the loader closed the line");
        return;
    default:
        Finish(now, EXIT_FAILED, "line hung up during the update");
        return;
    }
}

void Bootloader::OnStop(double now)
{
    if (phase_ == Phase::Done)
        return;
    // The outcome's own code is used only once it has been sent; a signal during the pause before
    // it still counts as giving up.
    Finish(now, phase_ == Phase::Linger ? exitCode_ : EXIT_GAVE_UP, "stopped by a signal");
}

} // namespace sim
