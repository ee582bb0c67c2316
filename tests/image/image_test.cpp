// The image record: sizing into blocks, loading with 0xFF padding, the block
// checksum and the guarded checksum the dialogue asks for.
#include "image/image.h"

#include "image_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

using image_test::PatternBytes;
using image_test::ScratchDir;
using image_test::WriteFile;

namespace {

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        image_test::EnsureMainPanel();
        ui::SetAutoDismissMessageBoxes(true);
        ui::ClearMessageBoxes();
        ui::ResetTextBox(MainPanel, ui::main_panel::LOG, "");
        LanguageIndex = 1;
        ReleaseImage();
        Image.BlockCount = 0;
        Image.ImageSize = 0;
    }
    void TearDown() override { ReleaseImage(); }

    ScratchDir dir_;
};

// ---- sizing and loading ----

struct SizingRow {
    const char* name;
    std::size_t fileSize;
    std::int32_t blocks;
};

class ImageSizingTest : public ImageFileTest, public ::testing::WithParamInterface<SizingRow> {};

TEST_P(ImageSizingTest, SizesIntoBlocksAndPadsWithFF)
{
    const SizingRow& row = GetParam();
    const auto content = PatternBytes(row.fileSize, 7);
    WriteFile(dir_.File(IMAGE_FILE_NAME), content);

    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), 0);
    EXPECT_EQ(Image.BlockCount, row.blocks);
    EXPECT_EQ(Image.ImageSize, static_cast<std::uint32_t>(row.blocks) * BLOCK_SIZE);

    Image.CurrentBlock = 12345;
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), 0);
    EXPECT_EQ(Image.CurrentBlock.load(), 0u);
    ASSERT_TRUE(Image.ImageBuffer);
    const ImageBytes& buffer = *Image.ImageBuffer;
    ASSERT_EQ(buffer.size(), Image.ImageSize);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin())) << "file bytes not at the start";
    for (std::size_t i = content.size(); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xFF) << "padding byte " << i;
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, ImageSizingTest,
    ::testing::Values(SizingRow{"Empty", 0, 1},
                      SizingRow{"OneByteShortOfABlock", BLOCK_SIZE - 1, 1},
                      SizingRow{"ExactlyTwoBlocks", 2 * BLOCK_SIZE, 3},
                      SizingRow{"ThreeBlocksAndOneByte", 3 * BLOCK_SIZE + 1, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The file changes between the banner (sizing) and "START OK" (loading).
struct ChangedFileRow {
    const char* name;
    std::size_t sizedBytes;
    std::size_t loadedBytes;
};

class ImageChangedFileTest : public ImageFileTest, public ::testing::WithParamInterface<ChangedFileRow> {};

TEST_P(ImageChangedFileTest, LoadsAtMostTheSizedImage)
{
    const ChangedFileRow& row = GetParam();
    WriteFile(dir_.File(IMAGE_FILE_NAME), PatternBytes(row.sizedBytes, 1));
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), 0);
    const std::uint32_t sized = Image.ImageSize;

    const auto now = PatternBytes(row.loadedBytes, 2);
    WriteFile(dir_.File(IMAGE_FILE_NAME), now);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), 0);
    ASSERT_TRUE(Image.ImageBuffer);
    const ImageBytes& buffer = *Image.ImageBuffer;
    ASSERT_EQ(buffer.size(), sized);
    const std::size_t kept = std::min<std::size_t>(now.size(), sized);
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(kept), buffer.begin()));
    for (std::size_t i = kept; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xFF) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Files, ImageChangedFileTest,
    ::testing::Values(ChangedFileRow{"Grew", 100, 3 * BLOCK_SIZE},
                      ChangedFileRow{"Shrank", BLOCK_SIZE + 500, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFileTest, FileGoneAtLoadLeavesNoImage)
{
    WriteFile(dir_.File(IMAGE_FILE_NAME), PatternBytes(1000, 3));
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), 0);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), 0);
    ASSERT_TRUE(Image.ImageBuffer);

    ASSERT_EQ(unlink(dir_.File(IMAGE_FILE_NAME).c_str()), 0);
    EXPECT_LT(LoadImage(IMAGE_FILE_NAME), 0);
    EXPECT_FALSE(Image.ImageBuffer);
    std::uint32_t sum = 0;
    EXPECT_FALSE(PendingBlockChecksum(&sum));
}

TEST_F(ImageFileTest, NewLoadLeavesTheImageAWorkerHoldsIntact)
{
    const auto first = PatternBytes(BLOCK_SIZE, 4);
    WriteFile(dir_.File(IMAGE_FILE_NAME), first);
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), 0);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), 0);
    std::shared_ptr<const ImageBytes> held = Image.ImageBuffer; // as a worker holds it

    const auto second = PatternBytes(BLOCK_SIZE, 5);
    WriteFile(dir_.File(IMAGE_FILE_NAME), second);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), 0);
    ASSERT_TRUE(Image.ImageBuffer);
    EXPECT_NE(Image.ImageBuffer.get(), held.get());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), held->begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), Image.ImageBuffer->begin()));

    ReleaseImage();
    EXPECT_FALSE(Image.ImageBuffer);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), held->begin()));
}

