// Helpers of the Windows app tests: a scratch folder, environment variables
// set for one test, and the records of tests/app/win32_probe.cpp.
#pragma once

#include "base/text_win32.h"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace win32_test {

namespace fs = std::filesystem;

inline std::string Utf8(const fs::path& path) { return Utf8FromWide(path.wstring()); }

// A folder of its own under the temporary folder, removed afterwards with
// everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() / (L"loader-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                             std::to_wstring(++counter));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Sets (or with nullopt removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name)
    {
        const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
        if (n > 0) {
            std::wstring old(n, L'\0');
            old.resize(GetEnvironmentVariableW(name, old.data(), n));
            saved_ = old;
        }
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~ScopedEnv() { SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> saved_;
};

// The folder the running test program is in.
inline fs::path TestProgramDir()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
}

inline fs::path ProbeProgram() { return TestProgramDir() / WIN32_PROBE_EXE; }

// A copy of the probe under `name` in `dir` (which is made).
inline fs::path PlaceProbe(const fs::path& dir, const std::wstring& name)
{
    fs::create_directories(dir);
    fs::copy_file(ProbeProgram(), dir / name, fs::copy_options::overwrite_existing);
    return dir / name;
}

// One run of the probe: its key=value lines ("arg" once per argument, in order).
struct ProbeRun {
    std::map<std::string, std::string> values;
    std::vector<std::string> args;
    std::string operator[](const std::string& key) const
    {
        auto it = values.find(key);
        return it == values.end() ? "(missing " + key + ")" : it->second;
    }
};

inline std::string Unescaped(const std::string& value)
{
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            out += value[i + 1] == 'n' ? '\n' : value[i + 1];
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

// Every complete record in `file`; none when it does not exist.
inline std::vector<ProbeRun> ReadProbeRuns(const fs::path& file)
{
    std::vector<ProbeRun> runs;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::optional<ProbeRun> current;
    while (std::getline(in, line)) {
        if (line == "record") {
            current.emplace();
        } else if (line == "end" && current) {
            runs.push_back(*current);
            current.reset();
        } else if (current) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                throw std::runtime_error("bad probe line: " + line);
            const std::string key = line.substr(0, eq), value = Unescaped(line.substr(eq + 1));
            if (key == "arg")
                current->args.push_back(value);
            else
                current->values[key] = value;
        }
    }
    return runs;
}

} // namespace win32_test
