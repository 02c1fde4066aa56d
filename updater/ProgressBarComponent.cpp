#include "ProgressBarComponent.h"

namespace Pelmora::Marivelle {
namespace {

const juce::Colour frameColour(0xff111111);
const juce::Colour barColour(0xff01cc70);

} // namespace

ProgressBarComponent::ProgressBarComponent() = default;

ProgressBarComponent::~ProgressBarComponent()
{
    stopTimer();
    cancelPendingUpdate();
}

void ProgressBarComponent::setProgress(double fraction)
{
    // Writers on the update thread coalesce into one repaint per pass of the
    // message loop.
    if (progress.exchange(fraction) != fraction)
        triggerAsyncUpdate();
}

void ProgressBarComponent::startAdvancing(double step)
{
    progress = 0.0;
    increment = step;
    startTimer(advanceIntervalMs);
    repaint();
}

void ProgressBarComponent::setComplete()
{
    stopTimer();
    setProgress(1.0);
}

void ProgressBarComponent::paint(juce::Graphics& g)
{
    g.fillAll(frameColour);
    const int innerWidth = juce::jmax(getWidth() - 4, 0);
    // Truncated toward zero; a bar that has run past full stays full.
    const double wanted = innerWidth * progress.load();
    const int filled = wanted >= innerWidth ? innerWidth : juce::jmax(0, static_cast<int>(wanted));
    g.setColour(barColour);
    g.fillRect(2, 2, filled, juce::jmax(getHeight() - 4, 0));
}

void ProgressBarComponent::handleAsyncUpdate()
{
    repaint();
}

void ProgressBarComponent::timerCallback()
{
    progress = progress.load() + increment;
    repaint();
}

} // namespace Pelmora::Marivelle
