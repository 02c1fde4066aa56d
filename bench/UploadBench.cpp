/*
 * Measures upload throughput three ways against a simulated instrument running in a child process.
 * The first is RemoteFileSystem::uploadFile, the second a loop of WriteFile calls through the
 * client's generated stub, and the third a raw ZeroMQ dealer loop sending the same framed
 * requests. Each round times all three and keeps the best MB/s of each. It also tracks how far the
 * upload's peak resident memory rose above its start, resetting the kernel's peak before each
 * upload. After the client disconnects and the child stops, the uploaded file's size under the
 * simulated root is checked, the temporary folder is removed and the figures are printed.
 */
#include "UploadBench.h"

#include "API/Client/Client.h"
#include "API/Client/RemoteFileSystem.h"
#include "API/Message/FileSystemMessages.pelrpc.h"
#include "SimulatorChild.h"
#include "proto/pelrpc.pb.h"
#include "simulator/Instrument.h"
#include "simulator/SimulatedClientService.h"

#include <Poco/Path.h>
#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Using RemoteFileSystem's chunk size makes all three paths send the same number of requests, each
// of the same size.
constexpr std::size_t chunkSize = Pelmora::RemoteFileSystem::chunkSize;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident memory in KiB as /proc reports it: "VmRSS" now, "VmHWM" the peak.
long statusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    // Takes the first line that begins with the field name and a colon; atol skips the spaces and
    // stops at the unit, and -1 means the field was not found.
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

// Lets the peak start again from the present resident size.
void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Written chunk by chunk so the bench itself never holds the file.
fs::path makeLocalFile(const fs::path& folder, std::size_t sizeBytes)
{
    const fs::path path = folder / "upload.bin";
    std::ofstream out(path, std::ios::binary);
    std::string chunk(chunkSize, '\0');
    // The last chunk is cut short: with sizeBytes of 2.5 chunks, the loop writes two full chunks
    // and then half of one.
    for (std::size_t written = 0; written < sizeBytes; written += chunk.size()) {
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>((written + i) * 31 >> 7);
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), sizeBytes - written)));
    }
    return path;
}

// The same requests as the upload, one at a time, each waiting for its reply:
// what the transport gives without the client library around it.
bool rawLoop(const std::string& endpoint, const fs::path& localFile, std::size_t sizeBytes)
{
    zmq::context_t context(1);
    zmq::socket_t dealer(context, zmq::socket_type::dealer);
    // With linger 0, destroying the socket after a reply that never came does not hold up closing
    // the context with unsent messages.
    dealer.set(zmq::sockopt::linger, 0);
    dealer.connect(endpoint);

    pelrpc::rpc_request_header header;
    header.set_service("FileSystemService");
    header.set_method("WriteFile");
    // The header is the same for every request, so it is serialized once.
    const std::string headerBytes = header.SerializeAsString();

    std::ifstream in(localFile, std::ios::binary);
    std::string chunk(chunkSize, '\0');
    NebuProtocolMessage::WriteFileRequest request;
    request.set_file_path("/Bench/raw.bin");
    std::uint64_t eventId = 0;
    for (std::size_t offset = 0; offset < sizeBytes; offset += chunkSize) {
        const std::size_t n = std::min(chunkSize, sizeBytes - offset);
        in.read(chunk.data(), static_cast<std::streamsize>(n));
        request.set_file_offset_bytes(offset);
        request.set_buffer(chunk.data(), n);
        // The event id goes up by one for each request, starting at 1.
        ++eventId;
        std::vector<zmq::message_t> frames;
        // Frames are an empty delimiter, the 8-byte event id, the request header and the request
        // body; the reply is expected in the same four-frame shape, with the header third and the
        // body fourth.
        frames.emplace_back();
        frames.emplace_back(&eventId, sizeof eventId);
        frames.emplace_back(headerBytes.data(), headerBytes.size());
        frames.emplace_back(request.SerializeAsString());
        zmq::send_multipart(dealer, frames);

        std::vector<zmq::message_t> reply;
        zmq::pollitem_t item{dealer.handle(), 0, ZMQ_POLLIN, 0};
        // Gives up on the whole loop if no reply arrives within 10 s.
        if (zmq::poll(&item, 1, std::chrono::milliseconds(10000)) == 0)
            return false;
        (void)zmq::recv_multipart(dealer, std::back_inserter(reply));
        pelrpc::rpc_response_header responseHeader;
        NebuProtocolMessage::WriteFileResponse response;
        // A wrong frame count, an unreadable header or body, a non-OK RPC status or a non-OK
        // result all fail the loop.
        if (reply.size() != 4 || !responseHeader.ParseFromArray(reply[2].data(), static_cast<int>(reply[2].size()))
            || responseHeader.status() != pelrpc::rpc_response_header::OK
            || !response.ParseFromArray(reply[3].data(), static_cast<int>(reply[3].size()))
            || response.result() != NebuProtocolMessage::RESULT_OK)
            return false;
    }
    return true;
}

