/*
 * Checks how invoke_handler finds a command's row by name, hands its body to a TaskRuntime and
 * delivers the result through the reply callback. Most tests build a small table of probe rows,
 * send calls with an Answer's reply and then wait on its future; the others use the program's own
 * command_table. Rows marked InOrder are checked for turn-taking and for how queued work ends,
 * rows marked Task for running side by side. Waits inside the probes have a time limit, so a
 * failure shows up as a wrong answer and not as a hang.
 */
#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "lib/command_args.hpp"
#include "lib/invoke_handler.hpp"
#include "child.hpp"

namespace {

// Reader passed to required_arg; its error text becomes the last part of the invalid args message
// that the probes return.
Result<std::string> read_string(const nlohmann::json& v)
{
    if (!v.is_string())
        return fail(std::string("invalid type: expected a string"));
    return v.get<std::string>();
}

// Joins a call's callback to a future the test can wait on. The callback holds the address of this
// object, so an Answer must neither move nor end before the reply has come. A promise takes one
// value only, so a second reply would throw.
struct Answer {
    std::promise<Result<std::string>> promise;
    // Has to stay below promise, since members are initialised in the order of declaration and
    // this one is taken from it.
    std::future<Result<std::string>> future = promise.get_future();
    Reply reply()
    {
        return [this](Result<std::string> r) { promise.set_value(std::move(r)); };
    }
};

// The program's own environment, but with a scratch home, so settings are not read from or written
// to the user's, and with events dropped.
CommandEnv test_env(const std::filesystem::path& home)
{
    CommandEnv env = product_command_env();
    env.home = home;
    env.emit = [](std::string_view, std::string) {};
    return env;
}

} // namespace

TEST(invoke_handler, exact_names_only)
{
    auto runtime = TaskRuntime::start(2);
    auto env = test_env(fresh_folder("veltrin-exact"));
    // Near misses of real names: a trailing blank or newline, other letter case, a mere prefix and
    // the empty string. None may be trimmed or folded into a match, and invoke_handler tells of it
    // by returning false.
    for (const char* name : {"run_code ", "RUN_CODE", "Run_code", "run", "", "get_settings\n", "plugin:window|close"}) {
        Answer a;
        EXPECT_FALSE(invoke_handler(command_table(), {.name = name, .args = nlohmann::json::object()}, env, a.reply(), *runtime))
            << "[" << name << "]";
    }
}

