/*
 * Keeps a client-side proxy for a parameter descriptor that lives on a server, one per session and
 * descriptor id in a process-wide cache. A proxy fills an immutable DigestState snapshot from a
 * digest, which it either fetches itself or receives from a batched fetch, and swaps that snapshot
 * in under stateMutex; readers take the shared snapshot and answer from it, asking the server's
 * descriptor service when the digest left the answer out. A remapping, found by the descriptor's
 * name, replaces the presented domain and maps values between it and the instrument's own. A
 * "parameter descriptor changed" publication drops cached source objects, refetches the digest and
 * notifies listeners. The associated root object is watched through one process-wide listener, so
 * that its deletion releases the proxy's reference.
 */
#include "API/Client/RemoteParameterDescriptor.h"

#include "API/Client/Client.h"
#include "API/Client/Object.h"
#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Client/SessionProxyCache.h"
#include "API/Message/ParameterDescriptorMessages.pelrpc.h"
#include "API/Message/ServerMessages.pb.h"
#include "Parameter/ParameterControlTaper.h"
#include "Parameter/ParameterDescriptorStorage.h"
#include "Parameter/ParameterTextConverter.h"
#include "Parameter/ValueReading.h"
#include "pelrpc/rpc.h"

#include <algorithm>
#include <utility>

namespace Pelmora {

namespace Messages = NebuProtocolMessage;

namespace {

// What a failed conversion to text shows.
constexpr const char* kInvalidText = "Invalid";

// Never destroyed: a proxy may be released after static destruction began.
SessionProxyCache<RemoteParameterDescriptor>& descriptorCache()
{
    static auto* const cache = new SessionProxyCache<RemoteParameterDescriptor>();
    return *cache;
}

// Runs call(stub, deadline) on the client's descriptor stub; false when no
// call could be made (no client, an ended session, no stub) or it failed.
template <class Call>
bool callService(Client* client, const std::weak_ptr<const void>& session, Call call)
{
    // The session is tested first, so no stub is asked of a client whose session has ended.
    if (client == nullptr || session.expired())
        return false;
    auto stub = client->getParameterDescriptorService();
    if (!stub)
        return false;
    // Only pelrpc::rpc_error becomes false; any other exception passes on to the caller.
    try {
        call(stub, client->getDefaultTimeout());
    } catch (const pelrpc::rpc_error&) {
        return false;
    }
    return true;
}

// Builds a Variant from a wire value; used for the valid values of digests and for the values that
// calls answer.
Variant variantOf(const Messages::Value& message)
{
    Variant value;
    value.setFromMessage(message);
    return value;
}

// Sends the value as it stands and answers the value that comes back, or
// the null value when the call fails. send(stub, request, response,
// deadline) makes the call.
template <class Request, class Response, class Send>
Variant convertOverTheWire(Client* client, const std::weak_ptr<const void>& session, std::int64_t descriptorId,
                           const Variant& value, Send send)
{
    // No mapping is applied either way: the value goes out exactly as given.
    Request request;
    request.set_value_descriptor_id(descriptorId);
    value.writeToMessage(*request.mutable_value());
    Response response;
    const bool answered = callService(client, session, [&](auto& stub, std::int32_t deadline) {
        send(stub, request, &response, deadline);
    });
    // The response is read only after a call was made; a call that was not made and a non-OK
    // result both give the null Variant.
    if (!answered || response.result() != Messages::RESULT_OK)
        return Variant();
    return variantOf(response.value());
}

} // namespace

// One snapshot of a digest; once published it is not changed, and readers share it through a
// shared_ptr so a refetch can replace it while they still read it.
struct RemoteParameterDescriptor::DigestState {
    // The instrument's own descriptor, read from the digest's descriptor message.
    ParameterDescriptorStorage storage;
    // Texts of a string list, indexed by the value minus the descriptor's minimum.
    std::vector<std::string> stringListValues;
    std::vector<int32_t> valueGroups;
    // Set when the last digest listed groups; getValueGroup answers from valueGroups only then and
    // otherwise asks the server.
    bool hasValueGroups = false;
    std::vector<Variant> validValues;
    // Set when the last digest listed values; isValidValue searches validValues only then and
    // otherwise asks the server.
    bool hasValidValues = false;
    // Zero-terminated, kept by the proxy for its life; none before any.
    const int32_t* associatedDatabaseTypes = nullptr;
    // Read by getAssociatedRootObject, which asks the client for the object with this id.
    std::int64_t associatedRootObjectId = 0;
    // Looked up by the descriptor's name while the session lives; null otherwise or when the
    // client has none.
    boost::shared_ptr<ParameterDescriptorRemapping> remapping;
    boost::shared_ptr<ParameterControlTaper> controlTaper;

