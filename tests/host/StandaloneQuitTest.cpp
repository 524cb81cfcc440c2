// The standalone programs as real processes, asked to end as a logout (SIGTERM) or Ctrl-C (SIGINT)
// asks: each quits cleanly, so its settings are saved, Quillotone Tavelin gives the song record up
// and a note Quillotone is sounding for Quillotone Sorvande gets its note-off.
//
// The programs run without a sound card: in a home folder of their own, ALSA's default device
// discards the output and reads the input from a pipe this test keeps fed with a sung tone. Run
// under a virtual display (xvfb-run) by CTest.

#include "AtomicField.h"
#include "MidiRing.h"
#include "PackedNoteEvent.h"
#include "PrivateRecordNames.h"
#include "SharedRecordLink.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

constexpr auto startTimeout = 30s;
constexpr auto quitTimeout = 20s;

// A fresh home folder whose ALSA default device is a pipe for the input and nothing for the output.
class ProgramHome
{
public:
    ProgramHome() : home(juce::File::createTempFile("standalone-home"))
    {
        home.createDirectory();
        home.getChildFile(".config").createDirectory();
        const auto fifo = inputPipe().getFullPathName();
        mkfifo(fifo.toRawUTF8(), 0600);
        home.getChildFile(".asoundrc")
            .replaceWithText("pcm.!default {\n"
                             "    type file\n"
                             "    slave.pcm \"null\"\n"
                             "    file \"/dev/null\"\n"
                             "    infile \"" +
                             fifo +
                             "\"\n"
                             "    format \"raw\"\n"
                             "}\n");
    }

    ~ProgramHome() { home.deleteRecursively(); }

    const juce::File& folder() const noexcept { return home; }
    juce::File inputPipe() const { return home.getChildFile("input.pipe"); }
    juce::File settingsOf(const juce::String& program) const
    {
        return home.getChildFile(".config").getChildFile(program + ".settings");
    }

    // Starts the program with its input unmuted and, when given, the plug-in state it restores.
    void writeSettings(const juce::String& program, const juce::MemoryBlock& pluginState) const
    {
        juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                           "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n";
        if (pluginState.getSize() > 0)
            xml << "  <VALUE name=\"filterState\" val=\"" << pluginState.toBase64Encoding() << "\"/>\n";
        xml << "</PROPERTIES>\n";
        settingsOf(program).replaceWithText(xml);
    }

private:
    juce::File home;
};

// Keeps the input pipe full of a steady vowel-like tone at about 220 Hz, as 32-bit float stereo
// frames (the first format ALSA is asked for), until destroyed.
class ToneFeeder
{
public:
    explicit ToneFeeder(const juce::File& pipe)
    {
        // Opened for reading too, so the open neither blocks nor fails before the program reads.
        fd = open(pipe.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK);
        worker = std::thread([this] { feed(); });
    }

    ~ToneFeeder()
    {
        stop = true;
        worker.join();
        if (fd >= 0)
            close(fd);
    }

private:
    void feed()
    {
        constexpr double rate = 44100.0, hz = 220.0;
        std::vector<float> frames(2 * 512);
        long sample = 0;
        size_t pending = 0, offset = 0;
        while (!stop && fd >= 0)
        {
            if (pending == 0)
            {
                for (size_t i = 0; i < frames.size() / 2; ++i, ++sample)
                {
                    const double phase = 2.0 * M_PI * hz * static_cast<double>(sample) / rate;
                    const auto v = static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2 * phase) +
                                                      0.08 * std::sin(3 * phase));
                    frames[2 * i] = frames[2 * i + 1] = v;
                }
                pending = frames.size() * sizeof(float);
                offset = 0;
            }
            pollfd p { fd, POLLOUT, 0 };
            if (poll(&p, 1, 50) <= 0)
                continue;
            const auto n = write(fd, reinterpret_cast<const char*>(frames.data()) + offset, pending);
            if (n > 0)
            {
                pending -= static_cast<size_t>(n);
                offset += static_cast<size_t>(n);
            }
        }
    }

    int fd = -1;
    std::atomic<bool> stop { false };
    std::thread worker;
};

