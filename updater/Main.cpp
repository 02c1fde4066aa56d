/*
 * Program entry: JUCE's macro creates and runs the UpdaterApplication.
 */
#include "UpdaterApplication.h"

START_JUCE_APPLICATION(Pelmora::Marivelle::UpdaterApplication)
