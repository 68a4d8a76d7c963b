// Package validation: ValidatePackage over a 256 MiB package against
// OpenSSL's MD4 computing the same chunk digest list (every 524288-byte
// chunk, then the digest of the digests) and comparing it.
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level MD4 call is the fastest reference
#include <openssl/md4.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "update/PackageValidation.h"

namespace {

// Comes to 268435456 bytes, which is exactly 512 chunks of 524288, so no chunk of this package is
// a short one.
constexpr size_t kPackageSize = size_t{256} << 20;
constexpr size_t kDigestSize = 16;

const std::vector<char>& Package()
{
    // Built on the first call and kept, so both benchmarks hash the same bytes.
    static const std::vector<char> package = bench::PseudoRandomBytes(kPackageSize, 0x4D44345F);
    return package;
}

// The chunk digest list of data, computed with OpenSSL.
void OpenSslDigestList(const std::vector<char>& data, std::string& list)
{
    // Rounds up, so a partial last chunk still gets a digest of its own; empty data gives no
    // chunks.
    const size_t chunks = (data.size() + kValidationChunkSize - 1) / kValidationChunkSize;
    // One slot more than there are chunks, for the closing digest: 512 chunks need 16 * 513 = 8208
    // bytes.
    list.resize(kDigestSize * (chunks + 1));
    auto* table = reinterpret_cast<unsigned char*>(list.data());
    for (size_t i = 0; i < chunks; ++i) {
        const size_t offset = i * kValidationChunkSize;
        const size_t length = std::min<size_t>(data.size() - offset, kValidationChunkSize);
        MD4(reinterpret_cast<const unsigned char*>(data.data()) + offset, length, table + kDigestSize * i);
    }
    // Must follow the loop, as it hashes the finished chunk digests and writes its result right
    // behind them.
    MD4(table, kDigestSize * chunks, table + kDigestSize * chunks);
}

const std::string& ExpectedList()
{
    static const std::string list = [] {
        std::string digests;
        OpenSslDigestList(Package(), digests);
        return digests;
    }();
    return list;
}

void BM_Md4_Ours_ValidatePackage(benchmark::State& state)
{
    // Both inputs are fetched ahead of the loop, which keeps generating and hashing them for the
    // first time out of the measurement.
    const std::vector<char>& package = Package();
    const std::string& expected = ExpectedList();
    for (auto _ : state) {
        const bool matches = ValidatePackage(expected.data(), static_cast<int32_t>(expected.size()),
                                             package.data(), static_cast<int64_t>(package.size()));
        // A refusal ends the run as an error, so that a validation that gave up early is not
        // reported as a fast one.
        if (!matches) {
            state.SkipWithError("ValidatePackage refused the package that OpenSSL's digests describe");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package.size()));
}

void BM_Md4_Reference_OpenSSL(benchmark::State& state)
{
    const std::vector<char>& package = Package();
    const std::string& expected = ExpectedList();
    // Kept across iterations, so only the first resize has to allocate.
    std::string list;
    for (auto _ : state) {
        OpenSslDigestList(package, list);
        // Without this the compiler could drop the comparison, whose result nothing else uses.
        benchmark::DoNotOptimize(std::memcmp(list.data(), expected.data(), list.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * package.size()));
}

}  // namespace

BENCHMARK(BM_Md4_Ours_ValidatePackage)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Md4_Reference_OpenSSL)->Unit(benchmark::kMillisecond)->MinTime(2.0);
