#pragma once
// The validation file of a package, made here for packages the publisher
// refuses on purpose: the MD4 digest of every 524288-byte chunk, then the
// digest of those digests.
#include <algorithm>
#include <string>

#include "update/MD4.h"

namespace testsupport {

inline std::string ChunkDigestList(const std::string& package)
{
    constexpr size_t chunk = 524288;
    std::string list;
    unsigned char digest[16];
    for (size_t offset = 0; offset < package.size(); offset += chunk) {
        CMD4 md4;
        md4.Update(package.data() + offset, static_cast<int>(std::min(chunk, package.size() - offset)));
        md4.Final(digest);
        list.append(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    CMD4 md4;
    md4.Update(list.data(), static_cast<int>(list.size()));
    md4.Final(digest);
    return list.append(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace testsupport