    // The domain the proxy presents: the remapping's target, or the
    // instrument's own.
    const ParameterDescriptor& presented() const
    {
        if (remapping)
            return remapping->getTargetDescriptor();
        return storage;
    }

    // unmapped takes a presented value into the instrument's domain, mapped goes the other way;
    // without a remapping both return the value unchanged.
    Variant unmapped(const Variant& value) const { return remapping ? remapping->unmapValue(&storage, value) : value; }
    Variant mapped(const Variant& value) const { return remapping ? remapping->mapValue(&storage, value) : value; }
};

// Hears of the deletion of every root object that a proxy holds. There is one
// for the process and it is never destroyed: a proxy may let go of its root
// object while the process exits.
class RemoteParameterDescriptor::RootObjectWatcher : public Object::Listener {
public:
    static RootObjectWatcher& instance()
    {
        static auto* const watcher = new RootObjectWatcher();
        return *watcher;
    }

    // Each call adds an entry, even for a pair already present, and asks the object to add the
    // listener.
    void watch(Object* object, const RemoteParameterDescriptor* descriptor)
    {
        std::lock_guard<std::mutex> lock(mutex);
        watchers[object].push_back({descriptor, descriptor->weak_from_this()});
        object->addListener(this);
    }

    // Removes one entry matching the proxy's address; the listener leaves the object only when its
    // last entry is gone.
    void unwatch(Object* object, const RemoteParameterDescriptor* descriptor)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = watchers.find(object);
            if (found == watchers.end())
                return;
            auto& entries = found->second;
            const auto entry = std::find_if(entries.begin(), entries.end(), [descriptor](const Entry& candidate) {
                return candidate.first == descriptor;
            });
            if (entry != entries.end())
                entries.erase(entry);
            if (!entries.empty())
                return;
            watchers.erase(found);
        }
        // Outside the lock: the removal waits for a call of objectDeleted on
        // another thread, and that call takes the lock.
        object->removeListener(this);
        // A watch that came meanwhile found the listener still registered.
        std::lock_guard<std::mutex> lock(mutex);
        if (watchers.count(object) != 0)
            object->addListener(this);
    }

    // Entries are copied so that rootObjectDeleted, which calls unwatch and so takes this mutex,
    // runs without it held.
    void objectDeleted(Object* object) override
    {
        std::vector<Entry> entries;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = watchers.find(object);
            if (found == watchers.end())
                return;
            entries = found->second;
        }
        for (const auto& entry : entries) {
            // The lock fails for a proxy whose last strong reference is gone; its destructor does
            // its own unwatch.
            if (const auto descriptor = entry.second.lock())
                descriptor->rootObjectDeleted(object);
        }
    }

private:
    using Entry = std::pair<const RemoteParameterDescriptor*, boost::weak_ptr<const RemoteParameterDescriptor>>;

    // An object is registered while it has an entry; unwatch re-registers
    // one that a watch entered while its removal ran.
    std::mutex mutex;
    // Each entry pairs the proxy's address, which unwatch matches even from the destructor where
    // no strong reference can be had, with a weak pointer that objectDeleted locks before calling.
    std::map<Object*, std::vector<Entry>> watchers; // guarded by mutex
};

// With no client the session stays empty. The maker starts the proxy with no digest, so it fetches
// its own with a call of its own.
RemoteParameterDescriptor::Pointer RemoteParameterDescriptor::getOrCreate(Client* client, std::int64_t descriptorId)
{
    std::weak_ptr<const void> session;
    if (client != nullptr)
        session = client->getSessionToken();
    return descriptorCache().findOrMake(session, descriptorId, [&] {
        Pointer proxy(new RemoteParameterDescriptor(client, descriptorId, session));
        proxy->start(nullptr);
        return proxy;
    });
}

