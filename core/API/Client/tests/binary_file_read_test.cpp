/*
 * Exercises BinaryFileRead against real files in a private temporary folder. The tests cover whole
 * and short reads, the seek origins, empty and missing files, sizes past 32 bits (using sparse
 * files) and a named pipe that must not pass for an empty file. The open-error handler is set on
 * the class, not on a reader, so it stays in place across readers. Every test that installs one
 * therefore clears it through HandlerReset on any exit, including an early return from a failed
 * ASSERT.
 */
#include "API/Client/BinaryFileRead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// mkdtemp replaces the trailing XXXXXX of the pattern in place to name a new unique directory,
// which is why the pattern is a writable array. The destructor removes the whole tree.
class TempFolder
{
public:
    TempFolder()
    {
        char pattern[] = "/tmp/pelmora-reader-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }

    // Writes in binary mode, so embedded NUL bytes are kept, and returns the full path. The
    // ofstream is a temporary, so the file is flushed and closed before the path is returned.
    std::string file(const std::string& name, const std::string& content) const
    {
        const std::string full = path + "/" + name;
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

    std::string path;
};

class CountingHandler : public Pelmora::BinaryFileRead::ErrorHandler
{
public:
    explicit CountingHandler(int retries) : retriesLeft(retries) {}
    bool handleOpenError(Pelmora::BinaryFileRead&, const char*) override
    {
        ++calls;
        // The comparison uses the old value: with 3 retries the calls return true, true, true,
        // then false, so a failing open asks the handler four times.
        return retriesLeft-- > 0;
    }
    int retriesLeft;
    int calls = 0;
};

struct HandlerReset
{
    // Clears the class-wide handler even when the test ends early, so that a handler on the stack
    // never outlives its test.
    ~HandlerReset() { Pelmora::BinaryFileRead::setErrorHandler(nullptr); }
};

TEST(BinaryFileRead, ReadsWholeFileAndReportsShortReads)
{
    TempFolder folder;
    // Passing the length 11 keeps the embedded NUL. Built from the literal alone, the string would
    // stop at "hello".
    const std::string path = folder.file("data.bin", std::string("hello\0world", 11));

    Pelmora::BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    EXPECT_EQ(reader.getSize(), 11);

    char buffer[16] = {};
    // A zero-length read succeeds and leaves the position at 0.
    EXPECT_TRUE(reader.read(buffer, 0));
    ASSERT_TRUE(reader.read(buffer, 6));
    EXPECT_EQ(std::string(buffer, 6), std::string("hello\0", 6));
    EXPECT_EQ(reader.getPosition(), 6);
    // The position is 6 of 11, so a 6-byte read asks for one byte more than is left.
    EXPECT_FALSE(reader.read(buffer, 6)) << "only five bytes remain";
}

TEST(BinaryFileRead, SeekOrigins)
{
    TempFolder folder;
    const std::string path = folder.file("digits", "0123456789");
    Pelmora::BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));

    struct Case { std::int64_t offset; int origin; std::int64_t expected; };
    // The cases run in order, and cases after the first depend on the position before them: 4,
    // then 4+2=6, then 10-3=7, then 10-1=9.
    const Case cases[] = {
        {4, 0, 4},   // from the start
        {2, 1, 6},   // from the current position
        {-3, 2, 7},  // origin 2: from the end
        {-1, 7, 9},  // any other origin: from the end too
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(reader.seek(c.offset, c.origin));
        EXPECT_EQ(reader.getPosition(), c.expected) << "origin " << c.origin;
    }
    char byte = 0;
    // From position 9 the single remaining byte is '9'.
    ASSERT_TRUE(reader.read(&byte, 1));
    EXPECT_EQ(byte, '9');
    // A seek that would land before the start of the file fails.
    EXPECT_FALSE(reader.seek(-100, 0));
}

TEST(BinaryFileRead, EmptyFileOpensWithSizeZero)
{
    TempFolder folder;
    const std::string path = folder.file("empty", "");
    Pelmora::BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    EXPECT_EQ(reader.getSize(), 0);
    // A zero-length read needs no buffer, so null is accepted.
    EXPECT_TRUE(reader.read(nullptr, 0));
}

