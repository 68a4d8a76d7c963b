#pragma once
// The layer's handle model: every HANDLE is a pointer to a KernelObject.
// CloseHandle drops one reference; an object that others still use (a thread
// that is running, say) takes a reference of its own.
#include <atomic>

#include "platform/win_types.h"

namespace platform {

class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    // Waits until the object is signalled or the time runs out; returns
    // WAIT_OBJECT_0 or WAIT_TIMEOUT. Objects that cannot be waited on
    // return WAIT_FAILED.
    virtual DWORD Wait(DWORD /*milliseconds*/) { return WAIT_FAILED; }

private:
    std::atomic<int> refs_{1};
};

inline HANDLE ToHandle(KernelObject* object) { return static_cast<HANDLE>(object); }
inline KernelObject* FromHandle(HANDLE handle)
{
    if (!handle || handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return static_cast<KernelObject*>(handle);
}

}  // namespace platform
