// The image's SHA-256 against known digests: the published vectors (nothing,
// "abc", the two-block message whose padding needs a block of its own) and a
// 1 MiB pattern, the size of a large image, whose digest was computed by
// another implementation.
#include "image/image_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct HashRow {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* hex;
};

void PrintTo(const HashRow& row, std::ostream* out) { *out << row.name; }

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Byte i is (7 i + i / 256) mod 256: no period of a block's length.
std::vector<std::uint8_t> MebibytePattern()
{
    std::vector<std::uint8_t> bytes(1u << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 256) % 256);
    return bytes;
}

class Sha256Test : public ::testing::TestWithParam<HashRow> {};

TEST_P(Sha256Test, GivesTheKnownDigestInLowerCaseHex)
{
    const HashRow& row = GetParam();
    EXPECT_EQ(Sha256Hex(row.bytes.data(), row.bytes.size()), row.hex);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256Test,
    ::testing::Values(
        HashRow{"Empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        HashRow{"Abc", Bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        HashRow{"TwoBlocks", Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        HashRow{"FourErasedBlocks", std::vector<std::uint8_t>(4 * 32768, 0xFF),
                "b5a41c3758763bbec72769fab4a2533bf2db0b6312d93d25a695f9e4b9e02260"},
        HashRow{"MebibytePattern", MebibytePattern(),
                "1f8647d4cd2f7594c35c413e582e01089c00929dd4239eddd5ded3d40f325d53"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sha256, NoBytesAtANullPointerAreTheEmptyMessage)
{
    EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