// Fetches the digests of many ids in one call. Repeated ids and ids whose cached proxy still lives
// are left out of the request, and only newly made proxies go to out: for ids {5, 7, 5} with 7
// cached, the request holds {5} and out gains at most one proxy.
void RemoteParameterDescriptor::fetchDescriptors(Client* client, const std::vector<std::int64_t>& ids,
                                                 std::vector<Pointer>& out)
{
    if (client == nullptr)
        return;
    const std::weak_ptr<const void> session = client->getSessionToken();
    Messages::GetParameterDescriptorMultipleDigestsRequest request;
    for (const std::int64_t id : ids) {
        const auto& asked = request.value_descriptor_id();
        if (std::find(asked.begin(), asked.end(), id) != asked.end())
            continue;
        if (!descriptorCache().holdsLiving(session, id))
            request.add_value_descriptor_id(id);
    }
    if (request.value_descriptor_id_size() == 0)
        return;

    Messages::GetParameterDescriptorMultipleDigestsResponse response;
    const bool answered = callService(client, session, [&](auto& stub, std::int32_t deadline) {
        stub->GetMultipleDigests(request, &response, deadline);
    });
    if (!answered || response.result() != Messages::RESULT_OK)
        return;
    // Digests pair with the ids by position; any beyond the last id have
    // none to pair with and are left alone.
    const int paired = std::min(response.digest_size(), request.value_descriptor_id_size());
    for (int i = 0; i < paired; ++i) {
        const auto& digest = response.digest(i);
        // A digest with a non-OK result makes no proxy for its id.
        if (digest.result() != Messages::RESULT_OK)
            continue;
        const std::int64_t id = request.value_descriptor_id(i);
        // Each proxy starts with its digest, so no call per id is made, and is stored in the cache
        // only after it started.
        Pointer proxy(new RemoteParameterDescriptor(client, id, session));
        proxy->start(&digest);
        out.push_back(proxy);
        descriptorCache().store(session, id, proxy);
    }
}

// The state starts as an empty snapshot, so readers never find it null, even when no digest ever
// arrives.
RemoteParameterDescriptor::RemoteParameterDescriptor(Client* owner, std::int64_t id, std::weak_ptr<const void> madeIn)
    : ParameterDescriptor("")
    , client(owner)
    , descriptorId(id)
    , session(std::move(madeIn))
    , state(std::make_shared<DigestState>())
{
}

RemoteParameterDescriptor::~RemoteParameterDescriptor()
{
    // Leaves the cache first, so no lookup can hand out a proxy that is being destroyed.
    descriptorCache().forget(session, descriptorId);
    // An ended session has dropped the registration, and its client may be
    // gone.
    if (sessionAlive())
        client->removeServerMessageListener(descriptorId, this);
    // The root is taken out under objectsMutex and unwatched after it, so the listener removal
    // never runs with that lock held.
    boost::intrusive_ptr<Object> root;
    {
        std::lock_guard<std::mutex> lock(objectsMutex);
        root = std::move(associatedRootObject);
    }
    if (root)
        RootObjectWatcher::instance().unwatch(root.get(), this);
    announceDeletion();
}

void RemoteParameterDescriptor::start(const Messages::GetParameterDescriptorDigestResponse* digest)
{
    if (!sessionAlive())
        return;
    client->addServerMessageListener(descriptorId, this);
    // The session may have ended just before, and the registration gone to
    // the next one, whose publications are not for this proxy.
    if (!sessionAlive()) {
        client->removeServerMessageListener(descriptorId, this);
        return;
    }
    // A digest from a batched fetch is applied directly; otherwise one is fetched now.
    if (digest != nullptr)
        setFromDigest(*digest);
    else
        fetchDigest();
}

// Callers keep the returned snapshot for consistent reads, even while a refetch swaps in a new
// one.
std::shared_ptr<const RemoteParameterDescriptor::DigestState> RemoteParameterDescriptor::currentState() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return state;
}

bool RemoteParameterDescriptor::fetchDigest()
{
    // The ticket is taken before the call, so the order in which requests leave decides which
    // answer wins: if fetch A takes 3 and fetch B takes 4 and B is applied first, A's answer is
    // dropped in applyDigest.
    const std::uint64_t ticket = nextTicket++;
    Messages::GetParameterDescriptorDigestRequest request;
    request.set_value_descriptor_id(descriptorId);
    Messages::GetParameterDescriptorDigestResponse response;
    const bool answered = callService(client, session, [&](auto& stub, std::int32_t deadline) {
        stub->GetDigest(request, &response, deadline);
    });
    // On failure the current snapshot stays as it is.
    if (!answered || response.result() != Messages::RESULT_OK)
        return false;
    return applyDigest(response, ticket);
}

