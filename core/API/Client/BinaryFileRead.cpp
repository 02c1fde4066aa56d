/*
 * Reads a local file as raw bytes through POSIX descriptors. open closes any earlier file, retries
 * an interrupted open, and asks the process-wide error handler after each failure whether to try
 * again. It then takes the size by seeking to the end and back. read loops until every requested
 * byte has arrived, and close resets the descriptor and the size.
 */
#include "API/Client/BinaryFileRead.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace Pelmora {

// An off_t of 8 bytes keeps sizes and offsets past 2 GiB from being cut off in the casts below.
static_assert(sizeof(off_t) >= 8, "file sizes past 2 GiB need a 64-bit off_t");

namespace {

class DummyErrorHandler : public BinaryFileRead::ErrorHandler
{
public:
    // Declines every retry, so with no handler installed the first failed open fails.
    bool handleOpenError(BinaryFileRead&, const char*) override { return false; }
};

DummyErrorHandler dummyErrorHandler;

// Set before readers run on other threads; atomic so a late change is still
// seen whole.
std::atomic<BinaryFileRead::ErrorHandler*> errorHandler{&dummyErrorHandler};

int openForReading(const char* path)
{
    int fd;
    // Retried only while the open is interrupted by a signal; any other error returns -1 with
    // errno set.
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd == -1 && errno == EINTR);
    return fd;
}

} // namespace

BinaryFileRead::~BinaryFileRead()
{
    close();
}

bool BinaryFileRead::open(const char* path)
{
    close();

    int fd = openForReading(path);
    // The handler can keep the retries going for as long as it returns true; each retry calls it
    // again on failure.
    while (fd == -1) {
        if (!errorHandler.load()->handleOpenError(*this, path))
            return false;
        fd = openForReading(path);
    }

    // A size we cannot read would make the caller stream a wrong number of
    // bytes and believe it succeeded.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size == -1 || ::lseek(fd, 0, SEEK_SET) == -1) {
        ::close(fd);
        return false;
    }

    fileDescriptor = fd;
    fileSize = static_cast<std::int64_t>(size);
    return true;
}

void BinaryFileRead::close()
{
    if (fileDescriptor == -1)
        return;
    ::close(fileDescriptor);
    fileDescriptor = -1;
    fileSize = 0;
}

std::int64_t BinaryFileRead::getSize() const
{
    return fileSize;
}

bool BinaryFileRead::seek(std::int64_t offset, int origin)
{
    // 0 selects the start and 1 the current position; any other value, 2 or 7 alike, selects the
    // end.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::lseek(fileDescriptor, static_cast<off_t>(offset), whence) != -1;
}

std::int64_t BinaryFileRead::getPosition()
{
    // Asks the descriptor for its offset without moving it; with no file open, lseek fails and
    // this returns -1.
    return static_cast<std::int64_t>(::lseek(fileDescriptor, 0, SEEK_CUR));
}

bool BinaryFileRead::read(void* buffer, std::size_t count)
{
    auto* out = static_cast<char*>(buffer);
    // Short reads are continued. End of file returns 0 and fails the call: asking for 100 bytes
    // with 40 left reads those 40 and then returns false, with the buffer only partly filled.
    while (count > 0) {
        const ssize_t got = ::read(fileDescriptor, out, count);
        if (got == -1 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

void BinaryFileRead::setErrorHandler(ErrorHandler* handler)
{
    // Null stores the default handler again, so the pointer loaded in open is never null.
    errorHandler.store(handler != nullptr ? handler : &dummyErrorHandler);
}

} // namespace Pelmora
