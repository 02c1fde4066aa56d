/*
 * Base of a tree of named objects. Listeners sit in a LockedListenerList that is created on first
 * addListener and published through an atomic pointer; each notify method passes one callback
 * through it. Value changes reach the parent before the listeners. Value limits, types and text
 * conversions delegate to the value descriptor. Paths are names joined by '|'; they are resolved
 * relative to this object, and display paths drop hidden elements and show digit-run elements
 * increased by one.
 */
#include "API/Client/Object.h"

#include "Parameter/ParameterDescriptor.h"

#include <algorithm>
#include <cstring>

namespace Pelmora {

namespace {

// isValidName rejects this character, so a valid name never contains the path separator.
constexpr char kSeparator = '|';
constexpr const char* kParentElement = "..";

bool isDigitRun(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The decimal text of a digit run plus one, worked on the text itself, so
// that a run of any length from the instrument cannot overflow.
std::string incrementDigitRun(const std::string& digits)
{
    // Leading zeros are stripped first; an all-zero run leaves an empty string, and the loop below
    // turns that into "1". Example: "009" becomes "9", then "10".
    std::string number = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    for (auto position = number.rbegin(); position != number.rend(); ++position) {
        if (*position != '9') {
            ++*position;
            return number;
        }
        *position = '0';
    }
    // Reached only when every digit carried: "99" becomes "00", then "100".
    return "1" + number;
}

// Splits on every separator and keeps empty pieces. "a||b" gives "a", "", "b", and a trailing
// separator adds an empty last piece.
std::vector<std::string> splitKeepingEmpty(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto end = text.find(kSeparator, start);
        // When no separator is left, end is npos; substr clamps the length and takes the rest of
        // the text.
        pieces.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

} // namespace

Object::Object() = default;

Object::~Object()
{
    // Listeners hear objectDeleted before the list goes away. Exchanging the pointer to null makes
    // later loads see no list.
    notifyListeners([this](Listener& listener) { listener.objectDeleted(this); });
    // Whoever still used the list would be using an object being destroyed.
    delete listeners.exchange(nullptr);
}

template <typename Call>
void Object::notifyListeners(const Call& call)
{
    // The acquire load pairs with the publishing compare-exchange, so a list seen here is fully
    // constructed.
    if (ListenerList* list = listeners.load(std::memory_order_acquire))
        list->call([&call](Listener* listener) { call(*listener); });
}

void Object::addListener(Listener* listener)
{
    if (listener == nullptr)
        return;
    // Listeners are added without a lock on the object.
    ListenerList* list = listeners.load(std::memory_order_acquire);
    if (list == nullptr) {
        // The new list is built first and published only if the pointer is still null.
        auto made = std::make_unique<ListenerList>();
        // Two first listeners on two threads: one list wins, the other goes.
        if (listeners.compare_exchange_strong(list, made.get(), std::memory_order_acq_rel))
            list = made.release();
    }
    // When the compare-exchange fails, list holds the winner's list, and made frees the unused
    // one.
    list->add(listener);
}

void Object::removeListener(Listener* listener)
{
    // Waits until no callback to this listener runs on another thread, unless the calling thread
    // is itself inside a listener call.
    if (ListenerList* list = listeners.load(std::memory_order_acquire))
        list->removeAndWaitForCalls(listener);
}

void Object::removeAllListeners()
{
    // Unlike removeListener, this does not wait for callbacks already running.
    if (ListenerList* list = listeners.load(std::memory_order_acquire))
        list->removeAll();
}

std::size_t Object::countListenerEntries() const
{
    const ListenerList* list = listeners.load(std::memory_order_acquire);
    // Entries emptied during a running call are counted until that call compacts the list.
    return list ? list->size() : 0;
}

void Object::notifyDeleted()
{
    notifyListeners([this](Listener& listener) { listener.objectDeleted(this); });
    // Listeners are removed after hearing of the deletion, so later notifications skip them.
    removeAllListeners();
}

void Object::notifyEnablementChanged()
{
    notifyListeners([this](Listener& listener) { listener.objectEnablementChanged(this); });
}

void Object::notifyRenamed()
{
    notifyListeners([this](Listener& listener) { listener.objectRenamed(this); });
}

void Object::notifyValueAboutToChange(const Variant& newValue)
{
    // The intrusive pointer keeps the parent alive for the duration of the call.
    if (auto owner = getParent())
        owner->childValueAboutToChange(this, newValue);
    notifyListeners([this](Listener& listener) { listener.objectValueAboutToChange(this); });
}

void Object::notifyValueChanged(int changeType)
{
    if (auto owner = getParent())
        owner->childValueChanged(this, changeType);
    notifyListeners([this](Listener& listener) { listener.objectValueChanged(this); });
}

void Object::notifyValueDescriptorReassigned()
{
    notifyListeners([this](Listener& listener) { listener.objectValueDescriptorReassigned(this); });
}

void Object::notifyInfoChanged()
{
    notifyListeners([this](Listener& listener) { listener.objectInfoChanged(this); });
}

void Object::notifyDatabaseIdChanged()
{
    notifyListeners([this](Listener& listener) { listener.objectDatabaseIdChanged(this); });
}

void Object::notifyChildChanged(int childIndex, Object* child)
{
    notifyListeners([&](Listener& listener) { listener.childChanged(this, childIndex, child); });
}

void Object::notifyChildrenAdded(int start, int count)
{
    notifyListeners([&](Listener& listener) { listener.childrenAdded(this, start, count); });
}

void Object::notifyChildrenRemoved(int start, int count)
{
    notifyListeners([&](Listener& listener) { listener.childrenRemoved(this, start, count); });
}

void Object::notifyChildrenRearranged(const std::vector<int>& order)
{
    // Every listener sees the same order, whatever the caller does with its
    // vector meanwhile.
    const std::vector<int> copy = order;
    notifyListeners([&](Listener& listener) { listener.childrenRearranged(this, copy); });
}

ObjectId Object::getID() const
{
    // The ID is the object's address, so it is unique only among objects alive at the same time.
    return ObjectId(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this)));
}

boost::intrusive_ptr<Object> Object::resolveReference()
{
    // The base implementation resolves to the object itself.
    return boost::intrusive_ptr<Object>(this);
}

// Linear scan that returns the first child with the name; null children are skipped, and the
// result is null when nothing matches.
boost::intrusive_ptr<Object> Object::getChildByName(const std::string& name)
{
    const int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        boost::intrusive_ptr<Object> child = getChild(i);
        if (child && child->getName() == name)
            return child;
    }
    return nullptr;
}

