#pragma once

namespace Pelmora {

// Base of the objects that live until the application shuts down. Each one
// registers itself on construction; deleteAll deletes them newest first, so
// the client goes before the ZeroMQ context its sockets belong to. Objects
// must be created with new: deleteAll deletes them.
class DeletedAtShutdown {
public:
    DeletedAtShutdown();
    virtual ~DeletedAtShutdown();

    DeletedAtShutdown(const DeletedAtShutdown&) = delete;
    DeletedAtShutdown& operator=(const DeletedAtShutdown&) = delete;

    // Deletes every registered object, newest first. A destructor may delete
    // or create other registered objects meanwhile; it must not wait for a
    // thread that is about to register or unregister one.
    static void deleteAll();
};

} // namespace Pelmora
