// TransferWorker: streams the image to BootPort, one block each time the
// bootloader asks for data (DataHold released), as 128 paced writes of 256
// bytes. Runs on the WorkerPool's thread; reports its progress to the
// update observer from that thread.
#pragma once

#include "image/image.h"

#include <memory>

// data is ignored (0). `image` is the buffer the worker reads; it keeps it alive.
int TransferWorker(void* data, std::shared_ptr<const ImageBytes> image);
