#pragma once

#include "PendingMessages.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Counts a component's repaint requests without a display: the framework hands every repaint of
// a component with a cached image to that image first, so this stand-in cache sees them all.
//
//     auto& repaints = RepaintCounter::attachTo(editor);
//     deliverMessagesUntil([&] { return repaints.count() > 0; }, 500);
class RepaintCounter : public juce::CachedComponentImage
{
public:
    // Gives the component a counter as its cached image (the component owns it from then on).
    static RepaintCounter& attachTo(juce::Component& component)
    {
        auto* counter = new RepaintCounter();
        component.setCachedComponentImage(counter);
        return *counter;
    }

    int count() const { return repaints; }

    // The framework paints a component with a cached image through the cache: a counted component
    // draws nothing, so count repaints and take pictures with separate components.
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++repaints;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>&) override
    {
        ++repaints;
        return true;
    }
    void releaseResources() override {}

private:
    int repaints = 0;
};

// Shows the component as a host would (a hidden component's repaints go nowhere), waits for its
// first repaint and then counts its repaints over a second of delivered messages.
inline int measureRepaintsPerSecond(juce::Component& component)
{
    component.setVisible(true);
    const auto& repaints = RepaintCounter::attachTo(component);
    if (!deliverMessagesUntil([&] { return repaints.count() > 0; }, 1000))
        return 0;
    const int before = repaints.count();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    deliverMessagesUntil([] { return false; }, 1000);
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return static_cast<int>((repaints.count() - before) / seconds + 0.5);
}
