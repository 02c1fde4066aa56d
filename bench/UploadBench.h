#pragma once

#include <cstddef>

// Uploads a file of sizeBytes through RemoteFileSystem to an in-process
// simulated instrument and through a raw cppzmq loop; prints MB/s of both and
// the upload's peak memory. False when either transfer failed.
bool benchUpload(std::size_t sizeBytes, int rounds);