int Object::getChildIndexByName(const std::string& name)
{
    const int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        boost::intrusive_ptr<Object> child = getChild(i);
        if (child && child->getName() == name)
            return i;
    }
    return -1;
}

// Matches by pointer identity and returns -1 when the child is absent.
int Object::getChildIndex(const Object* child)
{
    const int count = getNumChildren();
    for (int i = 0; i < count; ++i) {
        if (getChild(i).get() == child)
            return i;
    }
    return -1;
}

boost::intrusive_ptr<Object> Object::getParent() const
{
    return boost::intrusive_ptr<Object>(parent.load());
}

boost::intrusive_ptr<Object> Object::findStorableAncestor()
{
    // The walk starts with this object, so a storable object returns itself; the result is null
    // when no ancestor is storable.
    boost::intrusive_ptr<Object> candidate(this);
    while (candidate && !candidate->isStorable())
        candidate = candidate->getParent();
    return candidate;
}

Poco::UUID Object::getEffectiveDatabaseUuid() const
{
    // A non-zero row id means the object has its own database row; otherwise the UUID it was
    // copied from stands in.
    return getDatabaseRowId() != 0 ? getUuid() : getCopiedFromDatabaseUuid();
}

bool Object::removeChildren(int start, int count, int changeType)
{
    // Rejects an empty or negative count and a start outside the current children. The subclass
    // hooks run before and after the slots go, and listeners hear last.
    if (count < 1 || start < 0 || start >= getNumChildren())
        return false;
    childrenAboutToBeRemoved(start, count);
    removeChildSlots(start, count, changeType);
    childrenWereRemoved(start, count);
    notifyChildrenRemoved(start, count);
    return true;
}

Variant Object::getMinimumValue() const
{
    // These accessors call the value descriptor without a null check, so an object used through
    // them must have one.
    return getValueDescriptor()->getMinimumValue();
}

