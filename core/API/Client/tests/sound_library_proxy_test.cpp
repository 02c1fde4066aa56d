// The sound-library proxy of a session: its collection cache filled at
// connect and kept current from publications 300 to 306.
#include "SessionFixture.h"

#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/UuidHelpers.h"
#include "API/Message/QueryResult.pb.h"

#include "simulator/Publications.h"

namespace SessionTest {
namespace {

namespace Publications = Pelmora::Simulator::Publications;
using Pelmora::SoundLibraryBase;
using Collection = Pelmora::Simulator::SimulatedSoundLibrary::Collection;

// A UUID whose byte 4, the content vendor code, is the given one.
Poco::UUID collectionUuid(std::uint8_t vendor, std::uint8_t tag)
{
    // Byte 9 is the type and byte 12 the tag, which keeps uuids with the same vendor apart.
    Pelmora::UuidBytes bytes{'N', 'e', 'b', 'u', vendor, 0, 0, 0, 0, 3, 0, 0, tag, 0, 0, 0};
    return Pelmora::uuidFromRawBytes(bytes);
}

// The raw 16-byte form carried by the simulated service and by the publications.
std::string rawBytes(const Poco::UUID& uuid)
{
    std::string raw;
    Pelmora::uuidToBytes(uuid, raw);
    return raw;
}

// Records each listener callback as an Event in arrival order; the mutex lets the test read events
// while callbacks may still be adding more.
class LibraryRecorder : public SoundLibraryBase::Listener {
public:
    // Only the fields of the callback's kind are filled; bounds holds the set's getBounds() list.
    struct Event {
        std::string what;
        SoundLibraryBase::CollectionNames collections{};
        std::vector<long long> bounds{};
        Poco::UUID uuid{};
        bool flag = false;
    };

    void collectionsAdded(SoundLibraryBase*, const SoundLibraryBase::CollectionNames& names) override
    {
        push({"collectionsAdded", names});
    }
    void collectionsRemoved(SoundLibraryBase*, const SoundLibraryBase::CollectionNames& names) override
    {
        push({"collectionsRemoved", names});
    }
    void soundsAdded(SoundLibraryBase*, const Pelmora::SparseSet<long long>& ids) override
    {
        push({"soundsAdded", {}, ids.getBounds()});
    }
    void soundsRemoved(SoundLibraryBase*, const Pelmora::SparseSet<long long>& ids) override
    {
        push({"soundsRemoved", {}, ids.getBounds()});
    }
    void soundsChanged(SoundLibraryBase*, const Pelmora::SparseSet<long long>& ids) override
    {
        push({"soundsChanged", {}, ids.getBounds()});
    }
    void collectionPreloadChanged(SoundLibraryBase*, const Poco::UUID& uuid, bool preload) override
    {
        push({"collectionPreloadChanged", {}, {}, uuid, preload});
    }
    void soundLibraryDeleted(SoundLibraryBase*) override { push({"soundLibraryDeleted"}); }

    // Returns a copy taken under the lock, so callers can walk it freely.
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

private:
    void push(Event event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(std::move(event));
    }

    mutable std::mutex mutex;
    std::vector<Event> seen;
};

class SoundLibraryProxyTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // Of these five, connect keeps three. The second entry with the Factory uuid is ignored in
        // favour of the first, the 3-byte uuid is dropped, and the 20-byte one is kept under its
        // first 16 bytes.
        soundLibraryService().setCollections({
            {"Factory", rawBytes(nebu), true, 1000, 200},
            {"Expansion", rawBytes(zul), false, 3000, 400},
            {"Duplicate of Factory", rawBytes(nebu), false, 1, 1},
            {"Too short", std::string("\x01\x02\x03", 3), false, 0, 0},
            {"Longer than 16", rawBytes(other) + "tail", false, 5, 6},
        });
    }

