#pragma once
// A fresh prefix for an extraction test: drive C with the install folder
// C:\inst\ as destination, a scratch folder to build archives in with the
// real tools (zip, 7zz, Python's zipfile), and checks on what was written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/win32.h"
#include "tests/support/TestPaths.h"

namespace archivetest {

namespace fs = std::filesystem;

// A child process that holds a file open with a share mode until released.
class FileHolder {
public:
    FileHolder(const char* path, DWORD access, DWORD shareMode)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            return;
        child_ = fork();
        if (child_ == 0) {
            close(release_[1]);
            HANDLE file = CreateFileA(path, access, shareMode, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            const char state = file == INVALID_HANDLE_VALUE ? 'x' : 'k';
            (void)!write(ready[1], &state, 1);
            char ignored;
            (void)!read(release_[0], &ignored, 1);
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char state = 0;
        holding_ = read(ready[0], &state, 1) == 1 && state == 'k';
        close(ready[0]);
    }
    ~FileHolder()
    {
        close(release_[1]);
        if (child_ > 0)
            waitpid(child_, nullptr, 0);
    }
    bool Holding() const { return holding_; }

private:
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool holding_ = false;
};

class ArchiveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefix = testsupport::MakeTempDir("extract");
        setenv("QLUPDATER_PREFIX", prefix.c_str(), 1);
        setenv("TZ", "UTC0", 1);  // DOS times of entries are then UTC
        tzset();
        fs::create_directories(Host("drive_c"));
        fs::create_directories(Scratch());
    }

    std::string Host(const std::string& relative) const { return prefix + "/" + relative; }
    std::string Scratch() const { return Host("scratch"); }
    // The destination folder, as the extraction gets it and on the host.
    static constexpr const char* kDestination = "C:\\inst\\";
    std::string Installed(const std::string& relative) const
    {
        return Host("drive_c/inst/" + relative);
    }

    static void WriteHostFile(const std::string& path, const std::string& content)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string ReadHostFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Runs a shell command in the scratch folder's tree/ subfolder.
    void RunInTree(const std::string& command) const
    {
        fs::create_directories(Scratch() + "/tree");
        const std::string line = "cd '" + Scratch() + "/tree' && " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
    }

    // Puts files (relative name, content) into the scratch tree.
    void MakeTree(const std::vector<std::pair<std::string, std::string>>& files) const
    {
        for (const auto& [name, content] : files)
            WriteHostFile(Scratch() + "/tree/" + name, content);
    }

    // Runs a Python script that writes archives to the paths in ARCHIVES
    // (ARCHIVE is the first); the script sees zipfile, struct and time
    // imported. Returns the archives' bytes.
    std::vector<std::string> PythonArchives(const std::string& script, size_t count) const
    {
        const std::string base = Scratch() + "/crafted-";
        const std::string scriptPath = Scratch() + "/craft.py";
        WriteHostFile(scriptPath, "import zipfile, struct, time\nARCHIVES = ['" + base +
                                      "' + str(i) for i in range(" + std::to_string(count) +
                                      ")]\nARCHIVE = ARCHIVES[0]\n" + script);
        // Debian's interpreter starts much faster than a version manager's shim.
        const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        const std::string line = python + " '" + scriptPath + "'";
        EXPECT_EQ(std::system(line.c_str()), 0) << script;
        std::vector<std::string> archives;
        for (size_t i = 0; i < count; ++i)
            archives.push_back(ReadHostFile(base + std::to_string(i)));
        return archives;
    }

    std::string PythonArchive(const std::string& script) const { return PythonArchives(script, 1)[0]; }

    // Every file or folder below the prefix outside the destination and the
    // scratch folder: anything here was written by an entry that escaped.
    std::vector<std::string> WrittenOutsideDestination() const
    {
        std::vector<std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(prefix)) {
            const std::string path = item.path().string();
            const bool allowed = path == Host("drive_c") || path == Host("drive_c/inst") ||
                                 path.rfind(Host("drive_c/inst/"), 0) == 0 ||
                                 path.rfind(Scratch(), 0) == 0;
            if (!allowed)
                found.push_back(path);
        }
        return found;
    }

    std::string prefix;
};

}  // namespace archivetest
