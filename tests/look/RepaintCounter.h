#pragma once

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
