#pragma once

#include "API/Client/Client.h"
#include "API/Client/DeletedAtShutdown.h"

#include <string>

namespace Pelmora {

// The client that applications use: it expects the vendor "Pelmora
// Development" with protocol version 1, makes itself the process's current
// client and lives until the shut-down sweep deletes it. Create it with new.
class AppClient : public Client, public DeletedAtShutdown {
public:
    static constexpr const char* kVendorName = "Pelmora Development";
    static constexpr int kProtocolVersion = 1;

    // The current client, null while none exists; written only by the
    // constructor and the destructor, on the application's thread.
    static AppClient* instance;

    AppClient();
    ~AppClient() override;

    const char* getVendorName() override { return kVendorName; }
    int getProtocolVersion() override { return kProtocolVersion; }

    // "|Current Performance|Tracks|<track>|Program".
    static std::string buildTrackProgramPath(int track);
    // The id of the program of a track of the current performance; the null
    // id when there is none.
    ObjectId getTrackProgramID(int track);
    // Stores the instrument's object state in a file on the instrument, or
    // reads it back. The request names no object: the instrument decides
    // which one (the object argument is not sent). False on any failure.
    bool writeToFile(const Object* object, const char* filePath);
    bool readFromFile(const Object* object, const char* filePath);
};

} // namespace Pelmora
