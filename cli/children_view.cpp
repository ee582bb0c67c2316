/*
 * Turns the events and exits of several child processes into one status per port. OnLine takes a
 * child's JSON line, updates that port's counters and text, and then redraws all rows at a
 * terminal or prints the line when piped; with JSON output the line is passed through and only the
 * counters matter. OnExit uses that state to tell a child that reported its outcome from one that
 * died during an update, for which Died supplies the outcome. Summary adds up what was counted.
 * Children are known by their index in the port list.
 */
#include "cli/children_view.h"

#include "cli/cli_texts.h"
#include "cli/events.h"
#include "cli/exit_codes.h"
#include "cli/visible_text.h"
#include "update/time_remaining.h"
#include "update/update_verdict.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// Minutes are not folded into hours: 125 s gives "02:05" and 3700 s gives "61:40".
std::string Clock(int seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    return text;
}

// Rounds down: 50 of 200 fills 5 of the 20 cells, and an unknown total of 0 fills none. `sent` has
// to lie between 0 and `total`, as both parts become unsigned lengths.
std::string Bar(long long sent, long long total)
{
    constexpr int WIDTH = 20;
    const int filled = total > 0 ? static_cast<int>(sent * WIDTH / total) : 0;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(WIDTH - filled), '-') + "]";
}

} // namespace

// JSON output wins over the terminal, so no cursor movement gets mixed into it.
ChildrenView::ChildrenView(std::FILE* out, const std::vector<std::string>& ports, bool json, bool terminal)
    : out_(out), json_(json), terminal_(terminal && !json)
{
    for (const std::string& port : ports) {
        PortLine line;
        line.port = port;
        line.text = CliText(WaitingForBootloader);
        lines_.push_back(line);
    }
    if (terminal_)
        Redraw();
}

void ChildrenView::OnLine(std::size_t child, const std::string& line)
{
    if (child >= lines_.size())
        return;
    // Written before any parsing, so a line that is not a known event still gets through. The rest
    // of the method then runs for the counters, which Died needs in this mode too.
    if (json_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
    }
    // With exceptions turned off, bad text gives a discarded value, which is no object and is
    // dropped by the next check.
    const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (!e.is_object() || !e.contains("event") || !e["event"].is_string())
        return;
    const std::string event = e["event"];
    PortLine& p = lines_[child];
    // A missing key or one of the wrong type reads as 0, and as an empty text below, because a
    // typed get would throw on it.
    auto number = [&](const char* key) {
        return e.contains(key) && e[key].is_number() ? e[key].get<long long>() : 0LL;
    };
    auto text = [&](const char* key) {
        return e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
    };
    bool plain = false; // worth a line of its own when piped
    if (event == "bootloader")
        p.device = text("device");
    // From here until the outcome, `started` marks an update under way, which is what OnExit goes
    // by. The counters restart because a child can run several updates in a row.
    if (event == "start") {
        p.started = true;
        p.erased = false;
        p.blocks = number("blocks");
        p.bytes = number("bytes");
        p.blocksSent = p.bytesSent = p.elapsed = 0;
        return;
    }
    if (event == "block") {
        p.blocksSent = number("block");
        p.bytesSent = number("bytes_sent");
        p.elapsed = number("elapsed_s");
    } else if (event == "progress") {
        p.blocksSent = number("blocks_sent");
        p.bytesSent = number("bytes_sent");
        p.elapsed = number("elapsed_s");
    } else if (event == "erase") {
        p.erased = true;
    } else if (event == "outcome") {
        p.started = false;
    }
    if (json_)
        return; // the child's own line is out
    if (event == "bootloader") {
        p.text = CliText(BootloaderFoundOn, {text("port")});
        if (text("device") != text("port")) // a port given by its device path is named by it
            p.text += " (" + text("device") + ")";
        plain = true;
    } else if (event == "erase") {
        p.text = CliText(Erasing);
        plain = true;
    } else if (event == "progress" || event == "block") {
        const bool atLeast = e.contains("remaining_at_least") && e["remaining_at_least"].is_boolean() &&
                             e["remaining_at_least"].get<bool>();
        char figures[160];
        // 3000 of 12000 bytes shows 25 %; the test for a zero total avoids a division by zero.
        std::snprintf(figures, sizeof figures, "%s %3lld %%  %s %lld/%lld  %s  %s %s",
                      Bar(number("bytes_sent"), number("bytes")).c_str(),
                      number("bytes") ? number("bytes_sent") * 100 / number("bytes") : 0LL,
                      CliText(BlockWord).c_str(), event == "block" ? number("block") : number("blocks_sent"),
                      number("blocks"), Clock(static_cast<int>(number("elapsed_s"))).c_str(),
                      CliText(RemainingWord).c_str(),
                      FormatRemaining(static_cast<double>(number("remaining_s")), atLeast).c_str());
        p.text = figures;
        // Piped output gets a line for each block but none for the progress events in between.
        plain = event == "block";
    } else if (event == "outcome") {
        const bool success = e.contains("success") && e["success"].is_boolean() && e["success"].get<bool>();
        // These counts feed the summary and tell OnExit that the child has given its result
        // itself.
        success ? ++p.updated : ++p.failed;
        const std::string report =
            text("report").empty() ? "" : ", " + CliText(ReportWord) + " " + text("report");
        if (success)
            p.text = CliText(UpdatedBlocksIn, {std::to_string(number("blocks")),
                                               Clock(static_cast<int>(number("elapsed_s")))}) +
                     report;
        else
            p.text = CliText(FailedWord) + " (" + text("stage") + ")" + report + ": " +
                     (text("state").empty() ? text("reason") : text("state"));
        // A line break at the end would add a row, and Redraw relies on one row per port.
        if (!p.text.empty() && p.text.back() == '\n')
            p.text.pop_back();
        plain = true;
    } else if (event == "note") {
        // Said once: every child may note the same about the machine.
        if (!notesTold_.insert(text("text")).second)
            return;
        p.text = text("text");
        plain = true;
    } else {
        return;
    }
    if (terminal_)
        Redraw();
    else if (plain)
        Print(child);
}

