#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace google::protobuf::io {
class CodedInputStream;
class CodedOutputStream;
} // namespace google::protobuf::io

namespace NebuProtocolMessage {
class ObjectInfo;
}

namespace Pelmora {

// Everything that can be stored: a type name and version, the stored bytes,
// default settings and storage information. Each operation has a default
// that stores nothing.
class StorableObjectBase {
public:
    virtual ~StorableObjectBase() = default;

    virtual std::string getStorageTypeName() const { return "Unknown"; }
    virtual int getStorageVersion() const { return 0; }
    // A snapshot that stays valid while held, even when the object's
    // information is replaced meanwhile; null when the object has none.
    virtual std::shared_ptr<const NebuProtocolMessage::ObjectInfo> getObjectInfo() const { return nullptr; }
    virtual void setObjectInfo(const NebuProtocolMessage::ObjectInfo&) {}
    virtual bool isStorable() const { return false; }
    virtual bool readFromBuffer(const std::string&) { return false; }
    virtual bool writeToBuffer(std::string&) { return false; }
    virtual void writeToStream(google::protobuf::io::CodedOutputStream&) {}
    virtual bool readFromStream(google::protobuf::io::CodedInputStream&) { return false; }
    virtual std::string getDebugString() { return std::string(); }
    virtual bool hasDefaultSettings() { return false; }
    virtual bool writeAsDefaults() { return false; }
    virtual bool recallDefaultSettings() { return false; }
    // Extension points that nothing overrides or calls yet.
    virtual void storageExtensionA(std::int32_t) {}
    virtual bool storageCheckA(std::int32_t, std::int32_t) { return true; }
    virtual bool storageCheckB(std::int32_t, std::int32_t) { return true; }
    virtual void storageExtensionB(std::int32_t) {}
};

} // namespace Pelmora
