// Command line of sim_instrument.
//
// Owns: the options, their defaults and the usage text. Called once by
// sim_instrument's main (and by the unit tests), on the main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim_protocol.h"

namespace sim {

struct Options {
    Behaviour behaviour;
    int com = 0; // --com N, with portMap
    std::string portMap; // --port-map FILE
    std::string device; // --device PATH instead of a new pseudo-terminal
    std::string imageOut; // --image-out FILE
    std::string record; // --record FILE, "-" = stderr
    unsigned zeroStream = 0; // --zero-stream RATE, bytes per second; 0 = be the bootloader
    double zeroStreamFor = 10.0; // --zero-stream-for S
    bool help = false;
};

// The usage text, as --help prints it.
std::string UsageText();

// Parses argv[1..]; on a usage error returns nothing and sets `error`.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

} // namespace sim