// In-order rows take turns in the order they came, off the calling thread,
// and a task does not wait behind them.
TEST(invoke_handler, in_order_rows_take_turns_off_the_calling_thread_and_tasks_pass_them)
{
    // With three workers the in-order rows could overlap if nothing held them back, so a count of
    // one at a time below has some meaning.
    auto runtime = TaskRuntime::start(3);
    EXPECT_EQ(runtime->thread_count(), 3u);
    std::promise<void> release;
    auto released = release.get_future().share();
    // Guards started, threads and the two counters, which the row bodies change on runtime
    // threads.
    std::mutex mutex;
    std::vector<std::string> started;
    std::set<std::thread::id> threads;
    int running = 0, most_at_once = 0;
    // Written without the mutex; the test reads it only after the task's future has delivered,
    // which orders the two accesses.
    std::thread::id task_thread;
    std::vector<CommandRow> table = {
        {"in_order_probe", Runs::InOrder,
            [&](const CommandCall& call, const CommandEnv&) -> Result<std::string> {
                auto text = required_arg(call.args, "text", call.name, read_string);
                if (!text)
                    return fail(text.error());
                {
                    std::lock_guard lock(mutex);
                    started.push_back(*text);
                    threads.insert(std::this_thread::get_id());
                    // Keeps the highest number of bodies seen inside at once. Two overlapping
                    // bodies would raise running to 2, and the mark would stay there after both
                    // had left.
                    most_at_once = std::max(most_at_once, ++running);
                }
                // Only the first call is held, so the second and third have to queue behind it.
                // The mutex is already free here, otherwise the test could not look at started
                // meanwhile.
                if (*text == "first")
                    released.wait_for(std::chrono::seconds(30));
                std::lock_guard lock(mutex);
                --running;
                return nlohmann::json(*text).dump();
            }},
        {"task_probe", Runs::Task,
            [&](const CommandCall& call, const CommandEnv&) -> Result<std::string> {
                task_thread = std::this_thread::get_id();
                auto text = required_arg(call.args, "text", call.name, read_string);
                if (!text)
                    return fail(text.error());
                return nlohmann::json(*text).dump();
            }},
    };
    CommandEnv env = test_env(fresh_folder("veltrin-threads"));
    Answer in_order[3];
    const char* texts[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(invoke_handler(table, {.name = "in_order_probe", .args = {{"text", texts[i]}}}, env, in_order[i].reply(), *runtime));

    Answer t;
    ASSERT_TRUE(invoke_handler(table, {.name = "task_probe", .args = {{"text", "hi"}}}, env, t.reply(), *runtime));
    // The first in-order call is still held at this point, so an answer here means that the task
    // did not queue behind it.
    ASSERT_EQ(t.future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(t.future.get(), Result<std::string>("\"hi\""));
    EXPECT_NE(task_thread, std::this_thread::get_id());
    // The first still runs; the two behind it have not begun.
    EXPECT_NE(in_order[0].future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(started, std::vector<std::string>{"first"});
    }
    // Lets the first body go on; the other two then take their turns.
    release.set_value();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(in_order[i].future.get(), Result<std::string>(nlohmann::json(texts[i]).dump()));
    EXPECT_EQ(started, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(most_at_once, 1);
    // The calling thread must not appear among the threads that ran the in-order rows.
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));

    // A bad argument does not change the return value: the name has a row, so the result is true
    // and the error arrives through the reply.
    Answer missing;
    ASSERT_TRUE(invoke_handler(table, {.name = "in_order_probe", .args = nlohmann::json::object()}, env, missing.reply(), *runtime));
    EXPECT_EQ(missing.future.get().error(),
        "invalid args `text` for command `in_order_probe`: command in_order_probe missing required key text");
    Answer wrong;
    ASSERT_TRUE(invoke_handler(table, {.name = "task_probe", .args = {{"text", 5}}}, env, wrong.reply(), *runtime));
    EXPECT_EQ(wrong.future.get().error(),
        "invalid args `text` for command `task_probe`: invalid type: expected a string");
}

// The work queued in order when the window closes, or when the runtime stops,
// is done, and every call answered, before either returns.
TEST(invoke_handler, in_order_work_queued_at_the_end_is_done_and_answered)
{
    // The same queue is ended in two ways: by finish_in_order, which leaves the runtime in
    // existence, and by destroying the runtime.
    for (bool finish_first : {true, false}) {
        auto runtime = TaskRuntime::start(1);
        std::atomic<int> done = 0;
        std::vector<CommandRow> table = {{"slow_change", Runs::InOrder, [&](const CommandCall&, const CommandEnv&) -> Result<std::string> {
                                              // Three calls of 100 ms each on one queue take about
                                              // 300 ms, so work is still waiting when the end is
                                              // asked for.
                                              std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                              ++done;
                                              return std::string("null");
                                          }}};
        CommandEnv env = test_env(fresh_folder("veltrin-in-order-end"));
        std::atomic<int> answered = 0;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(invoke_handler(table, {.name = "slow_change", .args = nlohmann::json::object()}, env,
                [&answered](Result<std::string> r) { answered += r == Result<std::string>("null"); }, *runtime));
        if (finish_first)
            runtime->finish_in_order();
        else
            runtime.reset();
        // Read straight after the call returns, with no further waiting, so work finished or
        // answered any later would fail here.
        EXPECT_EQ(done, 3) << (finish_first ? "finish_in_order" : "stop");
        EXPECT_EQ(answered, 3) << (finish_first ? "finish_in_order" : "stop");
    }
}

// At the end every change gets the same latest moment to wait until, a change
// that fails then is kept with its reason, and one that has not ended when
// the end's time is up is named, as is each one still queued behind it. The
// changes of one file do not wait for another's meanwhile.
TEST(invoke_handler, the_end_of_the_program_names_each_change_it_could_not_carry_out)
{
    // One worker and two queues, one for each file name in the table. The first stuck call holds
    // b.json with the second behind it; gate holds a.json until the end has begun, and turned_away
    // then fails with its own reason.
    auto runtime = TaskRuntime::start(1);
    std::promise<void> release, open_gate;
    auto released = release.get_future().share();
    auto gate = open_gate.get_future().share();
    std::mutex mutex;
    // Notes the wait_until that turned_away finds in its environment, empty if none was set.
    std::vector<std::optional<std::chrono::steady_clock::time_point>> given;
    std::vector<CommandRow> table = {
        {"gate", Runs::InOrder,
            [&](const CommandCall&, const CommandEnv&) -> Result<std::string> {
                gate.wait_for(std::chrono::seconds(30));
                return std::string("null");
            },
            "a.json"},
        {"turned_away", Runs::InOrder,
            [&](const CommandCall&, const CommandEnv& env) -> Result<std::string> {
                std::lock_guard lock(mutex);
                given.push_back(env.wait_until);
                return fail(std::string("the lock stayed taken"));
            },
            "a.json"},
        {"stuck", Runs::InOrder,
            [&](const CommandCall&, const CommandEnv&) -> Result<std::string> {
                released.wait_for(std::chrono::seconds(30));
                return std::string("null");
            },
            "b.json"},
    };
    CommandEnv env = test_env(fresh_folder("veltrin-in-order-ending"));
    std::atomic<int> answered = 0;
    auto count = [&answered](Result<std::string>) { ++answered; };
    for (const char* name : {"stuck", "stuck", "gate", "turned_away"})
        ASSERT_TRUE(invoke_handler(table, {.name = name, .args = nlohmann::json::object()}, env, count, *runtime));

    // a.json's queue goes on once the end has begun.
    std::thread opener([&] {
        // A set changes_wait_until() shows that the end has begun. Opening the gate earlier could
        // let turned_away run as ordinary work, and its failure would not belong to the end.
        while (!runtime->changes_wait_until())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        open_gate.set_value();
    });
    const auto ending = std::chrono::steady_clock::now();
    const auto unsaved = runtime->end_in_order(std::chrono::milliseconds(3000), std::chrono::milliseconds(2000));
    // Far below the 30 s a stuck body may wait, so the end must have given up on it and not waited
    // for it.
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(4));
    opener.join();
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& change : unsaved)
        named.emplace_back(change.command, change.reason);
    // Two queues finish in no fixed order relative to each other, so the list is sorted before it
    // is compared.
    std::sort(named.begin(), named.end());
    // The two stuck calls carry different reasons, because one had been started and the other was
    // still queued. The gate call succeeded and is not named.
    EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{
                         {"stuck", "the program ended before the change could be carried out"},
                         {"stuck", "the program ended before the change had been carried out"},
                         {"turned_away", "the lock stayed taken"},
                     }));
    {
        std::lock_guard lock(mutex);
        // The failing change was tried exactly once.
        ASSERT_EQ(given.size(), 1u);
        ASSERT_TRUE(given[0]);
        // The moment handed to the change lies 3000 ms after the end began, with up to a second
        // more allowed for the time until it was computed.
        EXPECT_GE(*given[0], ending + std::chrono::milliseconds(3000));
        EXPECT_LE(*given[0], ending + std::chrono::milliseconds(4000));
    }
    // Frees the body that is still waiting, so that destroying the runtime need not sit out its 30
    // s.
    release.set_value();
    runtime.reset();
    // Each of the four calls has had its answer by now, including those already named as not
    // carried out.
    EXPECT_EQ(answered, 4);
}