TEST(BinaryFileRead, MissingFileFailsAndLeavesReaderClosed)
{
    TempFolder folder;
    Pelmora::BinaryFileRead reader;
    ASSERT_TRUE(reader.open(folder.file("present", "abc").c_str()));

    // A failed open after a successful one leaves the reader with size 0. Calling close twice
    // afterwards must be harmless.
    EXPECT_FALSE(reader.open((folder.path + "/missing").c_str()));
    EXPECT_EQ(reader.getSize(), 0) << "the earlier file was closed first";
    reader.close();
    reader.close();
}

TEST(BinaryFileRead, ErrorHandlerDecidesOnRetries)
{
    HandlerReset reset;
    TempFolder folder;
    const std::string missing = folder.path + "/missing";
    Pelmora::BinaryFileRead reader;

    CountingHandler handler(3);
    Pelmora::BinaryFileRead::setErrorHandler(&handler);
    EXPECT_FALSE(reader.open(missing.c_str()));
    EXPECT_EQ(handler.calls, 4) << "three retries, then the handler declines";

    // Passing null puts the default handler back, so the counting handler is no longer consulted.
    Pelmora::BinaryFileRead::setErrorHandler(nullptr);
    handler.calls = 0;
    EXPECT_FALSE(reader.open(missing.c_str()));
    EXPECT_EQ(handler.calls, 0) << "null restores the default handler";
}

TEST(BinaryFileRead, RetryCanSucceedOnceTheFileAppears)
{
    HandlerReset reset;
    TempFolder folder;
    const std::string late = folder.path + "/late";

    // On the first failure the handler creates the file and asks for a retry, so the second
    // attempt finds it.
    class CreatingHandler : public Pelmora::BinaryFileRead::ErrorHandler
    {
    public:
        explicit CreatingHandler(const TempFolder& f) : folder(f) {}
        bool handleOpenError(Pelmora::BinaryFileRead&, const char*) override
        {
            folder.file("late", "xyz");
            return true;
        }
        const TempFolder& folder;
    } handler(folder);

    Pelmora::BinaryFileRead::setErrorHandler(&handler);
    Pelmora::BinaryFileRead reader;
    ASSERT_TRUE(reader.open(late.c_str()));
    EXPECT_EQ(reader.getSize(), 3);
}

TEST(BinaryFileRead, SizesPastTwoGibibytesAreExact)
{
    TempFolder folder;
    const std::string path = folder.path + "/sparse";
    // 3 GiB plus 5 is 3221225477 bytes, too large for a signed 32-bit size. ftruncate makes the
    // file sparse without writing any data, and the test is skipped where the file system refuses.
    const std::int64_t size = (std::int64_t(3) << 30) + 5;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_NE(fd, -1);
    if (::ftruncate(fd, size) != 0) {
        ::close(fd);
        GTEST_SKIP() << "file system cannot hold a sparse 3 GiB file";
    }
    ::close(fd);

    Pelmora::BinaryFileRead reader;
    ASSERT_TRUE(reader.open(path.c_str()));
    EXPECT_EQ(reader.getSize(), size);
    // Five bytes back from the end lands exactly on 3 GiB, a position that also needs more than 32
    // bits.
    ASSERT_TRUE(reader.seek(-5, 2));
    EXPECT_EQ(reader.getPosition(), std::int64_t(3) << 30);
    char tail[5];
    EXPECT_TRUE(reader.read(tail, 5));
}

TEST(BinaryFileRead, UnsizableFileIsAFailure)
{
    // A pipe opens but cannot be sized: that must not pass for an empty file.
    TempFolder folder;
    const std::string fifo = folder.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int writer = ::open(fifo.c_str(), O_RDWR); // keeps the reader's open from blocking
    ASSERT_NE(writer, -1);

    Pelmora::BinaryFileRead reader;
    // The failed open must leave the size at 0, not report an empty file.
    EXPECT_FALSE(reader.open(fifo.c_str()));
    EXPECT_EQ(reader.getSize(), 0);
    ::close(writer);
}

} // namespace
