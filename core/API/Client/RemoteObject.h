#pragma once

#include "API/Client/Object.h"
#include "API/Client/ServerMessageListener.h"
#include "Parameter/ParameterDescriptor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace NebuProtocolMessage {
class GetDigestResponse;
class ObjectPath;
class ObjectService_Stub;
} // namespace NebuProtocolMessage

namespace Pelmora {

class Client;
class RemoteParameterDescriptor;
class RemoteUndoManager;

// The client-side proxy of one object of the instrument's tree. It caches
// the object's digest (id, name, path, value, descriptor, children,
// ancestors, undo manager, storage and database data), answers reads from
// that cache and keeps it current from the instrument's publications, which
// it receives on the client thread and passes on to its listeners.
// Operations that change or ask the instrument make one call each, on the
// caller's thread, bounded by the client's default timeout.
//
// Only the client's object directory makes proxies. They are counted through
// boost::intrusive_ptr; after the last release the proxy leaves the
// directory and the client thread deletes it. A proxy whose session has
// ended is invalid, calls nothing, hears nothing more, and is deleted by its
// last release on the releasing thread.
class RemoteObject : public Object, public ServerMessageListener, public ParameterDescriptor::Listener {
public:
    RemoteObject(Client* client, const ObjectId& id);
    RemoteObject(Client* client, const std::string& path);
    // Fills the proxy from a digest already fetched; no call.
    RemoteObject(Client* client, const NebuProtocolMessage::GetDigestResponse& digest);
    ~RemoteObject() override;

    std::string getStorageTypeName() const override;
    int getStorageVersion() const override;
    std::shared_ptr<const NebuProtocolMessage::ObjectInfo> getObjectInfo() const override;
    void setObjectInfo(const NebuProtocolMessage::ObjectInfo& info) override;
    bool isStorable() const override;
    bool readFromBuffer(const std::string& bytes) override;
    bool writeToBuffer(std::string& bytes) override;
    // The stored bytes as a 32-bit little-endian length and the bytes.
    void writeToStream(google::protobuf::io::CodedOutputStream& stream) override;
    bool readFromStream(google::protobuf::io::CodedInputStream& stream) override;
    std::string getDebugString() override;
    bool hasDefaultSettings() override;
    bool writeAsDefaults() override;
    bool recallDefaultSettings() override;

    // A proxy of the running session whose digest named an object.
    bool isValid() const override;
    ObjectId getID() const override;
    void setName(const std::string& name) override;
    std::string getName() const override;
    std::string getFullPath() const override;
    std::string getDisplayPathRelativeTo(const Object* base) const override;
    std::vector<std::int32_t> getDatabaseTypes() const override;
    Poco::UUID getUuid() const override;
    std::int64_t getDatabaseRowId() const override;
    Poco::UUID getCopiedFromDatabaseUuid() const override;
    std::int64_t getCopiedFromDatabaseRowId() const override;
    std::int64_t writeToDatabase(std::int64_t rowId, const Poco::UUID* newUuid) override;
    bool copyFromDatabase(std::int64_t rowId, int changeType) override;
    boost::intrusive_ptr<Object> resolveReference() override;

    int getNumChildren() const override;
    // Fetches the child's proxy the first time it is needed.
    boost::intrusive_ptr<Object> getChild(int index) override;
    bool hasDynamicChildren() override;
    bool canCreateChildObject() override;
    std::string getChildStorageTypeName() const override;
    bool canCreateType(const std::string& storageTypeName) override;
    int createChildObject(int start, int count, int changeType) override;
    bool deleteChildObject(int start, int count, int changeType) override;
    void rearrangeChildObject(const std::vector<int>& order, int changeType) override;
    boost::intrusive_ptr<Object> getParent() const override;

    void addReference() override;
    void releaseReference() override;
    int getReferenceCount() const override;

    boost::shared_ptr<ParameterDescriptor> getValueDescriptor() const override;
    bool hasValue() const override;
    Variant getValue() const override;
    // Sends nothing for the cached value, or, while requests wait for their
    // publications, for the value of the newest of them; a failed request
    // can be repeated.
    void setValue(const Variant& value, int changeType) override;
    void setValueByRelativeSteps(int step, bool coarse, int changeType) override;
    void suggestValue(const Variant& value) override;
    bool isValueEditable() const override;
    bool readFromBufferUndoable(const std::string& bytes) override;
    bool recallDefaultSettingsUndoable() override;
    bool collectModulationTargets(std::vector<boost::intrusive_ptr<Object>>& targets) override;
    bool getPatchStepSequenceLaneStatus(PatchStepSequenceLaneStatus& status, int unused) override;
    std::string getValueAsText(const Variant& value) override;
    boost::shared_ptr<UndoManagerBase> getUndoManager() const override;
    void updateValue(const Variant& value, int changeType) override;
    void setValueSilently(const Variant& value) override;
    boost::intrusive_ptr<Object> getCachedChild(int index) const override;
    void removeChildSlots(int start, int count, int changeType) override;

    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message) override;
    void descriptorChanged(ParameterDescriptor* descriptor) override;

    // The ids of the ancestors, nearest first.
    std::vector<ObjectId> getParentIds() const;
    // The position of the id among the ancestors, -1 when it is none.
    int getParentIdIndex(const ObjectId& ancestor) const;

private:
    friend class Client;

    struct ChildSlot {
        boost::intrusive_ptr<RemoteObject> child;
        ObjectId id;
    };

    // A SetValue sent whose value publication has not arrived yet.
    struct ValueRequest {
        std::uint64_t number;
        Variant value;
    };

    // Requests the instrument never answers with a publication would pile
    // up; beyond this many the oldest counts as answered.
    static constexpr std::size_t kMostValueRequestsAwaited = 64;

