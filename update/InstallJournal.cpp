#include "update/InstallJournal.h"

#include "platform/LongPathFiles.h"

namespace {

// A header line, one line per entry ("D" or "F", then 1 when it existed
// before, then its path) and an end line.
constexpr char kJournalHeader[] = "qlupdate swap 1";
constexpr char kJournalEnd[] = "end";
constexpr char kCommitRecord[] = "qlupdate swap committed\n";

bool WriteWholeFile(const ByteString& path, const ByteString& text)
{
    HANDLE file = CreateFileLongA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size() && FlushFileBuffers(file);
    return CloseHandle(file) && wrote;
}

// Far more than the journal of the largest package a run can install: a
// larger file is no journal of ours, and is not read into memory.
constexpr DWORD kMostJournalBytes = 64u << 20;

JournalReadResult ReadWholeFile(const ByteString& path, ByteString& text)
{
    HANDLE file = CreateFileLongA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kJournalNotOpened;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    JournalReadResult result = kJournalNotOpened;
    if (high != 0 || size > kMostJournalBytes) {
        result = kJournalMalformed;
    } else {
        DWORD got = 0;
        text.assign(size, '\0');
        if (ReadFile(file, text.data(), size, &got, nullptr) && got == size)
            result = kJournalRead;
    }
    CloseHandle(file);
    return result;
}

}  // namespace

ByteString JournalText(const SwapPlan& plan)
{
    ByteString text = ByteString(kJournalHeader) + "\n";
    for (const SwapEntry& entry : plan) {
        text += entry.folder ? "D " : "F ";
        text += entry.existed ? "1 " : "0 ";
        text += entry.path + "\n";
    }
    return text + kJournalEnd + "\n";
}

bool ParseJournal(const ByteString& text, SwapPlan& plan)
{
    plan.clear();
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == ByteString::npos)
            return false;
        const ByteString line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kJournalHeader)
                return false;
            first = false;
            continue;
        }
        if (line == kJournalEnd)
            return at == text.size();
        if (line.size() < 5 || (line[0] != 'D' && line[0] != 'F') || line[1] != ' ' ||
            (line[2] != '0' && line[2] != '1') || line[3] != ' ')
            return false;
        plan.push_back(SwapEntry{line[0] == 'D', line[2] == '1', line.substr(4)});
    }
    return false;
}

bool WriteJournal(const ByteString& path, const SwapPlan& plan)
{
    const ByteString written = path + ".new";
    return WriteWholeFile(written, JournalText(plan)) &&
           MoveFileExLongA(written.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

JournalReadResult ReadJournal(const ByteString& path, SwapPlan& plan)
{
    ByteString text;
    const JournalReadResult read = ReadWholeFile(path, text);
    if (read != kJournalRead)
        return read;
    return ParseJournal(text, plan) ? kJournalRead : kJournalMalformed;
}

bool WriteCommitRecord(const ByteString& path)
{
    return WriteWholeFile(path, kCommitRecord);
}
