#pragma once
// Debian's Chromium, headless, for tests that open a page as a person would:
// a profile folder of its own, nothing fetched in the background, and no
// sandbox only when run as root (where it refuses to start with one).
#include <string>
#include <vector>

#include <unistd.h>

namespace testsupport {

inline constexpr const char* kChromium = "/usr/bin/chromium";

inline bool ChromiumInstalled() { return access(kChromium, X_OK) == 0; }

// The command line up to the page's options (--dump-dom URL, --screenshot=...).
inline std::vector<std::string> ChromiumCommand(const std::string& profile)
{
    std::vector<std::string> args = {"/usr/bin/timeout", "120", kChromium, "--headless", "--disable-gpu",
                                     "--no-first-run", "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile};
    if (geteuid() == 0)
        args.push_back("--no-sandbox");
    return args;
}

}  // namespace testsupport
