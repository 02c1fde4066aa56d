// Undo through the proxies: the instrument's undo manager puts values back
// with a value publication for each and then its status, and the objects and
// the proxy of their undo manager follow.
#include "EventCount.h"
#include "ObjectSessionFixture.h"

#include "API/Client/UndoManagerBase.h"

#include <boost/shared_ptr.hpp>

namespace ObjectTest {
namespace {

using Lines = std::vector<std::string>;

// At each status broadcast of an undo manager, notes the cached values of the
// watched objects and the status: since the instrument publishes the status
// after the values it restored, the values noted are the restored ones.
class StatusWitness : public Pelmora::ChangeBroadcaster::Listener {
public:
    void watch(std::vector<Pelmora::Object*> objects, Pelmora::UndoManagerBase* manager)
    {
        watched = std::move(objects);
        undoManager = manager;
        undoManager->addChangeListener(this);
    }

    void stop() { undoManager->removeChangeListener(this); }

    void broadcasterChanged(Pelmora::ChangeBroadcaster*) override
    {
        std::string line;
        for (Pelmora::Object* object : watched)
            line += object->getValue().toString() + " ";
        line += "| undo '" + undoManager->getUndoDescription() + "' redo '" + undoManager->getRedoDescription() + "'";
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(line);
        }
        heard.note();
    }

    bool waitFor(int count) const { return heard.waitFor(count, SessionTest::kGenerousWait); }

    Lines lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

private:
    std::vector<Pelmora::Object*> watched;
    Pelmora::UndoManagerBase* undoManager = nullptr;
    mutable std::mutex mutex;
    Lines seen; // guarded by mutex
    SessionTest::EventCount heard;
};

class ObjectUndoTest : public ObjectSessionFixture {
protected:
    // Listeners outlive every proxy: the client ends its session, and so
    // deletes the proxies, before the fixture's members go.
    RecordingObjectListener recorder{*client};
    StatusWitness witness;
};

TEST_F(ObjectUndoTest, UndoAndRedoPutTheValueBackIntoTheObjectBeforeTheStatusArrives)
{
    ObjectPtr volume = lookUp("|marivelle|Program|Layer 1|Volume");
    ASSERT_TRUE(volume);
    boost::shared_ptr<Pelmora::UndoManagerBase> manager = volume->getUndoManager();
    ASSERT_TRUE(manager);
    volume->addListener(&recorder);
    witness.watch({volume.get()}, manager.get());

    volume->setValue(Pelmora::Variant(std::int32_t{64}), 0);
    ASSERT_TRUE(witness.waitFor(1));
    EXPECT_TRUE(manager->canUndo());
    EXPECT_TRUE(manager->undo());
    ASSERT_TRUE(witness.waitFor(2));
    EXPECT_FALSE(manager->canUndo());
    EXPECT_TRUE(manager->canRedo());
    EXPECT_EQ(volume->getValueText(true), "100 dB");
    EXPECT_TRUE(manager->redo());
    ASSERT_TRUE(witness.waitFor(3));

    EXPECT_EQ(witness.lines(), (Lines{"64 | undo 'Change Volume' redo ''", "100 | undo '' redo 'Change Volume'",
                                      "64 | undo 'Change Volume' redo ''"}));
    EXPECT_EQ(recorder.lines(), (Lines{"valueAboutToChange 100", "valueChanged 64", "valueAboutToChange 64",
                                       "valueChanged 100", "valueAboutToChange 100", "valueChanged 64"}));
    EXPECT_EQ(volume->getValue(), Pelmora::Variant(std::int32_t{64}));
    EXPECT_TRUE(recorder.allOnClientThread());
    witness.stop();
    volume->removeListener(&recorder);
}

// Two objects under one undo manager share its proxy; the transaction begun
// through it goes back and forth as a whole, and only while it is open can the
// current transaction alone be undone.
TEST_F(ObjectUndoTest, ATransactionOfTwoObjectsGoesBackAsAWhole)
{
    ObjectPtr volume = lookUp("|marivelle|Program|Layer 1|Volume");
    ObjectPtr voiceMode = lookUp("|marivelle|Program|Layer 1|Voice Mode");
    ASSERT_TRUE(volume && voiceMode);
    boost::shared_ptr<Pelmora::UndoManagerBase> manager = volume->getUndoManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager, voiceMode->getUndoManager());
    witness.watch({volume.get(), voiceMode.get()}, manager.get());

    manager->beginNewTransaction("Layer edit");
    ASSERT_TRUE(witness.waitFor(1));
    volume->setValue(Pelmora::Variant(std::int32_t{10}), 0);
    ASSERT_TRUE(witness.waitFor(2));
    voiceMode->setValue(Pelmora::Variant(std::int32_t{2}), 0);
    ASSERT_TRUE(witness.waitFor(3));
    EXPECT_TRUE(manager->undoCurrentTransactionOnly());
    ASSERT_TRUE(witness.waitFor(4));
    EXPECT_FALSE(manager->undoCurrentTransactionOnly());
    EXPECT_TRUE(manager->redo());
    ASSERT_TRUE(witness.waitFor(5));

    EXPECT_EQ(witness.lines(), (Lines{"100 0 | undo 'Layer edit' redo ''", "10 0 | undo 'Layer edit' redo ''",
                                      "10 2 | undo 'Layer edit' redo ''", "100 0 | undo '' redo 'Layer edit'",
                                      "10 2 | undo 'Layer edit' redo ''"}));
    EXPECT_EQ(voiceMode->getValueText(false), "Legato");
    witness.stop();
}

} // namespace
} // namespace ObjectTest
