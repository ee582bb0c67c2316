// The image record: sizing, loading and checksumming the firmware image.
//
// Called by the bootloader dialogue on the user-interface thread (ReadImageInfo
// on the banner, LoadImage on "START OK", PendingBlockChecksum on "LOAD CRC")
// and by shutdown (ReleaseImage). The transfer worker never touches
// Image.ImageBuffer: it reads the copy of the shared pointer it was handed.
#include "image/image.h"

#include "base/file_read.h"
#include "base/languages.h"
#include "base/paths.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

ImageRecord Image;

namespace {

// Where a file of that name is looked for, in order: a name with a directory
// is taken as it is; a bare name is the product's file beside the executable,
// then in the user's own folder (an installation the user cannot write).
// What may stand between a folder and a name: "/" everywhere, and the
// system's own separator.
std::string Separators() { return std::string("/") + PATH_SEPARATOR; }

std::vector<std::string> ImagePlaces(const std::string& fileName)
{
    if (fileName.find_first_of(Separators()) != std::string::npos)
        return {fileName};
    std::vector<std::string> places{BesideExecutable(fileName)};
    if (const std::string user = InUserDir(fileName); !user.empty())
        places.push_back(user);
    return places;
}

std::string Folder(const std::string& path)
{
    const auto slash = path.find_last_of(Separators());
    if (slash == std::string::npos)
        return path;
    // The root keeps its separator ("/", "C:\"): it is a folder too.
    const bool root = slash == 0 || (slash == 2 && path[1] == ':');
    return path.substr(0, root ? slash + 1 : slash);
}

static_assert((MAX_IMAGE_FILE_BYTES / BLOCK_SIZE + 1) * BLOCK_SIZE <=
                  std::numeric_limits<std::uint32_t>::max(),
              "the padded image of the largest file must fit the 32-bit ImageSize");

// One block more than the whole blocks the file fills, even when it ends
// exactly on a block boundary: the bootloader expects that padding block.
std::uint64_t PaddedSize(std::uint64_t fileBytes) { return (fileBytes / BLOCK_SIZE + 1) * BLOCK_SIZE; }

} // namespace

ImageResult ReadImageInfo(const std::string& fileName, std::string* why)
{
    // Whatever happens now, no checksum may come from an earlier update's image.
    ReleaseImage();
    Image.SizedImage.reset();
    Image.FileSize = 0;
    Image.SizedPath.clear();

    auto refuse = [why](const std::string& reason) {
        if (why)
            *why = reason;
        return ImageResult::Unreadable;
    };

    auto bytes = std::make_shared<ImageBytes>();
    const std::vector<std::string> places = ImagePlaces(fileName);
    std::string path;
    FileReadResult found;
    found.status = FileReadStatus::Absent;
    for (const std::string& place : places) {
        // Room for the padding from the start: padding the bytes read never moves them.
        found = ReadWholeFile(place, MAX_IMAGE_FILE_BYTES, bytes.get(), PaddedSize);
        if (found.status != FileReadStatus::Absent) {
            path = place;
            break;
        }
    }
    switch (found.status) {
    case FileReadStatus::Ok:
        break;
    case FileReadStatus::Absent: {
        // The box is the product's own text; the log says where the loader looked.
        std::string where;
        for (const std::string& place : places)
            where += (where.empty() ? "" : " and ") + Folder(place);
        return refuse("The image file " + fileName + " is not there: looked in " + where);
    }
    case FileReadStatus::NotRegular:
    case FileReadStatus::ChangedWhileOpening:
        return refuse("The image file " + path + " is not a regular file");
    case FileReadStatus::TooLarge:
        return refuse("The image file " + path + " is too large: " + std::to_string(found.size) +
                      " bytes, at most " + std::to_string(MAX_IMAGE_FILE_BYTES) + " are sent");
    case FileReadStatus::GrewPastLimit:
        return refuse("The image file " + path + " is too large: it grew past " +
                      std::to_string(MAX_IMAGE_FILE_BYTES) + " bytes, the most that are sent");
    case FileReadStatus::Unreadable:
        return refuse("The image file " + path + " cannot be read: " + found.reason);
    case FileReadStatus::NoMemory:
        return refuse("The image file " + path + " does not fit in memory");
    }
    if (bytes->empty()) {
        // Nothing but padding would go out, and the instrument would be erased for it.
        return refuse("The image file " + path + " is empty: update not started");
    }

    const std::uint64_t size = bytes->size();
    const std::uint64_t padded = PaddedSize(size);
    try {
        bytes->resize(static_cast<std::size_t>(padded), std::uint8_t{0xFF});
    } catch (const std::bad_alloc&) {
        return refuse("The image file " + path + " does not fit in memory");
    }
    Image.BlockCount = static_cast<std::int32_t>(padded / BLOCK_SIZE);
    Image.ImageSize = static_cast<std::uint32_t>(padded);
    Image.FileSize = size;
    Image.SizedImage = std::move(bytes);
    Image.SizedPath = path;
    return ImageResult::Ok;
}

ImageResult LoadImage(const std::string& /*fileName: the file found when it was sized*/)
{
    // Drop the record's hold first; a worker still reading an older image keeps it alive.
    Image.ImageBuffer.reset();
    Image.CurrentBlock = 0;
    const std::shared_ptr<const ImageBytes> sized = Image.SizedImage;
    if (!sized || Image.ImageSize == 0)
        return ImageResult::NotSized;

    // The file may have been replaced since it was sized (a copy still being
    // written when the instrument connected): what was sized must be what is sent.
    bool same = false;
    switch (CompareWholeFile(Image.SizedPath, sized->data(), Image.FileSize, &same).status) {
    case FileReadStatus::Ok:
        break;
    case FileReadStatus::TooLarge:
    case FileReadStatus::GrewPastLimit:
        return ImageResult::Changed;
    case FileReadStatus::NoMemory:
        return ImageResult::NoMemory;
    case FileReadStatus::Absent:
    case FileReadStatus::NotRegular:
    case FileReadStatus::ChangedWhileOpening:
    case FileReadStatus::Unreadable:
        return ImageResult::Unreadable;
    }
    if (!same)
        return ImageResult::Changed;

    Image.ImageBuffer = sized;
    return ImageResult::Ok;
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
