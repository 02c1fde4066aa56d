#pragma once

#include "API/Client/LockedListenerList.h"
#include "API/Client/ObjectId.h"
#include "API/Client/StorableObjectBase.h"
#include "API/Client/Variant.h"
#include "Parameter/ParameterDescriptor.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Pelmora {

class Object;
class UndoManagerBase;
struct PatchStepSequenceLaneStatus;

void intrusive_ptr_add_ref(Object* object);
void intrusive_ptr_release(Object* object);

// A node of the instrument's object tree: identity, name and path, parent and
// children, an optional value described by a parameter descriptor, and
// listeners. Holders keep it through boost::intrusive_ptr<Object>; the base
// counts nothing, a remote object counts and defers its deletion.
//
// Reads that could race with a change on another thread (names, paths,
// values, children, descriptors) return copies or counted references, never
// pointers into the object.
class Object : public StorableObjectBase {
public:
    // Follows one object. Each notification has an empty default; the new
    // state is read from the object. Notifications of remote objects arrive
    // on the client thread ("Client"), never with a lock of the object held.
    //
    // A notification must never wait for another thread: that thread may be
    // in removeListener, waiting for this very call to return. In a JUCE
    // program, a notification that takes a MessageManagerLock, or waits for
    // something posted to the message thread, deadlocks against a component
    // that removes its listener in its destructor. Post the work with
    // MessageManager::callAsync instead, and check there (a SafePointer)
    // that the component still exists.
    class Listener {
    public:
        virtual ~Listener() = default;
        // The object is going away (or, for a remote object, was deleted on
        // the instrument); from the destructor only its address is usable.
        virtual void objectDeleted(Object*) {}
        virtual void objectEnablementChanged(Object*) {}
        virtual void objectRenamed(Object*) {}
        virtual void objectValueAboutToChange(Object*) {}
        virtual void objectValueChanged(Object*) {}
        virtual void objectValueDescriptorReassigned(Object*) {}
        virtual void objectInfoChanged(Object*) {}
        virtual void objectDatabaseIdChanged(Object*) {}
        virtual void childAboutToChange(Object*, int, Object*) {}
        virtual void childChanged(Object*, int, Object*) {}
        virtual void childrenAdded(Object*, int, int) {}
        virtual void childrenRemoved(Object*, int, int) {}
        virtual void childrenRearranged(Object*, const std::vector<int>&) {}
    };

    static constexpr const char* pathSeparator = "|";
    static constexpr const char* displayPathSeparator = ": ";

    Object();
    ~Object() override;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual bool isValid() const = 0;
    virtual ObjectId getID() const;
    virtual void setName(const std::string& name) = 0;
    virtual std::string getName() const = 0;
    virtual std::string getFullPath() const = 0;
    virtual std::string getDisplayPathRelativeTo(const Object* base) const = 0;
    // The sound-database types the object can be stored as, closed by a 0;
    // empty while the object knows none.
    virtual std::vector<std::int32_t> getDatabaseTypes() const = 0;
    virtual Poco::UUID getUuid() const = 0;
    virtual std::int64_t getDatabaseRowId() const { return 0; }
    virtual Poco::UUID getCopiedFromDatabaseUuid() const { return Poco::UUID::null(); }
    virtual std::int64_t getCopiedFromDatabaseRowId() const { return 0; }
    virtual void databaseExtension(Poco::UUID) {}
    // The row written, 0 on failure; newUuid may be null.
    virtual std::int64_t writeToDatabase(std::int64_t rowId, const Poco::UUID* newUuid) = 0;
    virtual bool copyFromDatabase(std::int64_t rowId, int changeType) = 0;
    // The object that this one's value names, or the object itself.
    virtual boost::intrusive_ptr<Object> resolveReference();

    virtual int getNumChildren() const = 0;
    virtual boost::intrusive_ptr<Object> getChildByName(const std::string& name);
    virtual boost::intrusive_ptr<Object> getChild(int index) = 0;
    virtual int getChildIndexByName(const std::string& name);
    virtual int getChildIndex(const Object* child);
    virtual bool hasDynamicChildren() = 0;
    virtual bool canCreateChildObject() { return false; }
    virtual std::string getChildStorageTypeName() const = 0;
    virtual bool canCreateType(const std::string& storageTypeName) = 0;
    // The number of children created, 0 on failure.
    virtual int createChildObject(int start, int count, int changeType) = 0;
    virtual bool deleteChildObject(int start, int count, int changeType) = 0;
    virtual void rearrangeChildObject(const std::vector<int>& order, int changeType) = 0;
    // The parent node, or none for the root and for detached objects.
    virtual boost::intrusive_ptr<Object> getParent() const;

    virtual void addReference() {}
    virtual void releaseReference() {}
    virtual int getReferenceCount() const { return 0; }

