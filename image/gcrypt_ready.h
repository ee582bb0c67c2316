// libgcrypt made ready once for the process: its version checked, no secure
// memory (nothing secret is handled: images are hashed, signatures checked),
// unless another part of the process has done so already. Any thread; the
// image's SHA-256 (Linux) and the release's signature both call it first.
#pragma once

// False when the library is older than the one the loader was built with.
bool GcryptReady();
