// fuzz_settings: the settings file reader on arbitrary file content.
//
// Each input becomes the whole settings file (in a scratch directory, on
// /dev/shm when there is one, so the writes cost little). Rules checked:
// a regular file of at most SETTINGS_MAX_BYTES always reads (ReadSettings is
// true) and a longer one never does, leaving both values; a value is left as it
// was unless its line starts with a number (the first line after a UTF-8
// byte-order mark), and the driver flag also unless that number is 0 or 1; and
// whatever was read survives a write and a second read unchanged, since the
// loader rewrites the file at every exit.
#include "base/settings.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void Fail(const char* why, int line)
{
    std::fprintf(stderr, "fuzz_settings: rule broken at line %d: %s\n", line, why);
    std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : Fail(#cond, __LINE__))

std::filesystem::path scratch;

void RemoveScratch()
{
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
}

// Whether a line's start is what a "%i" read takes as a number: blanks, an
// optional sign, then a digit.
bool StartsWithNumber(const std::string& line)
{
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        ++i;
    return i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                     : std::filesystem::temp_directory_path();
    std::string templ = (base / "fuzz-settings-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
        std::perror("fuzz_settings: mkdtemp");
        std::exit(1);
    }
    scratch = templ;
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = (scratch / SETTINGS_FILE).string();
    const std::string content(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    constexpr int UNSET = -123456789;
    int language = UNSET, drivers = UNSET;
    if (content.size() > SETTINGS_MAX_BYTES) {
        FUZZ_CHECK(!ReadSettings(path, &language, &drivers));
        FUZZ_CHECK(language == UNSET && drivers == UNSET);
        return 0;
    }
    FUZZ_CHECK(ReadSettings(path, &language, &drivers));

    const std::string text = content.rfind("\xEF\xBB\xBF", 0) == 0 ? content.substr(3) : content;
    const std::size_t end1 = text.find('\n');
    const std::string line1 = text.substr(0, end1);
    const std::string line2 = end1 == std::string::npos
                                  ? std::string()
                                  : text.substr(end1 + 1, text.find('\n', end1 + 1) - end1 - 1);
    if (!StartsWithNumber(line1))
        FUZZ_CHECK(language == UNSET);
    if (!StartsWithNumber(line2))
        FUZZ_CHECK(drivers == UNSET);
    FUZZ_CHECK(drivers == UNSET || drivers == 0 || drivers == 1);

    FUZZ_CHECK(WriteSettings(path, language, drivers));
    // A flag left unset was written as a number that is not a flag: it is left again.
    int language2 = UNSET + 1, drivers2 = UNSET + 1;
    FUZZ_CHECK(ReadSettings(path, &language2, &drivers2));
    FUZZ_CHECK(language2 == language && drivers2 == (drivers == UNSET ? UNSET + 1 : drivers));
    return 0;
}
