// A panel of the framework's widgets in the suite's look, as one picture compared with its
// reference. A text editor only takes the keyboard focus on a showing window, so this program runs
// on a virtual display (xvfb-run) and puts the panel on the desktop before it renders it.

#include "BrantavoxLookAndFeel.h"
#include "Palette.h"
#include "PanelFonts.h"

#include "ComponentPicture.h"
#include "PendingMessages.h"
#include "ReferencePicture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
// A bare virtual display has no window manager, so the window-manager atoms JUCE only looks up do
// not exist yet; outside a JUCEApplication JUCE installs no X error handler, and its first window
// would end the program with BadAtom. This connection interns them and stays open while the test
// runs: the server forgets its atoms when its last client leaves.
class WindowManagerAtoms
{
public:
    WindowManagerAtoms() : display(XOpenDisplay(nullptr))
    {
        if (display != nullptr)
            for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_STATE" })
                XInternAtom(display, name, False);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    WindowManagerAtoms(const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

private:
    ::Display* display;
};

// A button always painted as if the mouse were over it, or pressing it.
template <typename ButtonType>
class PaintedAs : public ButtonType
{
public:
    PaintedAs(const juce::String& text, bool highlighted, bool down)
        : ButtonType(text), asHighlighted(highlighted), asDown(down)
    {
    }

    void paintButton(juce::Graphics& g, bool, bool) override { ButtonType::paintButton(g, asHighlighted, asDown); }

private:
    bool asHighlighted;
    bool asDown;
};

class WidgetPanel : public juce::Component
{
public:
    WidgetPanel()
    {
        setLookAndFeel(&look);
        toggledButton.setClickingTogglesState(true);
        toggledButton.setToggleState(true, juce::dontSendNotification);
        chordLock.setToggleState(true, juce::dontSendNotification);
        record.setComponentID("record");
        record.setToggleState(true, juce::dontSendNotification);
        scale.addItem("Major", 1);
        scale.addItem("Minor", 2);
        scale.setSelectedId(2, juce::dontSendNotification);
        for (auto* knob : { &amount, &speed })
        {
            knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
            knob->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
            knob->setRange(0.0, 1.0);
        }
        amount.setValue(0.65, juce::dontSendNotification);
        speed.setValue(0.3, juce::dontSendNotification);
        speed.setEnabled(false);
        for (auto* editor : { &unfocused, &focused })
        {
            editor->setFont(PanelFonts::body(13.0f, 400));
            editor->setIndents(8, 6);
        }
        unfocused.setText("Quillotone Voice", false);
        focused.setText("Focused", false);

        for (juce::Component* child : std::initializer_list<juce::Component*> {
                 &idleButton, &hoveredButton, &pressedButton, &toggledButton, &formants, &hoveredToggle, &chordLock,
                 &record, &scale, &amount, &speed, &unfocused, &focused })
            addAndMakeVisible(child);
        setSize(420, 236);
    }

    ~WidgetPanel() override { setLookAndFeel(nullptr); }

    void paint(juce::Graphics& g) override { g.fillAll(Palette::background); }

    void resized() override
    {
        idleButton.setBounds(12, 12, 90, 28);
        hoveredButton.setBounds(112, 12, 90, 28);
        pressedButton.setBounds(212, 12, 90, 28);
        toggledButton.setBounds(312, 12, 60, 28);
        formants.setBounds(12, 52, 120, 24);
        hoveredToggle.setBounds(142, 52, 120, 24);
        chordLock.setBounds(12, 80, 120, 24);
        record.setBounds(142, 80, 120, 24);
        scale.setBounds(272, 64, 136, 28);
        amount.setBounds(12, 112, 72, 72);
        speed.setBounds(96, 112, 72, 72);
        unfocused.setBounds(12, 196, 190, 28);
        focused.setBounds(218, 196, 190, 28);
    }

    juce::TextEditor& focusedEditor() { return focused; }

private:
    BrantavoxLookAndFeel look;
    juce::TextButton idleButton { "Auto Key" };
    PaintedAs<juce::TextButton> hoveredButton { "Hovered", true, false };
    PaintedAs<juce::TextButton> pressedButton { "Pressed", false, true };
    juce::TextButton toggledButton { "A" };
    juce::ToggleButton formants { "Formants" };
    PaintedAs<juce::ToggleButton> hoveredToggle { "Hovered off", true, false };
    juce::ToggleButton chordLock { "Chord lock" };
    juce::ToggleButton record { "Record MIDI" };
    juce::ComboBox scale;
    juce::Slider amount;
    juce::Slider speed;
    juce::TextEditor unfocused;
    juce::TextEditor focused;
};

TEST(LookAndFeelWidgets, PanelMatchesItsReference)
{
    const WindowManagerAtoms atoms;
    juce::ScopedJuceInitialiser_GUI gui;
    WidgetPanel panel;
    panel.setTopLeftPosition(40, 40);
    panel.addToDesktop(0);
    panel.setVisible(true);

    auto& editor = panel.focusedEditor();
    const bool focusTaken = deliverMessagesUntil(
        [&]
        {
            editor.grabKeyboardFocus();
            return editor.hasKeyboardFocus(true);
        },
        5000);
    ASSERT_TRUE(focusTaken) << "the text editor never got the keyboard focus (is a display there?)";

    const auto picture = renderComponent(panel);
    // The focused editor's outline is amber, the other's the line colour (corner pixels on the line).
    EXPECT_TRUE(pixelIs(picture, { 218, 196 }, juce::Colour(0xffe9b94du), 40));
    EXPECT_TRUE(pixelIs(picture, { 12, 196 }, juce::Colour(0xff31242fu), 24));
    EXPECT_TRUE(matchesReference(picture, "look/widgets"));
    EXPECT_TRUE(matchesReference(renderComponent(panel, 2.0f), "look/widgets@2x"));
    panel.removeFromDesktop();
}
} // namespace