Variant Object::getMaximumValue() const
{
    return getValueDescriptor()->getMaximumValue();
}

bool Object::isValidValue(const Variant& value) const
{
    return getValueDescriptor()->isValidValue(value);
}

void Object::clipValue(Variant& value) const
{
    getValueDescriptor()->clipValue(value);
}

ParameterDescriptor::ParameterType Object::getValueType() const
{
    return getValueDescriptor()->getType();
}

bool Object::canModulate() const
{
    return getValueDescriptor()->canModulate();
}

std::int32_t Object::getMaxTextLength() const
{
    return getValueDescriptor()->getMaxTextLength();
}

std::string Object::getUnitText() const
{
    return getValueDescriptor()->getUnitText();
}

Object* Object::getModulationSourceObject(std::int32_t sourceNumber) const
{
    return getValueDescriptor()->getModulationSourceObject(sourceNumber);
}

Variant Object::convertTextToValue(const std::string& text) const
{
    return getValueDescriptor()->convertTextToValue(text);
}

Variant Object::getValueAsStorage() const
{
    return getValueDescriptor()->convertValueToStorage(getValue());
}

void Object::setValueFromStorage(const Variant& stored)
{
    // The same change type is passed as in setValueFromText.
    setValue(getValueDescriptor()->convertValueFromStorage(stored), 2);
}

void Object::setValueFromText(const std::string& text)
{
    setValue(getValueDescriptor()->convertTextToValue(text), 2);
}

std::string Object::getValueAsTextWithUnit(const Variant& value)
{
    std::string text = getValueAsText(value);
    const std::string unit = getUnitText();
    if (unit.empty())
        return text;
    // A percent sign attaches directly, as in "50%"; any other unit follows a space, as in "50
    // ms".
    if (unit != "%")
        text += ' ';
    return text + unit;
}

std::string Object::getValueText(bool withUnit)
{
    const Variant value = getValue();
    return withUnit ? getValueAsTextWithUnit(value) : getValueAsText(value);
}

bool Object::isValidName(const char* name)
{
    // A null name, or one containing the path separator or a newline, is invalid.
    return name != nullptr && std::strpbrk(name, "|\n") == nullptr;
}

bool Object::isHiddenPathElementName(const std::string& name)
{
    return name == "Object" || name == "Filter Matrix";
}

void Object::rename(const std::string& newName)
{
    // An unchanged name sends no rename notification.
    if (newName == getName())
        return;
    setName(newName);
    notifyRenamed();
}

boost::intrusive_ptr<Object> Object::getObjectAtRelativePath(const std::string& path)
{
    boost::intrusive_ptr<Object> current(this);
    // Empty pieces are skipped, so a leading separator still means relative to this object. ".."
    // climbs one level, and a missing element makes the result null.
    for (const std::string& piece : splitKeepingEmpty(path)) {
        if (!current)
            break;
        if (piece.empty())
            continue;
        current = piece == kParentElement ? current->getParent() : current->getChildByName(piece);
    }
    return current;
}

std::string Object::displayPathBelow(const std::string& basePath, const std::string& path)
{
    // A base at least as long as the path leaves nothing below it.
    if (basePath.size() >= path.size())
        return std::string();
    // The root's path already ends with the separator that precedes its
    // children; any other base is followed by one.
    const bool baseEndsWithSeparator = !basePath.empty() && basePath.back() == kSeparator;
    // Only the base's length is used; path is assumed to begin with basePath. Example: base
    // "Root|A" and path "Root|A|Object|0|Gain" leave "Object|0|Gain". "Object" is hidden, "0"
    // becomes "1", so the result is "1" followed by displayPathSeparator and "Gain".
    const std::string below = path.substr(basePath.size() + (baseEndsWithSeparator ? 0 : 1));

    std::string result;
    for (const std::string& piece : splitKeepingEmpty(below)) {
        if (isHiddenPathElementName(piece))
            continue;
        result += isDigitRun(piece) ? incrementDigitRun(piece) : piece;
        result += displayPathSeparator;
    }
    const std::size_t separatorLength = std::strlen(displayPathSeparator);
    // Removes the separator appended after the last piece; when every piece was hidden, the result
    // stays empty.
    if (result.size() >= separatorLength)
        result.resize(result.size() - separatorLength);
    return result;
}

} // namespace Pelmora
