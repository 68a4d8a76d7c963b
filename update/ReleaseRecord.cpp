/*
 * Turns a release's sequence number into a small text file and back, and decides from that file
 * whether a candidate may be installed. Reading is strict in two steps: ReadRecord bounds the
 * size, then ParseSequenceText checks the form and the range.
 */
#include "update/ReleaseRecord.h"

#include <algorithm>

#include "platform/LongPathFiles.h"
#include "update/FolderTree.h"

namespace {

constexpr size_t kLongestSequence = 20;  // the digits of 2^64 - 1

ByteString RecordPath(const ByteString& folder) { return folder + kReleaseRecordName; }

// The record's text; false when it cannot be read or is longer than any
// record.
bool ReadRecord(const ByteString& path, ByteString& text)
{
    HANDLE file = CreateFileLongA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // One byte more than the longest record (20 digits and a newline, 21 bytes). A file of 22
    // bytes or more fills the buffer and is refused, so a long file is never taken by its
    // beginning.
    char bytes[kLongestSequence + 2];
    DWORD got = 0;
    const bool read = ReadFile(file, bytes, sizeof bytes, &got, nullptr) && got < sizeof bytes;
    CloseHandle(file);
    text.assign(bytes, read ? got : 0);
    return read;
}

}  // namespace

ByteString SequenceText(uint64_t sequence) { return std::to_string(sequence) + "\n"; }

bool ParseSequenceText(const ByteString& text, uint64_t& sequence)
{
    if (text.size() < 2 || text.size() > kLongestSequence + 1 || text.back() != '\n' ||
        !std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const size_t digits = text.size() - 1;
    uint64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, since the product would wrap. With value 1844674407370955161 a
        // last digit of 5 gives 2^64 - 1 and passes, while 6 lowers the limit to
        // 1844674407370955160 and fails.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    sequence = value;
    return true;
}

bool ReleaseIsNewer(const ByteString& installFolder, uint64_t sequence)
{
    const ByteString path = RecordPath(installFolder);
    if (!PathExists(path))
        return true;
    ByteString text;
    uint64_t recorded = 0;
    // An equal number is refused too, so the same release does not install twice.
    return ReadRecord(path, text) && ParseSequenceText(text, recorded) && sequence > recorded;
}

bool WriteReleaseRecord(const ByteString& folder, uint64_t sequence)
{
    const ByteString text = SequenceText(sequence);
    HANDLE file = CreateFileLongA(RecordPath(folder).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                       written == text.size();
    // A failed close counts as a failed write.
    return CloseHandle(file) && wrote;
}
