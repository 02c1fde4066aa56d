// Speed and size of the remote object model against the simulated instrument
// on 127.0.0.1, side by side in one run:
//   (a) a cold look-up by path (the object's descriptor and undo manager
//       already held, or an object that has neither) beside a bare
//       ObjectService_Stub GetDigest of the same path;
//   (b) a cached look-up plus its release, ns per operation on one thread and
//       in aggregate over eight;
//   (c) value-change publications per second dispatched to live proxies, each
//       with a listener, beside parsing the same publications alone;
//   (d) heap bytes per live proxy, without and with a listener.
// Figures are medians of several runs.
//
//   object_bench [--runs N] [--cold N] [--cached N] [--proxies N] [--publications N]

#include "BenchOptions.h"
#include "API/Client/Client.h"
#include "API/Client/Object.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Client/RemoteUndoManager.h"
#include "API/Message/ObjectMessages.pelrpc.h"
#include "API/Message/ServerMessages.pb.h"

#include "simulator/DefaultObjects.h"
#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"
#include "simulator/ObjectPublications.h"
#include "simulator/SimulatedObjectService.h"
#include "simulator/Values.h"

#include <zmq.hpp>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ObjectPtr = boost::intrusive_ptr<Pelmora::Object>;
namespace Defaults = Pelmora::Simulator::DefaultObjects;

constexpr int kThreads = 8;
// The Publisher sends a heartbeat at this interval. Because the check comes after each burst in
// its loop, a heartbeat can also follow a burst.
constexpr auto kPingInterval = std::chrono::milliseconds(200);

// Each count can be overridden by the flag of the same name; every figure is the median over runs.
struct Settings {
    int runs = 5;
    int cold = 2000;
    int cached = 1000000;
    int proxies = 10000;
    int publications = 200000;
};

Settings parse(int argc, char* argv[])
{
    Settings s;
    Bench::readCounts(argc, argv, {
        {"--runs", &s.runs},
        {"--cold", &s.cold},
        {"--cached", &s.cached},
        {"--proxies", &s.proxies},
        {"--publications", &s.publications},
    });
    return s;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // With an even count this takes the upper of the two middle values: for five runs it takes the
    // third smallest, for four the third smallest too.
    return values[values.size() / 2];
}

double secondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// mallinfo2's uordblks is the total of bytes the allocator has handed out and not yet freed.
// Blocks it served by mmap are counted in another field, not here.
std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

class BenchClient : public Pelmora::Client {
public:
    // The timeout is 20000 in the unit the stubs take as a deadline, since coldLookUps passes
    // getDefaultTimeout straight to GetDigest.
    BenchClient() { setDefaultTimeout(20000); }
    const char* getVendorName() override { return "Pelmora Development"; }
    int getProtocolVersion() override { return 1; }
};

class CountingListener : public Pelmora::Object::Listener {
public:
    // The count is atomic because publicationsAndMemory reads it in a spin loop. Only the total
    // matters, so relaxed order is enough.
    void objectValueChanged(Pelmora::Object*) override { changes.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<long> changes{0};
};

// The published-message stream of the bench: a socket of its own, so that a
// burst leaves as fast as the client takes it. It sends the heartbeat while
// idle and a burst on request, all from its own thread.
class Publisher {
public:
    Publisher()
        : socket(context, zmq::socket_type::xpub)
    {
        // Linger 0 drops unsent frames when the socket closes, so the destructor's join is not
        // held up. A send high-water mark of 0 means no limit, so a burst is never cut short.
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::sndhwm, 0);
        socket.bind("tcp://127.0.0.1:*");
        // The port is picked by the system on bind and read back here, so clients must connect to
        // endpoint rather than to a fixed port.
        endpoint = socket.get(zmq::sockopt::last_endpoint);
        NebuProtocolMessage::ServerPublishMessage ping;
        ping.mutable_server_ping();
        pingBytes = ping.SerializeAsString();
        thread = std::thread([this] { run(); });
    }

    ~Publisher()
    {
        stopping = true;
        thread.join();
    }

    // The count rises on each subscribe frame from any peer. Unsubscribes never lower it, so only
    // resetSubscriptions brings it back to zero.
    bool subscribed() const { return subscriptions.load() > 0; }
    void resetSubscriptions() { subscriptions = 0; }

    // Sends every message once; returns when all are queued.
    void burst(const std::vector<std::string>& messages)
    {
        // The caller blocks until the publisher thread has sent every message and cleared pending.
        // So the vector only has to outlive this call, and the thread never reads it after burst
        // returns.
        std::unique_lock<std::mutex> lock(mutex);
        pending = &messages;
        sent.wait(lock, [this] { return pending == nullptr; });
    }

