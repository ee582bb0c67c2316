// What the parent of several child processes shows: one line per port from
// the children's JSON events, and the summary. Platform-free; the parent's
// thread only.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class ChildrenView {
public:
    ChildrenView(std::FILE* out, const std::vector<std::string>& ports, bool json, bool terminal);
    // One line a child wrote (a JSON event).
    void OnLine(std::size_t child, const std::string& line);
    // The child ended with `exitCode`.
    void OnExit(std::size_t child, int exitCode);
    // The summary line, after every child ended.
    void Summary() const;

private:
    struct PortLine {
        std::string port;
        std::string text = "waiting for the bootloader";
        int updated = 0;
        int failed = 0;
        bool done = false;
        int exitCode = 0;
    };
    void Redraw();
    void Print(std::size_t child);

    std::FILE* out_;
    const bool json_;
    const bool terminal_;
    std::vector<PortLine> lines_;
    bool drawn_ = false;
};
