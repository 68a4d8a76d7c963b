#pragma once
// Entry names of archives and the paths they are written to.
#include <cstddef>

#include "common/ByteString.h"

// The longest path the file calls take (the platform's limit less its zero).
constexpr size_t kMaxPathLength = 259;
// The longest folder path Windows creates (CreateDirectoryA leaves room
// for an 8.3 name below it).
constexpr size_t kMaxFolderPathLength = 248;

// The entry name with everything removed that could lead out of the folder it
// is extracted to: drive designators, leading separators, leading ".."
// components and everything up to the last ".." component that is followed by
// a separator. A ".." can only remain at the very end of the name.
ByteString CleanEntryName(const ByteString& name);

// True for a path that starts with a separator or a drive designator.
bool IsAbsolutePath(const ByteString& path);

// True when the text ends with "/" or "\".
bool EndsWithSeparator(const ByteString& path);

// Whether a path written below a destination folder is within a length
// limit. The allowance is what the limit does not count: a staging folder
// longer than the folder its files are moved to afterwards gives each path
// that much more, so that a path is judged by where it will stand.
bool FitsPathLimit(const ByteString& path, size_t limit, size_t allowance);

// Creates root when it is missing (one level; root may be null), then every
// missing directory of root + path up to the longest folder path Windows
// makes (plus the allowance). Failures are left for the file creation that
// follows to report.
void EnsureDirectory(const char* root, const ByteString& path, size_t allowance = 0);
