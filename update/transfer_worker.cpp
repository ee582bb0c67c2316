// TransferWorker: the thread function that streams the image, block by block,
// to the boot port.
//
// Scheduled by the dialogue on "START OK" in the update's WorkerPool; runs on
// the pool's thread until TransferActive is cleared (by itself after the last
// block or a short write, by "ERROR", or by whoever discards the pool). It
// reads only the image it was handed, never Image.ImageBuffer, so a new load
// cannot pull the bytes from under it. Nothing it calls may wait for the
// user-interface thread, which
// may itself be waiting for this worker to finish its block (Stop, the end
// of an update, shutdown). It reports through the observer's calls that may
// come from this thread (update_observer.h).
#include "update/transfer_worker.h"

#include "base/delay.h"
#include "base/thread_name.h"
#include "update/pacing.h"
#include "serial/serial.h"
#include "update/update_observer.h"
#include "update/update_record.h"

#include <cstdint>
#include <string>

namespace {

constexpr int CHUNKS_PER_BLOCK = 128;
constexpr int CHUNK_SIZE = static_cast<int>(BLOCK_SIZE) / CHUNKS_PER_BLOCK; // 256

// Sends the block at `offset` as paced chunks and returns the bytes the port
// took. A failed or short chunk does not stop the block: the bootloader counts
// on 128 writes either way and judges the block by its checksum. An update
// that is over (an "ERROR", a lost line, Stop, a new Start) stops it before
// the next write, so no firmware byte follows the end and whoever waits for
// the worker waits at most for the write in flight.
std::uint32_t SendBlock(const ImageBytes& image, std::uint32_t offset)
{
    std::uint32_t sent = 0;
    for (int i = 0; i < CHUNKS_PER_BLOCK; ++i) {
        if (Update.TransferActive.load() == 0)
            break;
        const char* chunk = reinterpret_cast<const char*>(image.data()) + offset + CHUNK_SIZE * i;
        const int written = ComWrt(Update.BootPort.load(), chunk, CHUNK_SIZE);
        if (written > 0)
            sent += static_cast<std::uint32_t>(written);
        // The pause after the last chunk is taken by the caller, once the
        // block's position has moved on.
        if (i + 1 < CHUNKS_PER_BLOCK)
            Delay(PAUSE_AFTER_CHUNK);
    }
    return sent;
}

void ShowProgress(std::uint32_t imageSize)
{
    if (imageSize == 0)
        return;
    // 64 bits: BytesSent x 100 overflows 32 bits from about 42 MB on.
    const auto percent =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(Update.BytesSent.load()) * 100 / imageSize);
    if (percent <= Update.LastPercent.load())
        return;
    Update.LastPercent = percent;
    Observer().Progress(Update.BytesSent.load(), percent, false);
}

} // namespace

int TransferWorker(void* /*data*/, std::shared_ptr<const ImageBytes> image)
{
    NameThisThread("transfer");
    Update.BytesSent = 0;
    Observer().Log("File transfert ...\n");
    const std::uint64_t imageSize = image ? image->size() : 0;

    while (Update.TransferActive.load() != 0) {
        WaitWhileDataHeld();
        if (Update.TransferActive.load() == 0)
            break;
        Update.DataHold = 1; // the next block waits for the next "LOAD DATA"
        Delay(PAUSE_BEFORE_BLOCK);

        const std::uint32_t offset = Image.CurrentBlock.load();
        if (static_cast<std::uint64_t>(offset) + BLOCK_SIZE > imageSize) {
            // No whole block of this image lies there: send nothing rather
            // than read outside the buffer, and end as a failed block would.
            Update.TransferActive = 0;
            Image.CurrentBlock = 0;
            break;
        }
        const std::uint32_t sent = SendBlock(*image, offset);

        // Move on before the last pause, so a "LOAD CRC" that arrives at once
        // after the block already finds the next block's position.
        Update.BytesSent += sent;
        if (sent == BLOCK_SIZE) {
            Image.CurrentBlock = offset + BLOCK_SIZE;
            if (static_cast<std::uint64_t>(offset) + BLOCK_SIZE >= imageSize)
                Update.TransferActive = 0;
        } else {
            Update.TransferActive = 0;
            Image.CurrentBlock = 0;
        }
        ShowProgress(static_cast<std::uint32_t>(imageSize));
        Delay(PAUSE_AFTER_CHUNK);
    }

    Observer().Progress(Update.BytesSent.load(), Update.LastPercent.load(), true);
    return 0;
}
