// Reads arbitrary text as the swap journal that a later run finds in the
// work folder. A text the reader takes is exactly the journal it would have
// written for the plan it read (so nothing of the text is dropped or
// guessed), and every entry has a path of one line.
#include <cstdint>
#include <cstdlib>

#include "update/InstallJournal.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ByteString text(reinterpret_cast<const char*>(data), size);
    SwapPlan plan;
    if (!ParseJournal(text, plan))
        return 0;
    Check(JournalText(plan) == text);
    for (const SwapEntry& entry : plan)
        Check(!entry.path.empty() && entry.path.find('\n') == ByteString::npos);
    SwapPlan again;
    Check(ParseJournal(JournalText(plan), again) && again.size() == plan.size());
    return 0;
}
