// publisher: writes the validation file and the update manifest for a
// package archive, after checking that the updater can use the package; with
// a private key, the release signature too. "publisher keygen" makes a key
// pair.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "LiveCheck.h"
#include "OutputFiles.h"
#include "Publisher.h"
#include "ReleaseSigning.h"
#include "Rollout.h"
#include "update/PackageInstall.h"
#include "update/PackageValidation.h"
#include "update/ReleaseKey.h"
#include "update/ReleaseSignature.h"

namespace {

namespace fs = std::filesystem;

int Refuse(const std::string& reason)
{
    // The result is the exit code, so callers can refuse with a single return statement.
    std::cerr << "publisher: refused: " << reason << "\n";
    return 1;
}

bool ReadWhole(const fs::path& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// argv arrives shifted by one, so the word "keygen" stands where the parser expects the program
// name and the two paths are the first real arguments.
int KeyGen(int argc, char** argv)
{
    CLI::App app{"Writes a new ECDSA P-256 key pair for signing releases: the private key (PEM, readable by its "
                 "owner only, encrypted with the passphrase in QL_RELEASE_KEY_PASSPHRASE if that is set) and the public "
                 "key (DER) that a build takes as QL_RELEASE_KEY."};
    std::string privateKeyPath;
    std::string publicKeyPath;
    app.add_option("private-key", privateKeyPath, "Where to write the private key (must not exist)")->required();
    app.add_option("public-key", publicKeyPath, "Where to write the public key (must not exist)")->required();
    // The macro returns from this function on a parse error or on --help, with the parser's exit
    // code, so nothing below it runs with missing paths.
    CLI11_PARSE(app, argc, argv);
    const std::string failed = publisher::WriteKeyPair(privateKeyPath, publicKeyPath);
    if (!failed.empty()) {
        std::cerr << "publisher: keygen: " << failed << "\n";
        return 1;
    }
    std::cout << "publisher: private key in " << privateKeyPath << ", public key in " << publicKeyPath << "\n";
    return 0;
}

// The options are bound to the fields of rollout by reference, so the object must outlive the
// parse. The split configuration is required here because promote and halt both rewrite it.
void AddRolloutOptions(CLI::App& app, publisher::Rollout& rollout)
{
    app.add_option("--split-config", rollout.splitConfig,
                   "The nginx split configuration of a staged rollout, which the server's http block includes")
        ->required();
    app.add_option("--reload", rollout.reload,
                   "Command that reloads nginx after each change, such as \"nginx -s reload\" (default: say to "
                   "reload it)");
}

// publisher promote N / publisher halt: the rollout of a staged release.
int ChangeRollout(const std::string& command, int argc, char** argv)
{
    // main passes only "promote" or "halt", so every command other than "promote" is treated as
    // halt here and below.
    CLI::App app{command == "promote"
                     ? "Gives the staged release to N % of the client addresses; at 100 it becomes the current "
                       "release for every client."
                     : "Stops a staged rollout: every client gets the current release again, and machines that "
                       "took the staged release install the current one at their next run."};
    publisher::Rollout rollout;
    int share = 0;
    // Registered for promote alone; a number after halt is then an unexpected argument and fails
    // the parse.
    if (command == "promote")
        app.add_option("share", share, "Percent of the client addresses, 1 to 100")->required();
    // This must be the path of the current manifest, not the staged one: the staged path is
    // derived from it, so it has to match the --manifest the stage was published with.
    app.add_option("--manifest", rollout.manifest, "The current release's manifest on the web server")->required();
    AddRolloutOptions(app, rollout);
    CLI11_PARSE(app, argc, argv);
    const std::string failed = command == "promote" ? publisher::Promote(rollout, share) : publisher::Halt(rollout);
    if (!failed.empty()) {
        std::cerr << "publisher: " << command << ": " << failed << "\n";
        return 1;
    }
    return 0;
}

// publisher check URL: what clients do with the live release at the URL.
int CheckLive(int argc, char** argv)
{
    // Exit codes tell the outcomes apart: 0 when every file is accepted, 1 when one is refused, 2
    // when a key given on the command line cannot be read and nothing was fetched.
    CLI::App app{"Fetches the live manifest, package and validation file as an updater does and says, one line "
                 "per file, what clients will do with them; exits 1 when clients would refuse or fail on any."};
    std::string manifestUrl;
    std::vector<std::string> keyPaths;
    app.add_option("manifest-url", manifestUrl, "http:// URL of the manifest, such as "
                                                "http://updates.example/qlgrid/QLDownloader/QLDownloader_Update.xml")
        ->required();
    app.add_option("--check-key", keyPaths,
                   "Public key (DER) the updaters are built with, once for each: the signature is checked as they "
                   "check it (default: the keys this publisher was built with, if any)")
        ->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);
    // One string is handed to every ReadPublicKey call and then on to the check, as the raw points
    // of all keys together, with no separator or count.
    std::string keys;
    for (const std::string& path : keyPaths) {
        const std::string unreadable = publisher::ReadPublicKey(path, keys);
        if (!unreadable.empty()) {
            std::cerr << "publisher: check: " << unreadable << "\n";
            return 2;
        }
    }
    // Keys on the command line replace the compiled ones rather than add to them. With no compiled
    // key the count is 0 and the string stays empty.
    if (keyPaths.empty()) {
        const ReleaseKeys built = CompiledReleaseKeys();
        keys.assign(reinterpret_cast<const char*>(built.points), built.count * kP256PublicKeySize);
    }
    // The loop goes on after a refusal so that each file gets its line; once false, accepted stays
    // false.
    bool accepted = true;
    for (const publisher::CheckedFile& file : publisher::CheckLiveRelease(manifestUrl, keys)) {
        std::cout << (file.accepted ? "ok      " : "REFUSED ") << file.name << ": " << file.text << "\n";
        accepted = accepted && file.accepted;
    }
    return accepted ? 0 : 1;
}

// The signature file of the release, made with the private key and checked
// as the updater checks it; why it could not be made, or an empty text.
bool Verifies(const std::string& points, const std::string& signature, const ReleaseFacts& facts,
              const std::string& package)
{
    // Filled in by the verification and compared only after it succeeded, as && stops at a
    // failure. A signature that is valid but carries another sequence number than facts counts as
    // not verifying. ReleaseKeys merely points into points, and the key count is its length
    // divided by the size of one key.
    uint64_t sequence = 0;
    return VerifyReleaseSignature(ReleaseKeys{reinterpret_cast<const unsigned char*>(points.data()),
                                              points.size() / kP256PublicKeySize},
                                  signature.data(), static_cast<int64_t>(signature.size()), facts.version,
                                  facts.archiveType, package.data(), static_cast<int64_t>(package.size()), sequence) &&
           sequence == facts.sequence;
}

// The signature must verify with the key's own public half and, when given,
// with the keys the updaters are built with (buildKeys: their raw points).
std::string SignatureRefusal(const std::string& privateKeyPath, const std::string& buildKeys,
                             const ReleaseFacts& facts, const std::string& package, std::string& signature)
{
    // SignRelease fills both publicKey and signature. The signature is therefore set even when a
    // check below refuses it, and the caller may use it only when the returned text is empty.
    std::string publicKey;
    const std::string failed = publisher::SignRelease(privateKeyPath, facts, package, signature, publicKey);
    if (!failed.empty())
        return failed;
    // Tested against the key's own public half first, so that a failure here means the signing
    // went wrong, while a failure of the next test means the wrong key was used.
    if (!Verifies(publicKey, signature, facts, package))
        return "the signature does not verify";
    if (!buildKeys.empty() && !Verifies(buildKeys, signature, facts, package))
        return privateKeyPath + " is not the private half of any key given with --check-key: updaters built "
                                "with those keys would refuse this release; sign with the key they trust";
    return {};
}

}  // namespace

