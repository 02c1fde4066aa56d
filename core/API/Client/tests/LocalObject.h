/*
 * Answers Object's queries from public fields or fixed values, with no server behind it. Children
 * come from a vector of raw pointers that the test owns, the value is a stored Variant, and the
 * descriptor falls back to the shared default. setName and removeChildSlots record their arguments
 * in call order, so a test can check what the base class asked of a node. The base class's
 * protected notifiers are made public so tests can fire them.
 */
#pragma once

// A plain in-memory object node for the tests of the object base: children
// held by value in the test, names and paths given, a unit text to choose.

#include "API/Client/Object.h"
#include "Parameter/IntParameterDescriptor.h"

#include <boost/core/null_deleter.hpp>

#include <string>
#include <vector>

namespace ObjectTest {

class LocalObject : public Pelmora::Object {
public:
    explicit LocalObject(std::string objectName = std::string(), std::string path = std::string())
        : name(std::move(objectName))
        , fullPath(std::move(path))
    {
    }

    // Attaches a child; a null entry stands for a child that cannot be had.
    void addChild(LocalObject* child)
    {
        // A null entry still counts in getNumChildren, and getChild returns null for its slot.
        children.push_back(child);
        if (child != nullptr)
            child->parent = this;
    }

    using Pelmora::Object::notifyChildrenRearranged;
    using Pelmora::Object::notifyValueChanged;

    bool isValid() const override { return true; }
    void setName(const std::string& newName) override
    {
        setNameCalls.push_back(newName);
        name = newName;
    }
    std::string getName() const override { return name; }
    std::string getFullPath() const override { return fullPath; }
    std::string getDisplayPathRelativeTo(const Pelmora::Object* base) const override
    {
        // base is dereferenced, so it must not be null; the text is whatever displayPathBelow
        // makes of the two full paths.
        return displayPathBelow(base->getFullPath(), fullPath);
    }
    std::vector<std::int32_t> getDatabaseTypes() const override { return {0}; }
    Poco::UUID getUuid() const override { return Poco::UUID::null(); }
    std::int64_t writeToDatabase(std::int64_t, const Poco::UUID*) override { return 0; }
    bool copyFromDatabase(std::int64_t, int) override { return false; }
    int getNumChildren() const override { return static_cast<int>(children.size()); }
    boost::intrusive_ptr<Pelmora::Object> getChild(int index) override
    {
        // An index outside 0 to count minus one gives null rather than an error.
        if (index < 0 || index >= getNumChildren())
            return nullptr;
        return boost::intrusive_ptr<Pelmora::Object>(children[static_cast<std::size_t>(index)]);
    }
    bool hasDynamicChildren() override { return false; }
    std::string getChildStorageTypeName() const override { return std::string(); }
    bool canCreateType(const std::string&) override { return false; }
    int createChildObject(int, int, int) override { return 0; }
    bool deleteChildObject(int, int, int) override { return false; }
    void rearrangeChildObject(const std::vector<int>&, int) override {}
    boost::shared_ptr<Pelmora::ParameterDescriptor> getValueDescriptor() const override
    {
        if (descriptor)
            return descriptor;
        // The null_deleter keeps the returned pointer from deleting defaultValueDescriptor, a
        // shared object not owned by this node.
        return boost::shared_ptr<Pelmora::ParameterDescriptor>(&Pelmora::defaultValueDescriptor,
                                                               boost::null_deleter());
    }
    bool hasValue() const override { return false; }
    Pelmora::Variant getValue() const override { return value; }
    void setValue(const Pelmora::Variant& newValue, int) override { value = newValue; }
    void setValueByRelativeSteps(int, bool, int) override {}
    void suggestValue(const Pelmora::Variant&) override {}
    bool isValueEditable() const override { return false; }
    bool readFromBufferUndoable(const std::string&) override { return false; }
    bool recallDefaultSettingsUndoable() override { return false; }
    bool collectModulationTargets(std::vector<boost::intrusive_ptr<Pelmora::Object>>&) override { return false; }
    bool getPatchStepSequenceLaneStatus(Pelmora::PatchStepSequenceLaneStatus&, int) override { return false; }
    // Shows the given value as its toString text, so the int 5 gives "5".
    std::string getValueAsText(const Pelmora::Variant& shown) override { return shown.toString(); }
    boost::shared_ptr<Pelmora::UndoManagerBase> getUndoManager() const override { return nullptr; }
    void updateValue(const Pelmora::Variant& newValue, int) override { value = newValue; }
    void setValueSilently(const Pelmora::Variant& newValue) override { value = newValue; }
    boost::intrusive_ptr<Pelmora::Object> getCachedChild(int index) const override
    {
        // There is no separate cache: the cached child is whatever getChild gives, reached through
        // a const_cast since getChild is not const.
        return const_cast<LocalObject*>(this)->getChild(index);
    }
    void removeChildSlots(int start, int count, int) override
    {
        // Only records the call and leaves children unchanged, so a test sees the requested slots
        // without the node changing.
        removedSlots.push_back({start, count});
    }
    bool isStorable() const override { return storable; }

    std::string name;
    std::string fullPath;
    std::vector<LocalObject*> children;
    Pelmora::Variant value;
    // Null by default, which makes getValueDescriptor return the shared default descriptor.
    boost::shared_ptr<Pelmora::ParameterDescriptor> descriptor;
    // Returned by isStorable; false unless a test sets it.
    bool storable = false;
    // Every name passed to setName, in call order.
    std::vector<std::string> setNameCalls;
    // The start and count of each removeChildSlots call, in call order.
    std::vector<std::pair<int, int>> removedSlots;
};

} // namespace ObjectTest
