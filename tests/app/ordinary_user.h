// File permissions do not bind root, and these suites often run as root (in a
// container): a case about permissions then takes the file-system rights of an
// ordinary user for its own thread. Linux keeps the file-system user per
// thread, so the rest of the process is not affected. For an ordinary user
// running the tests nothing changes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/fsuid.h>
#include <unistd.h>

class OrdinaryUserFiles {
public:
    static constexpr uid_t USER = 65534; // nobody

    // Hands `dir` (made by the caller) over to the user, then takes its rights.
    explicit OrdinaryUserFiles(const std::filesystem::path& dir)
    {
        if (geteuid() != 0)
            return;
        EXPECT_EQ(chown(dir.c_str(), USER, USER), 0);
        setfsgid(USER);
        setfsuid(USER);
        // setfsuid reports no error; asking again shows whether it took.
        active_ = setfsuid(USER) == static_cast<int>(USER);
        EXPECT_TRUE(active_) << "could not take an ordinary user's file-system rights";
    }
    ~OrdinaryUserFiles()
    {
        if (active_) {
            setfsuid(0);
            setfsgid(0);
        }
    }
    OrdinaryUserFiles(const OrdinaryUserFiles&) = delete;
    OrdinaryUserFiles& operator=(const OrdinaryUserFiles&) = delete;

private:
    bool active_ = false;
};
