// The image record: sizing into blocks, loading with 0xFF padding, the block
// checksum and the guarded checksum the dialogue asks for.
#include "image/image.h"

#include "image_test_support.h"

#include <filesystem>
#include <functional>

using image_test::ImageFileTest;
using image_test::ImageUnusableFileTest;
using image_test::UnusableFileRow;
using support::PatternBytes;

namespace {

// ---- sizing and loading ----

struct SizingRow {
    const char* name;
    std::size_t fileSize;
    // Expected count is fileSize / BLOCK_SIZE + 1 in integer division, so a file that ends exactly
    // on a block boundary still gets a further block made of padding alone.
    std::int32_t blocks;
};

// ImageFileTest already derives from ::testing::Test, so the row comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ImageSizingTest : public ImageFileTest, public ::testing::WithParamInterface<SizingRow> {};

TEST_P(ImageSizingTest, SizesIntoBlocksAndPadsWithFF)
{
    const SizingRow& row = GetParam();
    const auto content = PatternBytes(row.fileSize, 7);
    // The file goes into the scratch directory while the calls below pass the bare name: dir_ has
    // set that directory as the loader's own, and the lookup finds it there.
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), content);

    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
    EXPECT_EQ(Image.BlockCount, row.blocks);
    EXPECT_EQ(Image.ImageSize, static_cast<std::uint32_t>(row.blocks) * BLOCK_SIZE);

    // A stale position, so that the 0 expected below can only come from LoadImage resetting it.
    Image.CurrentBlock = 12345;
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
    EXPECT_EQ(Image.CurrentBlock.load(), 0u);
    ASSERT_TRUE(Image.ImageBuffer);
    const ImageBytes& buffer = *Image.ImageBuffer;
    // Fatal on a mismatch, because the std::equal below reads content.size() bytes from the buffer
    // without a bound of its own.
    ASSERT_EQ(buffer.size(), Image.ImageSize);
    // The file was read into the padded buffer: memory for the image, and no more.
    EXPECT_EQ(buffer.capacity(), Image.ImageSize);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin())) << "file bytes not at the start";
    // Runs from the end of the file's bytes to the end of the image: one byte for
    // OneByteShortOfABlock, a whole block for ExactlyTwoBlocks.
    for (std::size_t i = content.size(); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0xFF) << "padding byte " << i;
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
}

// BLOCK_SIZE is 32768, as the FFBlock checksum row further down bears out. ExactlyTwoBlocks is
// thus 65536 bytes, which become 3 blocks and an ImageSize of 98304. AtTheCap shows that the limit
// itself is still accepted; OneByteOverTheCap in the large-file rows is its counterpart.
INSTANTIATE_TEST_SUITE_P(
    Files, ImageSizingTest,
    ::testing::Values(SizingRow{"OneByte", 1, 1}, SizingRow{"OneByteShortOfABlock", BLOCK_SIZE - 1, 1},
                      SizingRow{"ExactlyTwoBlocks", 2 * BLOCK_SIZE, 3},
                      SizingRow{"ThreeBlocksAndOneByte", 3 * BLOCK_SIZE + 1, 4},
                      SizingRow{"AtTheCap", MAX_IMAGE_FILE_BYTES, MAX_IMAGE_FILE_BYTES / BLOCK_SIZE + 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The file changes between the banner (sizing) and "START OK" (loading): what
// was sized is what would be sent, so any change refuses the load.
struct ChangedFileRow {
    const char* name;
    std::size_t sizedBytes;
    std::size_t loadedBytes;
    std::uint32_t loadedSeed; // 1 = the same bytes as sized
};

class ImageChangedFileTest : public ImageFileTest, public ::testing::WithParamInterface<ChangedFileRow> {};

TEST_P(ImageChangedFileTest, RefusesAFileThatIsNoLongerTheSizedOne)
{
    const ChangedFileRow& row = GetParam();
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), PatternBytes(row.sizedBytes, 1));
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);

    // Overwrites the sized file in place, with no second ReadImageInfo, so LoadImage has to
    // compare what it reads with what was recorded at sizing.
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), PatternBytes(row.loadedBytes, row.loadedSeed));
    EXPECT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Changed);
    EXPECT_FALSE(Image.ImageBuffer);
    std::uint32_t sum = 0;
    // Without a buffer there is nothing to sum, so a LOAD CRC after a refused load gets no answer;
    // sum is only the required output argument.
    EXPECT_FALSE(PendingBlockChecksum(&sum));
}

