#pragma once
// A fresh folder for a test, which is also the machine the code under test
// sees while the object lives (HostSystem.h: IsolatedMachine): on Linux the
// QLUPDATER_PREFIX, so registry values, named objects and drive folders of
// one test never meet another's; on Windows a registry of its own.
#include <memory>
#include <string>

namespace testsupport {

class IsolatedMachine;

class ScopedPrefix {
public:
    explicit ScopedPrefix(const std::string& label);
    // A folder that exists already, such as a Wine prefix (Wine maps C: to
    // its drive_c, as the platform layer does).
    struct Existing {
        std::string path;
    };
    explicit ScopedPrefix(Existing folder);
    ~ScopedPrefix();
    ScopedPrefix(const ScopedPrefix&) = delete;
    ScopedPrefix& operator=(const ScopedPrefix&) = delete;

    const std::string& Path() const { return path_; }
    // The folder of a drive of this machine, such as Path() + "/drive_c".
    std::string Drive(char letter) const;
    // The Windows path text of a file or folder on a drive of this machine
    // (relative with backslashes), as the code under test is given it: on
    // Linux "C:\relative", which the platform layer maps below Drive('c');
    // on Windows the real path of that file.
    std::string DrivePath(char letter, const std::string& relative) const;

private:
    std::string path_;
    std::unique_ptr<IsolatedMachine> machine_;
};

// Built programs, found through the build folder.
std::string DemoDownloaderProgram();
std::string StampVersionProgram();

}  // namespace testsupport
