#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace Bench {

// Reads "--name value" pairs into the counts named. A value that is not a
// positive number keeps the default, so a typo never runs an empty benchmark;
// unknown names are ignored.
inline void readCounts(int argc, char* argv[], std::initializer_list<std::pair<const char*, int*>> counts)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0)
            continue;
        for (const auto& [name, count] : counts) {
            if (std::strcmp(argv[i], name) == 0)
                *count = value;
        }
    }
}

} // namespace Bench
