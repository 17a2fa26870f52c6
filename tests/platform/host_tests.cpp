/*
 * Drives a Host the way a page would: a call goes in with a name, JSON arguments and an origin,
 * and its answer comes back through a callback. Events and the output of children arrive
 * separately through the page's run_callback, which Harness records under a mutex so that tests
 * can wait for a text or an event. Several tests start real shells on a terminal or programs on
 * pipes and then look at output, signals, processes and thread counts. Each test builds its own
 * Harness.
 */
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <thread>
#include <pthread.h>
#include <condition_variable>
#include <future>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/host.hpp"
#include "platform/shell_plugin.hpp"

namespace {

// Members are built in the order they stand: log needs dir, and host needs context and log. The
// callbacks capture this, so a Harness has to stay where it was built.
struct Harness {
    AppContext context = *build_context(AssetTable{});
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("veltrin-host-" + std::to_string(getpid()));
    std::unique_ptr<Logger> log = *Logger::open({.folder = dir, .file_name = "h.log", .max_file_size = 40000,
        .to_stdout = LogToStdout::No});
    // Arguments of the calls that reached the handler, as printed JSON; a refused call leaves no
    // entry.
    std::vector<std::string> handled;
    // What the page's callbacks received, in order. Declared before the host,
    // whose children may still report while it ends them.
    std::mutex mutex;
    std::condition_variable changed;
    // Pairs of callback id and parsed message, for all pages of this harness. The id is the
    // handler number given to listen or the channel given to spawn.
    std::vector<std::pair<std::uint64_t, nlohmann::json>> delivered;
    Host host{context, *log,
        [this](PageCall call) {
            // Returning false makes the host answer that the command was not found.
            if (call.name != "known")
                return false;
            handled.push_back(call.args.dump());
            call.respond(std::string("\"ok\""));
            return true;
        },
        [](std::string_view command, const nlohmann::json&, Page&) -> Result<std::string> {
            // Answers with the bare command name as a JSON string, so plugin:window|close gives
            // "close" in quotes and shows that the call was routed here.
            return "\"" + std::string(command) + "\"";
        }};
    std::shared_ptr<Page> page = std::make_shared<Page>();

    Harness()
    {
        // Can run on a thread other than the test's, so the list changes under the lock and
        // waiting tests are woken after each delivery.
        page->run_callback = [this](std::uint64_t id, std::string json) {
            std::lock_guard lock(mutex);
            delivered.emplace_back(id, nlohmann::json::parse(json));
            changed.notify_all();
        };
    }
    ~Harness() { std::filesystem::remove_all(dir); }