// Returns the code the parent should count. It is the child's own, except when an update was
// started and no outcome followed: then it is CLI_EXIT_ERASED, whatever the child ended with, even
// 0.
int ChildrenView::OnExit(std::size_t child, int exitCode, int signal)
{
    if (child >= lines_.size())
        return exitCode;
    PortLine& p = lines_[child];
    p.done = true;
    if (p.started) {
        Died(child, exitCode, signal);
        p.exitCode = CLI_EXIT_ERASED;
        return p.exitCode;
    }
    p.exitCode = exitCode;
    // Only for a child that told no outcome; otherwise its last text, the result, stays in place.
    if ((exitCode != 0 || signal != 0) && p.updated + p.failed == 0) {
        p.text = signal ? CliText(KilledBySignal, {std::to_string(signal)})
                        : CliText(EndedWithCode, {std::to_string(exitCode)});
        if (terminal_)
            Redraw();
        else if (!json_)
            Print(child);
    }
    return exitCode;
}

void ChildrenView::Died(std::size_t child, int exitCode, int signal)
{
    PortLine& p = lines_[child];
    ++p.failed;
    p.started = false;
    // The block under way is the one after the last reported: 4 sent of 10 gives 5, and 10 of 10
    // stays at 10. With no total known there is no upper bound.
    const long long block = p.blocks > 0 ? std::min(p.blocksSent + 1, p.blocks) : p.blocksSent + 1;
    // Takes the text function as a parameter so that one wording serves both the translated row
    // and the English "reason" in JSON.
    auto how = [&](auto text) {
        return text(signal ? KilledBySignal : EndedWithCode, {std::to_string(signal ? signal : exitCode)}) +
               " " + text(DuringBlock, {std::to_string(block)});
    };
    p.text = CliText(FailedWord) + ": " + how(CliText);
    if (json_) {
        // The outcome its child would have told, with what its events said.
        UpdateVerdict verdict;
        verdict.stage = UpdateStage::StoppedAtBlock;
        verdict.eraseStarted = true;
        verdict.block = static_cast<int>(p.blocksSent);
        verdict.blocks = static_cast<int>(p.blocks);
        nlohmann::json e = Event("outcome", p.port);
        e["device"] = p.device.empty() ? p.port : p.device;
        e["success"] = false;
        e["stage"] = UpdateStageName(verdict.stage);
        e["reason"] = how(CliTextInEnglish);
        e["blocks_sent"] = p.blocksSent;
        e["blocks"] = p.blocks;
        e["erase_started"] = p.erased;
        e["state"] = Utf8Of(InstrumentStateLine(verdict));
        e["elapsed_s"] = p.elapsed;
        e["exit_code"] = CLI_EXIT_ERASED;
        e["report"] = nullptr;
        std::fprintf(out_, "%s\n", Line(e).c_str());
        std::fflush(out_);
        return;
    }
    if (terminal_)
        Redraw();
    else
        Print(child);
}

void ChildrenView::Print(std::size_t child)
{
    std::fprintf(out_, "%s: %s\n", Visible(lines_[child].port).c_str(), Visible(lines_[child].text).c_str());
    std::fflush(out_);
}

// Moves the cursor up over the rows of the last drawing and rewrites each, clearing it first so
// that a shorter text leaves no remains. The first drawing has nothing above it to go back to,
// hence `drawn_`.
void ChildrenView::Redraw()
{
    if (drawn_)
        std::fprintf(out_, "\033[%zuA", lines_.size());
    for (const PortLine& p : lines_)
        std::fprintf(out_, "\r\033[K%-14s %s\n", Visible(p.port).c_str(), Visible(p.text).c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ChildrenView::Summary() const
{
    if (json_)
        return;
    // Updates and failures are counted per outcome, the rest per port: three ports with two
    // updates, one failure and no outcome give 3, 2, 1 and 1.
    int updated = 0, failed = 0, other = 0;
    for (const PortLine& p : lines_) {
        updated += p.updated;
        failed += p.failed;
        if (p.updated + p.failed == 0)
            ++other;
    }
    std::fprintf(out_, "%s\n",
                 CliText(PortsSummary, {std::to_string(lines_.size()), std::to_string(updated),
                                        std::to_string(failed), std::to_string(other)})
                     .c_str());
    std::fflush(out_);
}
