// The console program as a user runs it: the real quorvel binary against the
// test phone over TLS on loopback, with real GStreamer. Each test gets its
// own configuration folders, so identities and paired phones never leak.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "console_test.hpp"
#include "core/files.hpp"
#include "link/fingerprint.hpp"
#include "link/paired_store.hpp"
#include "media/wincam/camera_id.hpp"
#include "media/wincam/registration.hpp"
#include "mf/registry.hpp"
#include "mf/virtual_camera.hpp"
#include "phone_process.hpp"
#include "private_feed.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "trusted_phone.hpp"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The console runs against folders below the fixture's home_. The overrides are members, so they
// are set before a test body starts its first program, and as members of the derived class they
// are destroyed before home_ in the base.
class ConsoleE2e : public ConsoleTest {
protected:
    std::string phone_address(const phone::PhoneProcess& phone) const {
        return "127.0.0.1:" + std::to_string(phone.port());
    }

    // Searches the raw text of the store without parsing it. A file that cannot be read counts as
    // not listed, so a test that expects false also passes when no store was written.
    bool phone_listed_as_paired(const std::string& fingerprint) {
        auto text = read_file(config_dir() / "paired-phones.json");
        return text && text->find(fingerprint) != std::string::npos;
    }

    ScopedEnv config_{"XDG_CONFIG_HOME", (home_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (home_ / "data").string()};
    // A filter set in the developer's shell could hide the log lines the tests look for, so the
    // variable is removed.
    ScopedEnv filter_{"QUORVEL_LOG", std::nullopt};
};

TEST_F(ConsoleE2e, HelpVersionAndRefusalsTouchNothing) {
    auto help = run({"--help"});
    EXPECT_EQ(help->wait_exit(), 0);
    EXPECT_TRUE(help->output().starts_with("Desktop receiver for Quorvel"));
    EXPECT_NE(help->output().find("--remove-camera"), std::string::npos);

    auto version = run({"-V"});
    EXPECT_EQ(version->wait_exit(), 0);
    // Compared whole, unlike the help text, so a single extra log line would fail here.
    EXPECT_EQ(version->output(), "quorvel-receiver 0.2.0\n");

    // 1920 has no height part, so it is refused while the arguments are parsed. Such usage errors
    // exit with 2, while the start-up failures tested further down exit with 1.
    auto refused = run({"--size", "1920", "--output", "null"});
    EXPECT_EQ(refused->wait_exit(), 2);
    EXPECT_EQ(refused->output(),
              "error: invalid value '1920' for '--size <SIZE>': expected WxH, e.g. 1920x1080\n\n"
              "Usage: quorvel [OPTIONS]\n\nFor more information, try '--help'.\n");
    // Checked after all three runs, so it covers the help, the version and the refusal at once.
    EXPECT_FALSE(std::filesystem::exists(home_ / "roaming"));
}

TEST_F(ConsoleE2e, RemovesTheVirtualCameraAndNothingElse) {
    // Never registered: the platform's refusal, and nothing else was set up.
    auto unregistered = run({"--remove-camera", "--list"});
    EXPECT_EQ(unregistered->wait_exit(), 1);
    EXPECT_NE(unregistered->output().find(
                  "Error: removing the virtual camera failed: The system cannot find the file specified."),
              std::string::npos)
        << unregistered->output();

    // What the camera library's installation and the windowed program leave behind.
    const auto library = home_ / "libquorvel_camera.so";
    std::ofstream(library) << "";
    // The COM registration of an in-process server: the key is built from the class id, and its
    // default value, written below through a null value name, holds the path of the library.
    const std::u16string key =
        u"Software\\Classes\\CLSID\\" + std::u16string(media::camera_class_id_text) + u"\\InprocServer32";
    const std::u16string path = mf::to_utf16(library.string());
    // The size is in bytes and includes the terminating null, with two bytes for each UTF-16 unit:
    // a path of 10 units is stored as 22 bytes.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, path.c_str(),
                              static_cast<DWORD>((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    ASSERT_TRUE(media::register_virtual_camera());
    // Proves there is one camera to remove. Without this, the empty list expected after the
    // removal would say nothing.
    ASSERT_EQ(mf::registered_virtual_cameras()->size(), 1u);

    auto removal = run({"--remove-camera", "--list"});
    EXPECT_EQ(removal->wait_exit(), 0);
    EXPECT_NE(removal->output().find("INFO ] virtual camera \"Quorvel\" removed"), std::string::npos)
        << removal->output();
    // The removal ends the run before --list is acted on, so the search for phones never gets to
    // print its result.
    EXPECT_EQ(removal->output().find("No phones found"), std::string::npos);
    EXPECT_TRUE(mf::registered_virtual_cameras()->empty());
    // No identity was created either: the removal finishes before the program sets up what it
    // needs to talk to a phone.
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "identity.pem"));
}

TEST_F(ConsoleE2e, StartUpFailuresEndWithStatus1AndTheirReport) {
    // The report is compared with the end of the output, so log lines may come before it but
    // nothing may follow it.
    struct Case {
        std::vector<std::string> arguments;
        std::string report;
    };
    // The name ends in video10 but lies outside /dev, so the expected hint has no video_nr option.
    const std::string missing = (home_ / "video10").string();
    // A device the module can make, named by its own number.
    std::string absent_device;
    // Looks from 250 down to 201 for a number without a device node, since the machine running the
    // test may have real cameras or loopback devices. The first gap found ends the loop.
    for (int n = 250; n > 200 && absent_device.empty(); --n)
        if (!std::filesystem::exists("/dev/video" + std::to_string(n))) absent_device = "/dev/video" + std::to_string(n);
    ASSERT_FALSE(absent_device.empty());
    // Both variables have to be gone for the window case to reach its report; with either one set,
    // the program would go on to open a window.
    ScopedEnv no_x("DISPLAY", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    // Cutting ten characters removes "/dev/video", so /dev/video250 expects video_nr=250. The
    // number 4294967295 is the largest 32-bit unsigned value: it is still read as a number and
    // then refused by the range check, hence status 1 and not 2. Built-in background names are
    // case-sensitive, so Ocean is refused although ocean is listed, and the home folder exists but
    // is not a file.
    const std::vector<Case> cases = {
        {{"--device", missing},
         "Error: " + missing +
             " does not exist. Load v4l2loopback first:\n  sudo modprobe v4l2loopback "
             "card_label=Quorvel exclusive_caps=1\n"},
        {{"--device", absent_device},
         "Error: " + absent_device + " does not exist. Load v4l2loopback first:\n  sudo modprobe v4l2loopback video_nr=" +
             absent_device.substr(10) + " card_label=Quorvel exclusive_caps=1\n"},
        {{"--output", "window"},
         "Error: --output window needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
        {{"--output", "null", "--background-image", "builtin:Ocean"},
         "Error: unknown built-in background Ocean; pick one of: studio, warm-wall, dusk, ocean, mint\n"},
        {{"--output", "null", "--background-image", home_.path().string()},
         "Error: background image " + home_.path().string() + " does not exist or is not a file\n"},
        {{"--output", "null", "--size", "4294967295x4294967295"},
         "Error: unsupported output size 4294967295x4294967295 (the width must be even, 16 to 7680, and the "
         "height 16 to 4320)\n"},
        {{"--output", "null", "--fps", "4294967295"}, "Error: unsupported output frame rate 4294967295 (1 to 240)\n"},
        {{"--output", "null", "--host", "phone.local"}, "Error: not an IP address or IP:port: phone.local\n"},
    };
    for (const Case& c : cases) {
        auto console = run(c.arguments);
        EXPECT_EQ(console->wait_exit(), 1) << c.arguments.back();
        EXPECT_TRUE(console->output().ends_with(c.report)) << console->output();
    }
}

TEST_F(ConsoleE2e, AVideoDeviceNameIsNeverPipelineText) {
    // It exists, so it passes the device check, and names a pipeline that would write a file.
    const std::string leak = "quorvel-leak-" + std::to_string(::getpid());
    // The whole string is one file name, spaces and exclamation mark included. Pasted into a
    // pipeline description, it would end the source and add a filesink. The target is a bare name
    // because a slash in it would turn the text before it into a folder that does not exist, and
    // creating the device file would fail.
    const auto device = home_.path().string() + "/video ! filesink location=" + leak;
    std::ofstream(device) << "";
    auto console = run({"--device", device});
    EXPECT_EQ(console->wait_exit(), 1);
    // This report shows that the name got past the check for existence and failed only when the
    // output was started.
    EXPECT_NE(console->output().find("Error: starting the virtual camera"), std::string::npos) << console->output();
    EXPECT_FALSE(std::filesystem::exists(leak));
    // Removing a file that is not there is no error, so this matters only after a failed
    // expectation, when it cleans up the working directory.
    std::filesystem::remove(leak);
}

TEST_F(ConsoleE2e, StreamsToTheNullOutputAndSendsTypedCommands) {
    auto trusted = start_trusted_phone({"--width", "640", "--height", "360"}, config_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto& phone = *trusted->process;
    auto console = run({"--output", "null", "--host", phone_address(phone)});
    // No --size is given, so the output has its default size, whatever the phone streams; the
    // decoder line below reports the phone's 640x360.
    ASSERT_TRUE(console->wait_for("output ready (1920x1080)"));
    ASSERT_TRUE(console->wait_for("type `help` for commands"));
    ASSERT_TRUE(console->wait_for("decoding h264 640x360")) << console->output();
    ASSERT_TRUE(phone.wait_for("streaming"));
    // Gives frames time to arrive, because the status must not report zero received.
    std::this_thread::sleep_for(2s);

    // Everything before this offset is earlier output. The wait and the cut below both start here,
    // so an older line cannot satisfy them.
    const std::size_t mark = console->output().size();
    console->send_line("status");
    ASSERT_TRUE(console->wait_for("skipped waiting for keyframe", 10s, mark)) << console->output();
    const std::string status = console->output().substr(mark);
    EXPECT_NE(status.find("phone:   Test Phone (Quorvel Test Phone 1.0.0)"), std::string::npos) << status;
    // Finding the text would mean that no frame was counted, so the expected result is that it is
    // absent.
    EXPECT_EQ(status.find("frames:  0 received"), std::string::npos) << status;

    struct Sent {
        const char* line;
        const char* json;
    };
    // Each line is sent only after the phone has reported the one before, so every JSON text
    // belongs to its own command. Bitrates are typed in millions, so 2.5 becomes 2500000; 4K
    // becomes 3840 by 2160; words after the first value are ignored, so "fps 60 120" sends 60; and
    // "zoom 2" goes out as 2.0.
    for (const Sent& s : {Sent{"bitrate 2.5", "{\"bitrate\":2500000}"}, Sent{"torch yes", "{\"torch\":true}"},
                          Sent{"res 4K", "{\"width\":3840,\"height\":2160}"}, Sent{"fps 60 120", "{\"fps\":60}"},
                          Sent{"lens 2", "{\"camera\":\"front\"}"}, Sent{"codec hevc", "{\"codec\":\"hevc\"}"},
                          Sent{"stab off", "{\"stabilization\":false}"}, Sent{"zoom 2", "{\"zoom\":2.0}"}}) {
        console->send_line(s.line);
        auto control = phone.wait_for("control", 10s);
        ASSERT_TRUE(control) << s.line;
        EXPECT_EQ(control->fields.at("json"), s.json) << s.line;
    }
    // Refused values never reach the phone.
    for (const char* refused : {"zoom nan", "bitrate inf", "codec h265", "torch On"}) console->send_line(refused);
    // Acts as a marker behind the four refused lines: once the phone reports the keyframe request,
    // the console has read past them, and half a second of silence is enough to show that none was
    // sent.
    console->send_line("key");
    EXPECT_TRUE(phone.wait_for("keyframe-request", 10s));
    EXPECT_FALSE(phone.wait_for("control", 500ms)) << "a refused value was sent";

    // A line that is not UTF-8 is skipped; the commands go on.
    const std::size_t before_help = console->output().size();
    // The bytes FF and FE never occur in UTF-8. The valid word after them shows that the whole
    // line is dropped and not just the bad bytes.
    console->send_line("\xff\xfe status");
    console->send_line("help");
    EXPECT_TRUE(console->wait_for("  key                    request a keyframe", 10s, before_help));

    console->send_line("quit");
    EXPECT_EQ(console->wait_exit(), 0);
}

TEST_F(ConsoleE2e, StreamsIntoTheCameraFeed) {
    // Declared first, so the feed exists before the console starts and is destroyed after it.
    PrivateFeed feed;
    auto trusted = start_trusted_phone({"--width", "640", "--height", "360"}, config_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto console = run({"--output", "camera", "--size", "1280x720", "--host", phone_address(*trusted->process)});
    ASSERT_TRUE(console->wait_for("decoding h264")) << console->output();
    // The wait is for a total count, so the frames already written are added to it: with 12
    // written, it ends at 42. Frames from before decoding started therefore do not count.
    const std::uint64_t before = feed.frames_written();
    ASSERT_TRUE(feed.wait_frames(before + 30)) << console->output();
    auto frame = feed.latest();
    ASSERT_TRUE(frame);
    // The feed carries the size asked for with --size, not the 640x360 the phone sends.
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(frame->height, 720u);
    console->send_line("q");
    EXPECT_EQ(console->wait_exit(), 0);
}

TEST_F(ConsoleE2e, StreamsIntoAWindow) {
    // An X server of the test's own; it prints its display number when ready.
    auto xvfb = phone::ChildProcess::start({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(xvfb) << xvfb.error().full();
    std::string display;
    // With -displayfd the server picks a free display and writes its number and a newline to
    // descriptor 1. The loop also stops at end of file, so a server that failed to start leaves
    // the text empty and the check below catches it.
    char c;
    while (::read(xvfb->stdout_fd(), &c, 1) == 1 && c != '\n') display += c;
    ASSERT_FALSE(display.empty());
    // Has to be set before the console starts, because a process gets its environment at its
    // start. A server that printed 99 is reached as :99.
    ScopedEnv x_display("DISPLAY", ":" + display);

    auto trusted = start_trusted_phone({"--width", "320", "--height", "180"}, config_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto console = run({"--output", "window", "--size", "640x360", "--host", phone_address(*trusted->process)});
    ASSERT_TRUE(console->wait_for("decoding h264")) << console->output();
    ASSERT_TRUE(trusted->process->wait_for("streaming"));
    // The video sink opens its window on our X server at the output size.
    auto window_tree = [&] {
        // A failed start gives an empty tree, which the polling loop below treats as no window
        // yet.
        auto windows = phone::ChildProcess::start({"xwininfo", "-root", "-tree", "-display", ":" + display}, true);
        std::string tree;
        if (!windows) return tree;
        ::close(windows->stdin_fd());
        char chunk[4096];
        // Reads to the end of the output before stopping the tool, so the tree is never cut short.
        for (ssize_t got; (got = ::read(windows->stdout_fd(), chunk, sizeof chunk)) > 0;)
            tree.append(chunk, static_cast<std::size_t>(got));
        windows->stop();
        return tree;
    };
    std::string tree;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The tool prints geometry as width x height + x + y, so the plus sign ends the height and
    // 640x3600 would not match. The assignment inside the condition keeps the last tree for the
    // failure message.
    while ((tree = window_tree()).find("640x360+") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(200ms);
    EXPECT_NE(tree.find("640x360+"), std::string::npos) << tree;
    EXPECT_TRUE(console->running());
    EXPECT_EQ(console->output().find("output error"), std::string::npos) << console->output();
    console->send_line("quit");
    EXPECT_EQ(console->wait_exit(), 0);
}

TEST_F(ConsoleE2e, EndOfInputEndsOnlyTheCommandThread) {
    auto trusted = start_trusted_phone({"--width", "320", "--height", "180"}, config_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto console = run({"--output", "null", "--no-mic", "--host", phone_address(*trusted->process)});
    // Closed before the stream is up, so the session has to start and keep going without any
    // input.
    console->close_input();
    ASSERT_TRUE(console->wait_for("decoding h264")) << console->output();
    // Leaves time for a wrong exit to show; checking straight after the first decoded frame could
    // miss it.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(console->running());
    EXPECT_EQ(console->output().find("no virtual microphone"), std::string::npos);
}

// Started with its output and error closed (`>&- 2>&-`), the program gets
// them back as /dev/null: its log lines never go into the descriptors it
// opens later, whose numbers they would take, so Ctrl+C and `kill` still
// stop it, by that signal.
TEST_F(ConsoleE2e, ClosedOutputsStillLetSignalsStopTheProgram) {
    auto trusted = start_trusted_phone({"--width", "320", "--height", "180"}, config_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto& phone = *trusted->process;
    // Both rounds use the same phone, so each ends by waiting for its disconnect before the next
    // console connects.
    for (int signal : {SIGINT, SIGTERM}) {
        // The shell closes both descriptors and then replaces itself with the console: $0 is the
        // program's path and $@ the rest. Because exec keeps the process id, the signal sent to
        // the child reaches the console and not a shell around it.
        auto child = phone::ChildProcess::start({"/bin/sh", "-c", "exec \"$0\" \"$@\" >&- 2>&-",
                                                 console_program_path(), "--output", "null", "--no-mic", "--host",
                                                 phone_address(phone)});
        ASSERT_TRUE(child) << child.error().full();
        ::close(child->stdin_fd());
        // The console has no output to watch here, so the phone's own report tells when the
        // session is running.
        ASSERT_TRUE(phone.wait_for("streaming"));
        ::kill(child->pid(), signal);
        std::optional<int> status;
        // Polls 300 times at 100 ms, so the program has about 30 seconds to stop.
        for (int i = 0; i < 300 && !status; ++i) {
            std::this_thread::sleep_for(100ms);
            status = child->poll_exit();
        }
        ASSERT_TRUE(status) << "still running after signal " << signal;
        // Asks for death by the signal itself. A program that caught it and returned an exit code,
        // even 130, would fail here.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << *status;
        EXPECT_TRUE(phone.wait_for("disconnected"));
    }
}

TEST_F(ConsoleE2e, AnUnpairedPhoneGivenByAddressEndsTheProgram) {
    // Started directly and not through start_trusted_phone, so this computer has no pairing with
    // it.
    auto phone = phone::PhoneProcess::start({});
    ASSERT_TRUE(phone) << phone.error().full();
    auto console = run({"--output", "null", "--host", phone_address(**phone)});
    EXPECT_EQ(console->wait_exit(), 1);
    EXPECT_NE(console->output().find(
                  "this phone isn't paired with this computer; run `quorvel --pair` to pair it"),
              std::string::npos)
        << console->output();
}

TEST_F(ConsoleE2e, PhoneFaultsAreReportedAndRetriedWhileQuitStillWorks) {
    struct Case {
        const char* fault;
        const char* message;
    };
    // The oversize length is 16 MiB plus one byte: 16 * 1024 * 1024 + 1 = 16777217. Each fault
    // gets a phone and a console of its own.
    for (const Case& c : {Case{"drop", "phone disconnected"}, Case{"oversize", "payload too large: 16777217 bytes"},
                          Case{"protocol3", "phone speaks protocol v3, we speak v2"},
                          Case{"stall", "phone stopped responding"}}) {
        SCOPED_TRACE(c.fault);
        auto trusted = start_trusted_phone({"--width", "320", "--height", "180", "--fault", c.fault,
                                            "--fault-after", "10"},
                                           config_dir());
        ASSERT_TRUE(trusted) << trusted.error().full();
        auto& phone = *trusted->process;
        auto console = run({"--output", "null", "--host", phone_address(phone)});
        ASSERT_TRUE(phone.wait_for("connected"));
        // The commands answer while the session is in trouble.
        console->send_line("help");
        EXPECT_TRUE(console->wait_for("request a keyframe", 5s)) << console->output();
        // The limit is generous because a stalled phone sends no error; the console can notice it
        // only after a time without data.
        ASSERT_TRUE(console->wait_for(std::string("WARN ] ") + c.message, 30s)) << console->output();
        // Two seconds later the next attempt reaches the phone again.
        EXPECT_TRUE(phone.wait_for("connected", 15s)) << console->output();
        // Quitting must work in the middle of the retry cycle too, so the exit gets a limit of
        // only 5 seconds.
        console->send_line("quit");
        EXPECT_EQ(console->wait_exit(5s), 0) << console->output();
    }
}

TEST_F(ConsoleE2e, APhoneThatForgotThisComputerEndsAnAddressRun) {
    // The reverse of the unpaired case above: this computer trusts the phone, but the phone does
    // not know this computer.
    auto trusted = start_trusted_phone({"--unpaired"}, config_dir());
    ASSERT_TRUE(trusted) << trusted.error().full();
    auto console = run({"--output", "null", "--host", phone_address(*trusted->process)});
    EXPECT_EQ(console->wait_exit(), 1);
    EXPECT_NE(console->output().find("WARN ] this phone isn't paired with this computer; run `quorvel --pair` to pair it"),
              std::string::npos)
        << console->output();
    // The phone said it no longer knows this computer: it is no longer trusted here.
    EXPECT_FALSE(phone_listed_as_paired(trusted->process->fingerprint()));
}

// A port nobody listens on yet.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialised, so the port is 0, which asks the kernel to choose a free one at bind;
    // getsockname then writes the chosen port back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order, so it is converted before use as a plain number.
    return ntohs(address.sin_port);
}

TEST_F(ConsoleE2e, CodePairingOutlivesARefusedFirstAttempt) {
    const std::uint16_t port = free_port();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    auto console = run({"--output", "null", "--pair", "--host", host});
    // The phone is started only after this warning, so the first attempt is sure to have found
    // nobody listening.
    ASSERT_TRUE(console->wait_for("WARN ] connecting to " + host)) << console->output();
    // During pairing the typed lines answer the code question, so the commands must not be
    // announced yet.
    EXPECT_EQ(console->output().find("type `help` for commands"), std::string::npos);

    auto phone = phone::PhoneProcess::start({"--port", std::to_string(port), "--width", "320", "--height", "180"});
    ASSERT_TRUE(phone) << phone.error().full();
    auto code = (*phone)->wait_for("pair-code");
    ASSERT_TRUE(code) << console->output();
    const std::string digits = code->fields.at("code");
    // The console shows the code in two groups, so 123456 from the phone is expected as "123 456".
    ASSERT_TRUE(console->wait_for("  Pairing code:  " + digits.substr(0, 3) + " " + digits.substr(3) + "\n"));
    console->send_line("y");
    auto result = (*phone)->wait_for("pair-result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->fields.at("accepted"), "true");
    EXPECT_TRUE((*phone)->wait_for("hello"));
    EXPECT_TRUE(phone_listed_as_paired((*phone)->fingerprint()));
}

TEST_F(ConsoleE2e, DecliningTheCodeEndsTheProgram) {
    auto phone = phone::PhoneProcess::start({});
    ASSERT_TRUE(phone) << phone.error().full();
    auto console = run({"--output", "null", "--pair", "--host", phone_address(**phone)});
    ASSERT_TRUE(console->wait_for("Does the phone show the same code?")) << console->output();
    console->send_line("n");
    // Declining is final: no further attempt follows, and the phone must not end up in the store.
    EXPECT_EQ(console->wait_exit(), 1);
    EXPECT_NE(console->output().find("WARN ] Pairing cancelled."), std::string::npos) << console->output();
    EXPECT_FALSE(phone_listed_as_paired((*phone)->fingerprint()));
}

// A tmux server of the test's own (its own socket), so the program runs in a
// real terminal and the test types into it as a user would.
class Tmux {
public:
    // The process id in the socket name keeps this server apart from the user's own tmux and from
    // test runs in parallel.
    Tmux() : socket_("quorvel-console-" + std::to_string(::getpid())) {}
    // Ends the server together with its session, so a console still running in the pane does not
    // outlive the test.
    ~Tmux() { run({"kill-server"}); }

    std::string run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{"tmux", "-L", socket_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto child = phone::ChildProcess::start(argv, /*merge_stderr=*/true);
        // A tmux that cannot be started looks like a command that printed nothing; callers notice
        // it when the text they wait for never appears.
        if (!child) return {};
        ::close(child->stdin_fd());
        std::string output;
        char chunk[4096];
        for (ssize_t got; (got = ::read(child->stdout_fd(), chunk, sizeof chunk)) > 0;)
            output.append(chunk, static_cast<std::size_t>(got));
        child->stop(std::chrono::seconds(5));
        return output;
    }

    // Polls the screen until it shows `text`.
    std::optional<std::string> wait_for_screen(std::string_view text, std::chrono::seconds timeout = 30s) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // -J joins wrapped lines, so a text broken at the pane's edge still matches, and -S
            // -200 starts 200 lines back in the history, so a text that has scrolled off is found
            // as well.
            std::string screen = run({"capture-pane", "-p", "-J", "-S", "-200", "-t", "console"});
            if (screen.find(text) != std::string::npos) return screen;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

private:
    std::string socket_;
};

TEST_F(ConsoleE2e, CodePairingAtATerminal) {
    auto phone = phone::PhoneProcess::start({"--width", "320", "--height", "180"});
    ASSERT_TRUE(phone) << phone.error().full();
    Tmux tmux;
    std::vector<std::string> command{"new-session", "-d", "-s", "console", "-x", "160", "-y", "50", "--",
                                     "env"};
    // Passed through env, so the program gets these values whatever environment the tmux server
    // gives its panes. Each name must be set here: getenv returns null for a missing one, and null
    // cannot be appended to a string.
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "QUORVEL_LOG_STYLE", "COMPUTERNAME"})
        command.push_back(std::string(name) + "=" + std::getenv(name));
    command.push_back(console_program_path());
    for (const char* argument : {"--output", "null", "--no-mic", "--pair", "--host"}) command.push_back(argument);
    command.push_back(phone_address(**phone));
    tmux.run(command);

    auto code = (*phone)->wait_for("pair-code");
    ASSERT_TRUE(code);
    const std::string digits = code->fields.at("code");
    auto screen = tmux.wait_for_screen("Tap Pair on the phone, then type y and Enter here.");
    ASSERT_TRUE(screen) << tmux.run({"capture-pane", "-p", "-t", "console"});
    EXPECT_NE(screen->find("  Pairing code:  " + digits.substr(0, 3) + " " + digits.substr(3)), std::string::npos)
        << *screen;
    // The key names are separate arguments: tmux sends y as a character and takes Enter as the key
    // that submits the line.
    tmux.run({"send-keys", "-t", "console", "y", "Enter"});

    auto result = (*phone)->wait_for("pair-result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->fields.at("accepted"), "true");
    EXPECT_TRUE((*phone)->wait_for("streaming"));
    EXPECT_TRUE(phone_listed_as_paired((*phone)->fingerprint()));
    EXPECT_TRUE(tmux.wait_for_screen("decoding h264"));
}

}  // namespace
}  // namespace quorvel::testing
