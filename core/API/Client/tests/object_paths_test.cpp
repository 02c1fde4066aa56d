// The object base: names, relative paths, display paths, child look-up by
// name and index, removal of a child range, and values shown with units.
#include "LocalObject.h"

#include "Parameter/ParameterTextConverter.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ObjectTest {
namespace {

// "|" with child A, which holds B (with the children 0 and Object, and C
// below Object) and a second child named B.
class ObjectTreeTest : public ::testing::Test {
protected:
    // SetUp wires the tree with addChild, so the tree lasts as long as the fixture. The two
    // children of A named "B" let each look-up show which of two equal names it returns.
    void SetUp() override
    {
        root.addChild(&a);
        a.addChild(&b);
        a.addChild(&secondB);
        b.addChild(&zero);
        b.addChild(&hidden);
        hidden.addChild(&c);
    }

    // Each object gets its name and its full path as given here. secondB shares both its name and
    // its path with b, so only its place among A's children tells them apart.
    LocalObject root{"", "|"};
    LocalObject a{"A", "|A"};
    LocalObject b{"B", "|A|B"};
    LocalObject secondB{"B", "|A|B"};
    LocalObject zero{"0", "|A|B|0"};
    LocalObject hidden{"Object", "|A|B|Object"};
    LocalObject c{"C", "|A|B|Object|C"};
};

TEST(ObjectNames, ValidNamesHoldNoSeparatorAndNoLineFeed)
{
    struct Case {
        const char* name;
        bool valid;
    };
    // An empty name and a carriage return are accepted. A null name, a "|" separator or a line
    // feed is refused.
    const Case cases[] = {
        {"", true}, {"Volume", true}, {"carriage\rreturn", true}, {nullptr, false},
        {"A|B", false}, {"line\nfeed", false},
    };
    for (const Case& c : cases) {
        // A null name cannot be printed, so the trace shows "(null)" for that case.
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(Pelmora::Object::isValidName(c.name), c.valid);
    }
}

TEST(ObjectNames, RenameTellsListenersOnlyOfANewName)
{
    struct Counter : Pelmora::Object::Listener {
        void objectRenamed(Pelmora::Object* object) override { seen.push_back(object->getName()); }
        std::vector<std::string> seen;
    } counter;
    LocalObject object{"Old", "|Old"};
    object.addListener(&counter);
    // Renaming to the current name "Old" reaches neither setName nor the listener. Only "New"
    // does, so each record holds exactly one entry.
    object.rename("Old");
    object.rename("New");
    EXPECT_EQ(object.setNameCalls, std::vector<std::string>{"New"});
    // setName ran before the listener heard of it.
    EXPECT_EQ(counter.seen, std::vector<std::string>{"New"});
}

TEST_F(ObjectTreeTest, RelativePathsWalkNamesAndParents)
{
    struct Case {
        Pelmora::Object* from;
        const char* path;
        Pelmora::Object* expected;
    };
    // Traces. "", "|" and "||" from a stay at a, because empty elements are skipped.
    // "|B||Object|C|" goes B to b, then Object to hidden, then C to c. "..|..|0" from c climbs to
    // hidden, then b, then takes child 0. "..|B" from b climbs to a and takes the first B, which
    // is b and not secondB. ".." from the parentless root gives null. "." has no special meaning
    // and matches no child.
    const Case cases[] = {
        {&a, "", &a},
        {&a, "|", &a},
        {&a, "||", &a},
        {&a, "B|0", &zero},
        {&a, "|B||Object|C|", &c},
        {&c, "..|..|0", &zero},
        {&b, "..|B", &b},
        {&root, "..", nullptr},
        {&a, "B|Missing|C", nullptr},
        {&a, ".", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.from->getObjectAtRelativePath(c.path).get(), c.expected);
    }
}

TEST_F(ObjectTreeTest, ChildLookupTakesTheLowestIndexAndSkipsMissingChildren)
{
    LocalObject holder{"H", "|H"};
    LocalObject x{"X", "|H|X"};
    LocalObject y{"X", "|H|X"};
    // The null slot sits at index 0, so x is at 1 and y, which has the same name, is at 2.
    holder.addChild(nullptr);
    holder.addChild(&x);
    holder.addChild(&y);
    // The name look-up passes over the null slot and returns the lowest index holding the name, so
    // it finds x and never y.
    EXPECT_EQ(holder.getChildByName("X").get(), &x);
    EXPECT_EQ(holder.getChildIndexByName("X"), 1);
    EXPECT_EQ(holder.getChildIndexByName("Y"), -1);
    EXPECT_EQ(holder.getChildIndex(&y), 2);
    // getChildIndex(nullptr) finds holder's null slot at 0. Object a has no null slot, so it gives
    // -1. c is a's grandchild, not its child, so it also gives -1.
    EXPECT_EQ(holder.getChildIndex(nullptr), 0);
    EXPECT_EQ(a.getChildIndex(nullptr), -1);
    EXPECT_EQ(a.getChildIndex(&c), -1);
}

TEST(ObjectDisplayPaths, ShowElementsBelowTheBase)
{
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    };
    // Elements below the base are joined with ": " and a numeric element is shown one higher.
    // "|A|B|0|Object|C" against "|A" gives B, then 0 shown as 1, then "Object" left out, then C,
    // which is "B: 1: C". "007" gives "8" and "99" gives "100". The empty element in "|A||B" comes
    // out as "1". A path equal to the base, or above it, gives empty text.
    const Case cases[] = {
        {"|A", "|A|B|0|Object|C", "B: 1: C"},
        {"|A|B", "|A|B|0|Object|C", "1: C"},
        {"|", "|A|B", "A: B"},
        {"|A", "|A|007", "8"},
        {"|A", "|A|99", "100"},
        // A digit run longer than any integer is counted up as text.
        {"|A", "|A|99999999999999999999999999", "100000000000000000000000000"},
        {"|A", "|A||B", "1: B"},
        {"|A", "|A|Object|Filter Matrix", ""},
        {"|A|B", "|A|B", ""},
        {"|A|B|C", "|A|B", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " / " + c.path);
        // Both objects have empty names, so only their paths decide the display text.
        LocalObject base{"", c.base};
        LocalObject object{"", c.path};
        EXPECT_EQ(object.getDisplayPathRelativeTo(&base), c.expected);
    }
}