TEST(invoke_handler, two_tasks_are_in_flight_at_once)
{
    auto runtime = TaskRuntime::start(2);
    std::promise<void> first_started, second_started;
    // Shared futures, because the task bodies refer to them from threads of the runtime.
    auto first_seen = first_started.get_future().share();
    auto second_seen = second_started.get_future().share();
    // Each task waits for the other to have started: only concurrent tasks both finish.
    std::vector<CommandRow> table = {
        {"first", Runs::Task,
            [&](const CommandCall&, const CommandEnv&) -> Result<std::string> {
                first_started.set_value();
                // Run one after the other, the first task would wait its full 30 s and answer
                // false, so two answers of true prove the overlap.
                return std::string(second_seen.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? "true" : "false");
            }},
        {"second", Runs::Task,
            [&](const CommandCall&, const CommandEnv&) -> Result<std::string> {
                second_started.set_value();
                return std::string(first_seen.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? "true" : "false");
            }},
    };
    CommandEnv env = test_env(fresh_folder("veltrin-overlap"));
    Answer a, b;
    ASSERT_TRUE(invoke_handler(table, {.name = "first", .args = nlohmann::json::object()}, env, a.reply(), *runtime));
    ASSERT_TRUE(invoke_handler(table, {.name = "second", .args = nlohmann::json::object()}, env, b.reply(), *runtime));
    EXPECT_EQ(a.future.get(), Result<std::string>("true"));
    EXPECT_EQ(b.future.get(), Result<std::string>("true"));
}

