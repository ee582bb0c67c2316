// Image files only POSIX can put in the image's place.
#include "image_test_support.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using image_test::ImageUnusableFileTest;
using image_test::UnusableFileRow;

// A FIFO would hold the window for ever if it were opened for a blocking read.
INSTANTIATE_TEST_SUITE_P(PosixFiles, ImageUnusableFileTest,
                         ::testing::Values(UnusableFileRow{"Fifo",
                                                           [](const std::string& p) {
                                                               ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
                                                           },
                                                           " is not a regular file"},
                                           // A device never ends: it must not be read at all.
                                           UnusableFileRow{"LinkToDevZero",
                                                           [](const std::string& p) {
                                                               ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0);
                                                           },
                                                           " is not a regular file"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
