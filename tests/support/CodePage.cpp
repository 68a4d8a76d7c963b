/*
 * Makes a wanted code page active for one scope where the platform layer can switch it, and
 * reports whether GetACP() agrees.
 */
#include "tests/support/CodePage.h"

#include "platform/win_kernel.h"
#if !defined(_WIN32)
#include "platform/posix/internal/CodePage.h"
#endif

namespace testsupport {

#if defined(_WIN32)
ScopedCodePage::ScopedCodePage(UINT codePage) : active_(GetACP() == codePage) {}
ScopedCodePage::~ScopedCodePage() = default;
#else
// Members initialise in declaration order, so GetACP() is asked after the switch.
ScopedCodePage::ScopedCodePage(UINT codePage)
    : before_(platform::SetActiveCodePage(codePage)), switched_(true), active_(GetACP() == codePage)
{
}
ScopedCodePage::~ScopedCodePage()
{
    if (switched_)
        platform::SetActiveCodePage(before_);
}
#endif

}  // namespace testsupport
