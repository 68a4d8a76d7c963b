/*
 * Reads entries by position; a static empty string keeps out-of-range references valid.
 */
#include "common/StringList.h"

const ByteString& CStringList::At(int32_t index) const
{
    static const ByteString empty;
    if (index < 0 || index >= Count())
        return empty;
    return items_[static_cast<size_t>(index)];
}