// Each row defeats a weaker comparison. GrewWithinTheLastBlock goes from 100 to 101 bytes and
// stays at 1 block, so comparing block counts would miss it; SameSizeOtherBytes keeps the length
// too, so only the content gives it away. Emptied must report Changed as well, although an empty
// file is refused for its own reason at sizing.
INSTANTIATE_TEST_SUITE_P(Files, ImageChangedFileTest,
                         ::testing::Values(ChangedFileRow{"Grew", 100, 3 * BLOCK_SIZE, 1},
                                           ChangedFileRow{"GrewWithinTheLastBlock", 100, 101, 1},
                                           ChangedFileRow{"Shrank", BLOCK_SIZE + 500, 10, 1},
                                           ChangedFileRow{"Emptied", BLOCK_SIZE + 500, 0, 1},
                                           ChangedFileRow{"SameSizeOtherBytes", BLOCK_SIZE + 500,
                                                          BLOCK_SIZE + 500, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A LOAD CRC before "START OK" of a second update must not be answered from
// the first update's image.
TEST_F(ImageFileTest, SizingForANewUpdateDropsTheEarlierImage)
{
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), PatternBytes(1000, 3));
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
    std::uint32_t sum = 0;
    // Proves that an image was there to be dropped; otherwise the false at the end would hold
    // trivially.
    ASSERT_TRUE(PendingBlockChecksum(&sum));

    // The file is the same as before and LoadImage is not called again, so it is sizing alone that
    // discards the loaded image.
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
    EXPECT_FALSE(PendingBlockChecksum(&sum));
}

TEST_F(ImageFileTest, FileGoneAtLoadLeavesNoImage)
{
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), PatternBytes(1000, 3));
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
    // This first load must succeed, so that the checks after the failed one show an existing
    // buffer being dropped and not merely one that was never filled.
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
    ASSERT_TRUE(Image.ImageBuffer);

    ASSERT_TRUE(std::filesystem::remove(dir_.file(IMAGE_FILE_NAME)));
    // Failures are ordered below Ok in ImageResult; the test asks for a failure without fixing
    // which one.
    EXPECT_LT(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
    EXPECT_FALSE(Image.ImageBuffer);
    std::uint32_t sum = 0;
    EXPECT_FALSE(PendingBlockChecksum(&sum));
}

// "START OK" after a banner whose image was refused: nothing was sized, so
// nothing may be loaded, even though the file is there by now.
TEST_F(ImageFileTest, LoadWithoutASizedImageIsRefused)
{
    // No file has been written yet, so sizing fails and records nothing for LoadImage to compare
    // with.
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Unreadable);
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), PatternBytes(1000, 3));
    EXPECT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::NotSized);
    EXPECT_FALSE(Image.ImageBuffer);
    std::uint32_t sum = 0;
    EXPECT_FALSE(PendingBlockChecksum(&sum));
}

TEST_F(ImageFileTest, NewLoadLeavesTheImageAWorkerHoldsIntact)
{
    const auto first = PatternBytes(BLOCK_SIZE, 4);
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), first);
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
    // A second owner of the buffer: from here on, replacing or releasing the record's pointer must
    // not free or overwrite these bytes.
    std::shared_ptr<const ImageBytes> held = Image.ImageBuffer; // as a worker holds it

    // Same length as the first image but another seed, so a load that reused the old buffer would
    // show up in its content.
    const auto second = PatternBytes(BLOCK_SIZE, 5);
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), second);
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
    ASSERT_TRUE(Image.ImageBuffer);
    // The comparison of addresses is reliable because held keeps the first buffer allocated, so
    // the second cannot be given the same address.
    EXPECT_NE(Image.ImageBuffer.get(), held.get());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), held->begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), Image.ImageBuffer->begin()));

    ReleaseImage();
    EXPECT_FALSE(Image.ImageBuffer);
    // Only the test's reference is left, so neither the record nor anything else in the module
    // still holds the first image.
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), held->begin()));
}

