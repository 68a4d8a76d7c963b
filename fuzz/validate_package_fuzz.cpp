// Checks arbitrary packages against arbitrary validation files. The input
// is the validation file, a separator byte 0xFF 0x00 pair, then the package;
// the last byte, when present, may stretch the package across chunk
// boundaries by repeating it. Each package is also checked against its own
// chunk digest list, built here with CMD4, which must match, and against
// that list with one byte changed, which must not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "update/MD4.h"
#include "update/PackageValidation.h"

namespace {

constexpr std::string_view kSeparator("\xFF\x00", 2);

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void AppendDigest(std::string& list, const char* data, size_t length)
{
    CMD4 md4;
    md4.Init();
    Check(md4.Update(data, static_cast<int>(length)) == 1);
    unsigned char digest[16];
    Check(md4.Final(digest) == 1);
    list.append(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string DigestList(const std::string& package)
{
    std::string list;
    for (size_t offset = 0; offset < package.size(); offset += kValidationChunkSize)
        AppendDigest(list, package.data() + offset, std::min<size_t>(kValidationChunkSize, package.size() - offset));
    AppendDigest(list, list.data(), list.size());
    return list;
}

// Up to a little over two chunks, so that the last chunk lands on either
// side of a boundary.
std::string Stretch(std::string_view body)
{
    if (body.empty())
        return {};
    const auto control = static_cast<uint8_t>(body.back());
    std::string package(body.substr(0, body.size() - 1));
    if (control < 0xF0 || package.empty())
        return package;
    const size_t wanted = (control & 1 ? 2 : 1) * size_t{kValidationChunkSize} + (control & 2 ? 1 : 0) -
                          (control & 4 ? 1 : 0);
    while (package.size() < wanted)
        package.append(package, 0, std::min(package.size(), wanted - package.size()));
    return package;
}

bool Validate(const std::string& expected, const std::string& package)
{
    return ValidatePackage(expected.data(), static_cast<int32_t>(expected.size()), package.data(),
                           static_cast<int64_t>(package.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const size_t cut = input.find(kSeparator);
    const std::string expected(input.substr(0, cut));
    const std::string package =
        Stretch(cut == std::string_view::npos ? std::string_view() : input.substr(cut + kSeparator.size()));

    const std::string list = DigestList(package);
    Check(Validate(expected, package) == (expected == list));
    Check(Validate(list, package));
    std::string changed = list;
    changed[package.size() % changed.size()] ^= 0x01;
    Check(!Validate(changed, package));
    return 0;
}
