// Replays a fuzz target's corpus: every input that once found a fault and
// every seed runs once through the target, so a fault that comes back fails
// this test (or ends it under a sanitizer) with the input's name.
#include "FuzzTarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" __attribute__((weak)) void PelmoraFuzzTearDown()
{
}

namespace {

std::vector<std::filesystem::path> corpusFiles()
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(PELMORA_FUZZ_CORPUS_DIR))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(FuzzCorpus, PELMORA_FUZZ_TARGET)
{
    int argc = 0;
    char** argv = nullptr;
    LLVMFuzzerInitialize(&argc, &argv);

    const auto files = corpusFiles();
    ASSERT_FALSE(files.empty()) << "no corpus in " << PELMORA_FUZZ_CORPUS_DIR;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A sanitizer report ends the process: name the input first.
        std::fprintf(stderr, "replaying %s\n", file.filename().c_str());
        SCOPED_TRACE(file.filename().string());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::fprintf(stderr, "  %lld us\n", static_cast<long long>(took.count()));
    }
    PelmoraFuzzTearDown();
}
