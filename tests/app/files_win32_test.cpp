// Whole files and the settings file on Windows, under Wine. A file is read
// only when a regular file of sensible size stands at its name: a folder, NUL,
// a port or a pipe is refused without being opened. The settings are written
// through a temporary file that takes the file's place (none is left behind,
// the file's attributes stay), in folders of any name, never onto a read-only
// file or one another program holds, and every refusal is said on stderr with
// the path and the system's own words.
#include "base/file_kind_win32.h"
#include "base/file_read.h"
#include "base/settings.h"
#include "base/text_win32.h"
#include "tests/app/win32_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

namespace {

using namespace win32_test;

const std::string PREFIX = "loaderRV2207-KD818: settings file ";

void WriteBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << Utf8(file);
}

std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every name in `dir`.
std::vector<std::wstring> Names(const fs::path& dir)
{
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

DWORD Attributes(const fs::path& file) { return GetFileAttributesW(file.c_str()); }

// A handle another program would hold on a file, closed at the end of the scope.
class Holder {
public:
    Holder() = default;
    Holder(const fs::path& file, DWORD access, DWORD share)
        : handle_(CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr))
    {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << Utf8(file) << ": " << SystemErrorText(GetLastError());
    }
    ~Holder()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    Holder(Holder&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    Holder& operator=(Holder&& other) noexcept
    {
        std::swap(handle_, other.handle_);
        return *this;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// ---- device names, told from the name alone ----

struct NameCase {
    const char* name;
    const wchar_t* path;
    const char* kind; // nullptr: the path of a file
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DeviceNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DeviceNames, AreToldFromTheNameAlone)
{
    const char* kind = DeviceKindOfName(GetParam().path);
    EXPECT_STREQ(kind, GetParam().kind) << Utf8FromWide(GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceNames,
    ::testing::Values(
        NameCase{"drive_path", L"C:\\Program Files (x86)\\loader\\x.ini", nullptr},
        NameCase{"forward_slashes", L"C:/Users/Zoë/x.ini", nullptr},
        NameCase{"relative", L"settings\\x.ini", nullptr},
        NameCase{"share", L"\\\\server\\share\\x.ini", nullptr},
        NameCase{"long_drive_path", L"\\\\?\\C:\\folder\\x.ini", nullptr},
        NameCase{"long_share_path", L"\\\\?\\UNC\\server\\share\\x.ini", nullptr},
        NameCase{"volume_path", L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\x.ini", nullptr},
        NameCase{"reserved_name_in_a_longer_one", L"C:\\folder\\CONSOLE.ini", nullptr},
        // Taken as it is: a file called NUL.
        NameCase{"long_form_takes_NUL_as_a_name", L"\\\\?\\C:\\folder\\NUL", nullptr},
        NameCase{"NUL", L"NUL", "a character device"},
        NameCase{"con_lower_case", L"con", "a character device"},
        NameCase{"NUL_in_a_folder", L"C:\\folder\\NUL", "a character device"},
        NameCase{"COM1", L"COM1", "a character device"},
        NameCase{"port_in_the_device_namespace", L"\\\\.\\COM1", "a character device"},
        NameCase{"port_above_nine", L"\\\\.\\COM98", "a character device"},
        NameCase{"device_namespace_with_slashes", L"//./COM3", "a character device"},
        NameCase{"device_path_reads_NUL_as_a_device", L"\\\\.\\C:\\folder\\NUL", "a character device"},
        NameCase{"pipe", L"\\\\.\\pipe\\loader", "a named pipe"},
        NameCase{"pipe_long_form", L"\\\\?\\pipe\\loader", "a named pipe"},
        NameCase{"share_pipe", L"\\\\server\\PIPE\\loader", "a named pipe"},
        NameCase{"long_share_pipe", L"\\\\?\\UNC\\server\\pipe\\loader", "a named pipe"},
        NameCase{"mailslot", L"\\\\server\\mailslot\\loader", "a device"},
        NameCase{"volume", L"\\\\.\\C:", "a device"}, NameCase{"disk", L"\\\\.\\PhysicalDrive0", "a device"},
        NameCase{"nt_namespace", L"\\??\\C:\\folder\\NUL", nullptr},
        NameCase{"global_root", L"\\\\?\\GLOBALROOT\\Device\\Null", "a device"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the system's words ----

TEST(SystemErrorText, IsOneLineWithoutAFullStop)
{
    for (DWORD error :
         {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
        const std::string text = SystemErrorText(error);
        EXPECT_FALSE(text.empty()) << error;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << error << ": " << text;
        EXPECT_NE(text.back(), '.') << error << ": " << text;
        EXPECT_NE(text.back(), ' ') << error << ": " << text;
    }
    EXPECT_NE(SystemErrorText(ERROR_ACCESS_DENIED), SystemErrorText(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(SystemErrorText(0xDEADBEEF), "error 3735928559");
}

// ---- reading ----

// Sets up what stands at the name; returns the path to read (UTF-8) and
// whatever must stay open while it is read.
using ReadSetup = std::function<std::string(const fs::path& dir, Holder* holder)>;

struct ReadCase {
    const char* name;
    ReadSetup setup;
    FileReadStatus status;
    std::string kind;
    std::uint64_t size; // for TooLarge
    std::string bytes; // for Ok
    DWORD error; // for Unreadable: the reason is the system's text for it
    std::string settingsTail; // what ReadSettings says after "<prefix><path>"; "" for nothing
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Reading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reading, OnlyARegularFileOfSensibleSizeIsRead)
{
    const ReadCase& c = GetParam();
    ScratchDir scratch;
    Holder holder;
    const std::string path = c.setup(scratch.path(), &holder);

    std::string bytes = "left over";
    const FileReadResult read = ReadWholeFile(path, SETTINGS_MAX_BYTES, &bytes);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(read.size, c.status == FileReadStatus::TooLarge ? c.size : 0);
    EXPECT_EQ(read.reason, c.error != 0 ? SystemErrorText(c.error) : "");
    EXPECT_EQ(bytes, c.status == FileReadStatus::Ok ? c.bytes : "");

    int language = -9, drivers = -9;
    ::testing::internal::CaptureStderr();
    const bool settings = ReadSettings(path, &language, &drivers);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(settings, c.status == FileReadStatus::Ok);
    EXPECT_EQ(err, c.settingsTail.empty() ? "" : PREFIX + path + c.settingsTail + "\n");
}

ReadSetup File(const std::string& bytes)
{
    return [bytes](const fs::path& dir, Holder*) {
        WriteBytes(dir / SETTINGS_FILE, bytes);
        return Utf8(dir / SETTINGS_FILE);
    };
}

ReadSetup Name(const std::string& name)
{
    return [name](const fs::path&, Holder*) { return name; };
}

std::string Sized(std::string text, size_t size)
{
    text.resize(size, '\n');
    return text;
}

INSTANTIATE_TEST_SUITE_P(Table, Reading,
                         ::
                             testing::Values(ReadCase{"RegularFile", File("2\n1\n"), FileReadStatus::Ok, "",
                                                      0, "2\n1\n", 0, ""},
                                             ReadCase{"Empty", File(""), FileReadStatus::Ok, "", 0, "", 0,
                                                      ""},
                                             ReadCase{"AtTheSizeLimit",
                                                      File(Sized("4\n1\n", SETTINGS_MAX_BYTES)),
                                                      FileReadStatus::Ok, "", 0,
                                                      Sized("4\n1\n", SETTINGS_MAX_BYTES), 0, ""},
                                             ReadCase{"OverTheSizeLimit",
                                                      File(Sized("4\n1\n", SETTINGS_MAX_BYTES + 1)),
                                                      FileReadStatus::TooLarge, "", SETTINGS_MAX_BYTES + 1,
                                                      "", 0, " is larger than 4096 bytes: ignored"},
                                             ReadCase{"LongForm",
                                                      [](const fs::path& dir, Holder*) {
                                                          WriteBytes(dir / SETTINGS_FILE, "3\n0\n");
                                                          return "\\\\?\\" + Utf8(dir / SETTINGS_FILE);
                                                      },
                                                      FileReadStatus::Ok, "", 0, "3\n0\n", 0, ""},
                                             // Absent is the first run: nothing to say.
                                             ReadCase{"Missing",
                                                      [](const fs::path& dir, Holder*) {
                                                          return Utf8(dir / SETTINGS_FILE);
                                                      },
                                                      FileReadStatus::Absent, "", 0, "", 0, ""},
                                             ReadCase{"MissingFolder",
                                                      [](const fs::path& dir, Holder*) {
                                                          return Utf8(dir / L"gone" / SETTINGS_FILE);
                                                      },
                                                      FileReadStatus::Absent, "", 0, "", 0, ""},
                                             ReadCase{"Directory",
                                                      [](const fs::path& dir, Holder*) {
                                                          fs::create_directory(dir / SETTINGS_FILE);
                                                          return Utf8(dir / SETTINGS_FILE);
                                                      },
                                                      FileReadStatus::NotRegular, "a directory", 0, "", 0,
                                                      " is not a regular file (a directory): ignored"},
                                             ReadCase{"Nul", Name("NUL"), FileReadStatus::NotRegular,
                                                      "a character device", 0, "", 0,
                                                      " is not a regular file (a character device): ignored"},
                                             ReadCase{"NulInTheFolder",
                                                      [](const fs::path& dir, Holder*) {
                                                          return Utf8(dir / L"NUL");
                                                      },
                                                      FileReadStatus::NotRegular, "a character device", 0, "",
                                                      0,
                                                      " is not a regular file (a character device): ignored"},
                                             // (The session's COM1 leads to /dev/null; it is not opened
                                             // anyway.)
                                             ReadCase{"Port", Name("\\\\.\\COM1"), FileReadStatus::NotRegular,
                                                      "a character device", 0, "", 0,
                                                      " is not a regular file (a character device): ignored"},
                                             ReadCase{"Volume", Name("\\\\.\\C:"), FileReadStatus::NotRegular,
                                                      "a device", 0, "", 0,
                                                      " is not a regular file (a device): ignored"},
                                             ReadCase{"HeldByAnotherProgram",
                                                      [](const fs::path& dir, Holder* holder) {
                                                          WriteBytes(dir / SETTINGS_FILE, "1\n1\n");
                                                          *holder =
                                                              Holder(dir / SETTINGS_FILE, GENERIC_READ, 0);
                                                          return Utf8(dir / SETTINGS_FILE);
                                                      },
                                                      FileReadStatus::Unreadable, "", 0, "",
                                                      ERROR_SHARING_VIOLATION,
                                                      " cannot be read: " +
                                                          SystemErrorText(ERROR_SHARING_VIOLATION) +
                                                          ": ignored"},
                                             // Another program writing it does not keep it from being read.
                                             ReadCase{"OpenForWritingElsewhere",
                                                      [](const fs::path& dir, Holder* holder) {
                                                          WriteBytes(dir / SETTINGS_FILE, "1\n0\n");
                                                          *holder =
                                                              Holder(dir / SETTINGS_FILE, GENERIC_WRITE,
                                                                     FILE_SHARE_READ | FILE_SHARE_WRITE |
                                                                         FILE_SHARE_DELETE);
                                                          return Utf8(dir / SETTINGS_FILE);
                                                      },
                                                      FileReadStatus::Ok, "", 0, "1\n0\n", 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe's server of its own, which notices when a client connects: the
// client, if any, is let go at once, so a reader that wrongly opened the pipe
// fails this test instead of waiting on it for good.
class PipeServer {
public:
    PipeServer()
        : name_(L"\\\\.\\pipe\\loader-test-" + std::to_wstring(GetCurrentProcessId())),
          pipe_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                 0, 0, 0, nullptr)),
          connected_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          done_(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        EXPECT_NE(pipe_, INVALID_HANDLE_VALUE) << SystemErrorText(GetLastError());
        overlapped_.hEvent = connected_;
        EXPECT_FALSE(ConnectNamedPipe(pipe_, &overlapped_));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        watcher_ = std::thread([this] {
            const HANDLE events[] = {connected_, done_};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
                clientSeen_ = true;
                DisconnectNamedPipe(pipe_);
            }
        });
    }
    ~PipeServer()
    {
        StopWatching();
        CancelIoEx(pipe_, &overlapped_);
        CloseHandle(pipe_);
        CloseHandle(connected_);
        CloseHandle(done_);
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    std::string name() const { return Utf8FromWide(name_); }
    // Whether a client has connected (asked once the work is done).
    bool clientSeen()
    {
        StopWatching();
        return clientSeen_;
    }

private:
    void StopWatching()
    {
        SetEvent(done_);
        if (watcher_.joinable())
            watcher_.join();
    }

    std::wstring name_;
    HANDLE pipe_;
    HANDLE connected_, done_;
    OVERLAPPED overlapped_{};
    std::thread watcher_;
    bool clientSeen_ = false;
};

TEST(NamedPipe, IsNeitherReadNorWrittenNorOpened)
{
    PipeServer server;
    std::string bytes;
    const FileReadResult read = ReadWholeFile(server.name(), SETTINGS_MAX_BYTES, &bytes);
    EXPECT_EQ(read.status, FileReadStatus::NotRegular);
    EXPECT_EQ(read.kind, "a named pipe");

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteSettings(server.name(), 1, 1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              PREFIX + server.name() + " is not a regular file (a named pipe): not written\n");
    EXPECT_FALSE(server.clientSeen()) << "the pipe was opened";
}

// ---- writing ----

// The writer's temporary files left in `dir`: "loaderRV2207-KD818.ini.*".
std::vector<std::wstring> LeftOver(const fs::path& dir)
{
    const std::wstring temporary = fs::path(SETTINGS_FILE).wstring() + L".";
    std::vector<std::wstring> names = Names(dir);
    std::erase_if(names, [&](const std::wstring& name) { return !name.starts_with(temporary); });
    return names;
}

// The settings written and read back in folders of any name: first a new
// file, then one that is replaced.
struct FolderCase {
    const char* name;
    std::wstring folder;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class SettingsFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SettingsFolders, WrittenAndReadBackLeavingNoTemporaryFile)
{
    ScratchDir scratch;
    const fs::path dir = scratch.path() / GetParam().folder;
    fs::create_directories(dir);
    const fs::path file = dir / SETTINGS_FILE;
    const std::string path = Utf8(file);

    ::testing::internal::CaptureStderr();
    const bool first = WriteSettings(path, 3, 1);
    int language = -9, drivers = -9;
    const bool readFirst = ReadSettings(path, &language, &drivers);
    EXPECT_EQ(ReadBytes(file), "3\n1\n");
    EXPECT_EQ(LeftOver(dir), std::vector<std::wstring>{});
    EXPECT_TRUE(first);
    EXPECT_TRUE(readFirst);
    EXPECT_EQ(language, 3);
    EXPECT_EQ(drivers, 1);

    const bool second = WriteSettings(path, 2, 0);
    const bool readSecond = ReadSettings(path, &language, &drivers);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(second);
    EXPECT_TRUE(readSecond);
    EXPECT_EQ(language, 2);
    EXPECT_EQ(drivers, 0);
    EXPECT_EQ(ReadBytes(file), "2\n0\n");
    // The folder holds the settings file under its own name and nothing else.
    EXPECT_EQ(Names(dir), std::vector<std::wstring>{fs::path(SETTINGS_FILE).wstring()});
}

INSTANTIATE_TEST_SUITE_P(Names, SettingsFolders,
                         ::testing::Values(FolderCase{"plain", L"settings"},
                                           FolderCase{"spaces_parentheses", L"Program Files (x86)\\loader"},
                                           FolderCase{"latin_and_marks", L"Zoë & Łukasz 100% ^;'s"},
                                           FolderCase{"cjk", L"東京 計測器"},
                                           FolderCase{"outside_the_bmp", L"🔧 tools"}),
                         [](const auto& info) { return std::string(info.param.name); });

using WriteSetup = std::function<std::string(const fs::path& dir, Holder* holder)>;

struct WriteCase {
    const char* name;
    WriteSetup setup;
    bool written;
    std::string stderrTail; // after "<prefix><path>"; "" for nothing
    std::optional<std::string> after; // the settings file's content afterwards; nullopt: no file
    DWORD attributes; // some of its attributes afterwards (0: none asked for)
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class Writing : public ::testing::TestWithParam<WriteCase> {};

TEST_P(Writing, WrittenOnlyWhereARegularWritableFileCanBe)
{
    const WriteCase& c = GetParam();
    ScratchDir scratch;
    std::string path;
    {
        Holder holder;
        path = c.setup(scratch.path(), &holder);
        ::testing::internal::CaptureStderr();
        const bool written = WriteSettings(path, 4, 1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(err, c.stderrTail.empty() ? "" : PREFIX + path + c.stderrTail + "\n");
    }
    const fs::path file = scratch.path() / SETTINGS_FILE;
    if (c.after) {
        EXPECT_EQ(ReadBytes(file), *c.after);
        EXPECT_EQ(Attributes(file) & c.attributes, c.attributes);
    } else {
        EXPECT_FALSE(fs::is_regular_file(file));
    }
    EXPECT_EQ(LeftOver(scratch.path()), std::vector<std::wstring>{});
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL); // so the scratch folder goes
}

WriteSetup Existing(DWORD attributes)
{
    return [attributes](const fs::path& dir, Holder*) {
        WriteBytes(dir / SETTINGS_FILE, "0\n0\n");
        EXPECT_TRUE(SetFileAttributesW((dir / SETTINGS_FILE).c_str(), attributes));
        return Utf8(dir / SETTINGS_FILE);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Table, Writing,
    ::testing::Values(
        WriteCase{"NewFile", [](const fs::path& dir, Holder*) { return Utf8(dir / SETTINGS_FILE); }, true, "",
                  "4\n1\n", 0},
        WriteCase{"Existing", Existing(FILE_ATTRIBUTE_NORMAL), true, "", "4\n1\n", 0},
        WriteCase{"HiddenStaysHidden", Existing(FILE_ATTRIBUTE_HIDDEN), true, "", "4\n1\n",
                  FILE_ATTRIBUTE_HIDDEN},
        WriteCase{"ReadOnlyIsLeftAlone", Existing(FILE_ATTRIBUTE_READONLY), false,
                  " is read-only: left as it is", "0\n0\n", FILE_ATTRIBUTE_READONLY},
        WriteCase{"Directory",
                  [](const fs::path& dir, Holder*) {
                      fs::create_directory(dir / SETTINGS_FILE);
                      return Utf8(dir / SETTINGS_FILE);
                  },
                  false, " is not a regular file (a directory): not written", std::nullopt, 0},
        WriteCase{"Nul", [](const fs::path&, Holder*) { return std::string("NUL"); }, false,
                  " is not a regular file (a character device): not written", std::nullopt, 0},
        WriteCase{"NulInTheFolder", [](const fs::path& dir, Holder*) { return Utf8(dir / L"NUL"); }, false,
                  " is not a regular file (a character device): not written", std::nullopt, 0},
        WriteCase{"Port", [](const fs::path&, Holder*) { return std::string("\\\\.\\COM1"); }, false,
                  " is not a regular file (a character device): not written", std::nullopt, 0},
        WriteCase{"MissingFolder",
                  [](const fs::path& dir, Holder*) { return Utf8(dir / L"gone" / SETTINGS_FILE); }, false,
                  " cannot be written: " + SystemErrorText(ERROR_PATH_NOT_FOUND), std::nullopt, 0},
        // Held with no sharing at all: not even looked at for writing.
        WriteCase{"HeldByAnotherProgram",
                  [](const fs::path& dir, Holder* holder) {
                      const std::string path = Existing(FILE_ATTRIBUTE_NORMAL)(dir, holder);
                      *holder = Holder(dir / SETTINGS_FILE, GENERIC_READ, 0);
                      return path;
                  },
                  false, " cannot be written: " + SystemErrorText(ERROR_SHARING_VIOLATION), "0\n0\n", 0},
        // Shared for reading and writing but not for deleting: the
        // temporary file is written and cannot take the file's place; it goes.
        // (Wine's ReplaceFileW leaves an empty "rf*.tmp" of its own there.)
        WriteCase{"HeldAgainstReplacing",
                  [](const fs::path& dir, Holder* holder) {
                      const std::string path = Existing(FILE_ATTRIBUTE_NORMAL)(dir, holder);
                      *holder = Holder(dir / SETTINGS_FILE, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
                      return path;
                  },
                  false, " cannot be written: " + SystemErrorText(ERROR_SHARING_VIOLATION), "0\n0\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
