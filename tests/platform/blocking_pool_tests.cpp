#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/blocking_pool.hpp"

namespace {

template <class Pred>
bool wait_until(Pred done)
{
    for (int i = 0; i < 1000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// The pool as a fork loop of the same user leaves it: as an ordinary user of
// its own, under a process limit that leaves room for the keeper and one
// worker only. Answers the first thing that went wrong, or nothing.
std::string pool_without_threads_to_spare()
{
    const auto main_thread = std::this_thread::get_id();
    BlockingPool pool(std::chrono::seconds(10), std::chrono::milliseconds(300));
    std::atomic<bool> release_first{false}, second_ran{false};
    std::thread::id first_thread, second_thread;
    pool.post([&] {
        first_thread = std::this_thread::get_id();
        while (!release_first)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    if (!wait_until([&] { return first_thread != std::thread::id(); }))
        return "the first work never ran";
    pool.post([&] {
        second_thread = std::this_thread::get_id();
        second_ran = true;
    });
    if (second_ran)
        return "work ran on the posting thread when no thread could start";
    release_first = true;
    if (!wait_until([&] { return second_ran.load(); }))
        return "queued work was not taken by the thread that came free";
    if (second_thread == main_thread || second_thread != first_thread)
        return "queued work ran elsewhere than on the freed thread";

    // One worker busy for good and no room for another: the next work is refused, not kept for ever.
    std::atomic<bool> release_busy{false}, refused_ran{false};
    std::string reason;
    std::atomic<bool> answered{false};
    pool.post([&] {
        while (!release_busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    pool.post([&] { refused_ran = true; }, [&](std::string why) {
        reason = std::move(why);
        answered = true;
    });
    if (!wait_until([&] { return answered.load(); }))
        return "work that could never run was never answered";
    if (refused_ran)
        return "refused work ran";
    if (reason.find("Resource temporarily unavailable (os error 11)") == std::string::npos)
        return "refusal without the system's reason: " + reason;

    // Room again: a start that failed is retried, well before the work is given up.
    std::atomic<bool> retried{false};
    pool.post([&] { retried = true; });
    rlimit more = {.rlim_cur = 4, .rlim_max = 64};
    if (setrlimit(RLIMIT_NPROC, &more) != 0)
        return "cannot raise the limit";
    if (!wait_until([&] { return retried.load(); }))
        return "a failed start was not retried";

    // An exception from a work is dropped; its thread serves the next work.
    std::atomic<bool> after_throw{false};
    pool.post([] { throw 42; });
    pool.post([&] { after_throw = true; });
    if (!wait_until([&] { return after_throw.load(); }))
        return "the pool stopped serving after an exception";
    release_busy = true;
    return {};
}

} // namespace

TEST(BlockingPool, NoWorkRunsOnThePostingThreadAndWorkThatCannotRunIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a user of its own";
    const uid_t user = 400000 + static_cast<uid_t>(getpid() % 100000);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        rlimit limit = {.rlim_cur = 3, .rlim_max = 64}; // this thread, the keeper, one worker
        if (setgid(user) != 0 || setuid(user) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0)
            _exit(2);
        std::string failure = pool_without_threads_to_spare();
        (void)!write(report[1], failure.data(), failure.size());
        _exit(failure.empty() ? 0 : 1);
    }
    close(report[1]);
    std::string failure;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0)
        failure.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << failure;
    EXPECT_EQ(failure, "");
}