    // Starts the session, listens to its library, and publishes the marker
    // after the given publications so that the test knows they were handled.
    void publishAndSettle(const std::vector<NebuProtocolMessage::ServerPublishMessage>& messages)
    {
        // Events already recorded are skipped, so a marker left by an earlier call can't end the
        // wait.
        std::size_t before = recorder.events().size();
        for (const auto& message : messages)
            instrument.publish(message);
        // The marker is a soundsChanged with bounds {1000000, 1000001}, which no test publishes
        // otherwise. Seeing it shows that the publications before it were handled, as long as they
        // are handled in order.
        instrument.publish(Publications::soundsChanged({1000000, 1000001}));
        ASSERT_TRUE(waitUntil([&] {
            auto events = recorder.events();
            for (std::size_t i = before; i < events.size(); ++i)
                if (events[i].what == "soundsChanged" && events[i].bounds == std::vector<long long>{1000000, 1000001})
                    return true;
            return false;
        }));
    }

    // The events since the given count, the marker left out.
    std::vector<LibraryRecorder::Event> eventsSince(std::size_t count)
    {
        auto events = recorder.events();
        // Drops only the last event, and only when it is a soundsChanged, which relies on the
        // marker being the final event.
        std::vector<LibraryRecorder::Event> result(events.begin() + count, events.end());
        if (!result.empty() && result.back().what == "soundsChanged")
            result.pop_back();
        return result;
    }

    Pelmora::RemoteSoundLibrary& library()
    {
        auto* found = client->getSoundLibrary();
        EXPECT_NE(found, nullptr);
        return *found;
    }

    void startListening()
    {
        connectAndSubscribe(*client);
        // The recorder joins only after connect and subscribe, so it records only events from
        // later publications.
        library().addListener(&recorder);
    }

    // Vendor codes 0, 1 and 7 give Nebu, ZUL and Unknown as vendor names.
    const Poco::UUID nebu = collectionUuid(0, 1);
    const Poco::UUID zul = collectionUuid(1, 2);
    const Poco::UUID other = collectionUuid(7, 3);
    LibraryRecorder recorder;
};

