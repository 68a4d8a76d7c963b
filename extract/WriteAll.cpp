/*
 * Loops over WriteFile with one running count as both buffer offset and result, so a result below
 * length means failure.
 */
#include "extract/WriteAll.h"

#include <algorithm>

#include "platform/win_file.h"

int64_t WriteAll(HANDLE file, const char* buffer, int64_t length)
{
    constexpr int64_t kPieceSize = 16777216;
    int64_t written = 0;
    while (written < length) {
        const DWORD piece = static_cast<DWORD>(std::min(length - written, kPieceSize));
        DWORD done = 0;
        // A successful write of zero bytes also stops, or the loop could spin forever.
        if (!WriteFile(file, buffer + written, piece, &done, nullptr) || done == 0)
            break;
        written += done;
    }
    return written;
}
