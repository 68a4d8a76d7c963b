#pragma once
// A staged rollout on nginx. Updaters send no identity of their own, only
// their address, so the manifest URL is answered by nginx's split_clients
// on the client address: a share of the addresses get the staged release's
// manifest, the others the current one. The split configuration is a file of
// its own that the server's http block includes; each change writes it (and
// the manifests) whole and renames it into place, then nginx is reloaded.
#include <string>

namespace publisher {

// The nginx variable the split sets: the manifest file a client gets.
inline constexpr const char* kManifestVariable = "qlupdater_manifest";

struct Rollout {
    std::string manifest;     // the current release's manifest, where the web server serves it from
    std::string splitConfig;  // the split configuration the http block includes
    std::string reload;       // the command that reloads nginx; empty: the operator reloads it

    // The staged release's manifest, beside the current one.
    std::string StagedManifest() const;
};

// The split configuration that sends share percent (0 to 99) of the client
// addresses to the staged manifest and the rest to the current one.
std::string SplitConfigText(const Rollout& rollout, int share);

// Why share is not a share a stage can have (1 to 100); empty when it is.
std::string ShareRefusal(int share);

// Runs the reload command (through /bin/sh), or says to reload by hand;
// why it failed, or an empty text.
std::string ReloadServer(const Rollout& rollout);

// promote: the staged release goes to share percent of the clients, or to
// all of them at 100 (it then becomes the current release). halt: every
// client gets the current release again, and the staged one is withdrawn.
// Each says what it did on standard output; why it could not, or empty.
std::string Promote(const Rollout& rollout, int share);
std::string Halt(const Rollout& rollout);

}  // namespace publisher
