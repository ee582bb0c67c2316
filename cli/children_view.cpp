#include "cli/children_view.h"

#include "update/time_remaining.h"

#include <nlohmann/json.hpp>

namespace {

std::string Clock(int seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    return text;
}

std::string Bar(long long sent, long long total)
{
    constexpr int WIDTH = 20;
    const int filled = total > 0 ? static_cast<int>(sent * WIDTH / total) : 0;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(WIDTH - filled), '-') + "]";
}

} // namespace

ChildrenView::ChildrenView(std::FILE* out, const std::vector<std::string>& ports, bool json, bool terminal)
    : out_(out), json_(json), terminal_(terminal && !json)
{
    for (const std::string& port : ports)
        lines_.push_back(PortLine{port});
    if (terminal_)
        Redraw();
}

void ChildrenView::OnLine(std::size_t child, const std::string& line)
{
    if (child >= lines_.size())
        return;
    if (json_) {
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
        return;
    }
    const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (!e.is_object() || !e.contains("event") || !e["event"].is_string())
        return;
    const std::string event = e["event"];
    PortLine& p = lines_[child];
    auto number = [&](const char* key) {
        return e.contains(key) && e[key].is_number() ? e[key].get<long long>() : 0LL;
    };
    auto text = [&](const char* key) {
        return e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string();
    };
    bool plain = false; // worth a line of its own when piped
    if (event == "bootloader") {
        p.text = "bootloader found on " + text("port");
        if (text("device") != text("port")) // a port given by its device path is named by it
            p.text += " (" + text("device") + ")";
        plain = true;
    } else if (event == "erase") {
        p.text = "erasing";
        plain = true;
    } else if (event == "progress" || event == "block") {
        const bool atLeast = e.contains("remaining_at_least") && e["remaining_at_least"].is_boolean() &&
                             e["remaining_at_least"].get<bool>();
        char figures[160];
        std::snprintf(figures, sizeof figures, "%s %3lld %%  block %lld/%lld  %s  remaining %s",
                      Bar(number("bytes_sent"), number("bytes")).c_str(),
                      number("bytes") ? number("bytes_sent") * 100 / number("bytes") : 0LL,
                      event == "block" ? number("block") : number("blocks_sent"), number("blocks"),
                      Clock(static_cast<int>(number("elapsed_s"))).c_str(),
                      FormatRemaining(static_cast<double>(number("remaining_s")), atLeast).c_str());
        p.text = figures;
        plain = event == "block";
    } else if (event == "outcome") {
        const bool success = e.contains("success") && e["success"].is_boolean() && e["success"].get<bool>();
        success ? ++p.updated : ++p.failed;
        const std::string report = text("report").empty() ? "" : ", report " + text("report");
        if (success)
            p.text = "updated, " + std::to_string(number("blocks")) + " blocks in " +
                     Clock(static_cast<int>(number("elapsed_s"))) + report;
        else
            p.text = "failed (" + text("stage") + ")" + report + ": " +
                     (text("state").empty() ? text("reason") : text("state"));
        if (!p.text.empty() && p.text.back() == '\n')
            p.text.pop_back();
        plain = true;
    } else if (event == "note") {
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

void ChildrenView::OnExit(std::size_t child, int exitCode)
{
    if (child >= lines_.size())
        return;
    lines_[child].done = true;
    lines_[child].exitCode = exitCode;
    if (exitCode != 0 && lines_[child].updated + lines_[child].failed == 0) {
        lines_[child].text = "ended with exit code " + std::to_string(exitCode);
        if (terminal_)
            Redraw();
        else if (!json_)
            Print(child);
    }
}

void ChildrenView::Print(std::size_t child)
{
    std::fprintf(out_, "%s: %s\n", lines_[child].port.c_str(), lines_[child].text.c_str());
    std::fflush(out_);
}

void ChildrenView::Redraw()
{
    if (drawn_)
        std::fprintf(out_, "\033[%zuA", lines_.size());
    for (const PortLine& p : lines_)
        std::fprintf(out_, "\r\033[K%-14s %s\n", p.port.c_str(), p.text.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ChildrenView::Summary() const
{
    if (json_)
        return;
    int updated = 0, failed = 0, other = 0;
    for (const PortLine& p : lines_) {
        updated += p.updated;
        failed += p.failed;
        if (p.updated + p.failed == 0)
            ++other;
    }
    std::fprintf(out_, "%zu ports: %d updated, %d failed, %d without an update\n", lines_.size(), updated,
                 failed, other);
    std::fflush(out_);
}