    // The value's descriptor, or the shared default descriptor when the
    // object has none; never empty.
    virtual boost::shared_ptr<ParameterDescriptor> getValueDescriptor() const = 0;
    virtual bool hasValue() const = 0;
    virtual Variant getValue() const = 0;
    virtual void setValue(const Variant& value, int changeType) = 0;
    virtual void setValueByRelativeSteps(int step, bool coarse, int changeType) = 0;
    virtual void suggestValue(const Variant& value) = 0;
    virtual bool isValueEditable() const = 0;
    virtual bool readFromBufferUndoable(const std::string& bytes) = 0;
    virtual bool recallDefaultSettingsUndoable() = 0;
    virtual bool collectModulationTargets(std::vector<boost::intrusive_ptr<Object>>& targets) = 0;
    virtual bool getPatchStepSequenceLaneStatus(PatchStepSequenceLaneStatus& status, int unused) = 0;
    // The text of the given value as this object shows it.
    virtual std::string getValueAsText(const Variant& value) = 0;

    virtual void addListener(Listener* listener);
    // Once this returns, the listener is not called again and a call to it
    // on another thread has returned, so it may be destroyed at once. A
    // removal made inside any listener call of the library (this object's
    // or another's) does not wait, and the listener may then still be
    // running on another thread; any other removal must not hold a lock that
    // a listener takes in its call.
    virtual void removeListener(Listener* listener);

    // Null when the object records no undo history.
    virtual boost::shared_ptr<UndoManagerBase> getUndoManager() const = 0;
    // Stores a value with the two value notifications around the store.
    virtual void updateValue(const Variant& value, int changeType) = 0;

    // Hooks a parent hears before its own listeners.
    virtual void childValueAboutToChange(Object*, const Variant&) {}
    virtual void childValueChanged(Object*, int) {}
    virtual void childExtensionA(std::int32_t, std::int32_t) {}
    virtual void childrenAboutToBeRemoved(int, int) {}
    virtual void childrenWereRemoved(int, int) {}
    virtual void childExtensionB(std::int32_t) {}

    // Stores a value without telling anyone.
    virtual void setValueSilently(const Variant& value) = 0;
    // The child at the index if the object already holds it; no fetch.
    virtual boost::intrusive_ptr<Object> getCachedChild(int index) const = 0;
    // Drops the local record of children start .. start + count - 1.
    virtual void removeChildSlots(int start, int count, int changeType) = 0;

    bool isEnabled() const { return enabled.load(); }

    boost::intrusive_ptr<Object> findStorableAncestor();
    bool hasUuid() const { return getUuid() != Poco::UUID::null(); }
    Poco::UUID getEffectiveDatabaseUuid() const;
    // Takes away the local record of a range of children, with the hooks
    // and childrenRemoved; false for an empty count or a start outside the
    // children. A count past the end is passed on as it is.
    bool removeChildren(int start, int count, int changeType);

    Variant getMinimumValue() const;
    Variant getMaximumValue() const;
    bool isValidValue(const Variant& value) const;
    void clipValue(Variant& value) const;
    ParameterDescriptor::ParameterType getValueType() const;
    bool canModulate() const;
    std::int32_t getMaxTextLength() const;
    std::string getUnitText() const;
    Object* getModulationSourceObject(std::int32_t sourceNumber) const;
    Variant convertTextToValue(const std::string& text) const;
    Variant getValueAsStorage() const;
    void setValueFromStorage(const Variant& stored);
    void setValueFromText(const std::string& text);
    std::string getValueAsTextWithUnit(const Variant& value);
    std::string getValueText(bool withUnit);

    // Without a null pointer, a "|" or a line feed.
    static bool isValidName(const char* name);
    static bool isHiddenPathElementName(const std::string& name);
    // Sets the name and tells the listeners, unless the name is the same.
    void rename(const std::string& newName);
    // Names separated by "|" from this object down, ".." for the parent;
    // empty pieces are ignored. None when a step finds nothing.
    boost::intrusive_ptr<Object> getObjectAtRelativePath(const std::string& path);

    void removeAllListeners();
    // Listener entries, counting those emptied while a notification runs.
    std::size_t countListenerEntries() const;

protected:
    // The display path of the object at path below the object at basePath:
    // the elements joined by ": ", hidden elements left out, numbers shown
    // counted from 1.
    static std::string displayPathBelow(const std::string& basePath, const std::string& path);

    void setEnabled(bool value) { enabled = value; }

    void notifyDeleted();
    void notifyEnablementChanged();
    void notifyRenamed();
    void notifyValueAboutToChange(const Variant& newValue);
    void notifyValueChanged(int changeType);
    void notifyValueDescriptorReassigned();
    void notifyInfoChanged();
    void notifyDatabaseIdChanged();
    void notifyChildChanged(int childIndex, Object* child);
    void notifyChildrenAdded(int start, int count);
    void notifyChildrenRemoved(int start, int count);
    void notifyChildrenRearranged(const std::vector<int>& order);

    // The parent node, not owned: the parent's child slot holds this object.
    // A class whose children change on several threads changes it under a
    // lock of its own and overrides getParent; it is atomic so that a quick
    // test for none needs no lock.
    std::atomic<Object*> parent{nullptr};

private:
    template <typename Call>
    void notifyListeners(const Call& call);

    using ListenerList = LockedListenerList<Listener>;

    std::atomic<bool> enabled{true};
    // Made by the first addListener and owned until the object goes, so that
    // an object nobody follows carries no list.
    std::atomic<ListenerList*> listeners{nullptr};
};

inline void intrusive_ptr_add_ref(Object* object)
{
    object->addReference();
}

inline void intrusive_ptr_release(Object* object)
{
    object->releaseReference();
}

} // namespace Pelmora
