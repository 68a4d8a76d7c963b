#pragma once
// A fresh QLUPDATER_PREFIX for the life of a test, so registry values,
// named objects and drive folders of one test never meet another's.
#include <string>

namespace testsupport {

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
    // The host folder of a drive letter, such as Path() + "/drive_c".
    std::string Drive(char letter) const;

private:
    void Enter();

    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Built programs, found through the build folder.
std::string DemoDownloaderProgram();
std::string StampVersionProgram();

}  // namespace testsupport
