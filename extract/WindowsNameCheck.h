#pragma once
// Entry names as Windows reads them. A cleaned entry name (EntryPaths.h)
// stays below the destination, but Windows can still read it as another
// file than the one it names: it strips trailing dots and spaces, opens a
// device for a reserved name, reads ":" as a stream or a drive, resolves an
// 8.3 alias to whatever long name holds it, and compares names without
// regard to letter case. A package holding such a name is refused whole, on
// every platform, before that name reaches a file call.
#include <unordered_map>

#include "common/ByteString.h"

enum class WindowsNameFault {
    kNone,
    kTrailingDotOrSpace,  // a component ends in "." or " " ("...", ".. " and ".." too)
    kDeviceName,          // CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension
    kColon,               // a stream or drive designator inside the name
    kForbiddenCharacter,  // a character below 0x20, or one of < > " | ? *
    kShortNameAlias,      // an 8.3 component with "~" and digits, such as QLGRID~1.EXE
    kCaseTwin,            // another entry of the archive differs from it only in letter case
};

// The fault of one cleaned name on its own (never kCaseTwin).
WindowsNameFault WindowsNameFaultOf(const ByteString& name);

// What the fault means, as a phrase that follows the entry's name.
const char* WindowsNameFaultText(WindowsNameFault fault);

// The names of one archive, taken in the order the walk meets them.
class WindowsNameCheck {
public:
    // kNone when the name may be written: no fault of its own, and no earlier
    // name of the archive that differs from it only in letter case (an
    // identical name is the same entry written again, as on any platform).
    WindowsNameFault Accept(const ByteString& name);

    // The earlier name that the last kCaseTwin clashed with, its separators
    // made backslashes.
    const ByteString& Twin() const { return twin_; }

private:
    // The names met so far, letter case folded, each with the name as met;
    // both with backslashes as separators, and without empty or "." components.
    std::unordered_map<ByteString, ByteString> seen_;
    ByteString twin_;
};
