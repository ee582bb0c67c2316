/*
 * Reads the arguments in two stages and prints nothing itself. CLI11 first fills the caller's
 * CliOptions through references and refuses bad syntax by throwing; checks by hand then cover the
 * range of --wait and the options that do not go together. Texts go back in `out` or `err` for the
 * caller to print, with the exit code as the result. A run goes on only when both stages pass.
 */
#include "cli/cli_options.h"

#include "base/paths.h"
#include "cli/exit_codes.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// The position is the language index, so "de" gives 2. The --lang check below repeats these codes:
// one accepted there but absent here would make LanguageOfCode return -1, which SetCliLanguage
// stores unchecked.
constexpr const char* LANGUAGE_CODES[] = {"fr", "en", "de", "es", "it"};

std::string VersionText()
{
    char text[64];
    // Two decimals whatever the number: 1.5 prints as 1.50.
    std::snprintf(text, sizeof text, "%s-cli %.2f", PROGRAM_NAME, PROGRAM_VERSION);
    return text;
}

} // namespace

int LanguageOfCode(const std::string& code)
{
    // The bound is the length of LANGUAGE_CODES and must grow with it. The match is exact, so "FR"
    // finds nothing.
    for (int i = 0; i < 5; ++i)
        if (code == LANGUAGE_CODES[i])
            return i;
    return -1;
}

int ParseCliOptions(int argc, char** argv, CliOptions& options, std::string& out, std::string& err)
{
    CLI::App app{"Updates the firmware of RV2207, RV2209 and KD818 instruments whose bootloader is started "
                 "(the 'MEM' key held for 5 s), over their USB serial port.",
                 std::string(PROGRAM_NAME) + "-cli"};
    app.footer(std::string(EXIT_CODES_TEXT) + "\nThe manual: man " + PROGRAM_NAME + "-cli\n");
    // One error line, never the whole usage text: a script's log shows what was wrong.
    app.failure_message(
        [](const CLI::App*, const CLI::Error& e) { return std::string(e.what()) + " (see --help)\n"; });
    // One value each: a word after it is no port, and is refused as such.
    app.add_option("--port", options.ports,
                   "A port to update on: COMn, or a device path on Linux (/dev/ttyACM0). Repeat it for "
                   "several instruments at once (--port COM5 --port COM6). Without it, COM1-99 are "
                   "scanned and the first bootloader that announces itself is updated.")
        ->type_name("PORT")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--image", options.image,
                   "The image file (default: the product's image, found where the "
                   "window finds it).")
        ->type_name("FILE");
    char waitHelp[200];
    std::snprintf(waitHelp, sizeof waitHelp,
                  "How long to wait for the bootloader's banner, %.0f to %.0f s (default: until interrupted "
                  "at a terminal, %.0f s otherwise).",
                  MIN_WAIT_SECONDS, MAX_WAIT_SECONDS, UNATTENDED_WAIT_SECONDS);
    app.add_option("--wait", options.waitSeconds, waitHelp)->type_name("SECONDS");
    app.add_flag("--repeat", options.repeat,
                 "After each update, wait for the next instrument on the same port(s), until interrupted.");
    app.add_flag("--json", options.json, "One JSON object per line on stdout (its fields: the manual).");
    app.add_flag("--list-ports", options.listPorts,
                 "List the ports present, with their USB ids and serial number, and exit.");
    app.add_option("--lang", options.language,
                   "The language of the product's texts (default: the saved one).")
        ->type_name("fr|en|de|es|it")
        ->check(CLI::IsMember({"fr", "en", "de", "es", "it"}));
    app.add_option("--report-dir", options.reportDir,
                   "Where each update's report goes (default: the user's "
                   "reports' folder, see the README).")
        ->type_name("DIR");
    app.add_flag("--no-report", options.noReport, "Write no report.");
    // The empty group keeps the flag out of the --help text while it still parses.
    app.add_flag("--child", options.child)->group(""); // the parent's own, for one of several ports
    // Signed releases.
    app.add_flag("--check", options.check,
                 "Check the image and its signature against the station's policy, list the ports that "
                 "would be scanned, and exit (0 accepted, 2 refused) without opening any port.");
    app.add_option("--station", options.station,
                   "The station file (default: loaderRV2207-KD818.station beside the program, else the "
                   "system's one).")
        ->type_name("FILE");
    app.add_option("--trusted-key", options.trustedKeys,
                   "A minisign public key file whose signatures are trusted; repeat it for several.")
        ->type_name("FILE");
    app.add_flag("--allow-unsigned", options.allowUnsigned,
                 "Send an image that has no signature even when keys are trusted.");
    bool version = false;
    // An ordinary flag, so it is answered only after the whole line has parsed: an unknown option
    // beside it is still an error, but the checks further down are not reached.
    app.add_flag("--version", version, "Print the version and exit.");

    std::ostringstream outStream, errStream;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError& e) {
        // ExtrasError is a kind of ParseError, so it has to be caught first. In "--port COM5 COM6"
        // the second word lands here, since --port takes one value.
        err = std::string(e.what()) + " (each --port takes one port; the image is given with --image)\n";
        return CLI_EXIT_USAGE;
    } catch (const CLI::ParseError& e) {
        // --help arrives here as an exception too, with code 0 and its text in outStream. CLI11's
        // other codes are its own numbers, so they are all turned into CLI_EXIT_USAGE.
        const int code = app.exit(e, outStream, errStream);
        out = outStream.str();
        err = errStream.str();
        return code == 0 ? CLI_EXIT_SUCCESS : CLI_EXIT_USAGE;
    }
    if (version) {
        out = VersionText() + "\n";
        return CLI_EXIT_SUCCESS;
    }
    // Finite and within reach: nan would wait for ever, 1e10 overflows the
    // clock, and less than a second cannot see a banner that repeats.
    if (app.count("--wait") &&
        !(std::isfinite(options.waitSeconds) && options.waitSeconds >= MIN_WAIT_SECONDS &&
          options.waitSeconds <= MAX_WAIT_SECONDS)) {
        // Only a --wait that was given is tested, because the default of -1 means "none given" and
        // is itself out of range. 0.5 and 86401 end here; 1 and 86400 pass.
        char text[160];
        std::snprintf(text, sizeof text, "--wait takes %.0f to %.0f seconds\n", MIN_WAIT_SECONDS,
                      MAX_WAIT_SECONDS);
        err = text;
        return CLI_EXIT_USAGE;
    }
    // CliMain lists the ports before it looks at any of these three, so they would be dropped
    // without a word. --json is let through, as it changes the list's form.
    if (options.listPorts && (!options.ports.empty() || options.repeat || !options.image.empty())) {
        err = "--list-ports takes no --port, --image or --repeat\n";
        return CLI_EXIT_USAGE;
    }
    // Between updates RunInProcess watches the first port of its list for a new arrival. In a scan
    // that need not be the port just updated.
    if (options.repeat && options.ports.empty()) {
        err = "--repeat needs --port: a production line updates on chosen ports\n";
        return CLI_EXIT_USAGE;
    }
    // Below every exit code, which is how CliMain tells "go on" from a finished run, success
    // included.
    return -1;
}
