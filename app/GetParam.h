#pragma once
// Readers of the collected parameters: the first parameter, the summary for
// the launch trace, and the nine parameters forwarded to the downloader.
#include "app/CommandLineInfoParser.h"
#include "common/ByteString.h"

class IGetParam {
public:
    virtual void GetFirstParam(const CCommandLineInfoParser& source, ByteString& out) = 0;
    virtual void GetParamSummary(const CCommandLineInfoParser& source, ByteString& out) = 0;
    virtual void GetForwardedArgs(const CCommandLineInfoParser& source, ByteString& out) = 0;
    virtual ~IGetParam() = default;
};

class CQuillmereGetParam : public IGetParam {
public:
    void GetFirstParam(const CCommandLineInfoParser& source, ByteString& out) override;
    // "(%d, %s, %s, %s, %s, %s, %d, %s, %s)": the lengths of parameters 0 and 6,
    // the texts of the others.
    void GetParamSummary(const CCommandLineInfoParser& source, ByteString& out) override;
    // Parameters 0 to 8, each in double quotes, separated by one blank.
    void GetForwardedArgs(const CCommandLineInfoParser& source, ByteString& out) override;
    ~CQuillmereGetParam() override = default;
};
