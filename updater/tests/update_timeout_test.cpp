#include "UpdateTestFixture.h"

// The install time-out: an instrument that never comes back. It waits the
// package's estimate of one minute and twelve seconds more.

namespace {

using namespace UpdaterTest;
using Pelmora::Simulator::InstallCycle;

TEST_F(UpdateFlowTest, NeverBackAfterUpdatingFromOneZeroTwo)
{
    InstallCycle::Settings settings;
    settings.comesBack = false;
    instrument.installs().setSettings(settings);
    startConnected();
    updater.click(startButton);
    // The package's estimate of one minute, and twelve seconds more.
    ASSERT_TRUE(waitForMessage("Updating from 1.0.2 requires additional steps. After the synth has restarted,\n"
                               "please follow the instructions in the manual to reinstall the RNDIS driver",
        150000));
    EXPECT_FALSE(updater.isShowing("Progress Bar"));
    EXPECT_EQ(updater.text(cancelButton), "Quit");
    EXPECT_EQ(updater.text("CurrentVersion"), "Current version: Unknown");
}

} // namespace
