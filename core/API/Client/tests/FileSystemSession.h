/*
 * For each test, builds a temporary folder holding the simulated instrument's file-system root
 * ("instrument") and a "local" folder. It connects a client to that instrument on loopback and
 * takes the client's remote file system. TearDown disconnects, stops the instrument and then
 * deletes the whole folder. The helpers map remote paths onto the instrument's folder, and write,
 * read or generate file contents so tests can compare both sides.
 */
#pragma once

#include "API/Client/Client.h"
#include "API/Client/RemoteFileSystem.h"
#include "simulator/DefaultServices.h"
#include "simulator/Instrument.h"
#include "simulator/SimulatedClientService.h"
#include "simulator/SimulatedFileSystemService.h"

#include "TestSupport/BoundedWait.h"

#include <gtest/gtest.h>

#include <Poco/Path.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace Pelmora::Testing {

// A client in session with a simulated instrument on loopback, whose file
// system lives in a temporary folder beside a local folder for the test's
// own files.
class FileSystemSession : public ::testing::Test
{
protected:
    static constexpr auto generousWait = Pelmora::Testing::generousWait;

    void SetUp() override
    {
        // mkdtemp rewrites the six X's in place, so the pattern must be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/pelmora-file-system-XXXXXX";
        base = ::mkdtemp(pattern);
        local = base / "local";
        std::filesystem::create_directory(local);

        Simulator::installDefaultServices(instrument);
        // A plain client expects an unnamed vendor and protocol 0.
        Simulator::SimulatedClientService::Identity identity;
        identity.vendor = "";
        identity.protocolVersion = 0;
        instrument.findService<Simulator::SimulatedClientService>()->setIdentity(identity);
        files = instrument.findService<Simulator::SimulatedFileSystemService>();
        files->useRoot(base / "instrument");
        instrument.startOnLoopback();

        // An ASSERT in SetUp ends it at once when connect does not return 0, leaving remote null.
        ASSERT_EQ(client.connect("file tests", instrument.rpcEndpoint(), instrument.publishEndpoint(), ""), 0);
        remote = client.getFileSystem();
    }

    void TearDown() override
    {
        client.disconnect();
        instrument.stop();
        std::filesystem::remove_all(base);
    }

    std::filesystem::path onInstrument(const std::string& remotePath) const
    {
        // relative_path drops the leading root, so "/data/a.bin" maps to the root's data/a.bin
        // instead of replacing the root.
        return files->root() / std::filesystem::path(remotePath).relative_path();
    }

    static void writeLocal(const std::filesystem::path& path, const std::string& content)
    {
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the function returns.
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string readLocal(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::string patterned(std::size_t size, unsigned seed)
    {
        std::string content(size, '\0');
        // The same seed always gives the same bytes: a linear congruential generator in wrapping
        // 32-bit arithmetic, with each byte taken from the state's top 8 bits. Seed 0 starts the
        // state at 1.
        std::uint32_t state = seed * 2654435761u + 1;
        for (char& c : content) {
            state = state * 1664525u + 1013904223u;
            c = static_cast<char>(state >> 24);
        }
        return content;
    }

    static Poco::Path pocoPath(const std::filesystem::path& path) { return Poco::Path(path.string()); }

    std::filesystem::path base;
    std::filesystem::path local;
    Simulator::Instrument instrument;
    Simulator::SimulatedFileSystemService* files = nullptr;
    Client client;
    RemoteFileSystem* remote = nullptr;
};

} // namespace Pelmora::Testing