// One standalone program started with its own home folder.
class Program
{
public:
    Program(const char* path, const ProgramHome& home)
    {
        pid = fork();
        if (pid == 0)
        {
            setenv("HOME", home.folder().getFullPathName().toRawUTF8(), 1);
            unsetenv("XDG_CONFIG_HOME");
            execl(path, path, static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    ~Program()
    {
        if (pid > 0 && !reaped)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    bool running()
    {
        int status = 0;
        if (reaped || waitpid(pid, &status, WNOHANG) != pid)
            return !reaped;
        reaped = true;
        lastStatus = status;
        return false;
    }

    void signal(int number) const { kill(pid, number); }

    // Waits for the program to end; its wait status, or nothing when it still ran at the timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (running())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return lastStatus;
    }

private:
    pid_t pid = -1;
    bool reaped = false;
    int lastStatus = 0;
};

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

struct QuitSignal
{
    int number;
    const char* name;
};

class StandaloneQuit : public ::testing::TestWithParam<QuitSignal>
{
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }

    // Asks the program to end with the signal under test and expects a clean exit in time.
    void expectCleanQuit(Program& program)
    {
        program.signal(GetParam().number);
        const auto status = program.waitForExit(quitTimeout);
        ASSERT_TRUE(status.has_value()) << "still running " << quitTimeout.count() << " s after " << GetParam().name;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(*status);
    }

    PrivateRecordNames names;
    ProgramHome home;
};

std::string nameOf(const ::testing::TestParamInfo<QuitSignal>& info) { return info.param.name; }

const QuitSignal quitSignals[] = { { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" } };
} // namespace

INSTANTIATE_TEST_SUITE_P(Signals, StandaloneQuit, ::testing::ValuesIn(quitSignals), nameOf);

TEST_P(StandaloneQuit, TavelinGivesUpTheSongRecordItBroadcasts)
{
    home.writeSettings("Quillotone Tavelin", {});
    const ToneFeeder input(home.inputPipe());
    Program program(TAVELIN_STANDALONE_PATH, home);

    SharedRecordLink song;
    ASSERT_TRUE(waitUntil([&] { return song.hasView() || song.openSongRecord(false); }, startTimeout));
    SongRecord& record = *song.songRecord();
    ASSERT_TRUE(
        waitUntil([&] { return atomicField(record.ownerToken).load() != 0 && atomicField(record.active).load() != 0; },
                  startTimeout))
        << "the program never broadcast";

    expectCleanQuit(program);
    EXPECT_EQ(atomicField(record.ownerToken).load(), 0);
    EXPECT_EQ(atomicField(record.active).load(), 0);
    EXPECT_TRUE(home.settingsOf("Quillotone Tavelin").loadFileAsString().contains("audioSetup"));
}

TEST_P(StandaloneQuit, QuillotoneEndsTheNoteItIsSoundingForSorvande)
{
    // Sing-to-MIDI on: a state of the parameter tree with "sorvande" set, the rest at defaults.
    juce::XmlElement tree("PARAMS");
    auto* sorvande = tree.createNewChildElement("PARAM");
    sorvande->setAttribute("id", "sorvande");
    sorvande->setAttribute("value", 1.0);
    juce::MemoryBlock state;
    juce::MemoryOutputStream out(state, false);
    out.writeInt(0x21324356);
    const auto text = tree.toString().toStdString();
    out.writeInt(static_cast<int>(text.size()));
    out.write(text.data(), text.size());
    out.writeByte(0);
    out.flush();
    home.writeSettings("Quillotone", state);

    const ToneFeeder input(home.inputPipe());
    Program program(QUILLOTONE_STANDALONE_PATH, home);

    SharedRecordLink midi;
    ASSERT_TRUE(waitUntil([&] { return midi.hasView() || midi.openMidiRecord(false); }, startTimeout));
    MidiRecord& record = *midi.midiRecord();

    // The sung tone has started a note, and it is still sounding.
    int sounding = -1;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            drainNoteEvents(record, [&](std::uint32_t e)
                            { sounding = PackedNoteEvent::isNoteOn(e) ? PackedNoteEvent::note(e) : -1; });
            return sounding >= 0;
        },
        startTimeout))
        << "no note was published";
    ASSERT_NE(atomicField(record.ownerToken).load(), 0);

    expectCleanQuit(program);
    std::vector<std::uint32_t> after;
    drainNoteEvents(record, [&](std::uint32_t e) { after.push_back(e); });
    ASSERT_FALSE(after.empty()) << "no note-off for note " << sounding;
    EXPECT_EQ(after.back(), PackedNoteEvent::pack(false, sounding, 0));
    EXPECT_EQ(atomicField(record.ownerToken).load(), 0);
    EXPECT_EQ(atomicField(record.active).load(), 0);
}