void RemoteParameterDescriptor::setFromDigest(const Messages::GetParameterDescriptorDigestResponse& digest)
{
    applyDigest(digest, nextTicket++);
}

// Builds the new snapshot outside the lock, including the remapping lookup and the taper, then
// under the lock fills in what the digest left out and swaps it in.
bool RemoteParameterDescriptor::applyDigest(const Messages::GetParameterDescriptorDigestResponse& digest,
                                            std::uint64_t ticket)
{
    auto fresh = std::make_shared<DigestState>();
    fresh->storage.setFromMessage(digest.value_descriptor());
    // Texts are taken from the digest only when the descriptor is a string list.
    const bool stringList = fresh->storage.getType() == StringList;
    if (stringList)
        fresh->stringListValues.assign(digest.string_list_value().begin(), digest.string_list_value().end());
    fresh->hasValueGroups = digest.value_group_size() > 0;
    if (fresh->hasValueGroups)
        fresh->valueGroups.assign(digest.value_group().begin(), digest.value_group().end());
    fresh->hasValidValues = digest.valid_value_size() > 0;
    for (const auto& value : digest.valid_value())
        fresh->validValues.push_back(variantOf(value));
    std::vector<int32_t> databaseTypes(digest.associated_database_type().begin(),
                                       digest.associated_database_type().end());
    // A list gets its terminating zero only when it has entries; an empty one keeps the previous
    // pointer below.
    if (!databaseTypes.empty())
        databaseTypes.push_back(0);
    fresh->associatedRootObjectId = digest.associated_root_object_id();
    if (sessionAlive())
        fresh->remapping = client->findParameterDescriptorRemapping(fresh->storage.getName());
    const bool newTaper = digest.has_value_descriptor() && digest.value_descriptor().has_control_taper();
    if (newTaper)
        fresh->controlTaper = ParameterControlTaper::createFromMessage(digest.value_descriptor().control_taper());

    // The state two refetches back goes only once the lock is released.
    std::shared_ptr<const DigestState> superseded;
    std::lock_guard<std::mutex> lock(stateMutex);
    // Equal tickets pass; a digest issued before one already applied is dropped and reported as
    // false.
    if (ticket < appliedTicket)
        return false;
    // What a digest leaves out stays as the last one had it.
    if (!stringList)
        fresh->stringListValues = state->stringListValues;
    if (!fresh->hasValueGroups)
        fresh->valueGroups = state->valueGroups;
    if (!fresh->hasValidValues)
        fresh->validValues = state->validValues;
    if (databaseTypes.empty())
        fresh->associatedDatabaseTypes = state->associatedDatabaseTypes;
    else
        fresh->associatedDatabaseTypes = databaseTypeLists.insert(std::move(databaseTypes)).first->data();
    if (!newTaper)
        fresh->controlTaper = state->controlTaper;
    // The replaced snapshot stays as previousState, so pointers and references taken from it, such
    // as a taper or the presented descriptor, live through one more refetch. With snapshots S1,
    // S2, S3, applying S3 keeps S2 and moves S1 into superseded, which is declared before the lock
    // and so is destroyed after it is released.
    superseded = std::move(previousState);
    previousState = std::move(state);
    state = std::move(fresh);
    appliedTicket = ticket;
    return true;
}

void RemoteParameterDescriptor::handleServerMessage(const Messages::ServerPublishMessage& message)
{
    // Every other kind of publication is ignored.
    if (message.server_message_type_case() != Messages::ServerPublishMessage::kParameterDescriptorChanged)
        return;
    if (!sessionAlive())
        return;
    // Held for the listeners, one of which may drop the last other
    // reference; empty while the proxy is being destroyed elsewhere.
    const Pointer self = weak_from_this().lock();
    if (!self)
        return;
    // Cached source objects are dropped before the refetch, so later lookups ask the server again.
    forgetObjects();
    fetchDigest();
    // Listeners hear of the change even when the refetch failed.
    notifyListeners(&Listener::descriptorChanged);
}

