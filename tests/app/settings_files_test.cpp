// The settings file as whatever kind of file stands at its name: read only
// when it is a regular file of sensible size, written through a link to its
// target, never onto something that is not a regular file, never onto a
// read-only one, and every refusal said on stderr with the path.
#include "base/settings.h"
#include "tests/app/ordinary_user.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Two parameterised suites share one pattern: a row's setup builds something at the settings path,
// ReadSettings or WriteSettings is called once with stderr captured, and the return value, the
// results and the message are compared with the row. The write suite also checks what is left on
// disk. Every case gets its own fixture, so no row sees another's files. Messages are compared
// whole, as this prefix, the path, the row's tail and a newline, so a change of wording in the
// settings code must be matched here.
const std::string PREFIX = "loaderRV2207-KD818: settings file ";

// A scratch folder holding the settings file's name, with the rights of an
// ordinary user (see ordinary_user.h).
class SettingsFolder : public ::testing::Test {
protected:
    // Some rows leave the folder at 0555, where no entry can be removed. gtest runs TearDown
    // before the fixture's members are destroyed, so write permission is back by then.
    void TearDown() override { chmod(dir.path().c_str(), 0755); }

    std::string path() const { return dir.file(SETTINGS_FILE); }

    TempDir dir;
    // Declared after dir because it is built from dir's path; members are also destroyed in
    // reverse order, so the folder outlives it.
    OrdinaryUserFiles asUser{dir.path()};
};

std::string Padded(std::string text, size_t size)
{
    // Newlines keep the two numbers on the first two lines while the file grows to an exact size.
    // A text longer than size would be cut.
    text.resize(size, '\n');
    return text;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    // lstat reports a link itself, not its target, which lets the write suite see whether a link
    // is still a link. A missing file gives 0, the type expected when no file could be made.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// ---- reading ----

using Setup = std::function<void(const TempDir& dir, const std::string& path)>;

struct ReadCase {
    const char* name;
    Setup setup;
    bool read;
    int language, drivers; // what ReadSettings leaves (both start at -9)
    std::string stderrTail; // after "<prefix><path>"; "" for no message
};

// gtest finds this by argument lookup and prints the row's name in place of its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadingFileKinds : public SettingsFolder, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadingFileKinds, OnlyARegularFileOfSensibleSizeIsRead)
{
    const ReadCase& c = GetParam();
    c.setup(dir, path());

    // A reader that waits on a FIFO would hold start-up for good: after a
    // while a writer opens it, so this test fails instead of hanging.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false, released = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate makes an early notify harmless: if done is already set, the wait returns
        // at once. It gives false only when ten seconds pass with the read still going.
        if (finished.wait_for(lock, std::chrono::seconds(10), [&] { return done; }))
            return;
        released = true;
        // With O_NONBLOCK, opening a FIFO that has no reader fails instead of blocking the
        // watchdog too. If a reader is waiting, the open lets it go on, and the close gives it end
        // of file.
        int fd = ::open(path().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });

    // Values no row writes to its file, so a refused read that still touched an output would show.
    int language = -9, drivers = -9;
    ::testing::internal::CaptureStderr();
    const bool read = ReadSettings(path(), &language, &drivers);
    const std::string err = ::testing::internal::GetCapturedStderr();
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the lock, so the watchdog cannot miss the change between testing the predicate
        // and going to sleep.
        done = true;
    }
    finished.notify_one();
    // The join comes before the checks: released is read without the lock, and the thread uses
    // locals of this function.
    watchdog.join();

    EXPECT_FALSE(released) << "the read waited on the file";
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(language, c.language);
    EXPECT_EQ(drivers, c.drivers);
    EXPECT_EQ(err, c.stderrTail.empty() ? "" : PREFIX + path() + c.stderrTail + "\n");
}

