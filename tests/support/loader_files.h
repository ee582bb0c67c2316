// The files a test or the benchmark puts beside the loader: the port map and
// the firmware image.
#pragma once

#include "image/image.h"
#include "tests/support/temp_dir.h"
#include "serial/port_map.h"
#include "serial/serial.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace support {

// A port map with every port unmapped ("none") but those given, so the
// machine's own serial devices are never touched.
inline std::string PortMapText(const std::map<int, std::string>& devices = {})
{
    std::string map = "# test ports only\n";
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port) {
        const auto it = devices.find(port);
        map += "COM" + std::to_string(port) + " = " + (it == devices.end() ? "none" : it->second) + "\n";
    }
    return map;
}

inline void WritePortMap(const std::string& path, const std::map<int, std::string>& devices = {})
{
    if (!WriteFile(path, PortMapText(devices)))
        throw std::runtime_error("cannot write the port map " + path);
}

// Bytes that differ from position to position and from seed to seed, and are
// never 0xFF, so padding and misplaced blocks show.
inline std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>((x >> 24) % 0xFF); // never 0xFF
    }
    return bytes;
}

inline std::string PatternText(std::size_t count, std::uint32_t seed)
{
    const std::vector<std::uint8_t> bytes = PatternBytes(count, seed);
    return std::string(bytes.begin(), bytes.end());
}

// Writes `bytes` (a std::string or a std::vector<std::uint8_t>) as the image
// file at `path`, and returns the image as the instrument must receive it:
// padded with 0xFF up to one block more than the whole blocks the file fills.
template <class Bytes>
Bytes WriteImageFile(const std::string& path, Bytes bytes)
{
    if (!WriteFile(path, bytes))
        throw std::runtime_error("cannot write the image file " + path);
    bytes.resize((bytes.size() / BLOCK_SIZE + 1) * BLOCK_SIZE, static_cast<typename Bytes::value_type>(0xFF));
    return bytes;
}

} // namespace support

// Readable results in test failures.
inline void PrintTo(ImageResult result, std::ostream* os)
{
    switch (result) {
    case ImageResult::Ok:
        *os << "ImageResult::Ok";
        return;
    case ImageResult::Unreadable:
        *os << "ImageResult::Unreadable";
        return;
    case ImageResult::NoMemory:
        *os << "ImageResult::NoMemory";
        return;
    case ImageResult::NotSized:
        *os << "ImageResult::NotSized";
        return;
    case ImageResult::Changed:
        *os << "ImageResult::Changed";
        return;
    }
    *os << "ImageResult(" << static_cast<int>(result) << ")";
}