TEST(invoke_handler, argument_errors_of_routed_commands)
{
    auto runtime = TaskRuntime::start(2);
    auto home = fresh_folder("veltrin-args");
    auto env = test_env(home);
    struct Row {
        const char* name;
        nlohmann::json args;
        const char* error;
    };
    // A null error stands for a message of which only the beginning is compared, since the rest
    // comes from the command's own reading of the value.
    const Row rows[] = {
        {"update_settings", nlohmann::json::object(),
            "invalid args `settings` for command `update_settings`: command update_settings missing required key settings"},
        {"check_syntax", nlohmann::json::object(),
            "invalid args `sourceCode` for command `check_syntax`: command check_syntax missing required key sourceCode"},
        {"toggle_favorite_problem", {{"problemId", 12}}, nullptr},
    };
    for (auto& r : rows) {
        bool routed = false;
        for (auto& row : command_table())
            routed = routed || row.name == r.name;
        if (!routed)
            continue; // a command is routed only once its body exists
        Answer a;
        // True even for bad arguments, as the name is routed; the refusal comes through the
        // future.
        ASSERT_TRUE(invoke_handler(command_table(), {.name = r.name, .args = r.args}, env, a.reply(), *runtime));
        auto result = a.future.get();
        ASSERT_FALSE(result) << r.name;
        if (r.error) {
            EXPECT_EQ(result.error(), r.error);
        } else {
            EXPECT_TRUE(result.error().starts_with(std::string("invalid args `problemId` for command `") + r.name + "`: "))
                << result.error();
        }
    }
    // The settings file was not touched by the refused update.
    EXPECT_FALSE(std::filesystem::exists(home / ".vizidiz" / "settings.json"));
}

TEST(invoke_handler, unknown_keys_are_ignored)
{
    auto runtime = TaskRuntime::start(1);
    auto env = test_env(fresh_folder("veltrin-unknown-keys"));
    Answer plain, noisy;
    ASSERT_TRUE(invoke_handler(command_table(), {.name = "get_settings", .args = nlohmann::json::object()}, env, plain.reply(), *runtime));
    // The extra settings key is one that update_settings takes, which shows that get_settings does
    // not look at it either.
    ASSERT_TRUE(invoke_handler(command_table(), {.name = "get_settings", .args = {{"x", 1}, {"settings", "junk"}, {"theme", nullptr}}},
        env, noisy.reply(), *runtime));
    auto a = plain.future.get();
    auto b = noisy.future.get();
    ASSERT_TRUE(a) << a.error();
    // Both replies are compared as whole results, so the added keys may not alter even the text.
    EXPECT_EQ(a, b);
}

