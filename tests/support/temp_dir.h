// A scratch directory for one test (or one benchmark run), removed with
// everything in it afterwards, and small file helpers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

class TempDir {
public:
    // The directory is made under the system's temporary directory, its name
    // starting with `prefix`.
    // The name's random part is drawn again until the directory is new: its
    // creation is what reserves the name, as mkdtemp does (which Windows lacks).
    explicit TempDir(const std::string& prefix = "loader-test")
    {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (int attempt = 0; attempt < 100; ++attempt) {
            char name[17];
            std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(random()));
            const std::filesystem::path candidate = base / (prefix + "-" + name);
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                // Only its owner may look in, as with mkdtemp.
                std::filesystem::permissions(candidate, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, ec);
                path_ = candidate;
                return;
            }
            if (ec)
                throw std::runtime_error("cannot make a scratch directory in " + base.string() + ": " +
                                         ec.message());
        }
        throw std::runtime_error("no free scratch directory name in " + base.string());
    }
    ~TempDir()
    {
        if (keep_)
            return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Leaves the directory in place afterwards, for a person to look into.
    void Keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

// Writes `content` as the whole file; false if it could not be written.
inline bool WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return out.good();
}

inline bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return out.good();
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