Setup regular(const std::string& text)
{
    // The text is captured by copy, since the setup runs long after the table that built it.
    return [text](const TempDir&, const std::string& path) { WriteFile(path, text); };
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadingFileKinds,
    ::testing::Values(
        ReadCase{"RegularFile", regular("2\n1\n"), true, 2, 1, ""},
        ReadCase{"LinkToARegularFile",
                 [](const TempDir& d, const std::string& p) {
                     // The link's relative target is resolved from the link's own folder, so the
                     // file has to be made beside it.
                     WriteFile(d.file("elsewhere.ini"), "3\n0\n");
                     fs::create_symlink("elsewhere.ini", p);
                 },
                 true, 3, 0, ""},
        // Absent is the first run: nothing to say.
        ReadCase{"Missing", [](const TempDir&, const std::string&) {}, false, -9, -9, ""},
        ReadCase{"DanglingLink",
                 [](const TempDir&, const std::string& p) { fs::create_symlink("gone.ini", p); }, false, -9,
                 -9, ""},
        ReadCase{"Fifo", [](const TempDir&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
                 false, -9, -9, " is not a regular file (a FIFO): ignored"},
        ReadCase{"Directory", [](const TempDir&, const std::string& p) { fs::create_directory(p); }, false,
                 -9, -9, " is not a regular file (a directory): ignored"},
        // Read as text, it would never end.
        ReadCase{"LinkToDevZero",
                 [](const TempDir&, const std::string& p) { fs::create_symlink("/dev/zero", p); }, false, -9,
                 -9, " is not a regular file (a character device): ignored"},
        ReadCase{"AtTheSizeLimit", regular(Padded("4\n1\n", SETTINGS_MAX_BYTES)), true, 4, 1, ""},
        ReadCase{"OverTheSizeLimit", regular(Padded("4\n1\n", SETTINGS_MAX_BYTES + 1)), false, -9, -9,
                 " is larger than 4096 bytes: ignored"},
        ReadCase{"Unreadable",
                 [](const TempDir&, const std::string& p) {
                     WriteFile(p, "1\n1\n");
                     // Mode 0200 lets the owner write but not read. Root would ignore it, so the
                     // row depends on the fixture's ordinary-user rights.
                     chmod(p.c_str(), 0200);
                 },
                 false, -9, -9, " cannot be read: Permission denied: ignored"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- writing ----

struct WriteCase {
    const char* name;
    Setup setup;
    bool written;
    const char* dataFile; // where the text lives afterwards, in the folder ("" for the settings path)
    // 0 means there is no data file to look at, and the mode and content checks are skipped.
    mode_t dataMode; // its permissions afterwards
    mode_t pathType; // what stands at the settings path afterwards (S_IFREG, S_IFLNK, ...)
    std::string stderrTail; // after "<prefix><path>"; "" for no message
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WritingFileKinds : public SettingsFolder, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WritingFileKinds, WrittenOnlyWhereARegularWritableFileCanBe)
{
    const WriteCase& c = GetParam();
    c.setup(dir, path());
    const std::string data = *c.dataFile ? dir.file(c.dataFile) : path();
    std::error_code ec;
    // Taken before the write so that a refusal can be shown to leave the text alone. Only a
    // regular file is read, because reading /dev/zero or a FIFO here would hang the test; the
    // error code keeps a link loop from throwing.
    const std::string before = fs::is_regular_file(data, ec) ? ReadFile(data) : "";

    ::testing::internal::CaptureStderr();
    const bool written = WriteSettings(path(), 4, 1);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(written, c.written);
    EXPECT_EQ(err, c.stderrTail.empty() ? "" : PREFIX + path() + c.stderrTail + "\n");
    // Only the type bits count here. A link replaced by a regular file would give S_IFREG where
    // the row expects S_IFLNK.
    EXPECT_EQ(ModeOf(path()) & S_IFMT, c.pathType);
    if (c.dataMode != 0) {
        EXPECT_EQ(ModeOf(data) & 07777, c.dataMode);
        // For the 0444 row nothing is written, so the text must still be "0\n0\n"; a successful
        // write of 4 and 1 gives "4\n1\n".
        EXPECT_EQ(ReadFile(data), c.written ? "4\n1\n" : before);
    }
    // Searched after refusals as well as successes, and into subfolders, because a temporary could
    // lie beside a link's target. A name like real.ini.x matches ".ini."; real.ini does not.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".ini."), std::string::npos)
            << "temporary left: " << entry.path();
}

Setup regularWithMode(mode_t mode)
{
    return [mode](const TempDir&, const std::string& p) {
        WriteFile(p, "0\n0\n");
        // Set after writing, so the mode is exact whatever the umask, and 0444 does not stop the
        // setup's own write.
        chmod(p.c_str(), mode);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Table, WritingFileKinds,
    ::testing::
        Values(WriteCase{"NewFile", [](const TempDir&, const std::string&) {}, true, "", 0644, S_IFREG, ""},
               WriteCase{"Existing0644", regularWithMode(0644), true, "", 0644, S_IFREG, ""},
               WriteCase{"Existing0600StaysPrivate", regularWithMode(0600), true, "", 0600, S_IFREG, ""},
               WriteCase{"ReadOnlyIsNotReplaced", regularWithMode(0444), false, "", 0444, S_IFREG,
                         " is read-only: left as it is"},
               WriteCase{"LinkIsWrittenThroughAndStaysALink",
                         [](const TempDir& d, const std::string& p) {
                             fs::create_directory(d.file("shared"));
                             WriteFile(d.file("shared/real.ini"), "0\n0\n");
                             // Differs from the 0644 of a new file, so the row shows that the
                             // target's own mode is kept.
                             chmod(d.file("shared/real.ini").c_str(), 0600);
                             fs::create_symlink(d.file("shared/real.ini"), p);
                         },
                         true, "shared/real.ini", 0600, S_IFLNK, ""},
               WriteCase{"RelativeLinkToALink",
                         [](const TempDir& d, const std::string& p) {
                             fs::create_directory(d.file("shared"));
                             WriteFile(d.file("shared/real.ini"), "0\n0\n");
                             // Each hop is relative to the folder of the link that holds it:
                             // real.ini is looked up in shared, while shared/hop.ini is looked up
                             // beside the settings path.
                             fs::create_symlink("real.ini", d.file("shared/hop.ini"));
                             fs::create_symlink("shared/hop.ini", p);
                         },
                         true, "shared/real.ini", 0644, S_IFLNK, ""},
               WriteCase{"DanglingLinkCreatesItsTarget",
                         [](const TempDir&, const std::string& p) { fs::create_symlink("real.ini", p); },
                         true, "real.ini", 0644, S_IFLNK, ""},
               WriteCase{"LinkToDevZero",
                         [](const TempDir&, const std::string& p) { fs::create_symlink("/dev/zero", p); },
                         false, "", 0, S_IFLNK,
                         " (link to /dev/zero) is not a regular file (a character device): not written"},
               WriteCase{"Fifo",
                         [](const TempDir&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
                         false, "", 0, S_IFIFO, " is not a regular file (a FIFO): not written"},
               WriteCase{"Directory", [](const TempDir&, const std::string& p) { fs::create_directory(p); },
                         false, "", 0, S_IFDIR, " is not a regular file (a directory): not written"},
               WriteCase{"LinkLoop",
                         [](const TempDir& d, const std::string& p) {
                             fs::create_symlink(p, d.file("other.ini"));
                             // The two links name each other. The path itself still exists as a
                             // link, hence S_IFLNK after the refusal.
                             fs::create_symlink(d.file("other.ini"), p);
                         },
                         false, "", 0, S_IFLNK, " cannot be written: Too many levels of symbolic links"},
               WriteCase{"NewFileInAReadOnlyFolder",
                         [](const TempDir& d, const std::string&) { chmod(d.path().c_str(), 0555); },
                         false, "", 0, 0, " cannot be written: Permission denied"},
               WriteCase{"ExistingInAReadOnlyFolderIsWrittenInPlace",
                         [](const TempDir& d, const std::string& p) {
                             WriteFile(p, "0\n0\n");
                             chmod(p.c_str(), 0600);
                             // Done last, since the file could not be created afterwards. In a
                             // 0555 folder no temporary can be made or renamed, but an existing
                             // writable file can still be opened and rewritten.
                             chmod(d.path().c_str(), 0555);
                         },
                         true, "", 0600, S_IFREG, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
