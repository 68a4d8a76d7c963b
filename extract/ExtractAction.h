#pragma once
// An extraction action unpacks one archive, held whole in memory, below a
// destination folder, replacing files that exist.
#include <cstdint>

// Results of Extract.
enum ExtractResult : int32_t {
    kExtractSucceeded = 0,
    kExtractOpenFailed = 2,    // not an archive of the action's kind, or a damaged header
    kExtractBadArguments = 3,  // no data, no bytes or no destination
    kExtractFailed = 4,        // an entry could not be decoded, created or written
    kExtractFileInUse = 5,     // all handled, but a target in use by another program was left as it was
};

class IExtractAction {
public:
    // data: the archive bytes (not owned); size: their count, below 2 GiB;
    // destination: the target folder, ending with a path separator, to which
    // entry names are appended.
    virtual int32_t Extract(const char* data, int64_t size, const char* destination) = 0;
    virtual ~IExtractAction() = default;
};
