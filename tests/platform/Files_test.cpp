/*
 * Checks that the Win32 file calls keep Windows' rules on a POSIX host: who may share a file,
 * which error a refusal leaves, and how attributes and times are stored. The fixture points
 * QLUPDATER_PREFIX at a temporary folder, so C:\file.txt in a Win32 call and
 * Host("drive_c/file.txt") in a host call name the same file. Tests write content with Put, hold
 * or probe a file with Open and read it back with Get, all through CreateFileA. An error has to be
 * read with GetLastError before another Win32 call can replace it. The conversion tests at the end
 * use no files.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/win32.h"
#include "tests/support/TestPaths.h"

namespace {

constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kWrite = GENERIC_WRITE;
// FILE_SHARE_DELETE is not included, so a handle opened with this mode still blocks DeleteFileA;
// the delete test relies on that.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefix = testsupport::MakeTempDir("files");
        setenv("QLUPDATER_PREFIX", prefix.c_str(), 1);
        std::filesystem::create_directories(Host("drive_c"));
    }

    std::string Host(const std::string& relative) const { return prefix + "/" + relative; }

    // The caller owns the handle and must close it. Failure is INVALID_HANDLE_VALUE, not null, and
    // is left to the caller to judge because many tests expect it.
    static HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition,
                       DWORD attributes = FILE_ATTRIBUTE_NORMAL)
    {
        return CreateFileA(path, access, share, nullptr, disposition, attributes, nullptr);
    }

    // Share mode 0 makes this fail while another handle with read or write access is open. The
    // ASSERT macros need a function returning void, and a failure leaves only Put; the calling
    // test goes on.
    static void Put(const char* path, const std::string& text, DWORD attributes = FILE_ATTRIBUTE_NORMAL)
    {
        HANDLE file = Open(path, kWrite, 0, CREATE_ALWAYS, attributes);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        ASSERT_EQ(written, text.size());
        CloseHandle(file);
    }

    // A failed open becomes text such as "<error 32>", so a comparison with the expected content
    // fails and shows the code. There is a single read, so at most 256 bytes come back. Sharing
    // both modes lets it read beside a holder that shares reading.
    static std::string Get(const char* path)
    {
        HANDLE file = Open(path, kRead, kShareAll, OPEN_EXISTING);
        if (file == INVALID_HANDLE_VALUE)
            return "<error " + std::to_string(GetLastError()) + ">";
        char buffer[256];
        DWORD got = 0;
        EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
        CloseHandle(file);
        return std::string(buffer, got);
    }

    // Finds out by trying, since support depends on the file system under the prefix. The probe
    // file lies beside drive_c, not in it, so it does not appear on C:.
    bool HasExtendedAttributes() const
    {
        const std::string probe = Host("xattr-probe");
        // The temporary stream is closed at the end of this statement, so the file exists before
        // setxattr names it.
        std::ofstream(probe).put('x');
        return setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    }

    std::string prefix;
};

TEST_F(FilesTest, ShareModesFollowTheWindowsRules)
{
    // The second open succeeds only if its access lies within the first's share mode and the
    // first's access lies within the second's. For example, a first handle that reads and shares
    // both modes admits a second that writes and shares only reading.
    struct Case {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    };
    const Case cases[] = {
        {kRead, FILE_SHARE_READ, kRead, FILE_SHARE_READ, true},
        {kRead, FILE_SHARE_READ, kWrite, kShareAll, false},         // first does not share writing
        {kRead, FILE_SHARE_READ, kRead, 0, false},                  // second refuses the first's reading
        {kWrite, kShareAll, kWrite, kShareAll, true},
        {kWrite, kShareAll, kRead, FILE_SHARE_READ, false},         // second refuses the first's writing
        {kWrite, 0, kRead, kShareAll, false},
        {kRead, kShareAll, kWrite, FILE_SHARE_READ, true},
        {kRead | kWrite, kShareAll, kRead | kWrite, kShareAll, true},
        {0, 0, kRead, kShareAll, false},                            // no access, but refuses readers
        {0, kShareAll, kRead | kWrite, 0, true},
    };
    Put("C:\\shared.txt", "data");
    for (const Case& c : cases) {
        HANDLE first = Open("C:\\shared.txt", c.firstAccess, c.firstShare, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open("C:\\shared.txt", c.secondAccess, c.secondShare, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
            << std::hex << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
            << c.secondShare;
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        else
            CloseHandle(second);
        // Both handles are closed before the next row, so no row is refused because of an earlier
        // one.
        CloseHandle(first);
    }
}

TEST_F(FilesTest, ShareModesHoldBetweenProcessesAndRefusalKeepsTheContent)
{
    Put("C:\\held.txt", "precious");
    // The child sends one byte through ready once it has tried to open the file. Nothing is
    // written to release; closing its write end is the signal.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's own copy of the write end has to go, or its read below would never reach end
        // of file and the parent would wait for it forever.
        close(release[1]);
        HANDLE file = Open("C:\\held.txt", kRead, FILE_SHARE_READ, OPEN_EXISTING);
        // The child reports its result as a byte, because a gtest failure recorded in the forked
        // process would not reach the parent.
        const char state = file == INVALID_HANDLE_VALUE ? 'x' : 'k';
        (void)!write(ready[1], &state, 1);
        char ignored;
        (void)!read(release[0], &ignored, 1);
        // Leaves without running the exit handlers and stream flushes that the child inherited
        // from the test program.
        _exit(0);
    }
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'k');

    // The child shares reading only, so write access is refused. The content check that follows
    // would catch a CREATE_ALWAYS that emptied the file before testing the share modes.
    EXPECT_EQ(Open("C:\\held.txt", kWrite, kShareAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Get("C:\\held.txt"), "precious");

    close(release[1]);
    int status = 0;
    // Once the child has been reaped its hold on the file is gone, so the exclusive open in Put
    // can succeed.
    waitpid(child, &status, 0);
    Put("C:\\held.txt", "replaced");
    EXPECT_EQ(Get("C:\\held.txt"), "replaced");
    close(ready[0]);
    close(ready[1]);
    close(release[0]);
}

TEST_F(FilesTest, RunningExecutableCannotBeOpenedForWriting)
{
    const std::string program = Host("drive_c/sleeper");
    std::filesystem::copy_file("/bin/sleep", program);
    int started[2];
    // Close-on-exec makes a successful exec close the child's write end, which the parent sees as
    // end of file without any help from the program started.
    ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The sleep of 60 seconds outlasts the checks and also limits how long the program lives
        // if an ASSERT ends the test before the kill.
        execl(program.c_str(), "sleeper", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent kept its own write end open, the read below could not reach end of file.
    close(started[1]);
    char ignored;
    ASSERT_EQ(read(started[0], &ignored, 1), 0);  // end of file: the program runs
    close(started[0]);

    // No Win32 handle is open on the file here; running it is what must block writing, while
    // reading stays allowed.
    EXPECT_EQ(Open("C:\\sleeper", kWrite, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE reader = Open("C:\\sleeper", kRead, kShareAll, OPEN_EXISTING);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(FilesTest, ReadOnlyAttributeHoldsForEveryUser)
{
    // The attribute binds later opens, not the handle that creates the file, so Put can still
    // write its text.
    Put("C:\\locked.txt", "kept", FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesA("C:\\locked.txt") & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));

    // Root may write to a file whose permission bits forbid it, so a refusal resting on those bits
    // alone would fail this test when run as root. CREATE_ALWAYS must be refused before it empties
    // the file, as the later check for "kept" shows.
    for (DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(CREATE_ALWAYS), DWORD(OPEN_ALWAYS)}) {
        EXPECT_EQ(Open("C:\\locked.txt", kWrite, 0, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_FALSE(DeleteFileA("C:\\locked.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Get("C:\\locked.txt"), "kept");

    // Clearing the attribute is enough to make replacing and deleting work again.
    ASSERT_TRUE(SetFileAttributesA("C:\\locked.txt", FILE_ATTRIBUTE_NORMAL));
    Put("C:\\locked.txt", "free");
    EXPECT_EQ(Get("C:\\locked.txt"), "free");
    EXPECT_TRUE(DeleteFileA("C:\\locked.txt"));
}

TEST_F(FilesTest, DispositionsAndTheirErrors)
{
    std::filesystem::create_directories(Host("drive_c/folder"));
    Put("C:\\file.txt", "old content");

    HANDLE replaced = Open("C:\\file.txt", kWrite, 0, CREATE_ALWAYS);
    ASSERT_NE(replaced, INVALID_HANDLE_VALUE);
    // A successful CREATE_ALWAYS also sets the last error: ERROR_ALREADY_EXISTS tells the caller
    // that a file was replaced, and the size of 0 shows that the old content went at the open,
    // before any write.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(GetFileSize(replaced, nullptr), 0u);
    CloseHandle(replaced);

    struct Case {
        const char* path;
        DWORD access, disposition, error;
    };
    // A missing last name gives ERROR_FILE_NOT_FOUND, but a missing folder, or a file used as a
    // folder, gives ERROR_PATH_NOT_FOUND. A folder itself exists but cannot be opened as a file,
    // whatever the disposition.
    const Case cases[] = {
        {"C:\\file.txt", kWrite, CREATE_NEW, ERROR_FILE_EXISTS},
        {"C:\\missing.txt", kRead, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"C:\\nowhere\\file.txt", kWrite, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"C:\\folder", kRead, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"C:\\folder", kWrite, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
        {"C:\\file.txt\\below", kRead, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"", kRead, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Open(c.path, c.access, 0, c.disposition), INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

TEST_F(FilesTest, ReadsWritesAndSizesHonourTheHandlesAccess)
{
    HANDLE writer = Open("C:\\data.bin", kWrite, 0, CREATE_ALWAYS);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The count starts at 99, as high does below, so the check proves that the call stored a
    // value.
    DWORD count = 99;
    EXPECT_TRUE(WriteFile(writer, "abcdef", 6, &count, nullptr));
    EXPECT_EQ(count, 6u);
    char buffer[8];
    // Access is fixed by the open: this handle was opened for writing only, so reading through it
    // is denied even though the same process made the file.
    EXPECT_FALSE(ReadFile(writer, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(writer, &high), 6u);
    EXPECT_EQ(high, 0u);
    CloseHandle(writer);

    HANDLE reader = Open("C:\\data.bin", kRead, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(ReadFile(reader, buffer, 4, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "abcd");
    // The file position moves on with each read: after 4 of 6 bytes, a request for 8 returns the
    // remaining 2.
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), "ef");
    // End of file is a success with a count of 0, so a read loop has to test the count as well as
    // the result.
    EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(count, 0u);
    CloseHandle(reader);

    EXPECT_FALSE(WriteFile(nullptr, "x", 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, HiddenSystemAndArchiveAttributesAreKept)
{
    if (!HasExtendedAttributes())
        GTEST_SKIP() << "the build folder's file system has no user extended attributes";
    Put("C:\\plain.txt", "x");
    // A newly created file gets the archive attribute in addition to those asked for;
    // FILE_ATTRIBUTE_NORMAL adds nothing to it.
    EXPECT_EQ(GetFileAttributesA("C:\\plain.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));

    Put("C:\\secret.txt", "x", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    EXPECT_EQ(GetFileAttributesA("C:\\secret.txt"),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    // Replacing a hidden file needs the hidden attribute again.
    EXPECT_EQ(Open("C:\\secret.txt", kWrite, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_SYSTEM), INVALID_HANDLE_VALUE);
    // The refused open asked for the system attribute but not for hidden, which the existing file
    // has.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(SetFileAttributesA("C:\\secret.txt", FILE_ATTRIBUTE_NORMAL));
    // SetFileAttributesA stores exactly what it is given and adds no archive bit. NORMAL stands
    // for no attributes and is reported only when none of the others is set.
    EXPECT_EQ(GetFileAttributesA("C:\\secret.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(SetFileAttributesA("C:\\secret.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA("C:\\secret.txt"),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));

    ASSERT_TRUE(CreateDirectoryA("C:\\dir", nullptr));
    EXPECT_EQ(GetFileAttributesA("C:\\dir"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesA("C:\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, SetFileTimeAppliesAccessAndModificationTimes)
{
    HANDLE file = Open("C:\\timed.txt", kWrite, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // 2020-02-29 13:45:58 UTC and 1980-01-01 00:00:00 UTC, plus 1234567 ticks.
    const uint64_t written = 132274575580000000ull + 1234567;
    const uint64_t accessed = 119600064000000000ull;
    const FILETIME writeTime{DWORD(written), DWORD(written >> 32)};
    const FILETIME accessTime{DWORD(accessed), DWORD(accessed >> 32)};
    // The arguments are creation, access and write time. Creation gets the access value, which the
    // last check of this test expects back.
    ASSERT_TRUE(SetFileTime(file, &accessTime, &accessTime, &writeTime));
    FILETIME creation{}, access{}, modification{};
    ASSERT_TRUE(GetFileTime(file, &creation, &access, &modification));
    CloseHandle(file);

    // Reading the times through stat checks the host file itself, not just that GetFileTime
    // repeats what was set. A tick is 100 nanoseconds, so 1234567 ticks appear as 123456700
    // nanoseconds.
    struct stat info {};
    ASSERT_EQ(stat(Host("drive_c/timed.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1582983958);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(info.st_atim.tv_sec, 315532800);
    EXPECT_EQ((uint64_t(modification.dwHighDateTime) << 32) | modification.dwLowDateTime, written);
    EXPECT_EQ((uint64_t(access.dwHighDateTime) << 32) | access.dwLowDateTime, accessed);
    // The creation time is compared only where user extended attributes work; stat's fields for
    // access and modification do not carry it.
    if (HasExtendedAttributes()) {
        EXPECT_EQ((uint64_t(creation.dwHighDateTime) << 32) | creation.dwLowDateTime, accessed);
    }
}

TEST_F(FilesTest, CreateDirectoryReportsWhatStoodInTheWay)
{
    EXPECT_TRUE(CreateDirectoryA("C:\\new", nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(Host("drive_c/new")));
    EXPECT_FALSE(CreateDirectoryA("C:\\new", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only the last folder of a path is created, so a missing parent is an error.
    EXPECT_FALSE(CreateDirectoryA("C:\\absent\\new", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, DeleteFileRefusesFoldersAndFilesHeldWithoutDeleteSharing)
{
    Put("C:\\gone.txt", "x");
    // This handle shares reading and writing but not deletion, which is enough to refuse the
    // delete until it is closed.
    HANDLE held = Open("C:\\gone.txt", kRead, kShareAll, OPEN_EXISTING);
    EXPECT_FALSE(DeleteFileA("C:\\gone.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(held);
    EXPECT_TRUE(DeleteFileA("C:\\gone.txt"));
    EXPECT_FALSE(DeleteFileA("C:\\gone.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(CreateDirectoryA("C:\\dir", nullptr));
    EXPECT_FALSE(DeleteFileA("C:\\dir"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(FileTimeConversionTest, DosDateAndTimeBecomeFileTimes)
{
    struct Case {
        WORD date, time;
        bool valid;
        uint64_t ticks;
    };
    // A date packs the year since 1980 from bit 9, the month from bit 5 and the day; a time packs
    // the hour from bit 11, the minute from bit 5 and half the seconds. So 40, 2, 29 is
    // 2020-02-29, and a last field of 29 means 58 seconds. Ticks are compared only in valid rows.
    const Case cases[] = {
        {(0 << 9) | (1 << 5) | 1, 0, true, 119600064000000000ull},                        // 1980-01-01
        {(40 << 9) | (2 << 5) | 29, (13 << 11) | (45 << 5) | 29, true, 132274575580000000ull},  // leap day
        {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, true, 159992927980000000ull},
        {(41 << 9) | (2 << 5) | 29, 0, false, 0},   // 2021 has no 29 February
        {(40 << 9) | (13 << 5) | 1, 0, false, 0},   // month 13
        {(40 << 9) | (0 << 5) | 1, 0, false, 0},    // month 0
        {(40 << 9) | (1 << 5) | 0, 0, false, 0},    // day 0
        {(40 << 9) | (1 << 5) | 1, (24 << 11), false, 0},
        {(40 << 9) | (1 << 5) | 1, (60 << 5), false, 0},
        {(40 << 9) | (1 << 5) | 1, 30, false, 0},   // 60 seconds
    };
    for (const Case& c : cases) {
        FILETIME time{};
        EXPECT_EQ(DosDateTimeToFileTime(c.date, c.time, &time) != FALSE, c.valid) << c.date << " " << c.time;
        if (c.valid) {
            EXPECT_EQ((uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime, c.ticks);
        }
    }
}

TEST(FileTimeConversionTest, LocalTimeBecomesUtcWithTheZonesOffset)
{
    const char* previous = getenv("TZ");
    // The value is copied because the setenv below may invalidate the pointer from getenv.
    const std::string saved = previous ? previous : "";
    setenv("TZ", "QLT-2", 1);  // two hours east of UTC all year
    tzset();
    const uint64_t local = 132274575580000000ull;
    const FILETIME localTime{DWORD(local), DWORD(local >> 32)};
    FILETIME utc{};
    // EXPECT rather than ASSERT, so a failure still reaches the lines that restore the zone for
    // later tests.
    EXPECT_TRUE(LocalFileTimeToFileTime(&localTime, &utc));
    if (previous)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // Two hours are 72000000000 ticks, so 13:45:58 local time becomes 11:45:58 UTC.
    EXPECT_EQ((uint64_t(utc.dwHighDateTime) << 32) | utc.dwLowDateTime, local - 2 * 3600 * 10000000ull);
}

}  // namespace
