// The simulator's pieces that the process tests cannot pin down byte for byte:
// the checksum, how a message goes on the wire, and the port map edit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim_port_map.h"
#include "sim_protocol.h"

namespace {

TEST(SimBlockSum, OnesComplementOfTheByteSum) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sim::BlockSum(abc, 3), 0xFFFFFED9u);
  const std::vector<unsigned char> zeros(sim::BLOCK_SIZE, 0);
  EXPECT_EQ(sim::BlockSum(zeros.data(), zeros.size()), 0xFFFFFFFFu);
  const std::vector<unsigned char> full(sim::BLOCK_SIZE, 0xFF); // bytes taken as unsigned
  EXPECT_EQ(sim::BlockSum(full.data(), full.size()), ~(32768u * 255u));
}

struct WireCase {
  const char* text;
  sim::KeywordCase keywordCase;
  bool zero;
  std::string wire;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.text; }

class SimWireMessage : public ::testing::TestWithParam<WireCase> {};

TEST_P(SimWireMessage, Bytes) {
  const WireCase& c = GetParam();
  EXPECT_EQ(sim::WireMessage(c.text, c.keywordCase, c.zero), c.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimWireMessage,
    ::testing::Values(WireCase{"LOAD CRC", sim::KeywordCase::Upper, false, "LOAD CRC\r\n"},
                      WireCase{"START OK", sim::KeywordCase::Lower, false, "start ok\r\n"},
                      WireCase{"LOAD CRC", sim::KeywordCase::Mixed, false, "Load Crc\r\n"},
                      WireCase{"KD817-KD818 Bootloader version 1.0", sim::KeywordCase::Mixed, false,
                               "Kd817-Kd818 Bootloader Version 1.0\r\n"},
                      WireCase{"LOAD CRC", sim::KeywordCase::Upper, true, std::string("LO\0AD CRC\r\n", 11)},
                      WireCase{"ERROR", sim::KeywordCase::Lower, true, std::string("er\0ror\r\n", 8)}));

struct MapCase {
  const char* name;
  std::string before;
  std::string device;      // "" = withdraw
  std::string onlyDevice;
  std::string after;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class SimPortMapText : public ::testing::TestWithParam<MapCase> {};

TEST_P(SimPortMapText, Edit) {
  const MapCase& c = GetParam();
  EXPECT_EQ(sim::EditPortMapText(c.before, 7, c.device, c.onlyDevice), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimPortMapText,
    ::testing::Values(
        MapCase{"IntoEmpty", "", "/dev/pts/4", "", "COM7 = /dev/pts/4\n"},
        MapCase{"ReplacesKeepsOthers", "# ports\nCOM70 = /dev/x\n com7=/dev/old\nCOM3 = none", "/dev/pts/4", "",
                "# ports\nCOM70 = /dev/x\nCOM3 = none\nCOM7 = /dev/pts/4\n"},
        MapCase{"WithdrawsOwnLine", "COM3 = none\nCOM7 = /dev/pts/4\n", "", "/dev/pts/4", "COM3 = none\n"},
        MapCase{"LeavesAnotherSimulatorsLine", "COM7 = /dev/pts/9\n", "", "/dev/pts/4", "COM7 = /dev/pts/9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
