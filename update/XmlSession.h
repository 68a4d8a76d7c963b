#pragma once
// The manifest download of one attempt: a common session whose body check
// reads "ver", "url" and "url-validate" from the manifest.
#include "update/CommonSession.h"
#include "update/ManifestValues.h"
#include "update/SessionEventListeners.h"

class CXmlSession : public CCommonSession {
public:
    // No manifest comes near this; the body is parsed at once on the loader thread.
    static constexpr int64_t MaxManifestLength = int64_t{1} << 20;

    CXmlSession() : CCommonSession(MaxManifestLength) {}

    IXmlSessionEventListener* listener = nullptr;  // not owned; null tells nobody
    ManifestValues* values = nullptr;              // not owned; the update run's values

    // Values longer than this are cut.
    static constexpr int32_t MaxValueLength = 255;

protected:
    bool CheckBody(const char* data, int32_t length) override;
    void NotifyFailed(int reason) override;
    void NotifyDone() override;
};
