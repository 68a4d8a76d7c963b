#pragma once
// While an object of this class lives, library text conversions that follow
// the C library's locale (libarchive's item names, for one) see UTF-8, the
// active code page on this platform, on the calling thread only. Other
// threads keep their locale.
#include <locale.h>

namespace platform {

class ThreadUtf8Locale {
public:
    ThreadUtf8Locale() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0)))
    {
        if (utf8_)
            previous_ = uselocale(utf8_);
    }
    ~ThreadUtf8Locale()
    {
        if (utf8_) {
            uselocale(previous_);
            freelocale(utf8_);
        }
    }
    ThreadUtf8Locale(const ThreadUtf8Locale&) = delete;
    ThreadUtf8Locale& operator=(const ThreadUtf8Locale&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace platform
