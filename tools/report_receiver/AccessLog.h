#pragma once
// Reading the update server's access log (nginx's standard "combined"
// format): which requests the updaters made, so that the health report can
// set the failures beside the runs and the downloads, which are never
// reported.
//
//   203.0.113.7 - - [14/Dec/2026:09:14:03 +0000] "GET /path HTTP/1.1" 200 1234 "-" "GridLoad"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ReportTime.h"

namespace receiver {

// The User-Agent the updater's requests carry (CHTTPSession::UserAgent).
inline constexpr std::string_view UpdaterUserAgent = "GridLoad";
// The one manifest URL path every updater asks for.
inline constexpr std::string_view ManifestPath = "/qlgrid/QLDownloader/QLDownloader_Update.xml";

struct AccessEntry {
    std::string address;
    Milliseconds time = 0;
    std::string method;
    std::string path;  // without the query
    int status = 0;
    std::string userAgent;
};

std::optional<AccessEntry> ParseAccessLine(std::string_view line);

// What an updater's request was for; Other for anything else, such as the
// validation file, the signature or a request by another program.
enum class AccessKind { Other, Manifest, Package };
AccessKind KindOf(const AccessEntry& entry);

// The version a package's file name carries (the last run of dotted
// numbers before the extension, "QLGridDownloader_1.0.0.2.7z" -> "1.0.0.2"),
// else the file name itself.
std::string PackageVersion(std::string_view path);

}  // namespace receiver
