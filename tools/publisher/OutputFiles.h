#pragma once
// The files a release writes, put in place so that a web server serving the
// folder never hands out half of one: each is written in full beside its
// place and renamed into it, in the order they were added (the manifest
// last, so a client that reads the new manifest finds the files it names).
// A file that must no longer be served, such as the signature of an earlier
// release, is removed in its turn. Nothing is written through a symbolic
// link, and every file is checked before the first one is written.
#include <string>
#include <vector>

namespace publisher {

class OutputFiles {
public:
    void Write(const std::string& path, const std::string& content);
    void Remove(const std::string& path);

    // Why the files could not all be put in place (a target that is a
    // symbolic link or a folder, a folder that is missing or not writable);
    // empty when they can.
    std::string Check() const;
    // Puts every file in place; why one could not be, or an empty text.
    std::string Commit() const;

private:
    struct Output {
        std::string path;
        std::string content;
        bool remove = false;
    };
    std::vector<Output> outputs_;
};

}  // namespace publisher