TEST_F(ObjectTreeTest, RemoveChildrenRefusesEmptyOrOutsideRanges)
{
    struct Removed : Pelmora::Object::Listener {
        void childrenRemoved(Pelmora::Object*, int start, int count) override { seen.push_back({start, count}); }
        std::vector<std::pair<int, int>> seen;
    } removed;
    LocalObject parentOfFive{"P", "|P"};
    // Five default-built children, so any start from 0 to 4 is inside the range.
    LocalObject kids[5];
    for (LocalObject& kid : kids)
        parentOfFive.addChild(&kid);
    parentOfFive.addListener(&removed);

    struct Case {
        int start;
        int count;
        bool accepted;
    };
    // A count of 0, a start of -1 and a start of 5 (one past the last child) are each refused.
    // Start 2 with count 10 is accepted, although only three children lie from 2 on.
    const Case cases[] = {{0, 0, false}, {-1, 1, false}, {5, 1, false}, {2, 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
        EXPECT_EQ(parentOfFive.removeChildren(c.start, c.count, 0), c.accepted);
    }
    // The accepted range goes on unclipped; the concrete class clips it.
    using Ranges = std::vector<std::pair<int, int>>;
    // removedSlots records what reached the concrete class. Only the accepted range appears there
    // and in the listener, so a refused range is never passed on or announced.
    EXPECT_EQ(parentOfFive.removedSlots, (Ranges{{2, 10}}));
    EXPECT_EQ(removed.seen, (Ranges{{2, 10}}));
}

TEST(ObjectValues, UnitFollowsTheTextWithABlankExceptPercent)
{
    // Only the unit text is overridden; the number text comes from the base converter.
    struct UnitConverter : Pelmora::IntegerNumberParameterTextConverter<0> {
        explicit UnitConverter(std::string text)
            : unit(std::move(text))
        {
        }
        std::string getUnitText() const override { return unit; }
        std::string unit;
    };
    struct Case {
        const char* unit;
        const char* expected;
    };
    // An empty unit adds nothing and "%" is attached directly. Any other unit follows after a
    // blank.
    const Case cases[] = {{"", "7"}, {"%", "7%"}, {"Hz", "7 Hz"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        UnitConverter converter(c.unit);
        LocalObject object{"V", "|V"};
        object.descriptor = boost::make_shared<Pelmora::IntParameterDescriptor>("Level", &converter);
        object.value = Pelmora::Variant(std::int32_t{7});
        EXPECT_EQ(object.getValueText(true), c.expected);
        // Without units the text is "7" whatever the unit.
        EXPECT_EQ(object.getValueText(false), "7");
    }
}

TEST_F(ObjectTreeTest, StorableAncestorIsTheNearestStorableNode)
{
    // No object from c up to the root is storable yet, so the search finds nothing.
    EXPECT_EQ(c.findStorableAncestor().get(), nullptr);
    a.storable = true;
    // The search climbs from c through hidden and b to the nearest storable node, a.
    EXPECT_EQ(c.findStorableAncestor().get(), &a);
    c.storable = true;
    // The search includes the object itself, so a storable c wins over a.
    EXPECT_EQ(c.findStorableAncestor().get(), &c);
}

TEST(ObjectDefaults, AFreshObjectStoresNothingAndCountsNothing)
{
    // A default-built object is enabled and has no parent, listeners, references, object info or
    // database UUID. Its storage type name is "Unknown".
    LocalObject object;
    EXPECT_TRUE(object.isEnabled());
    EXPECT_EQ(object.getParent().get(), nullptr);
    EXPECT_EQ(object.countListenerEntries(), 0u);
    EXPECT_EQ(object.getReferenceCount(), 0);
    EXPECT_EQ(object.getStorageTypeName(), "Unknown");
    EXPECT_EQ(object.getObjectInfo(), nullptr);
    EXPECT_EQ(object.getEffectiveDatabaseUuid(), Poco::UUID::null());
    // resolveReference on a plain object hands back the object itself.
    boost::intrusive_ptr<Pelmora::Object> self = object.resolveReference();
    EXPECT_EQ(self.get(), &object);
}

} // namespace
} // namespace ObjectTest
