#pragma once

// Plumbing of the sound-library operation tests: a session whose library
// meets canned answers of the simulated instrument, checks of the requests
// it sent, and short text forms of every kind of output, so that a case of
// a table reads as (operation, answer, expected outcome).

#include "SessionFixture.h"

#include "API/Client/RemoteSoundLibrary.h"
#include "API/Client/UuidHelpers.h"
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"

#include "simulator/Reply.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace SessionTest {

using Pelmora::RemoteSoundLibrary;
using Pelmora::SoundLibraryBase;
using Pelmora::Simulator::Reply;
using RowIdSet = SoundLibraryBase::RowIdSet;

constexpr const char* kSoundLibraryService = "SoundLibraryService";

// Two UUIDs whose raw forms are sixteen equal letters, and their text.
const std::string kRawA(16, 'A');
const std::string kRawB(16, 'B');
const std::string kA = "41414141-4141-4141-4141-414141414141";
const std::string kB = "42424242-4242-4242-4242-424242424242";

inline Poco::UUID uuidOf(const std::string& raw16)
{
    Poco::UUID uuid;
    Pelmora::uuidFromBytes(raw16, uuid);
    return uuid;
}

template <class Message>
Message fromText(const std::string& text)
{
    Message message;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
    return message;
}

// A canned response given in protobuf's text form.
template <class Response>
Reply respond(const std::string& text)
{
    return Reply::response(fromText<Response>(text));
}

// An answer that makes the call itself fail (the stub throws).
inline Reply callFails()
{
    return Reply::applicationError(-5, "Method not implemented.");
}

inline RowIdSet rowIds(std::initializer_list<std::pair<long long, long long>> ranges)
{
    RowIdSet set;
    for (const auto& range : ranges)
        set.addRange(range.first, range.second);
    return set;
}

// Short text forms of outputs.
std::string describe(const Poco::UUID& uuid);
std::string describe(const RowIdSet& set);
std::string describe(const SoundLibraryBase::ImportResult& result);
std::string describe(const SoundLibraryBase::DuplicateResult& result);
std::string describe(const SoundLibraryBase::MultiSampleList& list);
std::string describe(const SoundLibraryBase::RemapTable& table);
std::string describe(const SoundLibraryBase::UpdateProgramInPerformanceResult& result);
std::string describe(const SoundLibraryBase::ColumnSet& columns);
std::string describe(const google::protobuf::Message& message);
std::string describe(const RemoteSoundLibrary::RecordList& records);
std::string describe(const std::vector<std::string>& texts);
std::string describe(const std::set<std::string>& texts);
std::string describe(const std::vector<long long>& values);
std::string describe(const std::vector<std::pair<std::string, std::string>>& pairs);

inline std::string outcome(bool result, const std::string& outputs)
{
    return std::string(result ? "true" : "false") + "; " + outputs;
}

// One case: the library's operation meets a canned answer of the method,
// and the outcome (return value and outputs) reads as expected.
struct AnswerCase {
    const char* what;
    const char* method;
    Reply answer;
    std::function<std::string(RemoteSoundLibrary&)> act;
    std::string expected;
    // Calls of the method that the operation makes.
    std::size_t calls = 1;
};

// One case: the operation sends this request (in text form, or any check).
struct RequestCase {
    const char* what;
    std::function<void(RemoteSoundLibrary&)> act;
    const char* method;
    std::function<void(const std::string& payload)> check;
};

template <class Request>
std::function<void(const std::string&)> sent(const Request& expected)
{
    return [expected](const std::string& payload) {
        Request request;
        ASSERT_TRUE(request.ParseFromString(payload));
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(request, expected))
            << "sent:     " << request.ShortDebugString() << "\nexpected: " << expected.ShortDebugString();
    };
}

template <class Request>
std::function<void(const std::string&)> sent(const std::string& text)
{
    return sent<Request>(fromText<Request>(text));
}

class SoundLibraryTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        soundLibraryService().setCollections({{"Factory", kRawA, false, 10, 20}});
        ASSERT_EQ(connect(*client), 0);
        library = client->getSoundLibrary();
        ASSERT_NE(library, nullptr);
    }

    void answer(const char* method, Reply reply)
    {
        instrument.setCannedReply(kSoundLibraryService, method, std::move(reply));
    }

    void expectOutcomes(const std::vector<AnswerCase>& cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            answer(c.method, c.answer);
            const std::size_t before = instrument.requestCount(kSoundLibraryService, c.method);
            EXPECT_EQ(c.act(*library), c.expected);
            EXPECT_EQ(instrument.requestCount(kSoundLibraryService, c.method), before + c.calls);
            instrument.clearCannedReply(kSoundLibraryService, c.method);
        }
    }

    // The requests are checked once the instrument has them: an
    // asynchronous operation may return before its request has left.
    void expectRequests(const std::vector<RequestCase>& cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::size_t before = instrument.requestCount(kSoundLibraryService, c.method);
            c.act(*library);
            ASSERT_TRUE(instrument.waitForRequests(kSoundLibraryService, c.method, before + 1, kGenerousWait));
            c.check(instrument.requests(kSoundLibraryService, c.method).at(before).payload);
        }
    }

    RemoteSoundLibrary* library = nullptr;
};

} // namespace SessionTest
