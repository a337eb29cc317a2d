// Waiting on the fences of a dma-buf.
#ifndef VESK_SYNC_H
#define VESK_SYNC_H

#include <cstdint>

#include "vesk_export.h"

// Waits up to timeout_ms for every fence on the dma-buf behind fd. Returns 0
// when they are done; -1 with errno ETIME after the time-out, -1 with errno
// EINVAL when the descriptor reports an error, or the failing poll result.
VESK_EXPORT int Sync(uint64_t timeout_ms, int fd);

#endif  // VESK_SYNC_H
