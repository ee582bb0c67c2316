/*
 * Reads the instrument's text record line by line into an UpdateTimeline, then checks that the
 * dialogue in it is whole. A line holds a time, a direction and a message: '<' came from the
 * loader, '>' went to it, '-' is the instrument's own event. Times start at -1, so a negative one
 * means not seen yet. Block answers go to the block that the latest LOAD CRC opened, so the lines
 * must be in time order.
 */
#include "bench/sim_record.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

double UpdateTimeline::SimPauseTotal() const
{
    double sum = 0;
    for (const auto& [name, seconds] : simPauses)
        sum += seconds;
    return sum;
}

int WireBytes(const std::string& printable)
{
    int bytes = 0;
    // An escape needs four characters left, otherwise its characters count one by one: a\x0D is 5
    // characters but 2 bytes, and 4 with the CR LF.
    for (size_t i = 0; i < printable.size(); ++bytes) {
        const bool escaped = printable[i] == '\\' && i + 3 < printable.size() && printable[i + 1] == 'x';
        i += escaped ? 4 : 1;
    }
    return bytes + 2;
}

namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The pointer goes into the vector and is good only until the next LOAD CRC adds a block.
BlockTimes* CurrentBlock(UpdateTimeline& t) { return t.blocks.empty() ? nullptr : &t.blocks.back(); }

} // namespace

UpdateTimeline ReadUpdateRecord(const std::string& path)
{
    UpdateTimeline t;
    std::ifstream in(path);
    if (!in) {
        t.problem = "no record at " + path;
        return t;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double when = 0;
        char dir = 0;
        if (!(fields >> when >> dir))
            continue;
        std::string what;
        std::getline(fields >> std::ws, what);

        // Both flags are taken before the line is applied, so START itself does not count as
        // running, and after SUCCESSFUL UPDATE only the closing of the line still changes the
        // timeline.
        const bool started = t.start >= 0;
        const bool running = started && t.successSent < 0;
        if (dir == '<') {
            if (what == "START" && !started) {
                t.start = when;
            } else if (!running) {
                continue;
            } else if (what.find("(block count ") != std::string::npos && t.countAnswered < 0) {
                t.countAnswered = when;
            } else if (what.find("(checksum of block ") != std::string::npos) {
                if (auto* b = CurrentBlock(t); b && b->crcAnswered < 0)
                    b->crcAnswered = when;
            } else if (StartsWith(what, "first data byte of block ")) {
                if (auto* b = CurrentBlock(t))
                    b->firstByte = when;
            } else if (StartsWith(what, "last data byte of block ")) {
                if (auto* b = CurrentBlock(t))
                    b->lastByte = when;
            } else if (StartsWith(what, "block ") && what.size() > 3 &&
                       what.substr(what.size() - 3) == " ok") {
                if (auto* b = CurrentBlock(t))
                    b->accepted = true;
            }
        } else if (dir == '>') {
            if (!running)
                continue;
            if (what == "SUCCESSFUL UPDATE") {
                // Leaving the loop body here keeps the outcome out of the message and byte counts.
                t.successSent = when;
                t.outcomeBytes = WireBytes(what);
                continue;
            }
            t.messagesToLoader += 1;
            t.bytesToLoader += WireBytes(what);
            if (what == "START OK" && t.startOkSent < 0) {
                t.startOkSent = when;
            } else if (what == "LOAD CRC") {
                // A repeated LOAD CRC opens a further block, and the one before it then fails the
                // check at the end unless it was already complete.
                t.blocks.emplace_back();
                t.blocks.back().crcAsked = when;
            } else if (what == "LOAD DATA") {
                if (auto* b = CurrentBlock(t))
                    b->dataAsked = when;
            }
        } else if (dir == '-') {
            if (running && StartsWith(what, "pause ")) {
                std::istringstream pause(what.substr(6));
                std::string name;
                double seconds = 0;
                if (pause >> name >> seconds) {
                    // Pauses of one name add up: eight of 0.3 s give 2.4.
                    t.simPauses[name] += seconds;
                    t.simPauseCount += 1;
                }
            } else if (what == "the loader closed the line" && t.successSent >= 0) {
                t.lineClosed = when;
            }
        }
    }

    // Tested in the dialogue's order, so the problem names the earliest stage that is missing.
    if (t.start < 0)
        t.problem = "the record shows no START";
    else if (t.startOkSent < 0 || t.countAnswered < 0)
        t.problem = "the record shows no START OK answered with a block count";
    else if (t.successSent < 0)
        t.problem = "the record shows no SUCCESSFUL UPDATE";
    else if (t.lineClosed < 0)
        t.problem = "the record does not show the loader closing the line after the outcome";
    // Stops at the first block with a gap, counted from 1; a problem found above keeps the loop
    // from running.
    for (size_t i = 0; t.problem.empty() && i < t.blocks.size(); ++i) {
        const BlockTimes& b = t.blocks[i];
        if (b.crcAnswered < 0 || b.dataAsked < 0 || b.firstByte < 0 || b.lastByte < 0 || !b.accepted)
            t.problem = "block " + std::to_string(i + 1) + " is not whole and accepted in the record";
    }
    return t;
}

} // namespace bench
