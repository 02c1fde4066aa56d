// Speed of the sound library's row-id sets and record reads, in one run:
//   parse:   reading a row-id set of N unsorted, partly overlapping pairs
//            from the wire, beside std::sort of the same pairs;
//   records: readMultipleRecords of M records from the simulated instrument
//            on loopback, beside the same request through the bare stub.
// Every figure is the median of several runs.
//
//   sound_library_bench [--runs N] [--pairs N] [--records N]

#include "BenchOptions.h"
#include "API/Client/Client.h"
#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/SparseSet.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "API/Message/SoundLibraryMessages.pelrpc.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Storage/ObjectInfo.pb.h"

#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"
#include "simulator/SimulatedClientService.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Pairs = std::vector<std::pair<long long, long long>>;

// This one deadline serves both as the client's default timeout and as each bare stub call's
// deadline.
constexpr std::int32_t kDeadlineMs = 60000;

struct Settings {
    int runs = 21;
    int pairs = 1000000;
    int records = 10000;
};

Settings parse(int argc, char* argv[])
{
    Settings settings;
    Bench::readCounts(argc, argv, {
        {"--runs", &settings.runs},
        {"--pairs", &settings.pairs},
        {"--records", &settings.records},
    });
    return settings;
}

double milliseconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void benchParse(const Settings& settings)
{
    // Pairs spread over a range some ten times their number, so that many
    // overlap or touch and many stand alone, in random order.
    std::mt19937_64 random(7);
    // Starts lie in [0, 10 × pairs] and lengths in [1, 16]. For a million pairs that is starts up
    // to ten million.
    std::uniform_int_distribution<long long> start(0, 10LL * settings.pairs);
    std::uniform_int_distribution<long long> length(1, 16);
    Pairs pairs;
    // The wire form is flat: each pair adds its first and end in turn, as a row-id field would
    // carry them.
    google::protobuf::RepeatedField<std::int64_t> wire;
    for (int i = 0; i < settings.pairs; ++i) {
        const long long first = start(random);
        const long long end = first + length(random);
        pairs.emplace_back(first, end);
        wire.Add(first);
        wire.Add(end);
    }

    std::vector<double> parse;
    std::vector<double> sort;
    Pelmora::SparseSet<long long> set;
    for (int run = 0; run < settings.runs; ++run) {
        parse.push_back(milliseconds([&] { Pelmora::readSparseSet(wire, set); }));
        // The copy lives outside the timed lambda, so its final free is not timed; the assign
        // inside it is, so both sides pay for copying.
        Pairs copy;
        sort.push_back(milliseconds([&] {
            copy.assign(pairs.begin(), pairs.end());
            std::sort(copy.begin(), copy.end());
        }));
    }
    const double ours = median(parse);
    const double sorted = median(sort);
    // Ranges are half the bound count, as the bounds come in start/end pairs like the wire form.
    std::printf(
        "parse    %d pairs: readSparseSet %8.1f ms   std::sort %8.1f ms   ratio %.2f (aim <= 3)   %lld ranges\n",
        settings.pairs, ours, sorted, ours / sorted, static_cast<long long>(set.getBounds().size() / 2));
}

NebuProtocolMessage::ReadMultipleRecordsResponse recordsAnswer(int count)
{
    NebuProtocolMessage::ReadMultipleRecordsResponse response;
    // Row i gets id i, a 16-byte uuid of one letter cycling A to Z, and reference i + 1. The
    // fields give each record some real bulk to parse.
    for (int i = 0; i < count; ++i) {
        auto* record = response.add_record();
        record->set_id(i);
        record->set_data_type(NebuProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM);
        auto* info = record->mutable_info();
        info->set_uuid(std::string(16, static_cast<char>('A' + i % 26)));
        info->set_name("Program " + std::to_string(i));
        info->add_tag("warm");
        info->add_tag("pad");
        info->set_author("Bench");
        info->set_collection_name("Factory");
        record->add_reference_id(i + 1);
    }
    return response;
}

bool benchRecords(const Settings& settings)
{
    Pelmora::Simulator::Instrument instrument;
    Pelmora::Simulator::installDefaultServices(instrument);
    Pelmora::Simulator::SimulatedClientService::Identity identity;
    identity.vendor = "";
    identity.protocolVersion = 0;
    instrument.findService<Pelmora::Simulator::SimulatedClientService>()->setIdentity(identity);
    // The canned reply answers any ReadMultipleRecords request with these same settings.records
    // records. The size checks below compare against that count.
    instrument.setCannedReply("SoundLibraryService", "ReadMultipleRecords",
                              Pelmora::Simulator::Reply::response(recordsAnswer(settings.records)));
    instrument.startOnLoopback();

    Pelmora::Client client;
    client.setDefaultTimeout(kDeadlineMs);
    if (client.connect("bench", instrument.rpcEndpoint(), instrument.publishEndpoint(), "") != 0) {
        std::printf("records: cannot connect to the simulated instrument\n");
        return false;
    }
    Pelmora::RemoteSoundLibrary* library = client.getSoundLibrary();
    Pelmora::SparseSet<long long> rows;
    // One range from 0 up to settings.records is the row set both ways of reading send.
    rows.addRange(0, settings.records);

    bool ok = true;
    std::vector<double> proxy;
    std::vector<double> stub;
    // The loop stops after the first run in which either read fails.
    for (int run = 0; ok && run < settings.runs; ++run) {
        // Both keep what they read until the run's figures are taken, and
        // they take turns at going first.
        Pelmora::RemoteSoundLibrary::RecordList records;
        NebuProtocolMessage::ReadMultipleRecordsResponse response;
        const auto throughProxy = [&] {
            // The timing covers only the call; the size check runs outside it.
            proxy.push_back(milliseconds([&] { ok = library->readMultipleRecords(rows, records); }));
            ok = ok && records.size() == settings.records;
        };
        // Even runs read through the proxy first and odd runs through the stub first. For example,
        // run 0 goes proxy then stub, and run 1 goes stub then proxy.
        if (run % 2 == 0)
            throughProxy();
        stub.push_back(milliseconds([&] {
            NebuProtocolMessage::ReadMultipleRecordsRequest request;
            // Encoding the row set falls inside the stub's timing, along with building the
            // request.
            Pelmora::writeSparseSet(rows, *request.mutable_row_id());
            try {
                client.getSoundLibraryService()->ReadMultipleRecords(request, &response, kDeadlineMs);
            } catch (const std::exception&) {
                ok = false;
            }
            ok = ok && response.record_size() == settings.records;
        }));
        if (run % 2 == 1)
            throughProxy();
    }
    // Disconnect and stop come before the failure check, so they run whether or not the reads
    // succeeded.
    client.disconnect();
    instrument.stop();
    if (!ok) {
        std::printf("records: FAILED\n");
        return false;
    }
    const double ours = median(proxy);
    const double bare = median(stub);
    std::printf("records  %d records: readMultipleRecords %7.2f ms   bare stub %7.2f ms   ratio %.2f (aim <= 1.1)\n",
                settings.records, ours, bare, ours / bare);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    const Settings settings = parse(argc, argv);
    benchParse(settings);
    // Only the record reads can fail, so they alone decide the exit status.
    return benchRecords(settings) ? EXIT_SUCCESS : EXIT_FAILURE;
}
