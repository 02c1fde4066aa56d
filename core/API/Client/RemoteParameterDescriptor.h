#pragma once

#include "API/Client/ServerMessageListener.h"
#include "API/Client/Variant.h"
#include "Parameter/ParameterDescriptor.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace NebuProtocolMessage {
class GetParameterDescriptorDigestResponse;
}

namespace Pelmora {

class Client;
class Object;

// The proxy of one parameter descriptor of the instrument, usable wherever a
// local descriptor is. It fetches the descriptor's digest once and answers
// from it what the digest settles (range, type, flags, unit, text length,
// value-group names and, when the digest has them, the texts of a string
// list, the valid values and the value groups); every other question is one
// call to the instrument. When the client holds a remapping for the
// descriptor's name, the proxy presents the remapping's target domain and
// converts values between it and the instrument's.
//
// One proxy per descriptor id and session is shared: getOrCreate finds the
// living one. A change the instrument publishes (case 80) refetches the
// digest on the client thread and tells the listeners descriptorChanged. A
// proxy whose session has ended keeps what it knew, calls nothing (questions
// get their failure answers) and is never handed out again. Every operation
// may be called on any thread.
class RemoteParameterDescriptor : public ParameterDescriptor,
                                  public ServerMessageListener,
                                  public boost::enable_shared_from_this<RemoteParameterDescriptor> {
public:
    using Pointer = boost::shared_ptr<RemoteParameterDescriptor>;

    // The living proxy of the id in the client's current session, or a new
    // one that has fetched its digest. Never empty: a proxy whose fetch
    // failed, or made without a client or session, answers with the defaults
    // of an empty description.
    static Pointer getOrCreate(Client* client, std::int64_t descriptorId);

    // Makes, with one GetMultipleDigests, a proxy for every id that has no
    // living proxy yet (each id once), and appends those proxies to out.
    // Holding out keeps them in the cache for getOrCreate.
    static void fetchDescriptors(Client* client, const std::vector<std::int64_t>& ids, std::vector<Pointer>& out);

    ~RemoteParameterDescriptor() override;

    std::int64_t getDescriptorId() const { return descriptorId; }

    // Asks for the digest again and applies it; false when nothing was
    // applied (the proxy then keeps what it had).
    bool fetchDigest();
    void setFromDigest(const NebuProtocolMessage::GetParameterDescriptorDigestResponse& digest);

    // Whether the instrument describes a string list (before any remapping)
    // and its digest gave the texts.
    bool hasStringListTexts() const;

    // Between the domain the proxy presents and the instrument's: unchanged
    // copies without a remapping.
    Variant mapValue(const Variant& value) const;
    Variant unmapValue(const Variant& value) const;

    Variant getMinimumValue() const override;
    Variant getMaximumValue() const override;
    int32_t getMinimum() const override;
    int32_t getMaximum() const override;
    bool allowsUndo() const override;
    bool isValidValue(const Variant& value) const override;
    ParameterType getType() const override;
    bool canModulate() const override;
    // The object stays valid at least until the next change publication
    // after the one that dropped it; hold a reference to keep it longer.
    Object* getModulationSourceObject(int32_t sourceNumber) const override;
    // Valid at least until the second refetch after this call.
    ParameterControlTaper* getControlTaper() const override;
    Variant convertTextToValue(const std::string& text) const override;
    std::string convertValueToText(const Variant& value) const override;
    int32_t getMaxTextLength() const override;
    std::string getUnitText() const override;
    int32_t getValueGroup(const Variant& value) const override;
    int32_t getNumValueGroups() const override;
    // Valid for the proxy's life.
    const char* getValueGroupName(int32_t index) const override;
    Variant convertValueToStorage(const Variant& value) const override;
    Variant convertValueFromStorage(const Variant& stored) const override;
    // Valid for the proxy's life.
    const int32_t* getAssociatedDatabaseTypes() const override;
    Object* getAssociatedRootObject() const override;
    bool isAssociatedLeafObject(Object* object) const override;

    void handleServerMessage(const NebuProtocolMessage::ServerPublishMessage& message) override;

private:
    struct DigestState;
    class RootObjectWatcher;

    RemoteParameterDescriptor(Client* client, std::int64_t descriptorId, std::weak_ptr<const void> session);

    // Registers for the publications, then fills the proxy: from the given
    // digest, else by fetching it.
    void start(const NebuProtocolMessage::GetParameterDescriptorDigestResponse* digest);
    bool sessionAlive() const { return !session.expired(); }
    std::shared_ptr<const DigestState> currentState() const;
    // Applies the digest unless one asked for later was applied already;
    // false when it was not applied.
    bool applyDigest(const NebuProtocolMessage::GetParameterDescriptorDigestResponse& digest, std::uint64_t ticket);
    void forgetObjects();
    void rootObjectDeleted(Object* object) const;

    Client* const client;
    const std::int64_t descriptorId;
    // The session the proxy was made in; expired once it has ended.
    const std::weak_ptr<const void> session;

    // What the digest said, replaced whole by a refetch. The one before stays
    // too, so that pointers handed out just before a refetch stay valid.
    mutable std::mutex stateMutex;
    std::shared_ptr<const DigestState> state;         // guarded by stateMutex
    std::shared_ptr<const DigestState> previousState; // guarded by stateMutex
    std::uint64_t appliedTicket = 0;                  // guarded by stateMutex
    std::atomic<std::uint64_t> nextTicket{1};
    // Texts and arrays handed out as plain pointers, each kept once.
    mutable std::set<std::string> valueGroupNameTexts;         // guarded by stateMutex
    mutable std::set<std::vector<int32_t>> databaseTypeLists; // guarded by stateMutex

    // Objects resolved on demand. A change publication drops them; those it
    // dropped are kept until the next one, for callers that just got them.
    mutable std::mutex objectsMutex;
    mutable std::map<int32_t, boost::intrusive_ptr<Object>> modulationSourceObjects; // guarded by objectsMutex
    mutable std::map<int32_t, boost::intrusive_ptr<Object>> droppedSourceObjects;    // guarded by objectsMutex
    mutable boost::intrusive_ptr<Object> associatedRootObject;                       // guarded by objectsMutex
    mutable boost::intrusive_ptr<Object> droppedRootObject;                          // guarded by objectsMutex
    mutable std::uint64_t objectGeneration = 0;                                      // guarded by objectsMutex
};

} // namespace Pelmora
