#pragma once

// How the update run tells its owner, the loader, how the whole run ended.
class ILoaderSessionEventListener {
public:
    virtual void OnLoaderSucceeded() = 0;
    virtual void OnLoaderFailed() = 0;
    virtual ~ILoaderSessionEventListener() = default;
};