    std::string endpoint;

private:
    void run()
    {
        auto nextPing = Clock::now();
        while (!stopping) {
            zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
            // The 10 ms poll bounds how long a burst or a heartbeat waits before the loop picks it
            // up.
            zmq::poll(&item, 1, std::chrono::milliseconds(10));
            if (item.revents & ZMQ_POLLIN) {
                zmq::message_t subscription;
                // An XPUB socket delivers each peer's subscription as a frame whose first byte is
                // 1 for subscribe and 0 for unsubscribe. Only subscribes are counted.
                if (socket.recv(subscription) && subscription.size() > 0 && subscription.data<char>()[0] == 1)
                    ++subscriptions;
            }
            const std::vector<std::string>* messages = nullptr;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Only the pointer is read under the lock; the messages are sent outside it, which
                // is safe because burst keeps waiting until pending is cleared.
                messages = pending;
            }
            if (messages != nullptr) {
                for (const std::string& bytes : *messages)
                    socket.send(zmq::buffer(bytes), zmq::send_flags::none);
                std::lock_guard<std::mutex> lock(mutex);
                // Clearing pending under the same mutex the waiter uses, then notifying, is what
                // lets burst return. Without it the caller would wait forever.
                pending = nullptr;
                sent.notify_all();
            }
            if (Clock::now() >= nextPing) {
                socket.send(zmq::buffer(pingBytes), zmq::send_flags::none);
                nextPing = Clock::now() + kPingInterval;
            }
        }
    }

    zmq::context_t context;
    zmq::socket_t socket;
    std::string pingBytes;
    std::atomic<int> subscriptions{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable sent;
    const std::vector<std::string>* pending = nullptr; // guarded by mutex
    std::thread thread;
};

void coldLookUps(const Settings& settings, BenchClient& client)
{
    // The bare stub is the one the client itself holds, so both columns of (a) use the same
    // connection.
    auto stub = client.getObjectService();
    struct Target {
        const char* name;
        std::string path;
    } targets[] = {
        {"with held descriptor and undo manager", "|System Preferences|Display Brightness"},
        {"without descriptor and undo manager", "|System Preferences|Version"},
    };
    // What the first target's proxies share is held throughout.
    auto descriptor = Pelmora::RemoteParameterDescriptor::getOrCreate(&client, Defaults::kBrightnessDescriptorId);
    // These stay held until the function returns, so the first target's look-ups never have to
    // create them.
    auto undo = Pelmora::RemoteUndoManager::getOrCreate(&client, Defaults::kSystemUndoManagerId);

    for (const Target& target : targets) {
        NebuProtocolMessage::GetDigestRequest request;
        request.mutable_object_path()->set_path(target.path);
        std::vector<double> looked;
        std::vector<double> bare;
        for (int run = 0; run < settings.runs; ++run) {
            // Interleaved call by call, so that the machine's load falls on
            // both alike.
            double lookUpSeconds = 0;
            double digestSeconds = 0;
            for (int i = 0; i < settings.cold; ++i) {
                lookUpSeconds += secondsOf([&] {
                    // Released at once: the proxy leaves the directory, so
                    // the next look-up is cold again.
                    ObjectPtr object = client.getObjectByPath(target.path);
                    // Both paths are default simulator objects, so a null proxy means the bench
                    // cannot go on.
                    if (!object)
                        std::abort();
                });
                digestSeconds += secondsOf([&] {
                    NebuProtocolMessage::GetDigestResponse response;
                    stub->GetDigest(request, &response, client.getDefaultTimeout());
                });
            }
            looked.push_back(lookUpSeconds);
            bare.push_back(digestSeconds);
        }
        // This is median total seconds over the cold count, in microseconds. For example, 0.5 s
        // over 2000 look-ups gives 250 us.
        const double lookUp = median(looked) / settings.cold * 1e6;
        const double digest = median(bare) / settings.cold * 1e6;
        std::printf("(a) cold look-up %-40s %7.1f us   bare GetDigest %7.1f us   ratio %.2f (aim <= 1.10)\n",
                    target.name, lookUp, digest, lookUp / digest);
    }
}