// Tasks that wait hold no worker: with four times as many long commands in
// flight as there are processors, a syntax check still answers while every
// one of them is waiting (they end only once the check has answered).
TEST(invoke_handler, long_tasks_leave_every_other_task_its_own_time)
{
    auto runtime = TaskRuntime::start();
    const auto home = fresh_folder("veltrin-long-tasks");
    CommandEnv env = test_env(home);
    // The shell loops poll for this file, which makes it a signal that the test can give to other
    // processes.
    const auto release = home / "release";
    const std::string wait_for_release = "while [ ! -e '" + release.string() + "' ]; do sleep 0.1; done";
    // hardware_concurrency may return 0 when the number is unknown, so at least 4 commands are
    // started; with 8 processors there are 32.
    const std::size_t long_count = 4 * std::max(1u, std::thread::hardware_concurrency());
    // Held by pointer because the vector moves its elements as it grows, while each callback keeps
    // the address of its Answer.
    std::vector<std::unique_ptr<Answer>> waits;
    for (std::size_t i = 0; i < long_count; ++i) {
        waits.push_back(std::make_unique<Answer>());
        ASSERT_TRUE(invoke_handler(command_table(), {.name = "run_terminal_command", .args = {{"command", wait_for_release}}},
            env, waits.back()->reply(), *runtime));
    }
    Answer check;
    ASSERT_TRUE(invoke_handler(command_table(),
        {.name = "check_syntax", .args = {{"sourceCode", "int main() {}\n"}, {"compilerPath", "g++"}, {"flags", nlohmann::json::array()}}},
        env, check.reply(), *runtime));
    // The result is stored and not asserted yet: the release file has to be written in either
    // case, or the shell loops would go on waiting. The limit is generous because the check runs a
    // compiler on a busy machine.
    const bool answered = check.future.wait_for(std::chrono::minutes(3)) == std::future_status::ready;
    std::ofstream(release).put('x');
    ASSERT_TRUE(answered) << "the check waited behind the long tasks";
    // An empty array, as the one-line program gives the compiler nothing to report.
    EXPECT_EQ(check.future.get(), Result<std::string>("[]"));
    for (auto& w : waits) {
        auto r = w->future.get();
        ASSERT_TRUE(r) << r.error();
        // Exit code 0 shows that each loop ended by itself once the file was there.
        EXPECT_TRUE(r->starts_with("{\"exitCode\":0,")) << *r;
    }
}

// A burst of waiting tasks leaves no thread behind once it has passed.
TEST(invoke_handler, idle_blocking_threads_end)
{
    // One worker, and 200 ms after which an idle blocking thread may end.
    auto runtime = TaskRuntime::start(1, std::chrono::milliseconds(200));
    std::vector<CommandRow> table = {{"nap", Runs::Task, [](const CommandCall&, const CommandEnv&) -> Result<std::string> {
                                          std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                          return std::string("null");
                                      }}};
    CommandEnv env = test_env(fresh_folder("veltrin-idle-threads"));
    std::vector<std::unique_ptr<Answer>> naps;
    for (int i = 0; i < 6; ++i) {
        naps.push_back(std::make_unique<Answer>());
        ASSERT_TRUE(invoke_handler(table, {.name = "nap", .args = nlohmann::json::object()}, env, naps.back()->reply(), *runtime));
    }
    // The naps last 300 ms and all six are sent well within that time, so each is still on a
    // thread of its own.
    EXPECT_EQ(runtime->blocking_thread_count(), 6u);
    for (auto& n : naps)
        EXPECT_EQ(n->future.get(), Result<std::string>("null"));
    // Looks every 20 ms for at most 4 s, so a quick machine goes on at once and a slow one still
    // has time to drop its threads.
    for (int i = 0; i < 200 && runtime->blocking_thread_count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(runtime->blocking_thread_count(), 0u);
}

// A task whose body throws answers its call with an error, and the program
// and its pool go on serving.
TEST(invoke_handler, an_exception_in_a_task_is_its_error_reply)
{
    auto runtime = TaskRuntime::start(1);
    std::vector<CommandRow> table = {
        {"throws_error", Runs::Task,
            [](const CommandCall&, const CommandEnv&) -> Result<std::string> { throw std::runtime_error("boom"); }},
        {"throws_other", Runs::Task, [](const CommandCall&, const CommandEnv&) -> Result<std::string> { throw 42; }},
        {"answers", Runs::Task, [](const CommandCall&, const CommandEnv&) -> Result<std::string> { return std::string("1"); }},
    };
    CommandEnv env = test_env(fresh_folder("veltrin-throws"));
    // What is thrown decides the text: a standard exception adds its own message, anything else,
    // such as the thrown 42, gets a fixed phrase. The plain row comes last because it needs the
    // single worker to have survived both throws.
    const std::pair<const char*, Result<std::string>> rows[] = {
        {"throws_error", fail(std::string("command throws_error failed: boom"))},
        {"throws_other", fail(std::string("command throws_other failed: an unknown exception"))},
        {"answers", std::string("1")},
    };
    for (const auto& [name, expected] : rows) {
        Answer a;
        ASSERT_TRUE(invoke_handler(table, {.name = name, .args = nlohmann::json::object()}, env, a.reply(), *runtime));
        // Waits with a limit before get(), so a reply that never came fails the test instead of
        // blocking it.
        ASSERT_EQ(a.future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
        EXPECT_EQ(a.future.get(), expected) << name;
    }
}
