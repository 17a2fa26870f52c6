#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"

// The data directory and its four files. `home` is the user's home folder
// (empty when unknown: the current directory takes its place).
//
// Loads never fail: a missing or unreadable file gives its fallback, and only
// a missing settings.json or problems.json gets its fallback written. Every
// load and save of one file holds that file's lock (in "store.lock"), so
// callers on different threads or in different processes never interleave.
// A save replaces its file in one step (through a symbolic link, the link's
// final target); a whole save over a file that is present but unreadable first
// moves that file aside to "<name>.unreadable-<UTC time>", and fails only when
// the file can neither be moved aside nor replaced.

std::filesystem::path data_dir(const std::filesystem::path& home);

AppSettings default_settings();
AppSettings load_settings(const std::filesystem::path& home);
Result<void> save_settings(const std::filesystem::path& home, const AppSettings& settings);
// Load, change and save settings.json as one step under the store's lock for
// that file, so a concurrent update_settings is never undone.
Result<void> modify_settings(const std::filesystem::path& home, const std::function<void(AppSettings&)>& change);

enum class FileStatus { Read, Missing, Unreadable };

template <class T>
struct Loaded {
    T value;
    FileStatus status = FileStatus::Read;
};

std::vector<Problem> seed_problems();

Loaded<std::vector<Problem>> load_problems(const std::filesystem::path& home);
Result<void> save_problems(const std::filesystem::path& home, const std::vector<Problem>& problems);
Loaded<std::vector<SolveRecord>> load_solves(const std::filesystem::path& home);
Result<void> save_solves(const std::filesystem::path& home, const std::vector<SolveRecord>& solves);
std::vector<TrainingSession> load_sessions(const std::filesystem::path& home);
Result<void> save_sessions(const std::filesystem::path& home, const std::vector<TrainingSession>& sessions);

// The two store commands that change a list in place: load, change and save
// under the file's lock. A file that is present but unreadable is left alone
// and the command fails. The toggle answers the changed list as its compact
// reply text.
Result<std::string> toggle_favorite_problem(const std::filesystem::path& home, std::string_view problem_id);
Result<std::vector<SolveRecord>> record_solve_entry(const std::filesystem::path& home, SolveRecord solve);