void cachedLookUps(const Settings& settings, BenchClient& client)
{
    const std::string path = "|System Preferences|Display Brightness";
    // Holding this proxy keeps it in the client's directory, so every look-up in the loops below
    // is served from the cache and each release drops only the extra reference.
    ObjectPtr held = client.getObjectByPath(path);
    std::vector<double> single;
    std::vector<double> parallel;
    for (int run = 0; run < settings.runs; ++run) {
        single.push_back(secondsOf([&] {
            for (int i = 0; i < settings.cached; ++i) {
                ObjectPtr object = client.getObjectByPath(path);
            }
        }));
        parallel.push_back(secondsOf([&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&] {
                    for (int i = 0; i < settings.cached / kThreads; ++i) {
                        ObjectPtr object = client.getObjectByPath(path);
                    }
                });
            for (auto& thread : threads)
                thread.join();
        }));
    }
    const int perThread = settings.cached / kThreads;
    // Aggregate divides the median wall time by all operations done; per thread divides by one
    // thread's share. For example, 0.1 s with 125000 each on 8 threads gives 100 ns/op aggregate
    // and 800 ns/op per thread.
    std::printf("(b) cached look-up + release   1 thread %7.1f ns/op   %d threads %7.1f ns/op aggregate"
                " (%.1f ns/op per thread)\n",
                median(single) / settings.cached * 1e9, kThreads, median(parallel) / (perThread * kThreads) * 1e9,
                median(parallel) / perThread * 1e9);
}

// Adds the bench's objects under "|Bench", silently, and returns their ids.
// The burst received and parsed by a bare SUB socket, timed per run.
std::vector<double> rawReceptions(const Settings& settings, Publisher& publisher,
                                  const std::vector<std::string>& messages)
{
    zmq::context_t context;
    zmq::socket_t socket(context, zmq::socket_type::sub);
    // No receive limit and a catch-all subscription, so every frame of the burst arrives,
    // heartbeats included.
    socket.set(zmq::sockopt::rcvhwm, 0);
    socket.set(zmq::sockopt::subscribe, "");
    socket.connect(publisher.endpoint);
    // Anything the publisher sends before this subscription reaches it is dropped, so timing waits
    // until the subscribe frame has been counted.
    while (!publisher.subscribed())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> times;
    for (int run = 0; run < settings.runs; ++run) {
        std::atomic<bool> sending{true};
        times.push_back(secondsOf([&] {
            // The burst is sent from its own thread while this one drains the socket, so reception
            // runs alongside sending.
            std::thread sender([&] {
                publisher.burst(messages);
                sending = false;
            });
            std::size_t values = 0;
            while (values < messages.size()) {
                zmq::message_t frame;
                if (!socket.recv(frame))
                    continue;
                NebuProtocolMessage::ServerPublishMessage message;
                // Heartbeats mixed into the stream are parsed but not counted; only value-change
                // messages move the loop toward the burst's size.
                if (message.ParseFromArray(frame.data(), static_cast<int>(frame.size())) && message.has_object_value_changed())
                    ++values;
            }
            sender.join();
        }));
    }
    // The count is reset so the later wait for the client's subscription cannot pass on this
    // socket's earlier subscribe. This socket closes when the function returns.
    publisher.resetSubscriptions();
    return times;
}

std::vector<std::int64_t> addBenchObjects(Pelmora::Simulator::Instrument& instrument, int count)
{
    auto& objects = *instrument.findService<Pelmora::Simulator::SimulatedObjectService>();
    Pelmora::Simulator::ObjectNode folder;
    folder.name = "Bench";
    // The folder hangs off the root, which gives the "|Bench|Value i" paths that lookUpAll asks
    // for.
    const std::int64_t folderId = objects.addObject(Defaults::kRootId, folder, std::nullopt, true);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < count; ++i) {
        Pelmora::Simulator::ObjectNode node;
        node.name = "Value " + std::to_string(i);
        node.value = Pelmora::Simulator::Values::int32(0);
        // Every value node shares the brightness descriptor, so the proxies can share one
        // descriptor.
        node.valueDescriptorId = Defaults::kBrightnessDescriptorId;
        node.valueEditable = true;
        // Ids come back in creation order, so ids[i] belongs to "Value i".
        ids.push_back(objects.addObject(folderId, node, std::nullopt, true));
    }
    return ids;
}

std::vector<ObjectPtr> lookUpAll(BenchClient& client, int count)
{
    // Paths go in batches of 1000. For 2500 proxies that is 0–999, 1000–1999, then 2000–2499.
    constexpr int kBatch = 1000;
    std::vector<ObjectPtr> all;
    for (int first = 0; first < count; first += kBatch) {
        std::vector<std::string> paths;
        for (int i = first; i < std::min(count, first + kBatch); ++i)
            paths.push_back("|Bench|Value " + std::to_string(i));
        // The same vector goes to every batch. The later check for settings.proxies non-null
        // proxies therefore relies on each call adding to it.
        client.getObjectsByPath(paths, all);
    }
    return all;
}

