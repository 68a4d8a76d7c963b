#pragma once
// The swap journal of a staged install: the folders and files a swap moves,
// written before the first move so that a later run can undo the swap, and
// read back by that run.
#include <vector>

#include "common/ByteString.h"

// One folder or file of the package, as the swap handles it.
struct SwapEntry {
    bool folder = false;
    bool existed = false;  // the install folder held it before the swap
    ByteString path;       // relative to the install folder
};
using SwapPlan = std::vector<SwapEntry>;

// The journal's text for plan, and the plan of a text; false (and what was
// read so far in plan) for a text that is not a whole journal.
ByteString JournalText(const SwapPlan& plan);
bool ParseJournal(const ByteString& text, SwapPlan& plan);

// Writes the journal at path, whole or not at all (it is written under
// another name and renamed into place), its data on disk before it returns.
bool WriteJournal(const ByteString& path, const SwapPlan& plan);

// Reads the journal at path: kJournalMalformed for a file that is not a
// whole journal of this format, kJournalNotOpened when the file could not be
// opened or read (it may be held by another program).
enum JournalReadResult : int { kJournalRead = 0, kJournalMalformed = 1, kJournalNotOpened = 2 };
JournalReadResult ReadJournal(const ByteString& path, SwapPlan& plan);

// The commit record: written beside a journal that cannot be deleted once
// every file of the swap is in place, its data on disk before it returns.
// While it is there the journal's swap is over and must not be undone.
bool WriteCommitRecord(const ByteString& path);
