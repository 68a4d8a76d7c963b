/*
 * Moves a staged release forward or back by rewriting the nginx split configuration and the
 * manifests it names. Promote and Halt first look for a reason to refuse, then hand a list of
 * outputs on to be checked, committed and followed by a reload. Promotion to 100 and halt share
 * EndStage, which ends the split before it removes the staged manifest. The files themselves are
 * the only state between runs, and failures travel back as text, empty meaning success.
 */
#include "Rollout.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sys/wait.h>

#include "OutputFiles.h"

namespace publisher {

namespace {

namespace fs = std::filesystem;

bool ReadWhole(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Writes the files, then reloads nginx: the server reads the new split only
// once every file it names is in place.
std::string PutInPlaceAndReload(const Rollout& rollout, const OutputFiles& outputs)
{
    std::string failed = outputs.Check();
    if (failed.empty())
        failed = outputs.Commit();
    return failed.empty() ? ReloadServer(rollout) : failed;
}

// Every client gets the current manifest again (with the outputs given
// written first), then the staged one is withdrawn.
std::string EndStage(const Rollout& rollout, OutputFiles outputs)
{
    // Share 0 leaves the staged manifest out of the split, so the catch-all line serves every
    // address.
    outputs.Write(rollout.splitConfig, SplitConfigText(rollout, 0));
    std::string failed = PutInPlaceAndReload(rollout, outputs);
    if (failed.empty()) {
        // The removal is a list of its own, committed after the reload: if that failed, the
        // running split may still name the staged manifest, so it stays.
        OutputFiles withdrawn;
        withdrawn.Remove(rollout.StagedManifest());
        failed = withdrawn.Commit();
    }
    return failed;
}

}  // namespace

std::string Rollout::StagedManifest() const
{
    const fs::path path(manifest);
    // Only the last extension is split off: "feed/app.v2.xml" becomes "feed/app.v2.staged.xml".
    return (path.parent_path() / (path.stem().string() + ".staged" + path.extension().string())).string();
}

std::string SplitConfigText(const Rollout& rollout, int share)
{
    const std::string current = fs::path(rollout.manifest).filename().string();
    const std::string staged = fs::path(rollout.StagedManifest()).filename().string();
    std::string text = "# Written by the publisher: the manifest each client address gets.\n"
                       "split_clients \"${remote_addr}\" $" + std::string(kManifestVariable) + " {\n";
    // With share 30 the staged file gets the "30%" line and "*" takes the other 70 %. The staged
    // line comes first, so raising the share keeps the addresses that already had it.
    if (share > 0)
        text += "    " + std::to_string(share) + "%     " + staged + ";\n";
    return text + "    *       " + current + ";\n}\n";
}

std::string ShareRefusal(int share)
{
    if (share >= 1 && share <= 100)
        return "";
    return "a share of " + std::to_string(share) + " %: give a share of the clients from 1 to 100";
}

std::string ReloadServer(const Rollout& rollout)
{
    if (rollout.reload.empty()) {
        std::cout << "publisher: reload nginx now (nginx -s reload) for the change to take effect\n";
        return "";
    }
    const int status = std::system(rollout.reload.c_str());
    // system() gives -1 when no child could be started, otherwise a wait status; a shell killed by
    // a signal has no exit code, so WIFEXITED is tested before WEXITSTATUS.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the reload command failed: " + rollout.reload + " (the files are in place; reload nginx by hand)";
    return "";
}

std::string Promote(const Rollout& rollout, int share)
{
    const std::string refusal = ShareRefusal(share);
    if (!refusal.empty())
        return refusal;
    std::string staged;
    // Below 100 the read only proves that the staged manifest exists; its text is used at 100.
    if (!ReadWhole(rollout.StagedManifest(), staged))
        return "no staged release: " + rollout.StagedManifest() + " is missing (publish one with --stage)";
    OutputFiles outputs;
    if (share < 100) {
        outputs.Write(rollout.splitConfig, SplitConfigText(rollout, share));
        const std::string failed = PutInPlaceAndReload(rollout, outputs);
        if (failed.empty())
            std::cout << "publisher: the staged release now goes to " << share << " % of the clients\n";
        return failed;
    }
    // The staged manifest becomes the current one before the split stops
    // naming it, so no client is ever sent to a file that is gone.
    outputs.Write(rollout.manifest, staged);
    const std::string failed = EndStage(rollout, outputs);
    if (failed.empty())
        std::cout << "publisher: the staged release is now the current release, for every client\n";
    return failed;
}

std::string Halt(const Rollout& rollout)
{
    // Checked first because the split written by EndStage sends every client to this file.
    if (!fs::exists(rollout.manifest))
        return "no current release to return to: " + rollout.manifest + " is missing";
    const std::string failed = EndStage(rollout, OutputFiles());
    if (failed.empty())
        std::cout << "publisher: halted: every client gets the current release again; machines that took the "
                     "staged one install the current release at their next run\n";
    return failed;
}

}  // namespace publisher