TEST_F(SoundLibraryProxyTest, CollectionsAreTakenFromTheInstrumentAtConnect)
{
    // The reply is marked a failure, yet the collections it carries still fill the cache.
    soundLibraryService().setCollectionInfoResult(NebuProtocolMessage::RESULT_GENERIC_FAILURE);
    ASSERT_EQ(connect(*client), 0);

    auto collections = library().getCollections();
    ASSERT_EQ(collections.size(), 3u);
    const auto& factory = collections.at(nebu);
    EXPECT_EQ(factory.name, "Factory");
    EXPECT_EQ(factory.vendorName, "Nebu");
    EXPECT_TRUE(factory.preload);
    EXPECT_EQ(factory.storageSizeBytes, 1000u);
    EXPECT_EQ(factory.ramSizeBytes, 200u);
    EXPECT_EQ(collections.at(zul).vendorName, "ZUL");
    EXPECT_EQ(collections.at(other).vendorName, "Unknown");
    EXPECT_EQ(collections.at(other).name, "Longer than 16");
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(SoundLibraryProxyTest, UnansweredCollectionRequestLeavesAnEmptyCacheThatPublicationsFill)
{
    // With no reply and a 300 ms default timeout, connect gives up on the collection request and
    // the cache stays empty.
    instrument.setNoReply("SoundLibraryService", "GetAllCollectionInfo", true);
    client->setDefaultTimeout(300);
    startListening();
    EXPECT_TRUE(library().getCollections().empty());

    // The publication adds the entry with its name and with the vendor read from byte 4, but with
    // zero sizes.
    publishAndSettle({Publications::collectionsAdded({"Late"}, {nebu.toString()})});
    SoundLibraryBase::CollectionEntry entry;
    ASSERT_TRUE(library().findCollection(nebu, entry));
    EXPECT_EQ(entry.name, "Late");
    EXPECT_EQ(entry.vendorName, "Nebu");
    EXPECT_EQ(entry.storageSizeBytes, 0u);
}

TEST_F(SoundLibraryProxyTest, SoundPublicationsReachTheListenersAsRowIdSets)
{
    startListening();
    // Four publications give three events. The view update reports nothing, and an empty changed
    // set still reaches the listeners with no bounds. {10, 20, 15, 30} gives bounds {10, 30}, and
    // {5, 9, 12} gives {5, 9}.
    publishAndSettle({Publications::soundsAdded({10, 20, 15, 30}), Publications::soundsRemoved({5, 9, 12}),
                      Publications::soundsChanged({}), Publications::soundDatabaseViewUpdated()});
    auto events = eventsSince(0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, "soundsAdded");
    EXPECT_EQ(events[0].bounds, (std::vector<long long>{10, 30}));
    EXPECT_EQ(events[1].what, "soundsRemoved");
    EXPECT_EQ(events[1].bounds, (std::vector<long long>{5, 9}));
    EXPECT_EQ(events[2].what, "soundsChanged");
    EXPECT_TRUE(events[2].bounds.empty());
}

TEST_F(SoundLibraryProxyTest, CollectionPublicationsChangeTheCacheAndReportTheWholeBatch)
{
    startListening();
    const Poco::UUID fresh = collectionUuid(1, 9);

    // Of four batches, three produce events. The one with two names but one uuid is dropped whole,
    // and the one with an unparsable uuid keeps only its valid entry. The removal lists both uuids
    // even though one was never known. Adding nebu again is reported but leaves its cached entry
    // alone.
    publishAndSettle({
        Publications::collectionsAdded({"Fresh", "Factory again"}, {fresh.toString(), nebu.toString()}),
        Publications::collectionsAdded({"One", "Two"}, {fresh.toString()}),
        Publications::collectionsAdded({"Broken", "Fine"}, {"not a uuid", other.toString()}),
        Publications::collectionsRemoved({"Expansion", "Unknown"}, {zul.toString(), collectionUuid(0, 99).toString()}),
    });

    auto events = eventsSince(0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, "collectionsAdded");
    EXPECT_EQ(events[0].collections,
              (SoundLibraryBase::CollectionNames{{fresh, "Fresh"}, {nebu, "Factory again"}}));
    EXPECT_EQ(events[1].collections, (SoundLibraryBase::CollectionNames{{other, "Fine"}}));
    EXPECT_EQ(events[2].what, "collectionsRemoved");
    EXPECT_EQ(events[2].collections.size(), 2u);

    auto collections = library().getCollections();
    EXPECT_EQ(collections.at(fresh).name, "Fresh");
    // The vendor name comes from byte 4 of the uuid, which is 1 here.
    EXPECT_EQ(collections.at(fresh).vendorName, "ZUL");
    // A known collection keeps its entry, sizes and flag included.
    EXPECT_EQ(collections.at(nebu).name, "Factory");
    EXPECT_EQ(collections.at(nebu).storageSizeBytes, 1000u);
    EXPECT_EQ(collections.count(zul), 0u);
}

TEST_F(SoundLibraryProxyTest, PreloadPublicationsChangeAKnownFlagOnce)
{
    startListening();
    // nebu is already preloaded, and the unknown and 3-byte uuids give no event. Only zul changes,
    // twice: first to true, then back to false through a 20-byte value read by its first 16 bytes.
    publishAndSettle({
        Publications::collectionPreloadChanged(rawBytes(nebu), true),
        Publications::collectionPreloadChanged(rawBytes(zul), true),
        Publications::collectionPreloadChanged(rawBytes(collectionUuid(0, 50)), true),
        Publications::collectionPreloadChanged(std::string("\x01\x02", 2), false),
        Publications::collectionPreloadChanged(rawBytes(zul) + "extra", false),
    });

    auto events = eventsSince(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].what, "collectionPreloadChanged");
    EXPECT_EQ(events[0].uuid, zul);
    EXPECT_TRUE(events[0].flag);
    EXPECT_EQ(events[1].uuid, zul);
    EXPECT_FALSE(events[1].flag);
    SoundLibraryBase::CollectionEntry entry;
    ASSERT_TRUE(library().findCollection(zul, entry));
    EXPECT_FALSE(entry.preload);
    // Preload publications only update the cache; they send no SetCollectionPreload request back.
    EXPECT_EQ(instrument.requestCount("SoundLibraryService", "SetCollectionPreload"), 0u);
}

TEST_F(SoundLibraryProxyTest, SessionEndDeletesTheLibraryAfterTellingItsListeners)
{
    client->addConnectionListener(&listener);
    startListening();
    // By the time disconnect returns, the recorder has heard soundLibraryDeleted once and the
    // client no longer hands out the library.
    client->disconnect();
    auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, "soundLibraryDeleted");
    EXPECT_EQ(client->getSoundLibrary(), nullptr);
}

} // namespace
} // namespace SessionTest