// The generation bump keeps lookups that are in flight from caching their answers. The cached map
// moves into droppedSourceObjects and is kept for one more change; the map dropped by the change
// before goes into released and is destroyed after the lock.
void RemoteParameterDescriptor::forgetObjects()
{
    std::map<int32_t, boost::intrusive_ptr<Object>> released;
    {
        std::lock_guard<std::mutex> lock(objectsMutex);
        ++objectGeneration;
        released.swap(droppedSourceObjects);
        droppedSourceObjects.swap(modulationSourceObjects);
    }
}

bool RemoteParameterDescriptor::hasStringListTexts() const
{
    // A descriptor that is no string list any more keeps the texts it had.
    const std::shared_ptr<const DigestState> current = currentState();
    // True only while the current type is StringList and at least one text is known.
    return current->storage.getType() == StringList && !current->stringListValues.empty();
}

Variant RemoteParameterDescriptor::mapValue(const Variant& value) const
{
    return currentState()->mapped(value);
}

Variant RemoteParameterDescriptor::unmapValue(const Variant& value) const
{
    return currentState()->unmapped(value);
}

Variant RemoteParameterDescriptor::getMinimumValue() const
{
    const auto current = currentState();
    // With a remapping the target's integer minimum is wrapped as a value; otherwise the
    // instrument's own minimum value is answered.
    if (current->remapping)
        return int32Value(current->remapping->getTargetDescriptor().getMinimum());
    return current->storage.getMinimumValue();
}

Variant RemoteParameterDescriptor::getMaximumValue() const
{
    const auto current = currentState();
    // Built like getMinimumValue, from the target's integer maximum or the instrument's own
    // maximum value.
    if (current->remapping)
        return int32Value(current->remapping->getTargetDescriptor().getMaximum());
    return current->storage.getMaximumValue();
}

int32_t RemoteParameterDescriptor::getMinimum() const
{
    return currentState()->presented().getMinimum();
}

int32_t RemoteParameterDescriptor::getMaximum() const
{
    return currentState()->presented().getMaximum();
}

bool RemoteParameterDescriptor::allowsUndo() const
{
    return currentState()->presented().allowsUndo();
}

ParameterDescriptor::ParameterType RemoteParameterDescriptor::getType() const
{
    return currentState()->presented().getType();
}

bool RemoteParameterDescriptor::canModulate() const
{
    return currentState()->presented().canModulate();
}

// The pointer is owned by the remapping's target or by the snapshot; previousState keeps the
// latter alive through one more refetch.
ParameterControlTaper* RemoteParameterDescriptor::getControlTaper() const
{
    const auto current = currentState();
    if (current->remapping)
        return current->remapping->getTargetDescriptor().getControlTaper();
    return current->controlTaper.get();
}

int32_t RemoteParameterDescriptor::getMaxTextLength() const
{
    return currentState()->presented().getMaxTextLength();
}

std::string RemoteParameterDescriptor::getUnitText() const
{
    return currentState()->presented().getUnitText();
}

int32_t RemoteParameterDescriptor::getNumValueGroups() const
{
    // Counted from the instrument's own descriptor, whether or not a remapping is present.
    return currentState()->storage.getNumValueGroups();
}

// The name is copied into valueGroupNameTexts, which the proxy keeps for its life, so the pointer
// outlives the snapshot; equal names share one copy.
const char* RemoteParameterDescriptor::getValueGroupName(int32_t index) const
{
    const auto current = currentState();
    const char* name = current->storage.getValueGroupName(index);
    std::lock_guard<std::mutex> lock(stateMutex);
    return valueGroupNameTexts.insert(name).first->c_str();
}

const int32_t* RemoteParameterDescriptor::getAssociatedDatabaseTypes() const
{
    return currentState()->associatedDatabaseTypes;
}

// The presented value is unmapped first, since valid values are in the instrument's domain. A call
// that fails, or that was not made, answers false.
bool RemoteParameterDescriptor::isValidValue(const Variant& value) const
{
    const auto current = currentState();
    const Variant unmapped = current->unmapped(value);
    if (current->hasValidValues) {
        const auto& valid = current->validValues;
        return std::find(valid.begin(), valid.end(), unmapped) != valid.end();
    }
    Messages::IsValidValueRequest request;
    request.set_value_descriptor_id(descriptorId);
    unmapped.writeToMessage(*request.mutable_value());
    Messages::IsValidValueResponse response;
    const bool answered = callService(client, session, [&](auto& stub, std::int32_t deadline) {
        stub->IsValidValue(request, &response, deadline);
    });
    return answered && response.result() == Messages::RESULT_OK && response.is_valid();
}