// ---- refusals ----

class ImageMissingFileTest : public ImageFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(ImageMissingFileTest, ShowsFileNotFoundInTheChosenLanguage)
{
    // Set after SetUp, which puts the language back to 1 before each test.
    LanguageIndex = GetParam();
    EXPECT_TRUE(RefusedAtTheBanner());
    const auto boxes = ui::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, LanguageText[ErrorTitle][GetParam()]);
    EXPECT_EQ(boxes[0].message, LanguageText[FileNotFound][GetParam()]);
}

// Range leaves out its upper end, so the languages run from 0 to LANGUAGE_COUNT - 1, the valid
// column indexes of LanguageText.
INSTANTIATE_TEST_SUITE_P(Languages, ImageMissingFileTest, ::testing::Range(0, LANGUAGE_COUNT));

// An installation the user cannot write: the image may be in the user's own
// folder instead, and a missing one is reported with both places looked in.
class ImageUserFolderTest : public ImageFileTest {
protected:
    void SetUp() override
    {
        // The base comes first: it loads the panel and clears the boxes, the log and the image
        // record that the tests below compare against.
        ImageFileTest::SetUp();
        // The fixture's folder stands for the user's folders (ProjectDir).
        userDir_ = UserDir();
        // Fatal on a mismatch, so that create_directories and the tests' files cannot end up in a
        // folder outside the scratch directory.
        ASSERT_EQ(std::filesystem::path(userDir_), dir_.path() / "config" / "loaderRV2207-KD818");
        std::filesystem::create_directories(userDir_);
    }
    std::string userDir_;
};

TEST_F(ImageUserFolderTest, FoundThereWhenNotBesideTheProgram)
{
    const auto content = PatternBytes(BLOCK_SIZE + 3, 8);
    support::WriteImageFile(userDir_ + "/" + IMAGE_FILE_NAME, content);
    // Nothing lies beside the program yet, so both this call and LoadImage must fall back to the
    // user's folder for the same bare name.
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), Image.ImageBuffer->begin()));

    // Beside the program comes first.
    const auto beside = PatternBytes(10, 9);
    // Both places now hold an image, with different seeds and lengths, so the bytes loaded tell
    // which one was taken. Sizing is repeated because the load is checked against the last sized
    // file.
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), beside);
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
    EXPECT_TRUE(std::equal(beside.begin(), beside.end(), Image.ImageBuffer->begin()));
}

TEST_F(ImageUserFolderTest, MissingFromBothIsLoggedWithBothPlaces)
{
    EXPECT_TRUE(RefusedAtTheBanner());
    const auto boxes = ui::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, LanguageText[FileNotFound][1]) << "the box names no path";
    // The whole text is compared, and SetUp emptied the box, so this also shows that the refusal
    // logs exactly one line.
    EXPECT_EQ(image_test::MainControl(ui::main_panel::LOG).text,
              std::string("The image file ") + IMAGE_FILE_NAME + " is not there: looked in " +
                  dir_.path().string() + " and " + userDir_ + "\n");
}

// The image module only says why: what a refusal shows is the front end's.
TEST_F(ImageUserFolderTest, ARefusalShowsNothingAndSaysWhy)
{
    std::string why;
    // Called directly and not through BeginUpdate, which would add the box and the log line. The
    // reason comes back without the newline that the log adds.
    EXPECT_EQ(ReadImageInfo(IMAGE_FILE_NAME, &why), ImageResult::Unreadable);
    EXPECT_EQ(why, std::string("The image file ") + IMAGE_FILE_NAME + " is not there: looked in " +
                       dir_.path().string() + " and " + userDir_);
    EXPECT_TRUE(ui::MessageBoxesShown().empty());
    EXPECT_EQ(image_test::MainControl(ui::main_panel::LOG).text, "");
}

