#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Pelmora::Marivelle {

// The update panel's thin progress bar: a green line inside a dark frame.
// The update thread sets the progress and the bar repaints on the message
// thread; while the instrument installs, a 250 ms timer advances it.
class ProgressBarComponent : public juce::Component, private juce::AsyncUpdater, private juce::Timer {
public:
    static constexpr int advanceIntervalMs = 250;

    ProgressBarComponent();
    ~ProgressBarComponent() override;

    // The filled fraction, not clamped: above 1 draws a full bar. Any thread.
    void setProgress(double fraction);
    double getProgress() const { return progress.load(); }

    // From 0, adding increment every 250 ms. Message thread.
    void startAdvancing(double increment);
    double getIncrement() const { return increment; }

    // Stops advancing and shows a full bar. Message thread.
    void setComplete();

    void paint(juce::Graphics& g) override;

private:
    void handleAsyncUpdate() override;
    void timerCallback() override;

    std::atomic<double> progress{0.0};
    double increment = 0.0; // message thread only
};

} // namespace Pelmora::Marivelle