// The unmapped value is an index into the groups: with groups {2, 2, 5}, value 2 gives 5 and value
// 3 gives 0. A failed call also gives 0.
int32_t RemoteParameterDescriptor::getValueGroup(const Variant& value) const
{
    const auto current = currentState();
    const Variant unmapped = current->unmapped(value);
    if (current->hasValueGroups) {
        const int32_t index = integerReading(unmapped);
        const auto& groups = current->valueGroups;
        if (index < 0 || static_cast<std::size_t>(index) >= groups.size())
            return 0;
        return groups[static_cast<std::size_t>(index)];
    }
    Messages::GetValueGroupRequest request;
    request.set_value_descriptor_id(descriptorId);
    unmapped.writeToMessage(*request.mutable_value());
    Messages::GetValueGroupResponse response;
    const bool answered = callService(client, session, [&](auto& stub, std::int32_t deadline) {
        stub->GetValueGroup(request, &response, deadline);
    });
    if (!answered || response.result() != Messages::RESULT_OK)
        return 0;
    return response.value_group();
}

std::string RemoteParameterDescriptor::convertValueToText(const Variant& value) const
{
    const auto current = currentState();
    // A remapping's converter reads the presented value directly, without unmapping it.
    if (current->remapping) {
        if (ParameterTextConverter* converter = current->remapping->getTextConverter())
            return converter->valueToText(integerReading(value));
    }
    const Variant unmapped = current->unmapped(value);
    // The index is counted from the minimum: with minimum -2, value 0 gives index 2, the third
    // text. An index outside the texts falls through to the server.
    if (current->storage.getType() == StringList) {
        // Both readings are 32-bit: their difference needs 64 bits.
        const std::int64_t index = static_cast<std::int64_t>(integerReading(unmapped)) - current->storage.getMinimum();
        const auto& texts = current->stringListValues;
        if (index >= 0 && static_cast<std::uint64_t>(index) < texts.size())
            return texts[static_cast<std::size_t>(index)];
    }
    Messages::ConvertValueToTextRequest request;
    request.set_value_descriptor_id(descriptorId);
    unmapped.writeToMessage(*request.mutable_value());
    Messages::ConvertValueToTextResponse response;
    const bool answered = callService(client, session, [&](auto& stub, std::int32_t deadline) {
        stub->ConvertValueToText(request, &response, deadline);
    });
    if (!answered || response.result() != Messages::RESULT_OK)
        return kInvalidText;
    return response.text();
}

Variant RemoteParameterDescriptor::convertTextToValue(const std::string& text) const
{
    const auto current = currentState();
    if (current->remapping) {
        if (ParameterTextConverter* converter = current->remapping->getTextConverter())
            return int32Value(converter->textToValue(text));
    }
    Messages::ConvertTextToValueRequest request;
    request.set_value_descriptor_id(descriptorId);
    request.set_text(text);
    Messages::ConvertTextToValueResponse response;
    const bool answered = callService(client, session, [&](auto& stub, std::int32_t deadline) {
        stub->ConvertTextToValue(request, &response, deadline);
    });
    if (!answered || response.result() != Messages::RESULT_OK)
        return Variant();
    // The server answers in the instrument's domain; the answer is mapped into the presented one.
    // A failed call gives the null Variant.
    return current->mapped(variantOf(response.value()));
}

Variant RemoteParameterDescriptor::convertValueToStorage(const Variant& value) const
{
    // The value goes to the server without unmapping and the answer comes back without mapping,
    // unlike the text conversions.
    return convertOverTheWire<Messages::ConvertValueToStorageRequest, Messages::ConvertValueToStorageResponse>(
        client, session, descriptorId, value, [](auto& stub, const auto& request, auto* response, std::int32_t deadline) {
            stub->ConvertValueToStorage(request, response, deadline);
        });
}

Variant RemoteParameterDescriptor::convertValueFromStorage(const Variant& stored) const
{
    return convertOverTheWire<Messages::ConvertValueFromStorageRequest, Messages::ConvertValueFromStorageResponse>(
        client, session, descriptorId, stored, [](auto& stub, const auto& request, auto* response, std::int32_t deadline) {
            stub->ConvertValueFromStorage(request, response, deadline);
        });
}

