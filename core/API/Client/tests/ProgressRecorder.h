#pragma once

#include "API/Client/RemoteFileSystem.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Pelmora::Testing {

// Records what an upload or check reports and answers stop requests from a
// rule the test sets (by default: never stop).
class ProgressRecorder : public RemoteFileSystem::ProgressListener
{
public:
    void setTotalSize(std::uint64_t totalBytes) override { totals.push_back(totalBytes); }
    void addProgress(std::int64_t bytes) override
    {
        progress.push_back(bytes);
        progressSum += bytes;
    }
    bool shouldStop() override
    {
        ++stopQuestions;
        return stopWhen && stopWhen(*this);
    }

    std::vector<std::uint64_t> totals;
    std::vector<std::int64_t> progress;
    std::int64_t progressSum = 0;
    int stopQuestions = 0;
    std::function<bool(const ProgressRecorder&)> stopWhen;
};

} // namespace Pelmora::Testing
