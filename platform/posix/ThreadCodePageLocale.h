#pragma once
// The POSIX side: libarchive converts an item's UTF-16 name to the thread
// locale's multibyte text and makes the wide name from that, so the thread
// takes a UTF-8 locale, which holds every name.
#include <locale.h>

namespace platform {

class ThreadCodePageLocale {
public:
    ThreadCodePageLocale() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0)))
    {
        if (utf8_)
            previous_ = uselocale(utf8_);
    }
    ~ThreadCodePageLocale()
    {
        if (utf8_) {
            // The thread must leave utf8_ before it is freed, as a locale in use may not be.
            uselocale(previous_);
            freelocale(utf8_);
        }
    }
    ThreadCodePageLocale(const ThreadCodePageLocale&) = delete;
    ThreadCodePageLocale& operator=(const ThreadCodePageLocale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace platform
