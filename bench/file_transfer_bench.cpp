// Throughput of the file transfer path, in one run on loopback:
//   upload: a 64 MiB file through RemoteFileSystem to the simulated
//           instrument, beside a raw cppzmq loop sending the same 131072-byte
//           WriteFile requests one at a time; with the upload's peak memory;
//   md5:    our MD5 beside OpenSSL's over the same buffer on one core.
//
//   file_transfer_bench [--size-mib N] [--rounds N]

#include "API/Client/MD5.h"
#include "UploadBench.h"

#include <openssl/md5.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both digests run on the same core so neither gains from a faster one.
void pinToOneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &set))
            continue;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        return;
    }
}

template <class Digest>
double bestMegabytesPerSecond(const std::vector<unsigned char>& buffer, int rounds, Digest digest)
{
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        digest();
        best = std::max(best, buffer.size() / 1048576.0 / seconds(start));
    }
    return best;
}

void benchMd5(std::size_t sizeBytes, int rounds)
{
    pinToOneCore();
    std::vector<unsigned char> buffer(sizeBytes);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>(i * 2654435761u >> 13);

    unsigned char ours[16];
    unsigned char theirs[16];
    // Interleaved rounds, so a frequency change hits both alike.
    double oursBest = 0;
    double theirsBest = 0;
    for (int round = 0; round < rounds; ++round) {
        oursBest = std::max(oursBest, bestMegabytesPerSecond(buffer, 1, [&] {
            Pelmora::MD5_CTX ctx;
            Pelmora::MD5_Init(&ctx);
            Pelmora::MD5_Update(&ctx, buffer.data(), buffer.size());
            Pelmora::MD5_Final(ours, &ctx);
        }));
        theirsBest = std::max(theirsBest, bestMegabytesPerSecond(buffer, 1, [&] {
            ::MD5_CTX ctx;
            ::MD5_Init(&ctx);
            ::MD5_Update(&ctx, buffer.data(), buffer.size());
            ::MD5_Final(theirs, &ctx);
        }));
    }
    if (std::memcmp(ours, theirs, sizeof ours) != 0) {
        std::printf("md5: DIGESTS DIFFER\n");
        std::exit(1);
    }
    std::printf("md5     ours %8.1f MB/s   openssl %8.1f MB/s   ratio %.2f (aim >= 0.90)\n", oursBest, theirsBest,
                oursBest / theirsBest);
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t sizeMib = 64;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size-mib") == 0)
            sizeMib = static_cast<std::size_t>(std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
    }
    if (sizeMib == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [--size-mib N] [--rounds N]\n", argv[0]);
        return 2;
    }

    // The upload runs first: its peak memory is measured before the digest
    // buffer exists.
    if (!benchUpload(sizeMib << 20, rounds))
        return 1;
    benchMd5(sizeMib << 20, rounds);
    return 0;
}
