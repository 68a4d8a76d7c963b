// Extracts arbitrary bytes as a 7z package from memory into a fresh
// destination, checking that nothing lands outside it.
#include "extract/SevenZipExtractAction.h"
#include "fuzz/ExtractFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    C7ZipExtractAction action;
    extractfuzz::RunExtraction(action, data, size);
    return 0;
}
