// The command line's options, read with CLI11. Platform-free.
#pragma once

#include <string>
#include <vector>

struct CliOptions {
    std::vector<std::string> ports; // COMn or (Linux) a device path; none: scan COM1-99
    std::string image; // "": the product's image, where the window finds it
    double waitSeconds = -1; // for the banner; < 0: the default (see WaitDefault)
    bool repeat = false; // after each update, the next instrument on the same port(s)
    bool json = false; // one JSON object per line on stdout
    bool listPorts = false;
    std::string language; // fr, en, de, es, it; "": the saved language
    std::string reportDir; // "": the user's reports' folder
    bool noReport = false;
    bool child = false; // run by a parent for one of several ports (JSON lines, no Ctrl+C of its own)
    // Signed releases (docs/signed-releases.md).
    bool check = false; // check the image against the policy, list the ports, open none
    std::string station; // "": the station file beside the program or in the system's folder
    std::vector<std::string> trustedKeys; // .pub files, added to the trusted keys
    bool allowUnsigned = false;
};

// The wait for the banner when none is given: until interrupted when a person
// is at the terminal (-1), else this long.
inline constexpr double UNATTENDED_WAIT_SECONDS = 300.0;
// The --wait a user may give: at least one banner (the bootloader repeats it
// about every second), at most a day (a run left waiting longer is forgotten).
inline constexpr double MIN_WAIT_SECONDS = 1.0;
inline constexpr double MAX_WAIT_SECONDS = 86400.0;

// Reads the command line. Returns -1 to go on; otherwise the exit code, with
// what to print in `out` (help, version) or `err` (a usage error).
int ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& out, std::string& err);

// The language index (0 French .. 4 Italian) of a --lang value; -1 if none.
int LanguageOfCode(const std::string& code);