Object* RemoteParameterDescriptor::getModulationSourceObject(int32_t sourceNumber) const
{
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(objectsMutex);
        const auto found = modulationSourceObjects.find(sourceNumber);
        if (found != modulationSourceObjects.end())
            return found->second.get();
        // The generation is recorded before the call, so a descriptor change during it can be
        // detected below.
        generation = objectGeneration;
    }
    Messages::GetModulationSourceObjectRequest request;
    request.set_value_descriptor_id(descriptorId);
    request.set_source_id(sourceNumber);
    Messages::GetModulationSourceObjectResponse response;
    const bool answered = callService(client, session, [&](auto& stub, std::int32_t deadline) {
        stub->GetModulationSourceObject(request, &response, deadline);
    });
    // An object id of 0 is taken as no source and gives null.
    if (!answered || response.object_id() == 0 || !sessionAlive())
        return nullptr;
    boost::intrusive_ptr<Object> object = client->getObjectByID(response.object_id());

    // Whatever this call does not keep goes once the lock is released.
    boost::intrusive_ptr<Object> unkept;
    std::lock_guard<std::mutex> lock(objectsMutex);
    if (objectGeneration != generation) {
        // The descriptor changed meanwhile: the answer is not kept for later
        // calls, but stays valid as long as those the change dropped.
        Object* const answer = object.get();
        // The slot's previous occupant goes into unkept and is released after the lock.
        unkept = std::move(droppedSourceObjects[sourceNumber]);
        droppedSourceObjects[sourceNumber] = std::move(object);
        return answer;
    }
    // When another caller cached this source number first, its object wins and this one is
    // released after the lock, so both callers get the same pointer.
    const auto [position, inserted] = modulationSourceObjects.emplace(sourceNumber, object);
    if (!inserted)
        unkept = std::move(object);
    return position->second.get();
}

Object* RemoteParameterDescriptor::getAssociatedRootObject() const
{
    {
        std::lock_guard<std::mutex> lock(objectsMutex);
        if (associatedRootObject)
            return associatedRootObject.get();
    }
    if (!sessionAlive())
        return nullptr;
    // The id comes from the current snapshot.
    boost::intrusive_ptr<Object> root = client->getObjectByID(currentState()->associatedRootObjectId);
    if (!root)
        return nullptr;
    // Watched before it is kept, so that no deletion falls between.
    RootObjectWatcher::instance().watch(root.get(), this);
    {
        std::lock_guard<std::mutex> lock(objectsMutex);
        if (!associatedRootObject) {
            associatedRootObject = root;
            return root.get();
        }
    }
    // Another caller kept one first.
    RootObjectWatcher::instance().unwatch(root.get(), this);
    std::lock_guard<std::mutex> lock(objectsMutex);
    // Null when the kept root was deleted in between.
    return associatedRootObject ? associatedRootObject.get() : nullptr;
}

// Acts only when the deleted object is the kept root. The root moves into droppedRootObject, so
// its reference outlives this notice until the next deletion; the previous dropped root is
// released after the lock.
void RemoteParameterDescriptor::rootObjectDeleted(Object* object) const
{
    boost::intrusive_ptr<Object> released;
    {
        std::lock_guard<std::mutex> lock(objectsMutex);
        if (associatedRootObject.get() != object)
            return;
        released = std::move(droppedRootObject);
        droppedRootObject = std::move(associatedRootObject);
    }
    RootObjectWatcher::instance().unwatch(object, this);
}

bool RemoteParameterDescriptor::isAssociatedLeafObject(Object* object) const
{
    // A null object is never a leaf, and no call is made for it.
    if (object == nullptr)
        return false;
    Messages::IsAssociatedLeafObjectRequest request;
    request.set_value_descriptor_id(descriptorId);
    request.set_object_id(object->getID().value());
    Messages::IsAssociatedLeafObjectResponse response;
    const bool answered = callService(client, session, [&](auto& stub, std::int32_t deadline) {
        stub->IsAssociatedLeafObject(request, &response, deadline);
    });
    // A call that was not made answers false.
    return answered && response.is_leaf();
}

} // namespace Pelmora