// ---- refusals ----

class ImageMissingFileTest : public ImageFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(ImageMissingFileTest, ShowsFileNotFoundInTheChosenLanguage)
{
    LanguageIndex = GetParam();
    EXPECT_EQ(ReadImageInfo(IMAGE_FILE_NAME), -1);
    const auto boxes = ui::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, LanguageText[ErrorTitle][GetParam()]);
    EXPECT_EQ(boxes[0].message, LanguageText[FileNotFound][GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Languages, ImageMissingFileTest, ::testing::Range(0, LANGUAGE_COUNT));

// The largest file whose padded image still fits the 32-bit size, and one byte
// more. Sparse files: nothing is written to disk.
struct LargeFileRow {
    const char* name;
    std::uint64_t fileSize;
    bool accepted;
};

class ImageLargeFileTest : public ImageFileTest, public ::testing::WithParamInterface<LargeFileRow> {};

TEST_P(ImageLargeFileTest, RefusesSizesThatWouldWrapRound)
{
    const LargeFileRow& row = GetParam();
    const std::string path = dir_.File(IMAGE_FILE_NAME);
    WriteFile(path, {});
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(row.fileSize)), 0);
    LanguageIndex = 0;

    const int result = ReadImageInfo(IMAGE_FILE_NAME);
    const std::string log = image_test::MainControl(ui::main_panel::LOG).text;
    const auto boxes = ui::MessageBoxesShown();
    if (row.accepted) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Image.BlockCount, 131071);
        EXPECT_EQ(Image.ImageSize, 131071u * BLOCK_SIZE);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(log, "");
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(Image.ImageSize, 0u) << "record changed by a refused file";
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, LanguageText[ErrorTitle][0]);
        EXPECT_NE(boxes[0].message.find("too large"), std::string::npos) << boxes[0].message;
        EXPECT_NE(log.find("too large"), std::string::npos) << log;
        EXPECT_EQ(log.back(), '\n');
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ImageLargeFileTest,
    ::testing::Values(LargeFileRow{"LargestThatFits", 131071ull * BLOCK_SIZE - 1, true},
                      LargeFileRow{"OneByteMore", 131071ull * BLOCK_SIZE, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- checksums ----

struct ChecksumRow {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t expected;
};

class BlockChecksumTest : public ::testing::TestWithParam<ChecksumRow> {};

TEST_P(BlockChecksumTest, IsTheComplementOfTheByteSum)
{
    const ChecksumRow& row = GetParam();
    EXPECT_EQ(BlockChecksum(row.bytes.data(), static_cast<std::uint32_t>(row.bytes.size())), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockChecksumTest,
    ::testing::Values(ChecksumRow{"Abc", {'a', 'b', 'c'}, 0xFFFFFED9u},
                      ChecksumRow{"ZeroBlock", std::vector<std::uint8_t>(BLOCK_SIZE, 0), 0xFFFFFFFFu},
                      ChecksumRow{"FFBlock", std::vector<std::uint8_t>(BLOCK_SIZE, 0xFF), 0xFF807FFFu},
                      ChecksumRow{"HighBytesUnsigned", {0x80, 0xFF}, ~0x17Fu}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialogue answers "LOAD CRC" from CurrentBlock, which it does not control.
struct PendingRow {
    const char* name;
    std::uint32_t currentBlock;
    bool pending;
};

class PendingChecksumTest : public ImageFileTest, public ::testing::WithParamInterface<PendingRow> {};

TEST_P(PendingChecksumTest, CoversOnlyAWholeBlockInsideTheImage)
{
    const PendingRow& row = GetParam();
    WriteFile(dir_.File(IMAGE_FILE_NAME), PatternBytes(BLOCK_SIZE + 77, 9)); // 2 blocks
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), 0);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), 0);
    Image.CurrentBlock = row.currentBlock;

    std::uint32_t sum = 0x12345678;
    ASSERT_EQ(PendingBlockChecksum(&sum), row.pending);
    if (row.pending)
        EXPECT_EQ(sum, BlockChecksum(Image.ImageBuffer->data() + row.currentBlock, BLOCK_SIZE));
    else
        EXPECT_EQ(sum, 0x12345678u) << "answer written although no block is pending";
}

INSTANTIATE_TEST_SUITE_P(Positions, PendingChecksumTest,
    ::testing::Values(PendingRow{"FirstBlock", 0, true},
                      PendingRow{"LastBlock", BLOCK_SIZE, true},
                      PendingRow{"AtTheEnd", 2 * BLOCK_SIZE, false},
                      PendingRow{"LessThanABlockLeft", BLOCK_SIZE + 1, false},
                      PendingRow{"FarOutside", 0xFFFFFF00u, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageFileTest, NoPendingChecksumBeforeAnyLoad)
{
    std::uint32_t sum = 0;
    EXPECT_FALSE(PendingBlockChecksum(&sum));
}

} // namespace
