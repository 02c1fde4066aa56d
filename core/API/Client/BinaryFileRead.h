#pragma once

#include "API/Client/DataStreamReadBase.h"

namespace Pelmora {

// Reads a local file as raw bytes through the POSIX file calls.
class BinaryFileRead : public DataStreamReadBase
{
public:
    // Decides whether a failed open is tried again. Runs on the thread whose
    // open failed.
    class ErrorHandler
    {
    public:
        virtual ~ErrorHandler() = default;
        virtual bool handleOpenError(BinaryFileRead& reader, const char* path) = 0;
    };

    BinaryFileRead() = default;
    ~BinaryFileRead() override;

    BinaryFileRead(const BinaryFileRead&) = delete;
    BinaryFileRead& operator=(const BinaryFileRead&) = delete;

    // Closes any file held first. Fails, leaving the reader closed, when the
    // path cannot be opened (after the error handler declines) or when its
    // size cannot be taken.
    bool open(const char* path);

    void close() override;
    std::int64_t getSize() const override;
    bool seek(std::int64_t offset, int origin) override;
    std::int64_t getPosition() override;
    bool read(void* buffer, std::size_t count) override;

    // The process-wide handler; null restores the default, which declines.
    // The handler is not owned and must outlive every open that may call it.
    static void setErrorHandler(ErrorHandler* handler);

private:
    int fileDescriptor = -1;
    std::int64_t fileSize = 0;
};

} // namespace Pelmora
