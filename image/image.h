// The image record: the firmware image file, sized into 32 KiB blocks and held
// in memory padded with 0xFF, and the block checksum the bootloader asks for.
//
// The file is read whole when the instrument announces itself (ReadImageInfo),
// and read again at "START OK" (LoadImage) only to check that it is still the
// same file: the bytes sized are the bytes sent, or the update is abandoned.
//
// Threads: ReadImageInfo and LoadImage run on the user-interface thread (the
// dialogue). The transfer worker reads the image through the shared pointer it
// was given when it was scheduled, so a later LoadImage never frees bytes a
// worker still reads; the last owner releases them. CurrentBlock is shared with
// the worker (atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr std::uint32_t BLOCK_SIZE = 32768; // bytes per block
inline constexpr const char* IMAGE_FILE_NAME = "418207K11_RV2207_RV2209_KD818_V1.08.bin";

using ImageBytes = std::vector<std::uint8_t>;

// The largest image file sent: 16 MiB, 512 blocks (513 with the padding
// block). A real image is about 100 KB (4 blocks), and the window announces
// an update of 4 minutes; at about 6.8 s a block these 512 blocks take an hour.
// Anything larger is not this product's firmware but a wrong file, refused
// before a byte of it is read: the image is read on the window's thread and
// held in memory for the whole update; at this size it reads in a few tens
// of milliseconds and costs 16 MiB.
inline constexpr std::uint64_t MAX_IMAGE_FILE_BYTES = 512ull * BLOCK_SIZE;

struct ImageRecord {
    std::int32_t BlockCount = 0;
    std::uint32_t ImageSize = 0; // BlockCount x BLOCK_SIZE
    std::shared_ptr<const ImageBytes> ImageBuffer; // ImageSize bytes, or none before the first load
    std::atomic<std::uint32_t> CurrentBlock{0}; // offset in ImageBuffer of the next block

    // What ReadImageInfo read: the padded image and the file's own length.
    std::shared_ptr<const ImageBytes> SizedImage;
    std::uint64_t FileSize = 0;
    std::string SizedPath; // where it was found
    // The file the dialogue sizes and sends: the product's image, or the one
    // the command line names.
    std::string FileName = IMAGE_FILE_NAME;
};

extern ImageRecord Image;

// Results of ReadImageInfo and LoadImage.
enum class ImageResult {
    Ok = 0,
    Unreadable = -1, // missing, not a regular file, empty, too large or unreadable
    NoMemory = -2,
    NotSized = -3, // LoadImage without a ReadImageInfo before it
    Changed = -4, // the file is no longer the one that was sized
};

// Reads the image file whole (a bare name is looked up beside the executable,
// then in the user's own folder) straight into the buffer of its padded image,
// sizes it into blocks and keeps it padded with 0xFF for LoadImage: the one
// large allocation, ImageSize bytes. Drops the image of an earlier update, so
// no checksum can come from it. Ok, or Unreadable with `why` (when given)
// set to a line that says why (missing, not a regular file, empty, larger
// than MAX_IMAGE_FILE_BYTES, unreadable, or too large for memory). Shows
// nothing: the dialogue logs the reason and has the refusal shown.
ImageResult ReadImageInfo(const std::string& fileName, std::string* why = nullptr);

// Checks that the file ReadImageInfo found still holds exactly the bytes it
// read (compared piece by piece, without a second copy), then
// makes them the image (ImageBuffer) with CurrentBlock at 0. On any other
// result the record keeps no image (ImageBuffer is then empty).
ImageResult LoadImage(const std::string& fileName);

// One's complement of the 32-bit sum of the bytes.
std::uint32_t BlockChecksum(const std::uint8_t* bytes, std::uint32_t count);

// Releases the image (shutdown). A worker still holding it keeps its copy alive.
void ReleaseImage();

// The checksum of the whole block at CurrentBlock. False, without reading
// anything, when no whole block lies there (no image, or every block sent).
bool PendingBlockChecksum(std::uint32_t* sum);
