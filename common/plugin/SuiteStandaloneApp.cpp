// The standalone program of each product: JUCE's standalone plug-in window around the product's
// processor, as JUCE's own standalone application sets it up, which in addition quits cleanly when
// the process is asked to end by SIGTERM (a logout, a service manager) or SIGINT (Ctrl-C). A clean
// quit destroys the processor, which releases the shared records it owns and ends a sounding note;
// the signals' default action would end the process with the records still claimed.
//
// Compiled into each product's standalone target only, with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <csignal>
#include <memory>

// JUCE's window expects the module headers above in front of it.
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// Set by the signal handler, read by the message thread: a signal handler may do little more.
volatile std::sig_atomic_t quitRequested = 0;

// A second request finds the default action again and ends the process at once, should the
// clean quit ever hang.
extern "C" void requestQuit(int signalNumber)
{
    quitRequested = 1;
    std::signal(signalNumber, SIG_DFL);
}

// How often the message thread looks for a quit request.
constexpr int quitPollIntervalMs = 50;

class SuiteStandaloneApp : public juce::JUCEApplication, private juce::Timer
{
public:
    SuiteStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        settings.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        // Installed after JUCE's own start-up, which on Linux sets a keyboard-break handler of its
        // own, and before the window, whose processor starts claiming records as soon as audio runs.
        std::signal(SIGINT, requestQuit);
        std::signal(SIGTERM, requestQuit);
        startTimer(quitPollIntervalMs);

        mainWindow = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            settings.getUserSettings(), false);
        mainWindow->setVisible(true);
    }

    void shutdown() override
    {
        stopTimer();
        mainWindow = nullptr;
        settings.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // An open dialog is closed first; the quit is asked again once it has gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            juce::Timer::callAfterDelay(100,
                                        []
                                        {
                                            if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                app->systemRequestedQuit();
                                        });
        else
            quit();
    }

private:
    void timerCallback() override
    {
        if (quitRequested == 0)
            return;
        stopTimer();
        systemRequestedQuit();
    }

    juce::ApplicationProperties settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication() { return new SuiteStandaloneApp(); }
