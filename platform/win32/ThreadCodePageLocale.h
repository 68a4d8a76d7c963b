#pragma once
// The Windows side: libarchive keeps 7z item names as UTF-16 and hands them
// out unconverted, whatever the thread's locale (under Wine a worker
// thread's locale is "C"): nothing to set.
namespace platform {

class ThreadCodePageLocale {
public:
    ThreadCodePageLocale() {}  // not trivial: a scope of its own, as on POSIX
    ThreadCodePageLocale(const ThreadCodePageLocale&) = delete;
    ThreadCodePageLocale& operator=(const ThreadCodePageLocale&) = delete;
};

}  // namespace platform
