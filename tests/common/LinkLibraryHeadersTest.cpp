// The link library is free of JUCE: a program that links only it cannot reach a JUCE header,
// neither directly nor through the processors' shared base.

#if __has_include(<juce_core/juce_core.h>)
#error "suite_link reaches JUCE's headers"
#endif
#if __has_include("SuiteAudioProcessor.h")
#error "suite_link reaches the processors' JUCE base"
#endif
