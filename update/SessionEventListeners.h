#pragma once
// The events of the three downloads of an update run.

class IXmlSessionEventListener {
public:
    virtual void OnXmlSessionFailed(int code) = 0;
    virtual void OnXmlSessionDone() = 0;

protected:
    ~IXmlSessionEventListener() = default;
};

class IBinSessionEventListener {
public:
    virtual void OnBinSessionFailed(int code) = 0;
    virtual void OnBinSessionDone(const char* data, int length) = 0;

protected:
    ~IBinSessionEventListener() = default;
};

class IBinValidSessionEventListener {
public:
    virtual void OnBinValidSessionFailed(int code) = 0;
    virtual void OnBinValidSessionDone(const char* data, int length) = 0;

protected:
    ~IBinValidSessionEventListener() = default;
};
