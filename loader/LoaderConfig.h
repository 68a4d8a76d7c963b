#pragma once
// The loader configuration and the update URL list: two process-wide objects
// filled once at start-up on the main thread and then only read (but for the
// list's rotating cursor).
#include <cstdint>

#include "common/ByteString.h"
#include "common/StringList.h"
#include "platform/win_types.h"

// The run's time limit in milliseconds. A build setting (QL_LOAD_TIMEOUT_MS,
// read by LoadTimeout.cpp alone) so that fault soaks can run many short
// runs; the product uses 30000.
extern const int32_t kLoadTimeoutMs;

struct LoaderConfig {
    uint32_t connectTimeout = 3;   // ticks of the socket manager's one-second timer
    uint32_t receiveTimeout = 5;   // idle ticks once connected
    int32_t loadTimeout = kLoadTimeoutMs;  // milliseconds for one update run
    ByteString installFolder;      // folder of the downloader, no trailing backslash
    ByteString fileName;           // file name of the downloader
    ByteString unusedText1;        // three text fields nothing reads
    ByteString unusedText2;
    ByteString unusedText3;
    int32_t unusedNumber1 = -1;    // four integer fields nothing reads
    int32_t unusedNumber2 = -1;
    int32_t unusedNumber3 = -1;
    int32_t unusedNumber4 = -1;
    ByteString serverAddress;      // report server IPv4 address as text
    uint32_t serverPort = 0;       // report server port
};

// The report server's port.
constexpr uint32_t ReportServerPort = 40131;

// Get-or-create access: a reader never sees a missing configuration.
LoaderConfig* GetLoaderConfig();
void ReleaseLoaderConfig();

// Fills installFolder and fileName from a full path split at its last backslash.
void SplitTargetPath(const ByteString& path, LoaderConfig* config);

class UpdateUrlList {
public:
    void AddUrl(const ByteString& url) { urls.Append(url); }
    int32_t Count() const { return urls.Count(); }
    // The entry at the cursor, advancing the cursor (wrapping to 0).
    ByteString NextUrl();
    void Clear() { urls.Clear(); }

private:
    CStringList urls;
    int32_t cursor = 0;
};

// Get-or-create access to the process-wide list.
UpdateUrlList* GetUpdateUrlList();
// Creates the list if needed and appends url.
void AddUrl(const ByteString& url);
// Empties and frees the list.
void ReleaseUpdateUrlList();

// The dialog's second start-up step: fills the configuration and the URL
// list and starts the loader.
bool StartUpdate(HWND window);
