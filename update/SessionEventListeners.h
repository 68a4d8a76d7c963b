#pragma once
// The events of the downloads of an update run.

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

// The signature download of a build with a release key. Its failure is no
// report of its own: the run counts the package as not matching.
class ISignatureSessionEventListener {
public:
    virtual void OnSignatureSessionFailed(int reason) = 0;
    virtual void OnSignatureSessionDone(const char* data, int length) = 0;

protected:
    ~ISignatureSessionEventListener() = default;
};
