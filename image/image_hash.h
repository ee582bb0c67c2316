// The SHA-256 of an image's bytes, as an update's report records it: what
// went to the instrument can be told apart from any other file by its hash.
//
// One file per platform computes it with the system's own well-kept library:
// libgcrypt on Linux, BCrypt on Windows. Pure function, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The SHA-256 of `size` bytes at `data` (which may be null when size is 0),
// as 64 lower-case hexadecimal digits; "" only if the system's library fails.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);
