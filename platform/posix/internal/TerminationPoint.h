#pragma once
// Where TerminateThread may end a thread. A thread started by CreateThread
// runs with termination held off; only inside a TerminationPoint scope (the
// waits of Sleep and GetMessageA) does a pending request take effect, so a
// thread is never cut off inside a window procedure, a timer procedure or
// any other code of the system, nor while it holds a lock taken there.
namespace platform {

class TerminationPoint {
public:
    TerminationPoint();
    ~TerminationPoint();
    TerminationPoint(const TerminationPoint&) = delete;
    TerminationPoint& operator=(const TerminationPoint&) = delete;

private:
    int previousState_;
};

}  // namespace platform
