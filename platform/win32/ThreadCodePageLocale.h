/*
 * Changes LC_CTYPE for the calling thread alone while an object lives. Destruction puts back the
 * locale first and the threading mode after it, so it must happen on the same thread.
 */
#pragma once
// The Windows side: the user's default locale names the active code page.
#include <clocale>
#include <locale.h>
#include <string>

namespace platform {

class ThreadCodePageLocale {
public:
    ThreadCodePageLocale() : previousMode_(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE))
    {
        // Copied, because later setlocale calls may overwrite the returned text.
        if (const char* current = std::setlocale(LC_CTYPE, nullptr))
            previous_ = current;
        std::setlocale(LC_CTYPE, "");
    }
    ~ThreadCodePageLocale()
    {
        std::setlocale(LC_CTYPE, previous_.c_str());
        _configthreadlocale(previousMode_);
    }
    ThreadCodePageLocale(const ThreadCodePageLocale&) = delete;
    ThreadCodePageLocale& operator=(const ThreadCodePageLocale&) = delete;

private:
    int previousMode_;
    std::string previous_ = "C";
};

}  // namespace platform