    // Blocks without a time limit until the answer comes. For a call that answers only when a
    // child ends, use call_later and a bounded wait.
    Result<std::string> call(const std::string& name, nlohmann::json args, RequestOrigin origin = {})
    {
        return call_later(name, std::move(args), origin, page).get();
    }
    // The answer as it comes, for calls that answer once a child has ended.
    std::future<Result<std::string>> call_later(const std::string& name, nlohmann::json args, RequestOrigin origin,
        std::shared_ptr<Page> from)
    {
        // The callback shares ownership of the promise, so it lives on after this method returns
        // and until the answer arrives. A second answer would make set_value throw.
        auto promise = std::make_shared<std::promise<Result<std::string>>>();
        auto future = promise->get_future();
        host.handle(name, std::move(args), origin, from, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
        return future;
    }
    // Messages to this page land in the same delivered list, so its channels need numbers that the
    // first page does not use.
    std::shared_ptr<Page> other_page()
    {
        auto other = std::make_shared<Page>();
        other->run_callback = page->run_callback;
        return other;
    }
    // A null page means the harness's own. On success the result is the process id as text, which
    // the tests turn into a number for later calls.
    Result<std::string> spawn_shell(std::uint64_t channel, std::shared_ptr<Page> from = nullptr)
    {
        return call_later("plugin:shell|spawn", {{"program", "cmd"}, {"args", {"/Q", "/K", "prompt  "}},
            {"options", nlohmann::json::object()}, {"onEvent", channel}}, {}, from ? from : page).get();
    }
    bool terminated(std::uint64_t channel)
    {
        // Looks through everything delivered so far, so it also holds when the event came before
        // this call.
        return wait_for([&](auto& items) {
            for (auto& [cb, m] : items)
                if (cb == channel && m["event"] == "Terminated")
                    return true;
            return false;
        });
    }

    // Waits until `done` holds for what was delivered so far.
    template <class Pred>
    bool wait_for(Pred done)
    {
        // The predicate is tried before the first sleep and again after each wake-up, with the
        // mutex held, so it must not lock the mutex or call wait_for itself. The result is false
        // if it still fails after 20 seconds.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done(delivered); });
    }
};

std::string stdout_text(const std::vector<std::pair<std::uint64_t, nlohmann::json>>& items, std::uint64_t channel)
{
    // Output may arrive in pieces, so a text split over two messages is found only once the
    // payloads are joined.
    std::string out;
    for (auto& [id, m] : items)
        if (id == channel && m["event"] == "Stdout")
            out += m["payload"].get<std::string>();
    return out;
}

} // namespace

TEST(host, routes_commands_and_refuses_what_the_grant_does_not_admit)
{
    Harness h;
    EXPECT_EQ(h.call("known", {{"a", 1}}), Result<std::string>("\"ok\""));
    EXPECT_EQ(h.handled, std::vector<std::string>{"{\"a\":1}"});
    EXPECT_EQ(h.call("unknown", nlohmann::json::object()).error(), "Command unknown not found");
    // The same command that just succeeded is refused for remote content. The count of handled
    // calls stays at 1, so the refusal comes before the handler.
    RequestOrigin remote{.window = "main", .webview = "main", .content = ContentKind::Remote, .url = "https://x/"};
    EXPECT_EQ(h.call("known", nlohmann::json::object(), remote).error(), "Command known not allowed by ACL");
    EXPECT_EQ(h.handled.size(), 1u);
    EXPECT_EQ(h.call("plugin:fs|read_file", {{"path", "/etc/passwd"}}).error(),
        "Command plugin:fs|read_file not allowed by ACL");
    EXPECT_EQ(h.call("plugin:shell|open", {{"path", "https://example.com"}}).error(),
        "Command plugin:shell|open not allowed by ACL");
    EXPECT_EQ(h.call("plugin:window|close", {{"label", "main"}}), Result<std::string>("\"close\""));
    // Local content alone is not enough: the window named second is refused what main may do.
    RequestOrigin other{.window = "second", .webview = "second", .content = ContentKind::Local, .url = ""};
    EXPECT_EQ(h.call("plugin:window|close", nlohmann::json::object(), other).error(),
        "Command plugin:window|close not allowed by ACL");
    // An array is valid JSON but is not accepted as a command's arguments.
    EXPECT_FALSE(h.call("known", nlohmann::json::array({1, 2})));
}

TEST(host, listen_unlisten_and_emit)
{
    Harness h;
    // Three listeners with different targets: any, the window main and a window with another
    // label. The answer to listen is the event id that unlisten takes later.
    auto any = h.call("plugin:event|listen", {{"event", "veltrin://toolchain-progress"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
    ASSERT_TRUE(any) << any.error();
    auto main = h.call("plugin:event|listen", {{"event", "veltrin://resize"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 8}});
    ASSERT_TRUE(main);
    auto other = h.call("plugin:event|listen", {{"event", "veltrin://resize"}, {"target", {{"kind", "Window"}, {"label", "other"}}}, {"handler", 9}});
    ASSERT_TRUE(other);
    // The resize reaches handler 8 but not 9, whose target is another window, and the progress
    // event reaches 7. That makes exactly two deliveries, in the order they were emitted.
    emit_to_page(*h.page, "veltrin://resize", "{\"width\":1,\"height\":2}");
    emit_to_page(*h.page, "veltrin://toolchain-progress", "{\"percent\":5}");
    ASSERT_EQ(h.delivered.size(), 2u);
    EXPECT_EQ(h.delivered[0].first, 8u);
    EXPECT_EQ(h.delivered[0].second["payload"]["height"], 2);
    // The message carries the id that listen returned.
    EXPECT_EQ(h.delivered[0].second["id"].get<std::uint64_t>(), std::stoull(*main));
    EXPECT_EQ(h.delivered[1].first, 7u);
    EXPECT_EQ(h.delivered[1].second["event"], "veltrin://toolchain-progress");

    ASSERT_TRUE(h.call("plugin:event|unlisten", {{"event", "veltrin://toolchain-progress"}, {"eventId", std::stoull(*any)}}));
    // With its listener gone the event goes nowhere, so the count stays at 2.
    emit_to_page(*h.page, "veltrin://toolchain-progress", "{\"percent\":6}");
    EXPECT_EQ(h.delivered.size(), 2u);
    // A page may listen but not emit.
    EXPECT_EQ(h.call("plugin:event|emit", {{"event", "x"}}).error(), "Command plugin:event|emit not allowed by ACL");
    EXPECT_FALSE(h.call("plugin:event|listen", {{"target", {{"kind", "Any"}}}, {"handler", 1}}));
    // Odd targets are answered, never thrown on.
    EXPECT_TRUE(h.call("plugin:event|listen", {{"event", "e"}, {"target", {{"kind", 5}}}, {"handler", 2}}));
    EXPECT_TRUE(h.call("plugin:event|listen", {{"event", "e"}, {"target", "main"}, {"handler", 3}}));
    EXPECT_FALSE(h.call("plugin:event|listen", {{"event", "e"}, {"handler", "x"}}));
}

TEST(host, shell_spawn_runs_an_interactive_shell_in_a_terminal)
{
    Harness h;
    // The channel is given here in its text form, "__CHANNEL__:41", and messages arrive under 41;
    // the other tests pass a bare number.
    auto pid = h.call("plugin:shell|spawn",
        {{"program", "cmd"}, {"args", {"/Q", "/K", "prompt  "}}, {"options", nlohmann::json::object()}, {"onEvent", "__CHANNEL__:41"}});
    ASSERT_TRUE(pid) << pid.error();
    std::int64_t id = std::stoll(*pid);
    // The terminal echoes the typed line, but that holds $((40+2)). Only a shell that ran the
    // command prints terminal-42, and only on a terminal does tty name a device under /dev/pts/.
    ASSERT_TRUE(h.call("plugin:shell|stdin_write", {{"pid", id}, {"buffer", "echo terminal-$((40+2)); tty\n"}}));
    EXPECT_TRUE(h.wait_for([](auto& items) {
        auto text = stdout_text(items, 41);
        return text.find("terminal-42") != std::string::npos && text.find("/dev/pts/") != std::string::npos;
    })) << stdout_text(h.delivered, 41);
    ASSERT_TRUE(h.call("plugin:shell|kill", {{"cmd", "killChild"}, {"pid", id}}));
    EXPECT_TRUE(h.wait_for([](auto& items) {
        for (auto& [cb, m] : items)
            if (cb == 41 && m["event"] == "Terminated")
                return true;
        return false;
    }));
    // Once Terminated has been delivered, the process id no longer accepts input.
    EXPECT_FALSE(h.call("plugin:shell|stdin_write", {{"pid", id}, {"buffer", "x"}}));
}

// The page tells the shell's terminal its size at start and after every fit;
// programs in it (stty, line editing) then see the widget's rows and columns.
TEST(host, shell_resize_sets_the_terminal_size_the_shell_sees)
{
    Harness h;
    auto pid = h.spawn_shell(43);
    ASSERT_TRUE(pid) << pid.error();
    std::int64_t id = std::stoll(*pid);
    // The echoed command shows size=$( and so cannot match. The closing carriage return, which the
    // terminal puts before each newline, makes the match cover the whole number: 41 13 would not
    // pass for 41 133.
    auto size_shown = [&](const std::string& size) {
        return h.wait_for([&](auto& items) { return stdout_text(items, 43).find("size=" + size + "\r") != std::string::npos; });
    };
    ASSERT_TRUE(h.call("plugin:shell|stdin_write", {{"pid", id}, {"buffer", "echo \"size=$(stty size)\"\n"}}));
    // A new terminal has 24 rows and 80 columns until the page says otherwise.
    EXPECT_TRUE(size_shown("24 80")) << stdout_text(h.delivered, 43);
    ASSERT_EQ(h.call("plugin:shell|resize", {{"pid", id}, {"rows", 41}, {"cols", 133}}), Result<std::string>("null"));
    ASSERT_TRUE(h.call("plugin:shell|stdin_write", {{"pid", id}, {"buffer", "echo \"size=$(stty size)\"\n"}}));
    EXPECT_TRUE(size_shown("41 133")) << stdout_text(h.delivered, 43);

    struct Refused {
        nlohmann::json args;
        std::string error;
    };
    // Covers a missing key, a value on either side of the range, a number sent as text and an
    // unknown process. The terminal keeps each size in 16 bits, so 65535 is the largest that fits
    // and 65536 is refused.
    const Refused refused[] = {
        {{{"pid", id}, {"cols", 80}}, "invalid args `rows` for command `resize`: command resize missing required key rows"},
        {{{"pid", id}, {"rows", 0}, {"cols", 80}}, "invalid args `rows` for command `resize`: expected an integer from 1 to 65535"},
        {{{"pid", id}, {"rows", 24}, {"cols", 65536}}, "invalid args `cols` for command `resize`: expected an integer from 1 to 65535"},
        {{{"pid", id}, {"rows", "24"}, {"cols", 80}}, "invalid args `rows` for command `resize`: expected an integer from 1 to 65535"},
        {{{"rows", 24}, {"cols", 80}}, "invalid args `pid` for command `resize`: command resize missing required key pid"},
        {{{"pid", 999999999}, {"rows", 24}, {"cols", 80}}, "no child process with id 999999999"},
    };
    for (auto& r : refused)
        EXPECT_EQ(h.call("plugin:shell|resize", r.args).error(), r.error) << r.args.dump();

    // A program on pipes has no terminal to size.
    auto piped = h.call("plugin:shell|spawn",
        {{"program", "powershell"}, {"args", {"-NoProfile", "-Command", "sleep 30"}}, {"onEvent", 44}});
    ASSERT_TRUE(piped) << piped.error();
    EXPECT_EQ(h.call("plugin:shell|resize", {{"pid", std::stoll(*piped)}, {"rows", 24}, {"cols", 80}}).error(),
        fmt::format("child process {} has no terminal", *piped));
    ASSERT_TRUE(h.call("plugin:shell|kill", {{"cmd", "killChild"}, {"pid", std::stoll(*piped)}}));
    ASSERT_TRUE(h.call("plugin:shell|kill", {{"cmd", "killChild"}, {"pid", id}}));
    EXPECT_TRUE(h.terminated(43));
    EXPECT_TRUE(h.terminated(44));
    // An ended child is reported as unknown, not as one without a terminal.
    EXPECT_EQ(h.call("plugin:shell|resize", {{"pid", id}, {"rows", 24}, {"cols", 80}}).error(),
        fmt::format("no child process with id {}", id));
}

TEST(host, shell_scope_refusals_and_execute)
{
    Harness h;
    // The scope depends on the command as well as the program: g++ is refused for spawn here but
    // runs through execute below.
    EXPECT_EQ(h.call("plugin:shell|spawn", {{"program", "g++"}, {"args", {"--version"}}, {"onEvent", 1}}).error(),
        "program not allowed on the configured shell scope: g++");
    // Program names are compared with their case, since cmd in small letters is accepted.
    EXPECT_EQ(h.call("plugin:shell|spawn", {{"program", "CMD"}, {"args", nlohmann::json::array()}, {"onEvent", 1}}).error(),
        "program not allowed on the configured shell scope: CMD");
    auto run = h.call("plugin:shell|execute", {{"program", "g++"}, {"args", {"--version"}}});
    ASSERT_TRUE(run) << run.error();
    auto reply = nlohmann::json::parse(*run);
    EXPECT_EQ(reply["code"], 0);
    EXPECT_NE(reply["stdout"].get<std::string>().find("g++"), std::string::npos);
    // The two output streams must come back apart, and a non-zero exit is still a successful call
    // whose reply holds the code.
    auto sh = h.call("plugin:shell|execute", {{"program", "powershell"}, {"args", {"-NoProfile", "-Command", "echo out; echo err >&2; exit 3"}}});
    ASSERT_TRUE(sh) << sh.error();
    reply = nlohmann::json::parse(*sh);
    EXPECT_EQ(reply["code"], 3);
    EXPECT_EQ(reply["stdout"], "out\n");
    EXPECT_EQ(reply["stderr"], "err\n");
    // Execute puts everything in its reply and sends nothing to the page's callbacks.
    EXPECT_TRUE(h.delivered.empty());
}

// A page that goes away takes its shells and the programs it runs with it;
// another page's shell keeps running.
TEST(host, children_of_a_page_that_went_away_end)
{
    Harness h;
    auto gone = h.other_page();
    auto shell = h.spawn_shell(51, gone);
    ASSERT_TRUE(shell) << shell.error();
    // This answer comes only when the sleep ends, so waiting for it here would hold the test up
    // for 30 seconds.
    auto running = h.call_later("plugin:shell|execute",
        {{"program", "powershell"}, {"args", {"-NoProfile", "-Command", "sleep 30"}}}, {}, gone);
    auto kept = h.spawn_shell(52);
    ASSERT_TRUE(kept) << kept.error();
    // Two shells and the running execute.
    EXPECT_EQ(h.host.shell().children(), 3u);

    h.host.page_gone(*gone);
    EXPECT_TRUE(h.terminated(51));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto reply = nlohmann::json::parse(*running.get());
    // The pending execute is still answered, and its reply names the signal that ended the
    // program.
    EXPECT_EQ(reply["signal"], SIGKILL);
    // The sum shows that the other page's shell still runs commands, not just that its terminal
    // echoes them.
    EXPECT_TRUE(h.call("plugin:shell|stdin_write", {{"pid", std::stoll(*kept)}, {"buffer", "echo still-$((1+1))\n"}}));
    EXPECT_TRUE(h.wait_for([](auto& items) { return stdout_text(items, 52).find("still-2") != std::string::npos; }));
    EXPECT_EQ(h.host.shell().children(), 1u);
    // Signal 0 sends nothing and only asks whether the target exists. The negative id means the
    // process group led by the shell, so -1 shows that no process of that group is left.
    EXPECT_EQ(kill(-std::stoi(*shell), 0), -1);
}

// Whether the process has ended; one that nobody reaps yet counts as ended.
bool process_gone(pid_t pid)
{
    // For a process that no longer exists the file cannot be opened, the text stays empty and no
    // parenthesis is found, which counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may contain some itself, so the state is read
    // after the last one: "123 (sleep) Z 1" gives ") Z ", a zombie.
    auto paren = text.rfind(')');
    return paren == std::string::npos || text.compare(paren, 4, ") Z ") == 0;
}

// The jobs typed into a terminal go with its page, or with the shell when the
// panel ends it, though bash gives each job a group of its own: also one that
// ignores the hang-up and one that is stopped.
TEST(host, the_jobs_of_a_terminal_end_with_it)
{
    for (bool page_goes : {true, false}) {
        SCOPED_TRACE(page_goes ? "the page went away" : "the shell was killed");
        Harness h;
        auto page = h.other_page();
        auto shell = h.spawn_shell(81, page);
        ASSERT_TRUE(shell) << shell.error();
        // Prints the id of each background job. The word started-42 comes last, so once it has
        // arrived all three ids have too.
        ASSERT_TRUE(h.call("plugin:shell|stdin_write", {{"pid", std::stoll(*shell)},
            {"buffer", "sleep 1000 & echo job-$!; nohup sleep 1000 >/dev/null 2>&1 & echo job-$!; "
                       "sleep 1000 & kill -STOP $!; echo job-$!; echo started-$((40+2))\n"}}));
        ASSERT_TRUE(h.wait_for([](auto& items) { return stdout_text(items, 81).find("started-42") != std::string::npos; }))
            << stdout_text(h.delivered, 81);
        std::vector<pid_t> jobs;
        const std::string text = stdout_text(h.delivered, 81);
        // The echoed command holds job-$!, which has no digits and so does not match; only the
        // three printed ids do.
        const std::regex job(R"(job-(\d+))");
        for (std::sregex_iterator it(text.begin(), text.end(), job), end; it != end; ++it)
            jobs.push_back(std::stoi((*it)[1]));
        ASSERT_EQ(jobs.size(), 3u) << text;
        // The jobs must be alive first, or their absence later would prove nothing.
        for (pid_t pid : jobs)
            EXPECT_FALSE(process_gone(pid)) << pid;

        if (page_goes)
            h.host.page_gone(*page);
        else
            ASSERT_TRUE(h.call("plugin:shell|kill", {{"pid", std::stoll(*shell)}}));
        EXPECT_TRUE(h.terminated(81));
        for (pid_t pid : jobs) {
            bool gone = false;
            // Up to 400 tries of 25 milliseconds, so about 10 seconds for each job.
            for (int i = 0; i < 400 && !gone; ++i) {
                gone = process_gone(pid);
                if (!gone)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            EXPECT_TRUE(gone) << "job " << pid << " outlived its terminal";
            // Keeps a failed run from leaving a sleeping process behind.
            if (!gone)
                kill(pid, SIGKILL);
        }
    }
}

// Children get default signal dispositions, no blocked signals and only the
// standard streams, whatever this process has set up.
TEST(host, shell_children_start_clean)
{
    Harness h;
    struct sigaction old_pipe;
    struct sigaction ignore = {};
    // An ignored signal, a blocked signal and a descriptor without close-on-exec all pass through
    // exec, so a child would inherit the three set up here unless the host resets them.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
    int leaked = open("/dev/null", O_RDONLY); // no close-on-exec on purpose

    // The exec lets grep take the shell's place. Sixteen zeros in each mask mean that no signal is
    // blocked or ignored.
    auto run = h.call("plugin:shell|execute", {{"program", "powershell"},
        {"args", {"-NoProfile", "-Command", "ls -1 /proc/self/fd | tr '\\n' ' '; exec grep -E '^Sig(Ign|Blk)' /proc/self/status"}}});
    ASSERT_TRUE(run) << run.error();
    // 3 is the listing's own look at the folder.
    EXPECT_EQ(nlohmann::json::parse(*run)["stdout"], "0 1 2 3 SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");

    auto pid = h.spawn_shell(61);
    ASSERT_TRUE(pid) << pid.error();
    // With the default action, yes is ended silently by SIGPIPE when head closes the pipe. If the
    // signal were ignored, yes would see the failed write and print "Broken pipe".
    ASSERT_TRUE(h.call("plugin:shell|stdin_write", {{"pid", std::stoll(*pid)},
        {"buffer", "yes | head -1; echo fds: $(ls -1 /proc/self/fd | tr '\\n' ' '); grep -E '^SigIgn' /proc/self/status; echo end-$((6*7))\n"}}));
    EXPECT_TRUE(h.wait_for([](auto& items) { return stdout_text(items, 61).find("end-42") != std::string::npos; }));
    std::string text = stdout_text(h.delivered, 61);
    EXPECT_EQ(text.find("Broken pipe"), std::string::npos) << text;
    EXPECT_NE(text.find("fds: 0 1 2 3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SigIgn:\t0000000000000000"), std::string::npos) << text;
    ASSERT_TRUE(h.call("plugin:shell|kill", {{"pid", std::stoll(*pid)}}));
    EXPECT_TRUE(h.terminated(61));

    close(leaked);
    // The mask and the signal action belong to the test process, so they are put back for the
    // tests that follow.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
}

// A child that does not read its input cannot hold up the caller, nor the
// kill that ends it.
TEST(host, input_a_child_does_not_read_never_blocks)
{
    Harness h;
    auto pid = h.spawn_shell(71);
    ASSERT_TRUE(pid) << pid.error();
    std::int64_t id = std::stoll(*pid);
    // The sleep holds the foreground, so nothing reads what is typed after it.
    ASSERT_TRUE(h.call("plugin:shell|stdin_write", {{"pid", id}, {"buffer", "sleep 60\n"}}));
    // A line is 1023 letters and a newline, 1024 bytes, and 1024 lines make 1 MiB. Written four
    // times, that is 4 MiB, far more than a terminal buffers.
    std::string line(1023, 'x');
    line += '\n';
    std::string lots;
    for (int i = 0; i < 1024; ++i)
        lots += line;
    // Runs on a thread of its own so that the wait below can be bounded. The future's destructor
    // still waits for that thread if the test stops early.
    auto written = std::async(std::launch::async, [&] {
        for (int i = 0; i < 4; ++i)
            if (!h.call("plugin:shell|stdin_write", {{"pid", id}, {"buffer", lots}}))
                return false;
        return true;
    });
    // Not a speed figure: a blocked write would wait for the whole minute.
    ASSERT_EQ(written.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(written.get());
    // The kill is sent while the unread input is still pending.
    auto killed = std::async(std::launch::async, [&] { return h.call("plugin:shell|kill", {{"pid", id}}); });
    ASSERT_EQ(killed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(killed.get());
    EXPECT_TRUE(h.terminated(71));
}

// Each call's thread is joined once it is done, not kept until the end.
TEST(host, finished_threads_are_joined)
{
    Harness h;
    // If finished threads were kept, 40 calls would leave at least 40 of them; the limit of 2
    // leaves room for one that is just ending.
    for (int i = 0; i < 40; ++i) {
        auto run = h.call("plugin:shell|execute", {{"program", "powershell"}, {"args", {"-NoProfile", "-Command", "exit 0"}}});
        ASSERT_TRUE(run) << run.error();
    }
    EXPECT_LE(h.host.shell().threads(), 2u);
    for (int i = 0; i < 10; ++i) {
        // Each shell has its own channel, 100 to 109, so the Terminated of an earlier one cannot
        // satisfy the wait for a later one.
        auto pid = h.spawn_shell(100 + i);
        ASSERT_TRUE(pid) << pid.error();
        ASSERT_TRUE(h.call("plugin:shell|kill", {{"pid", std::stoll(*pid)}}));
        EXPECT_TRUE(h.terminated(100 + i));
    }
    EXPECT_LE(h.host.shell().threads(), 2u);
}

// Page messages nest at most 128 levels; a deeper one is refused with a
// text, and never reaches a copy or print that would recurse through it.
TEST(host, deeply_nested_arguments_are_refused)
{
    Harness h;
    // Depth 2 gives {"a":[[]]}. The object adds a level of its own, so 120 brackets nest 121 deep
    // and stay within the limit.
    auto nested = [](int depth) {
        return "{\"a\":" + std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']') + "}";
    };
    // Passes raw text, so the host does the parsing. The callback may refer to the local promise
    // because get() returns only after the answer.
    auto call_text = [&](const std::string& text) {
        std::promise<Result<std::string>> promise;
        h.host.handle_text("known", text, {}, h.page, [&](Result<std::string> r) { promise.set_value(std::move(r)); });
        return promise.get_future().get();
    };
    EXPECT_TRUE(call_text(nested(120)));
    EXPECT_EQ(call_text(nested(100000)).error(),
        "invalid args for command `known`: recursion limit exceeded: nesting deeper than 128 levels");
    EXPECT_EQ(call_text("{not json").error(), "invalid args for command `known`: the argument text is not JSON");
    // Only the first text reached the handler; both refused ones stopped at parsing.
    EXPECT_EQ(h.handled.size(), 1u);
    // The page parser itself refuses the depth, not just the call path.
    EXPECT_FALSE(parse_page_json(nested(100000)));
}
