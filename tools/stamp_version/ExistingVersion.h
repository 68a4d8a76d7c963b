#pragma once
// Reading the version block an executable carries now, as a description the
// stamp tool can change and write again: its string tables and translations.
#include <optional>
#include <string>

#include "platform/posix/internal/VersionBlockWriter.h"

namespace stamp {

// The executable's version block, or nothing when it has none (or none that
// reads as a version block).
std::optional<platform::VersionDescription> ReadExistingVersion(const std::string& path);

}  // namespace stamp