void publicationsAndMemory(const Settings& settings)
{
    Pelmora::Simulator::Instrument instrument;
    Pelmora::Simulator::installDefaultServices(instrument);
    instrument.startOnLoopback();
    const std::vector<std::int64_t> ids = addBenchObjects(instrument, settings.proxies);
    std::vector<std::string> messages;
    for (int i = 0; i < settings.publications; ++i) {
        // Publications cycle through the objects in order. The value is the round number plus one:
        // with 10000 proxies and 200000 publications, ids 0–9999 get 1, the next pass 2, up to 20.
        // So each value differs from the object's starting 0 and from its previous one in the
        // burst.
        const auto id = ids[static_cast<std::size_t>(i) % ids.size()];
        const std::int32_t value = i / settings.proxies + 1;
        messages.push_back(Pelmora::Simulator::Publications::objectValueChanged(
                               id, Pelmora::Simulator::Values::int32(value), std::to_string(value))
                               .SerializeAsString());
    }
    Publisher publisher;
    // Raw reception is timed before the client exists, so the client is not draining the same
    // stream meanwhile.
    const double rawRate = settings.publications / median(rawReceptions(settings, publisher, messages));
    BenchClient client;
    // RPC goes to the simulator but publications come from the bench's own Publisher, so the bench
    // decides when and how fast the stream flows.
    if (client.connect("object bench", instrument.rpcEndpoint(), publisher.endpoint, "") != 0)
        std::abort();
    // A burst sent before the client's subscription arrives would be dropped by the publishing
    // socket, and the listener wait below would never end.
    while (!publisher.subscribed())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // (d) Heap per proxy: the simulator's records of the batch requests are
    // dropped before each reading.
    instrument.clearRequests();
    const std::size_t before = heapInUse();
    std::vector<ObjectPtr> proxies = lookUpAll(client, settings.proxies);
    instrument.clearRequests();
    // Heap figures are differences from the reading taken just before the look-ups, so what the
    // instrument and the publisher hold already is left out.
    const std::size_t withProxies = heapInUse();
    CountingListener listener;
    for (const ObjectPtr& proxy : proxies)
        proxy->addListener(&listener);
    const std::size_t withListeners = heapInUse();
    // The heap figures are divided by settings.proxies, so every batch must have produced a live
    // proxy.
    const long live = std::count_if(proxies.begin(), proxies.end(), [](const ObjectPtr& p) { return p != nullptr; });
    if (live != settings.proxies)
        std::abort();

    // (c) The same publications, dispatched by the client, and parsed alone.
    std::vector<double> dispatched;
    std::vector<double> parsed;
    for (int run = 0; run < settings.runs; ++run) {
        // The listener's count carries over from earlier runs, so the target is the current count
        // plus one burst's worth.
        const long target = listener.changes.load() + settings.publications;
        dispatched.push_back(secondsOf([&] {
            publisher.burst(messages);
            // The wait ends only once the listener has been called as many times as publications
            // were sent.
            while (listener.changes.load() < target)
                std::this_thread::yield();
        }));
        parsed.push_back(secondsOf([&] {
            for (const std::string& bytes : messages) {
                NebuProtocolMessage::ServerPublishMessage message;
                if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
                    std::abort();
            }
        }));
    }
    // Rates are publications over the median seconds. For example, 200000 in 0.4 s gives 500000
    // /s.
    const double dispatchRate = settings.publications / median(dispatched);
    const double parseRate = settings.publications / median(parsed);
    std::printf("(c) value publications to %d proxies with a listener %9.0f /s   parse only %9.0f /s"
                "   ratio %.2f (aim >= 0.50)\n",
                settings.proxies, dispatchRate, parseRate, dispatchRate / parseRate);
    std::printf("    the same stream received and parsed by a bare SUB socket %9.0f /s   ratio %.2f\n", rawRate,
                dispatchRate / rawRate);
    std::printf("(d) heap per live proxy %6.0f bytes   with a listener %6.0f bytes\n",
                static_cast<double>(withProxies - before) / settings.proxies,
                static_cast<double>(withListeners - before) / settings.proxies);

    // The listener is a local destroyed when this function ends, so it comes off every proxy
    // first. The proxies are then released before the client disconnects and the instrument stops.
    for (const ObjectPtr& proxy : proxies)
        proxy->removeListener(&listener);
    proxies.clear();
    client.disconnect();
    instrument.stop();
}

} // namespace

int main(int argc, char* argv[])
{
    const Settings settings = parse(argc, argv);
    {
        Pelmora::Simulator::Instrument instrument;
        Pelmora::Simulator::installDefaultServices(instrument);
        instrument.startOnLoopback();
        BenchClient client;
        if (client.connect("object bench", instrument.rpcEndpoint(), instrument.publishEndpoint(), "") != 0)
            return 1;
        coldLookUps(settings, client);
        cachedLookUps(settings, client);
        client.disconnect();
        instrument.stop();
    }
    publicationsAndMemory(settings);
    return 0;
}
