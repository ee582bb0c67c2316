// The image record: the firmware image file, sized into 32 KiB blocks and held
// in memory padded with 0xFF, and the block checksum the bootloader asks for.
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

inline constexpr std::uint32_t BLOCK_SIZE = 32768;  // bytes per block
inline constexpr const char* IMAGE_FILE_NAME = "418207K11_RV2207_RV2209_KD818_V1.08.bin";

using ImageBytes = std::vector<std::uint8_t>;

struct ImageRecord {
    std::int32_t BlockCount = 0;
    std::uint32_t ImageSize = 0;                   // BlockCount x BLOCK_SIZE
    std::shared_ptr<const ImageBytes> ImageBuffer; // ImageSize bytes, or none before the first load
    std::atomic<std::uint32_t> CurrentBlock{0};    // offset in ImageBuffer of the next block
};

extern ImageRecord Image;

// Sizes the image file (a bare name is looked up beside the executable).
// 0, or -1 when its size cannot be had (the FileNotFound box is shown) or when
// it is too large for a 32-bit image size (an error box and a log line say why).
int ReadImageInfo(const std::string& fileName);

// Loads the file into a new buffer of ImageSize bytes padded with 0xFF and sets
// CurrentBlock to 0. 0 on success; negative when the file cannot be read or the
// memory cannot be had, in which case the record keeps no half-loaded image
// (ImageBuffer is then empty).
int LoadImage(const std::string& fileName);

// One's complement of the 32-bit sum of the bytes.
std::uint32_t BlockChecksum(const std::uint8_t* bytes, std::uint32_t count);

// Releases the image (shutdown). A worker still holding it keeps its copy alive.
void ReleaseImage();

// The checksum of the whole block at CurrentBlock. False, without reading
// anything, when no whole block lies there (no image, or every block sent).
bool PendingBlockChecksum(std::uint32_t* sum);
