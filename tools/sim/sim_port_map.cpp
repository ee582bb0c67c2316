// The simulator's port map line; see sim_port_map.h.
#include "sim_port_map.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace sim {
namespace {

// Rewrites a port map file so that one COM port points at a given device or no longer does.
// PublishPort and WithdrawPort both go through Edit, which holds a lock on the directory while it
// reads the text, has EditPortMapText change it and renames a finished copy over the original.
// MappedPort decides which lines belong to a port, using Trim to ignore blanks and a trailing
// carriage return.
std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Port number and value of a "COMn = value" line (case-insensitive COM); 0 if
// the line is something else.
int MappedPort(const std::string& line, std::string& value)
{
    const std::string t = Trim(line);
    // Setting bit 0x20 folds ASCII capitals to lower case.
    if (t.size() < 4 || (t[0] | 0x20) != 'c' || (t[1] | 0x20) != 'o' || (t[2] | 0x20) != 'm')
        return 0;
    std::size_t i = 3;
    int n = 0;
    // The limit keeps `n` from overflowing. "COM12345" stops at 1234, finds a "5" where "=" should
    // be and is not taken as a mapping.
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && n < 1000)
        n = n * 10 + (t[i++] - '0');
    if (i == 3)
        return 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t'))
        ++i;
    if (i >= t.size() || t[i] != '=')
        return 0;
    value = Trim(t.substr(i + 1));
    return n;
}

std::string DirectoryOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return file.substr(0, slash);
}

std::string Edit(const std::string& file, int com, const std::string& device, const std::string& onlyDevice)
{
    // The lock sits on the directory because the rename puts a new file in place of the old one,
    // and a lock on the old file would not hold back a process opening the new one.
    const int dir = open(DirectoryOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return "cannot open the directory of " + file + ": " + std::strerror(errno);
    if (flock(dir, LOCK_EX) != 0) {
        // Saved before close, which may change errno.
        const std::string err = std::strerror(errno);
        close(dir);
        return "cannot lock the directory of " + file + ": " + err;
    }
    std::string text;
    {
        // A file that does not exist yet reads as empty text, so the first publish creates it.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    const std::string edited = EditPortMapText(text, com, device, onlyDevice);
    std::string err;
    if (edited != text) {
        const std::string tmp = file + ".tmp." + std::to_string(getpid());
        {
            // The inner scope closes the file before the rename.
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << edited;
            out.flush();
            if (!out)
                err = "cannot write " + tmp;
        }
        if (err.empty() && std::rename(tmp.c_str(), file.c_str()) != 0)
            err = "cannot replace " + file + ": " + std::strerror(errno);
        if (!err.empty())
            unlink(tmp.c_str());
    }
    flock(dir, LOCK_UN);
    close(dir);
    return err;
}

} // namespace

std::string EditPortMapText(const std::string& text, int com, const std::string& device,
                            const std::string& onlyDevice)
{
    std::string out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string value;
        // Comments and other lines give port 0, which matches no real port number, and so are
        // kept.
        if (MappedPort(line, value) == com && (onlyDevice.empty() || value == onlyDevice))
            continue;
        out += line;
        out += '\n';
    }
    if (!device.empty())
        out += "COM" + std::to_string(com) + " = " + device + "\n";
    return out;
}

std::string PublishPort(const std::string& file, int com, const std::string& device)
{
    return Edit(file, com, device, "");
}

std::string WithdrawPort(const std::string& file, int com, const std::string& device)
{
    return Edit(file, com, "", device);
}

} // namespace sim
