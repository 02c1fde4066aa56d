/*
 * Checks the DeletedAtShutdown registry, whose deleteAll deletes the registered objects still
 * alive, newest first. Recorded logs its name to a global list in its destructor and may then run
 * an action, which lets a test delete another registered object or create a new one in the middle
 * of the sweep. The fixture clears the log before each test and sweeps again afterwards, so
 * nothing is left over for the next test.
 */
#include "API/Client/DeletedAtShutdown.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Pelmora::DeletedAtShutdown;

// Global because the destructors run inside deleteAll, where no test object is at hand.
std::vector<std::string> deletions;

class Recorded : public DeletedAtShutdown {
public:
    explicit Recorded(std::string objectName, std::function<void()> onDelete = {})
        : name(std::move(objectName))
        , whileDeleted(std::move(onDelete))
    {
    }

    ~Recorded() override
    {
        deletions.push_back(name);
        // The action runs after the name is logged, so anything it deletes is logged after this
        // object.
        if (whileDeleted)
            whileDeleted();
    }

private:
    std::string name;
    std::function<void()> whileDeleted;
};

class ShutdownRegistry : public ::testing::Test {
protected:
    void SetUp() override { deletions.clear(); }
    void TearDown() override { DeletedAtShutdown::deleteAll(); }
};

TEST_F(ShutdownRegistry, DeletesNewestFirst)
{
    new Recorded("A");
    new Recorded("B");
    new Recorded("C");

    DeletedAtShutdown::deleteAll();

    EXPECT_EQ(deletions, (std::vector<std::string> { "C", "B", "A" }));
}

TEST_F(ShutdownRegistry, ObjectDeletedByAnotherIsNotDeletedTwice)
{
    new Recorded("A");
    Recorded* b = new Recorded("B");
    new Recorded("C", [b] { delete b; });

    DeletedAtShutdown::deleteAll();

    // B, deleted inside C's destructor, is logged once and in place, and the sweep does not delete
    // it again.
    EXPECT_EQ(deletions, (std::vector<std::string> { "C", "B", "A" }));
}

TEST_F(ShutdownRegistry, ObjectCreatedDuringTheSweepIsDeletedNext)
{
    new Recorded("A");
    new Recorded("B", [] { new Recorded("late"); });

    DeletedAtShutdown::deleteAll();

    // "late" is created while B is being deleted and is then the newest entry, so it is deleted
    // before A.
    EXPECT_EQ(deletions, (std::vector<std::string> { "B", "late", "A" }));
}

TEST_F(ShutdownRegistry, ObjectDeletedBeforeShutdownLeavesTheRegistry)
{
    new Recorded("A");
    // An object deleted before the sweep leaves the registry. Clearing the log drops its entry, so
    // only A should remain.
    delete new Recorded("gone");
    deletions.clear();

    DeletedAtShutdown::deleteAll();

    EXPECT_EQ(deletions, std::vector<std::string> { "A" });
}

TEST_F(ShutdownRegistry, EmptyRegistryDeletesNothing)
{
    DeletedAtShutdown::deleteAll();
    // Sweeping twice on an empty registry deletes nothing.
    DeletedAtShutdown::deleteAll();
    EXPECT_TRUE(deletions.empty());
}

} // namespace