// Publishing runs in three phases: options and paths are settled, the package and keys are
// checked, then the outputs are listed, checked and committed together. A refusal returns at once,
// so the steps from the first listed output to Commit must stay free of changes to the served
// files. The other commands branch off before the publish options are even declared.
int main(int argc, char** argv)
{
    // The commands are recognised by the first argument alone, before any parsing. A package whose
    // path is exactly one of these words has to be given as "./check", for example.
    if (argc > 1 && std::string(argv[1]) == "keygen")
        return KeyGen(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "check")
        return CheckLive(argc - 1, argv + 1);
    if (argc > 1 && (std::string(argv[1]) == "promote" || std::string(argv[1]) == "halt"))
        return ChangeRollout(argv[1], argc - 1, argv + 1);

    CLI::App app{
        "Writes the validation file (MD4 digests of the package's 512 KiB chunks, then the "
        "digest of those digests) and the update manifest (\"ver\", \"url\", \"url-validate\") "
        "for a ZIP or 7z package, and refuses a package the updater could not use."};
    std::string packagePath;
    publisher::Release release;
    std::string validationPath;
    std::string manifestPath;
    std::string signKeyPath;
    std::string signaturePath;
    // Optional, so that a number given by the operator can be told from none given, which lets
    // ChooseSequence pick one.
    std::optional<uint64_t> sequence;
    bool forceSequence = false;
    bool json = false;
    bool requireSignature = false;
    std::vector<std::string> checkKeyPaths;
    // 0 means no staging, and the later steps test for it to tell a staged release from one for
    // every client.
    int stage = 0;
    publisher::Rollout rollout;
    app.add_option("package", packagePath, "The package archive (ZIP or 7z)")->required()->check(CLI::ExistingFile);
    app.add_option("--version", release.version, "FileVersion text of the downloader in the package")->required();
    app.add_option("--url", release.packageUrl, "http:// URL the package is served at")->required();
    app.add_option("--validate-url", release.validateUrl, "http:// URL the validation file is served at")->required();
    app.add_option("--validation-file", validationPath, "Where to write the validation file (default: PACKAGE.md4)");
    app.add_option("--manifest", manifestPath,
                   "Where to write the manifest (default: QLDownloader_Update.xml beside the package)");
    app.add_option("--sign-key", signKeyPath,
                   "Private key (from publisher keygen) to sign the release with; the signature file is written "
                   "beside the validation file, and must be served at its URL with \".sig\" appended")
        ->check(CLI::ExistingFile);
    app.add_option("--check-key", checkKeyPaths,
                   "Public key (DER) the updaters are built with (QL_RELEASE_KEY), once for each: the signature "
                   "must verify with one of them, and an unsigned release is refused")
        ->check(CLI::ExistingFile);
    app.add_flag("--require-signature", requireSignature,
                 "Refuse to publish without --sign-key (for vendors whose updaters are built with a release key)");
    // The option is kept so that --split-config and --reload can demand it: without --stage they
    // would have no effect, and the parse fails instead.
    CLI::Option* staged = app.add_option(
        "--stage", stage,
        "Stage the release for N % of the client addresses (1 to 99): its manifest is written beside the current "
        "one, and the split configuration sends that share of the clients to it");
    app.add_option("--split-config", rollout.splitConfig,
                   "With --stage: the nginx split configuration, which the server's http block includes")
        ->needs(staged);
    app.add_option("--reload", rollout.reload, "With --stage: command that reloads nginx afterwards")->needs(staged);
    // --sign-key is looked up by name here, so it must have been added to the parser before this
    // option.
    CLI::Option* sequenceOption =
        app.add_option("--sequence", sequence,
                       "Release sequence number to sign with (default: one above the last signed with the key, kept "
                       "in KEY.sequence); updaters install only a release numbered above the one they installed")
            ->needs("--sign-key");
    app.add_flag("--force-sequence", forceSequence,
                 "Sign with --sequence even when it is not above the last number signed with the key")
        ->needs(sequenceOption);
    app.add_flag("--json", json,
                 "Print a JSON summary of what was written (the serving advice then goes to standard error)");
    CLI11_PARSE(app, argc, argv);

    // The default keeps the package's own extension: "app.7z" gives "app.7z.md4".
    if (validationPath.empty())
        validationPath = packagePath + ".md4";
    if (manifestPath.empty())
        manifestPath = (fs::path(packagePath).parent_path() / "QLDownloader_Update.xml").string();
    // Taken before manifestPath may be switched to the staged file. The rollout must keep the
    // current manifest's path, since both the split configuration and StagedManifest() start from
    // it.
    rollout.manifest = manifestPath;
    if (stage != 0) {
        if (stage < 1 || stage > 99)
            return Refuse("--stage " + std::to_string(stage) +
                          ": stage a release for 1 to 99 % of the clients (publish it without --stage for all)");
        // The parser only enforces that --split-config comes with --stage; the opposite direction
        // is enforced here.
        if (rollout.splitConfig.empty())
            return Refuse("--stage needs --split-config, the split configuration nginx includes");
        // The split sends the clients outside the share to the current manifest, so one must
        // already be there.
        if (!fs::exists(manifestPath))
            return Refuse("there is no current release to stage against (" + manifestPath +
                          " is missing): publish the first release without --stage");
        // From here on the manifest that is written and reported is the staged one, and the
        // current one is left as it is.
        manifestPath = rollout.StagedManifest();
    }

    std::error_code error;
    // The size is judged before the archive is read, so that one over the limit is refused without
    // loading it into memory. The error_code form reports a failure as a refusal instead of
    // throwing.
    const uintmax_t size = fs::file_size(packagePath, error);
    if (error)
        return Refuse("cannot read the package: " + error.message());
    const std::string tooLarge = publisher::SizeRefusal(size);
    if (!tooLarge.empty())
        return Refuse(tooLarge);
    // The whole archive is held in memory, and the checks, the digests and the signature all work
    // on these same bytes, so a change of the file on disk during the run cannot make them
    // disagree.
    std::string package;
    if (!ReadWhole(packagePath, package))
        return Refuse("cannot read the package");

    const std::string refusal = publisher::RefusalOf(package, release);
    if (!refusal.empty())
        return Refuse(refusal);
    // Dereferenced without a test: this relies on RefusalOf having turned down every archive whose
    // kind cannot be detected, so the two calls must keep this order.
    const publisher::PackageKind kind = *publisher::DetectKind(package);
    const std::string failed = publisher::TrialInstallRefusal(package, kind, release.version);
    if (!failed.empty())
        return Refuse(failed);
    // Only the file names are handed over, not the local folders, which need not resemble the
    // paths in the URLs.
    const std::string mismatch = publisher::UrlPairRefusal(release, fs::path(packagePath).filename().string(),
                                                           fs::path(validationPath).filename().string());
    if (!mismatch.empty())
        return Refuse(mismatch);
    // Stays empty when no --check-key is given, which later switches off both the refusal of an
    // unsigned release and the second check of the signature.
    std::string buildKeys;
    for (const std::string& path : checkKeyPaths) {
        const std::string unreadable = publisher::ReadPublicKey(path, buildKeys);
        if (!unreadable.empty())
            return Refuse(unreadable);
    }
    // Comes before the --require-signature test, so when both apply the operator is told about the
    // keys.
    if (signKeyPath.empty() && !buildKeys.empty())
        return Refuse("the release is not signed, and updaters built with the keys given with --check-key refuse "
                      "an unsigned release: sign it with --sign-key");
    if (signKeyPath.empty() && requireSignature)
        return Refuse("the release is not signed and --require-signature is given: sign it with --sign-key");

    const std::string list = publisher::ChunkDigestList(package);
    // The list just made is run through the validation itself before anything is put in place, so
    // a fault in making it ends as a refusal here and not on the clients.
    if (!ValidatePackage(list.data(), static_cast<int32_t>(list.size()), package.data(),
                         static_cast<int64_t>(package.size())))
        return Refuse("the chunk digest list does not validate the package");
    // The package is in place already; the manifest that names it goes last.
    publisher::OutputFiles outputs;
    // Write and Remove only add to the list; the files change at Commit. The many returns between
    // here and there therefore leave the served release as it was.
    outputs.Write(validationPath, list);
    // The archive type is taken from the content, not from the file name. The sequence is still
    // open here and is set by ChooseSequence when the release is signed.
    ReleaseFacts facts{release.version, GetContentArchiveType(package.data(), static_cast<int64_t>(package.size()))};
    if (!signKeyPath.empty()) {
        // Only a warning: signing goes on with the key as it is.
        const std::string readable = publisher::KeyFileWarning(signKeyPath);
        if (!readable.empty())
            std::cerr << "publisher: warning: " << readable << "\n";
        // Sets facts.sequence, which must be final before signing, because the signature is
        // checked against that number.
        const std::string chosen = publisher::ChooseSequence(signKeyPath, sequence, forceSequence, facts.sequence);
        if (!chosen.empty())
            return Refuse(chosen);
        std::string signature;
        const std::string signingFailure = SignatureRefusal(signKeyPath, buildKeys, facts, package, signature);
        if (!signingFailure.empty())
            return Refuse(signingFailure);
        // Kept before anything is written, so that no number is signed twice.
        const std::string kept = publisher::KeepSequence(signKeyPath, facts.sequence);
        // From here on the number is spent even if an output cannot be written. If 8 was kept and
        // Commit then fails, the next run without --sequence signs with 9.
        if (!kept.empty())
            return Refuse(kept);
        // The function for URLs serves for the local path too: "app.7z.md4" gives
        // "app.7z.md4.sig". A signaturePath that is not empty also marks the release as signed in
        // the summaries below.
        signaturePath = SignatureUrl(validationPath);
        outputs.Write(signaturePath, signature);
    } else {
        // A signature of an earlier release beside the validation file would
        // be served with this one and refused by every updater with a key.
        if (fs::exists(fs::symlink_status(SignatureUrl(validationPath))))
            std::cerr << "publisher: removing " << SignatureUrl(validationPath)
                      << ", the signature of an earlier release\n";
        outputs.Remove(SignatureUrl(validationPath));
        std::cerr << "publisher: warning: the release is not signed; updaters built with a release key "
                     "(QL_RELEASE_KEY) refuse it (--require-signature makes this an error)\n";
    }
    outputs.Write(manifestPath, publisher::ManifestText(release));
    // Listed after the staged manifest that it names. rollout.manifest is still the current
    // manifest, so the text holds both names.
    if (stage != 0)
        outputs.Write(rollout.splitConfig, publisher::SplitConfigText(rollout, stage));
    // Asked for the whole list before Commit starts, so that an output that cannot be written is
    // found before others have been replaced.
    const std::string notWritable = outputs.Check();
    if (!notWritable.empty())
        return Refuse(notWritable);
    const std::string notWritten = outputs.Commit();
    if (!notWritten.empty())
        return Refuse(notWritten);
    // Only a staged release changes the server's configuration; otherwise new files are enough. A
    // failed reload ends with exit code 1 although the files are already in place.
    const std::string notReloaded = stage != 0 ? publisher::ReloadServer(rollout) : std::string();
    if (!notReloaded.empty())
        return Refuse(notReloaded);

    // Each MD4 digest has 16 bytes, and the last one covers the others, so it is not a chunk. A
    // package of 1 MiB and one byte has 3 chunks and a list of 64 bytes: 64 / 16 - 1 = 3.
    const size_t chunks = list.size() / 16 - 1;
    if (json) {
        // Starts as null and turns into an object at the first key, so the speeds become keys such
        // as "50 Mbit/s".
        nlohmann::json downloadSeconds;
        for (const publisher::DownloadTime& time : publisher::DownloadTimes(package.size()))
            downloadSeconds[std::to_string(time.megabitsPerSecond) + " Mbit/s"] = time.seconds;
        // A list of pairs that each begin with a string becomes a JSON object. For an unsigned
        // release "signature" is an empty string and "sequence" is null, so it cannot be taken for
        // a number.
        std::cout << nlohmann::json{{"package", packagePath},
                                    {"kind", publisher::KindName(kind)},
                                    {"size", package.size()},
                                    {"chunks", chunks},
                                    {"validation", validationPath},
                                    {"signature", signaturePath},
                                    {"sequence", signaturePath.empty() ? nlohmann::json() : nlohmann::json(facts.sequence)},
                                    {"manifest", manifestPath},
                                    {"ver", release.version},
                                    {"url", release.packageUrl},
                                    {"url-validate", release.validateUrl},
                                    {"run_seconds", publisher::RunSeconds()},
                                    {"download_seconds", downloadSeconds}}
                         .dump()
                  << "\n";
        std::cerr << publisher::ServingAdvice(package.size());
    } else {
        std::cout << "publisher: " << publisher::KindName(kind) << " package of " << package.size()
                  << " bytes, " << chunks << " chunk digests in " << validationPath << ", manifest in "
                  << manifestPath
                  << (signaturePath.empty() ? ""
                                            : ", signature of release " + std::to_string(facts.sequence) + " in " +
                                                  signaturePath)
                  << "\n"
                  << publisher::ServingAdvice(package.size());
    }
    return 0;
}
