#pragma once
#include "common/ByteString.h"

// The three values an update manifest announces, in the order "ver", "url",
// "url-validate". The update run owns them; the manifest session writes them.
struct ManifestValues {
    ByteString version;
    ByteString packageUrl;
    ByteString validateUrl;
};
