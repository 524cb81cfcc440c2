#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's widgets drawn like the suite's hand-drawn panels: dark wells with faint wobbly
// outlines, amber accents, diamond toggle marks and the Barlow Condensed face. A toggle button
// whose component ID is "record" takes magenta in place of amber. Holds no state; an editor that
// installs it must uninstall it before destroying it.
class BrantavoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    BrantavoxLookAndFeel();
    ~BrantavoxLookAndFeel() override;

    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;

    void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
    void drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;

    juce::Font getPopupMenuFont() override;

    void drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void positionComboBoxText(juce::ComboBox& box, juce::Label& label) override;

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};