    // Guards every proxy's child slots and the parent links they set.
    static std::mutex childrenMutex;

    explicit RemoteObject(Client* client);

    bool sessionAlive() const { return !session.expired(); }
    // The client while the proxy's session runs, else null.
    Client* sessionClient() const;

    bool fetchDigest(const NebuProtocolMessage::ObjectPath& path);
    void applyDigest(const NebuProtocolMessage::GetDigestResponse& digest);
    void invalidate();
    // Registers as the server-message listener of the id, leaving the
    // registration of another id first.
    void registerWithClient(const ObjectId& newId);
    // Ends the registration and the directory entries; the cache stays.
    void unregisterFromClient();
    void setFullPath(const std::string& path);
    // One more reference unless the last release is under way.
    bool tryAddReference();
    // Marks a proxy whose count is 0 as being deleted; false when it was
    // taken again meanwhile (it then waits for its next last release).
    bool claimForDeletion();

    // One synchronous call of the object service with the client's default
    // timeout (RemoteObjectCall.h); false when no call could be made (the
    // session has ended, no stub) or it failed in transport.
    template <typename Request, typename Response>
    bool send(void (NebuProtocolMessage::ObjectService_Stub::*method)(const Request&, Response*, std::int32_t),
              const Request& request, Response& response) const;
    bool readBuffer(const std::string& bytes, bool undoable);
    bool recallDefaults(bool undoable);
    // The ObjectPath that names this object in requests: its whole id.
    NebuProtocolMessage::ObjectPath ownPath() const;

    void insertChildIds(std::int32_t start, const std::int64_t* ids, int count);
    void insertChildSlot(std::int64_t index, const ObjectId& childId);
    // Drops every child slot, detaching the children; they are released by
    // the caller, outside the lock.
    std::vector<ChildSlot> takeChildSlots();
    // True for this proxy and its parents, whom a child slot must not hold
    // (childrenMutex held).
    bool isSelfOrAncestor(const RemoteObject* candidate) const;
    // Links the child to this proxy, taking it out of every slot that holds
    // it first, this proxy's own included: a proxy sits in one slot of one
    // parent at most, so a link is cleared only when no slot needs it. The
    // slots' references go to released, to be dropped outside the lock
    // (childrenMutex held).
    void adoptChild(RemoteObject& child, std::vector<boost::intrusive_ptr<RemoteObject>>& released);
    // Clears the child's link if it still names this proxy; a newer parent
    // may have taken the child over meanwhile (childrenMutex held).
    void releaseChild(RemoteObject& child);

    void valueChanged(const NebuProtocolMessage::ServerPublishMessage& message);
    void valueDescriptorReassigned(std::int64_t descriptorId);
    void childChanged(std::int32_t childIndex, const ObjectId& newChildId);
    void childrenRearranged(const std::vector<int>& order);

    Client* const client;
    // Expires when the session the proxy was made in ends.
    const std::weak_ptr<const void> session;

    // The low 32 bits name the object; null until a digest names one and
    // after invalidate.
    std::atomic<std::int64_t> id{0};

    // Guards the identity and digest fields below.
    mutable std::recursive_mutex objectMutex;
    std::string name;                                                // guarded by objectMutex
    std::string fullPath;                                            // guarded by objectMutex
    bool storable = false;                                           // guarded by objectMutex
    std::string storageTypeName;                                     // guarded by objectMutex
    std::int32_t storageVersion = 0;                                 // guarded by objectMutex
    std::shared_ptr<const NebuProtocolMessage::ObjectInfo> objectInfo; // guarded by objectMutex
    std::int64_t databaseRowId = 0;                                  // guarded by objectMutex
    std::int64_t copiedFromDatabaseRowId = 0;                        // guarded by objectMutex
    Poco::UUID copiedFromDatabaseUuid;                               // guarded by objectMutex
    std::string childStorageTypeName;                                // guarded by objectMutex
    boost::shared_ptr<RemoteParameterDescriptor> valueDescriptor;    // guarded by objectMutex
    boost::shared_ptr<RemoteUndoManager> undoManager;                // guarded by objectMutex
    bool valueEditable = false;                                      // guarded by objectMutex
    std::vector<std::int32_t> databaseTypes;                         // guarded by objectMutex
    std::vector<ObjectId> parentIds;                                 // guarded by objectMutex
    // The id under which the proxy is registered for publications; kept
    // apart from id, which invalidate clears.
    ObjectId registeredId;                                           // guarded by objectMutex

    // Guards the value, the requests in flight and the cached text.
    mutable std::mutex valueMutex;
    Variant value; // guarded by valueMutex
    // A vector: empty on almost every proxy, it allocates nothing (a deque
    // would take more than half a kilobyte each), and it stays short.
    std::vector<ValueRequest> valueRequests; // guarded by valueMutex; oldest first
    std::uint64_t requestNumber = 0;         // guarded by valueMutex; counts the requests sent
    std::string valueText;                   // guarded by valueMutex
    Variant valueTextOf;                     // guarded by valueMutex; the value valueText shows
    bool valueTextStale = true;              // guarded by valueMutex
    std::uint64_t valueTextVersion = 0;      // guarded by valueMutex; counts what made the text stale

    std::vector<ChildSlot> children; // guarded by childrenMutex

    // The reference count in the low bits and, in the top bit, that the
    // count has reached 0 once and the proxy is on its way to deletion.
    // It starts at 1, the creator's reference, which the first
    // intrusive_ptr adopts: a proxy under construction is already reachable
    // (its children name it as parent), and a reference taken and dropped
    // there must not send it to deletion.
    std::atomic<std::uint32_t> references{1};
};

} // namespace Pelmora
