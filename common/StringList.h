#pragma once
#include <cstdint>
#include <vector>

#include "common/ByteString.h"

// An ordered list of strings: append, read by position, count, clear.
class CStringList {
public:
    void Append(const ByteString& text) { items_.push_back(text); }
    // The entry at index; the empty string for an index outside the list.
    const ByteString& At(int32_t index) const;
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    void Clear() { items_.clear(); }

private:
    std::vector<ByteString> items_;
};