// The row type and fixture live in the support header so that image_test_posix.cpp can add a FIFO
// and a device link to this same test.
TEST_P(ImageUnusableFileTest, IsRefusedLikeAMissingOne)
{
    const std::string path = dir_.file(IMAGE_FILE_NAME);
    GetParam().make(path);
    LanguageIndex = 3;
    EXPECT_TRUE(RefusedAtTheBanner());
    const auto boxes = ui::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message, LanguageText[FileNotFound][3]);
    const std::string log = image_test::MainControl(ui::main_panel::LOG).text;
    // The row's text starts with a space and follows the path directly; the Empty row gives "The
    // image file <path> is empty: update not started".
    EXPECT_EQ(log, "The image file " + path + GetParam().logged + "\n");
    EXPECT_EQ(Image.SizedImage, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageUnusableFileTest,
    ::testing::Values(UnusableFileRow{"Empty", [](const std::string& p) { ASSERT_TRUE(WriteFile(p, "")); },
                                      " is empty: update not started"},
                      UnusableFileRow{
                          "Directory",
                          [](const std::string& p) { ASSERT_TRUE(std::filesystem::create_directory(p)); },
                          " is not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files larger than any image of this product, refused from their size alone
// with the box of a missing file and a log line that gives both sizes; 2^33
// bytes would wrap the 32-bit image size round to exactly 0. Sparse files:
// nothing is written to disk, and nothing is read from them (Wine still wants
// the disk to have room for them).
struct LargeFileRow {
    const char* name;
    // 64 bits wide, since the largest row, 2^33, does not fit in 32.
    std::uint64_t fileSize;
};

class ImageLargeFileTest : public ImageFileTest, public ::testing::WithParamInterface<LargeFileRow> {};

TEST_P(ImageLargeFileTest, IsRefusedFromItsSizeAlone)
{
    const LargeFileRow& row = GetParam();
    const std::string path = dir_.file(IMAGE_FILE_NAME);
    // resize_file works only on a file that exists, hence the empty one first.
    ASSERT_TRUE(WriteFile(path, ""));
    std::filesystem::resize_file(path, row.fileSize); // sparse: nothing is written
    LanguageIndex = 0;

    EXPECT_TRUE(RefusedAtTheBanner());
    const auto boxes = ui::MessageBoxesShown();
    EXPECT_EQ(Image.ImageSize, 0u) << "record changed by a refused file";
    EXPECT_EQ(Image.SizedImage, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, LanguageText[ErrorTitle][0]);
    EXPECT_EQ(boxes[0].message, LanguageText[FileNotFound][0]);
    // The size must be printed in full: 8589934592 for the 2^33 row, where a value cut to 32 bits
    // would read 0.
    EXPECT_EQ(image_test::MainControl(ui::main_panel::LOG).text,
              "The image file " + path + " is too large: " + std::to_string(row.fileSize) +
                  " bytes, at most " + std::to_string(MAX_IMAGE_FILE_BYTES) + " are sent\n");
}

// NearlyFourGiB still fits in 32 bits, but its padded size does not: 4294967295 / 32768 + 1 is
// 131072 blocks, and 131072 * 32768 is 2^32, which wraps to 0. The limit therefore has to be
// applied to the file size before any rounding up to blocks.
INSTANTIATE_TEST_SUITE_P(Files, ImageLargeFileTest,
                         ::testing::Values(LargeFileRow{"OneByteOverTheCap", MAX_IMAGE_FILE_BYTES + 1},
                                           LargeFileRow{"NearlyFourGiB", (1ull << 32) - 1},
                                           LargeFileRow{"FarTooLarge", 1ull << 33}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- checksums ----

struct ChecksumRow {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t expected;
};

// BlockChecksum takes just a pointer and a length, so this suite needs neither the panel nor a
// scratch directory.
class BlockChecksumTest : public ::testing::TestWithParam<ChecksumRow> {};

TEST_P(BlockChecksumTest, IsTheComplementOfTheByteSum)
{
    const ChecksumRow& row = GetParam();
    EXPECT_EQ(BlockChecksum(row.bytes.data(), static_cast<std::uint32_t>(row.bytes.size())), row.expected);
}

// The sum is kept in 32 bits and then inverted. "abc" is 97 + 98 + 99 = 294 = 0x126, inverted
// 0xFFFFFED9; a full block of 0xFF is 255 * 32768 = 0x7F8000, inverted 0xFF807FFF.
// HighBytesUnsigned adds 128 + 255 = 0x17F; read as signed chars the bytes would give -129 and
// another result.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockChecksumTest,
    ::testing::Values(ChecksumRow{"Abc", {'a', 'b', 'c'}, 0xFFFFFED9u},
                      ChecksumRow{"ZeroBlock", std::vector<std::uint8_t>(BLOCK_SIZE, 0), 0xFFFFFFFFu},
                      ChecksumRow{"FFBlock", std::vector<std::uint8_t>(BLOCK_SIZE, 0xFF), 0xFF807FFFu},
                      ChecksumRow{"HighBytesUnsigned", {0x80, 0xFF}, ~0x17Fu}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialogue answers "LOAD CRC" from CurrentBlock, which it does not control.
struct PendingRow {
    const char* name;
    // A byte offset into the image, not a block number: the second block is at BLOCK_SIZE.
    std::uint32_t currentBlock;
    bool pending;
};

class PendingChecksumTest : public ImageFileTest, public ::testing::WithParamInterface<PendingRow> {};

TEST_P(PendingChecksumTest, CoversOnlyAWholeBlockInsideTheImage)
{
    const PendingRow& row = GetParam();
    support::WriteImageFile(dir_.file(IMAGE_FILE_NAME), PatternBytes(BLOCK_SIZE + 77, 9)); // 2 blocks
    ASSERT_EQ(ReadImageInfo(IMAGE_FILE_NAME), ImageResult::Ok);
    ASSERT_EQ(LoadImage(IMAGE_FILE_NAME), ImageResult::Ok);
    // Replaces the 0 that LoadImage has just set, so it must come after the load.
    Image.CurrentBlock = row.currentBlock;

    // A recognisable value, so that a write to the output can be detected when the call returns
    // false.
    std::uint32_t sum = 0x12345678;
    ASSERT_EQ(PendingBlockChecksum(&sum), row.pending);
    if (row.pending)
        EXPECT_EQ(sum, BlockChecksum(Image.ImageBuffer->data() + row.currentBlock, BLOCK_SIZE));
    else
        EXPECT_EQ(sum, 0x12345678u) << "answer written although no block is pending";
}

// The image is 65536 bytes, and a block is pending only if all 32768 bytes from the offset lie
// inside it. LessThanABlockLeft fails by one byte: 32769 + 32768 = 65537. FarOutside guards the
// arithmetic: 0xFFFFFF00 + 0x8000 wraps in 32 bits to 0x7F00, which looks inside the image, so the
// bound must not be tested with such a sum.
INSTANTIATE_TEST_SUITE_P(Positions, PendingChecksumTest,
                         ::testing::Values(PendingRow{"FirstBlock", 0, true},
                                           PendingRow{"LastBlock", BLOCK_SIZE, true},
                                           PendingRow{"AtTheEnd", 2 * BLOCK_SIZE, false},
                                           PendingRow{"LessThanABlockLeft", BLOCK_SIZE + 1, false},
                                           PendingRow{"FarOutside", 0xFFFFFF00u, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// SetUp has called ReleaseImage, so the state is that of a fresh start whatever test ran before:
// the call must return false and not touch a missing buffer.
TEST_F(ImageFileTest, NoPendingChecksumBeforeAnyLoad)
{
    std::uint32_t sum = 0;
    EXPECT_FALSE(PendingBlockChecksum(&sum));
}

} // namespace
