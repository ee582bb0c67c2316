// The simulator's entry in the loader's port map file.
//
// Owns: adding and removing the simulator's "COMn = /dev/path" line. Other
// lines (other ports, comments) are kept as they are. Each edit locks the
// file's directory (so two simulators starting together do not lose each
// other's line) and replaces the file atomically (temporary file + rename), so
// a loader reading it never sees half a file.
//
// Called by sim_instrument's main at start and on exit, on the main thread.
#pragma once

#include <string>

namespace sim {

// The port map text with every line for COM`com` removed and, when `device` is
// not empty, "COMcom = device" appended. With `onlyDevice`, a line is removed
// only if it maps COM`com` to that device (so an exit never removes a line
// another simulator has written since).
std::string EditPortMapText(const std::string& text, int com, const std::string& device,
                            const std::string& onlyDevice = "");

// Returns "" on success, else what went wrong.
std::string PublishPort(const std::string& file, int com, const std::string& device);
std::string WithdrawPort(const std::string& file, int com, const std::string& device);

} // namespace sim
