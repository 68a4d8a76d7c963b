#pragma once
// A test's active code page. On Linux the platform layer's is switched for
// the life of the object; Windows takes its code page from the system (under
// Wine, from the locale Wine runs in), so there the object only tells
// whether the wanted one is active, and a test skips where it is not.
#include "platform/win_types.h"

namespace testsupport {

class ScopedCodePage {
public:
    explicit ScopedCodePage(UINT codePage);
    ~ScopedCodePage();
    ScopedCodePage(const ScopedCodePage&) = delete;
    ScopedCodePage& operator=(const ScopedCodePage&) = delete;

    bool Active() const { return active_; }

private:
    UINT before_ = 0;
    bool switched_ = false;
    bool active_ = false;
};

}  // namespace testsupport

// Skips the test unless the code page can be made the active one.
#define QL_USE_CODE_PAGE(name, codePage)                                           \
    const testsupport::ScopedCodePage name(codePage);                              \
    if (!name.Active())                                                            \
    GTEST_SKIP() << "code page " << (codePage) << " is not the system's active one"
