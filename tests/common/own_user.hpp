#pragma once

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

// Processes of a real user id, the caller excluded, zombies included.
inline int processes_of(uid_t uid)
{
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(::getpid()))
            continue;
        struct stat st;
        if (::stat(e.path().c_str(), &st) == 0 && st.st_uid == uid)
            ++count;
    }
    return count;
}

// A uid of its own for this test process, which no process uses: nobody
// else's processes can use up its limit, and two test runs on one machine
// (from two clones, say) never share one, since live pids differ.
inline uid_t unused_uid()
{
    uid_t uid = 2'000'000'000u + static_cast<uid_t>(::getpid());
    while (processes_of(uid) != 0)
        uid += 4'194'304u; // the largest pid_max apart
    return uid;
}