// The same requests through the client's generated stub, without
// RemoteFileSystem around it: what the RPC runtime gives on its own.
bool stubLoop(Pelmora::Client& client, const fs::path& localFile, std::size_t sizeBytes)
{
    std::ifstream in(localFile, std::ios::binary);
    std::string chunk(chunkSize, '\0');
    NebuProtocolMessage::WriteFileRequest request;
    request.set_file_path("/Bench/stub.bin");
    NebuProtocolMessage::WriteFileResponse response;
    try {
        for (std::size_t offset = 0; offset < sizeBytes; offset += chunkSize) {
            const std::size_t n = std::min(chunkSize, sizeBytes - offset);
            in.read(chunk.data(), static_cast<std::streamsize>(n));
            request.set_file_offset_bytes(offset);
            request.set_buffer(chunk.data(), n);
            // The stub is fetched on each call and uses the client's long timeout; an exception
            // derived from std::exception ends the loop with false.
            client.getFileSystemService()->WriteFile(request, &response, client.getLongTimeout());
            if (response.result() != NebuProtocolMessage::RESULT_OK)
                return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

} // namespace

bool benchUpload(std::size_t sizeBytes, int rounds)
{
    char pattern[] = "/tmp/pelmora-upload-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder.
    const fs::path folder = ::mkdtemp(pattern);
    const fs::path localFile = makeLocalFile(folder, sizeBytes);

    // A plain client expects an unnamed vendor and protocol 0.
    SimulatorChild simulator(folder / "instrument", [](Pelmora::Simulator::Instrument& instrument) {
        Pelmora::Simulator::SimulatedClientService::Identity identity;
        identity.vendor = "";
        identity.protocolVersion = 0;
        instrument.findService<Pelmora::Simulator::SimulatedClientService>()->setIdentity(identity);
    });
    if (!simulator.started()) {
        std::printf("upload: the simulated instrument did not start\n");
        fs::remove_all(folder);
        return false;
    }

    bool ok = true;
    double uploadBest = 0;
    double stubBest = 0;
    double rawBest = 0;
    long peakAboveStartKib = 0;
    {
        Pelmora::Client client;
        // A failed connect sets ok to false, so no round runs, but the client is still
        // disconnected below.
        if (client.connect("bench", simulator.rpcEndpoint, simulator.publishEndpoint, "") != 0) {
            std::printf("upload: cannot connect to the simulated instrument\n");
            ok = false;
        }
        Pelmora::RemoteFileSystem* remote = client.getFileSystem();
        // The rounds stop at the first failure.
        for (int round = 0; ok && round < rounds; ++round) {
            const long startKib = statusKib("VmRSS");
            // The start size is read before the reset, so the VmHWM read afterwards measures only
            // how far the upload raised the peak.
            resetPeakMemory();
            auto start = Clock::now();
            ok = remote->uploadFile(Poco::Path(localFile.string()), Poco::Path("/Bench/upload.bin"), nullptr);
            // MB here means 1048576 bytes; for example, 64 MiB uploaded in 0.5 s gives 128 MB/s,
            // and the best is the maximum across rounds.
            uploadBest = std::max(uploadBest, sizeBytes / 1048576.0 / seconds(start));
            peakAboveStartKib = std::max(peakAboveStartKib, statusKib("VmHWM") - startKib);

            start = Clock::now();
            ok = ok && stubLoop(client, localFile, sizeBytes);
            stubBest = std::max(stubBest, sizeBytes / 1048576.0 / seconds(start));

            start = Clock::now();
            // The raw loop opens its own socket to the RPC endpoint, apart from the client's.
            ok = ok && rawLoop(simulator.rpcEndpoint, localFile, sizeBytes);
            rawBest = std::max(rawBest, sizeBytes / 1048576.0 / seconds(start));
        }
        client.disconnect();
    }
    simulator.stop();

    std::error_code ec;
    // With the error code set, file_size returns a value that cannot equal sizeBytes, so a missing
    // file also fails the check.
    if (ok && fs::file_size(folder / "instrument/Bench/upload.bin", ec) != sizeBytes)
        ok = false;
    fs::remove_all(folder);
    if (!ok) {
        std::printf("upload: FAILED\n");
        return false;
    }
    // The ratio compares the full upload with the bare transport loop; the next line compares it
    // with the stub loop.
    std::printf("upload  ours %8.1f MB/s   raw loop %7.1f MB/s   ratio %.2f (aim >= 0.70)\n", uploadBest, rawBest,
                uploadBest / rawBest);
    std::printf("upload  stub loop %7.1f MB/s (the RPC runtime alone: ours / stub %.2f)\n", stubBest,
                uploadBest / stubBest);
    std::printf("upload  peak memory above start %.1f MiB (one chunk is %.3f MiB)\n", peakAboveStartKib / 1024.0,
                chunkSize / 1048576.0);
    return true;
}
