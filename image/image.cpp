// The image record: sizing, loading and checksumming the firmware image.
//
// Called by the bootloader dialogue on the user-interface thread (ReadImageInfo
// on the banner, LoadImage on "START OK", PendingBlockChecksum on "LOAD CRC")
// and by shutdown (ReleaseImage). The transfer worker never touches
// Image.ImageBuffer: it reads the copy of the shared pointer it was handed.
#include "image/image.h"

#include "app/languages.h"
#include "app/paths.h"
#include "ui/controls.h"
#include "ui/panel.h"

#include <cstdio>
#include <limits>
#include <new>
#include <sys/stat.h>

ImageRecord Image;

namespace {

// A bare name is the product's file beside the executable; a name with a
// directory is taken as it is.
std::string ImagePath(const std::string& fileName)
{
    if (fileName.find('/') != std::string::npos)
        return fileName;
    return BesideExecutable(fileName);
}

// The largest block count whose byte size still fits the 32-bit ImageSize.
constexpr std::uint64_t MAX_BLOCKS = std::numeric_limits<std::uint32_t>::max() / BLOCK_SIZE;

void LogLine(const std::string& line)
{
    ui::SetCtrlString(MainPanel, ui::main_panel::LOG, line);
}

} // namespace

int ReadImageInfo(const std::string& fileName)
{
    const std::string path = ImagePath(fileName);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ui::MessagePopup(Text(ErrorTitle), Text(FileNotFound));
        return -1;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // One block more than the whole blocks the file fills, even when it ends
    // exactly on a block boundary: the bootloader expects that padding block.
    const std::uint64_t blocks = size / BLOCK_SIZE + 1;
    if (blocks > MAX_BLOCKS) {
        // Wrapping round would announce a tiny image and send a truncated one.
        const std::string why = "The image file " + path + " is too large (" + std::to_string(size) +
                                " bytes): at most " + std::to_string(MAX_BLOCKS * BLOCK_SIZE - 1) +
                                " bytes can be sent.";
        LogLine(why + "\n");
        ui::MessagePopup(Text(ErrorTitle), why);
        return -1;
    }
    Image.BlockCount = static_cast<std::int32_t>(blocks);
    Image.ImageSize = static_cast<std::uint32_t>(blocks * BLOCK_SIZE);
    return 0;
}

int LoadImage(const std::string& fileName)
{
    // Drop the record's hold first, so the old and the new image are not both
    // held by the record; a worker still reading the old one keeps it alive.
    Image.ImageBuffer.reset();
    Image.CurrentBlock = 0;
    if (Image.ImageSize == 0)
        return -3; // never sized

    std::shared_ptr<ImageBytes> buffer;
    try {
        buffer = std::make_shared<ImageBytes>(Image.ImageSize, std::uint8_t{0xFF});
    } catch (const std::bad_alloc&) {
        return -2;
    }

    std::FILE* file = std::fopen(ImagePath(fileName).c_str(), "rb");
    if (file == nullptr)
        return -1;
    // At most ImageSize bytes: a file that grew since it was sized is cut
    // there; one that shrank leaves the padding where its bytes were.
    std::size_t got = std::fread(buffer->data(), 1, buffer->size(), file);
    const bool failed = got < buffer->size() && std::ferror(file);
    std::fclose(file);
    if (failed)
        return -1;

    Image.ImageBuffer = std::move(buffer);
    return 0;
}

std::uint32_t BlockChecksum(const std::uint8_t* bytes, std::uint32_t count)
{
    std::uint32_t sum = 0;
    if (bytes != nullptr) {
        for (std::uint32_t i = 0; i < count; ++i)
            sum += bytes[i];
    }
    return ~sum;
}

void ReleaseImage()
{
    Image.ImageBuffer.reset();
    Image.CurrentBlock = 0;
}

bool PendingBlockChecksum(std::uint32_t* sum)
{
    const std::shared_ptr<const ImageBytes> image = Image.ImageBuffer;
    if (!image)
        return false;
    const std::uint64_t offset = Image.CurrentBlock.load();
    if (offset + BLOCK_SIZE > image->size())
        return false;
    if (sum != nullptr)
        *sum = BlockChecksum(image->data() + offset, BLOCK_SIZE);
    return true;
}
