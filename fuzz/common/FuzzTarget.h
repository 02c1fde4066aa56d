#pragma once

#include <cstddef>
#include <cstdint>

// The entry points of a fuzz target. libFuzzer calls them in the fuzzing
// build; the replay program calls them for every file of the corpus.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
// Ends what a target keeps across inputs (threads, sessions), so that the
// replay ends cleanly under the sanitizers. libFuzzer never calls it: a
// fuzzing run leaves those to the end of the process.
extern "C" void PelmoraFuzzTearDown();

#ifdef PELMORA_FUZZ_LIBFUZZER
#include "ProtoMutator.h"
// Mutates inputs that parse as the message type through its fields, and the
// rest (and a share of the rest) as raw bytes.
#define PELMORA_FUZZ_MUTATE_AS(MessageType)                                                                  \
    extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize, \
                                                   unsigned int seed)                                         \
    {                                                                                                         \
        MessageType message;                                                                                  \
        return PelmoraFuzz::mutateSerialized(message, data, size, maxSize, seed);                             \
    }                                                                                                         \
    extern "C" std::size_t LLVMFuzzerCustomCrossOver(const std::uint8_t* first, std::size_t firstSize,        \
                                                     const std::uint8_t* second, std::size_t secondSize,      \
                                                     std::uint8_t* out, std::size_t maxOutSize,               \
                                                     unsigned int seed)                                       \
    {                                                                                                         \
        MessageType message;                                                                                  \
        MessageType other;                                                                                    \
        return PelmoraFuzz::crossOverSerialized(message, other, first, firstSize, second, secondSize, out,    \
                                                maxOutSize, seed);                                            \
    }
#else
#define PELMORA_FUZZ_MUTATE_AS(MessageType)
#endif
