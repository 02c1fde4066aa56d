#pragma once

namespace Pelmora::Testing {

// How many times its plain bound a timing check allows in this build: the
// sanitizer builds run the same code several times slower.
constexpr int timeScale = PELMORA_TEST_TIME_SCALE;

} // namespace Pelmora::Testing
