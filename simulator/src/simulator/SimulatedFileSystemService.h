#pragma once

#include "simulator/SimulatedService.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Pelmora::Simulator {

// FileSystemService of the simulated instrument, over a real folder that
// stands for the instrument's root: "/Updater/x" lives at <root>/Updater/x.
// Every path that would leave the root ("..", a symbolic link on the way, an
// embedded NUL) is refused with a non-OK result, and so is deleting the root.
class SimulatedFileSystemService : public SimulatedService {
public:
    static constexpr const char* kServiceName = "FileSystemService";

    struct Write {
        std::string path;
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };

    // A fresh private root, made at first use and removed with the service.
    SimulatedFileSystemService() = default;
    // The given folder (created when missing), left in place afterwards.
    explicit SimulatedFileSystemService(const std::filesystem::path& root);
    ~SimulatedFileSystemService() override;

    void install(Instrument& instrument) override;

    // Serves the given folder from now on (created when missing); a private
    // root made before is removed.
    void useRoot(const std::filesystem::path& root);
    std::filesystem::path root() const;
    // Where a remote path lives on disk; nullopt when it would be refused.
    std::optional<std::filesystem::path> localPath(const std::string& remotePath) const;

    // Makes a method answer this result (a QueryResult value) and do nothing
    // else; nullopt restores its normal work.
    void setForcedResult(const std::string& method, std::optional<int> result);

    // What StartSystemUpdate answers; with answered false it swallows the
    // request and the caller only meets its deadline.
    void setSystemUpdateAnswer(int result, const std::string& resultText, bool answered = true);
    std::vector<std::string> systemUpdatePaths() const;

    // Decides the answer of a StartSystemUpdate that the answer above lets
    // through as RESULT_OK, from the folder on disk (an instrument that
    // checks and installs, InstallCycle). Called on the serving thread under
    // the service's lock: it must not call the service.
    struct UpdateAnswer {
        int result = 0;
        std::string text;
    };
    using UpdateStarter = std::function<UpdateAnswer(const std::filesystem::path& folder)>;
    void setUpdateStarter(UpdateStarter starter);

    void setExternalRootPath(const std::string& path);
    void setCalibrationData(const std::string& data);
    std::string calibrationData() const;
    int globalSettingsWrites() const;
    int synchronizations() const;

    // Writes that the service carried out, in order of arrival.
    std::vector<Write> writes() const;
    void clearWrites();

private:
    int writeFile(const std::string& path, std::uint64_t offset, const std::string& data);
    int deleteFile(const std::string& path, bool recursive);
    std::optional<int> forcedResult(const std::string& method) const;
    // Registers a method that answers a forced result, when one is set,
    // instead of running the handler.
    template <class Request, class Response, class Handler>
    void serve(Instrument& instrument, const char* method, Handler handler);
    std::filesystem::path rootLocked() const;

    mutable std::mutex mutex;
    mutable std::filesystem::path rootFolder;  // guarded by mutex; empty until first use
    mutable bool ownsRoot = false;             // guarded by mutex
    std::map<std::string, int> forcedResults;  // guarded by mutex
    int systemUpdateResult = 0;                // guarded by mutex
    std::string systemUpdateText;              // guarded by mutex
    bool systemUpdateAnswered = true;          // guarded by mutex
    std::vector<std::string> updatePaths;      // guarded by mutex
    UpdateStarter updateStarter;               // guarded by mutex
    std::string externalRootPath = "/";        // guarded by mutex
    std::string calibration;                   // guarded by mutex
    int globalSettingsWriteCount = 0;          // guarded by mutex
    int synchronizeCount = 0;                  // guarded by mutex
    std::vector<Write> writeLog;               // guarded by mutex
};

} // namespace Pelmora::Simulator
