// What the parent of several child processes shows: one line per port from
// the children's JSON events, and the summary. Platform-free; the parent's
// thread only.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

class ChildrenView {
public:
    ChildrenView(std::FILE* out, const std::vector<std::string>& ports, bool json, bool terminal);
    // One line a child wrote (a JSON event).
    void OnLine(std::size_t child, const std::string& line);
    // The child ended: with `exitCode`, or (POSIX) killed by `signal` (its
    // exitCode then the shell's 128 + signal, 130 for the quit signals).
    // Returns the code its port counts for: a child that ends without the
    // outcome of an update it had started (killed, crashed) left the
    // instrument half-written, a failure after the erase.
    int OnExit(std::size_t child, int exitCode, int signal = 0);
    // The summary line, after every child ended.
    void Summary() const;

private:
    struct PortLine {
        std::string port;
        std::string text; // set from the language's words when made
        int updated = 0;
        int failed = 0;
        bool done = false;
        int exitCode = 0;
        // The update under way, from its "start" event to its outcome.
        bool started = false;
        bool erased = false;
        std::string device;
        long long blocks = 0;
        long long blocksSent = 0;
        long long bytesSent = 0;
        long long bytes = 0;
        long long elapsed = 0;
    };
    // The outcome of an update its child did not live to tell.
    void Died(std::size_t child, int exitCode, int signal);
    void Redraw();
    void Print(std::size_t child);

    std::FILE* out_;
    const bool json_;
    const bool terminal_;
    std::vector<PortLine> lines_;
    bool drawn_ = false;
    std::set<std::string> notesTold_;
};
