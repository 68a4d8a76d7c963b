// Extracts arbitrary bytes as a ZIP package from memory into a fresh
// destination, checking that nothing lands outside it.
#include "extract/GZipExtractAction.h"
#include "fuzz/ExtractFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CGZipExtractAction action;
    const int32_t result = extractfuzz::RunExtraction(action, data, size);
    extractfuzz::Check(result != kExtractOpenFailed && result != kExtractFileInUse);
    return 0;
}
