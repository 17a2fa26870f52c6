#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "records/result.hpp"

// The data directory and its four files. `home` is the user's home folder
// (empty when unknown: the current directory takes its place).
//
// Loads never fail: a missing or unreadable file gives its fallback, and only
// a missing settings.json or problems.json gets its fallback written. A load
// reads its file as it stands, without waiting for anyone, since every save
// replaces a file whole in one step; the fallback is written only when the
// file's lock is free at once. Every change of one file holds the lock of the
// file it reaches (in a "store.lock" beside it), so callers on different
// threads, in different processes or in different data folders linked to one
// file never interleave; a change that cannot have the lock within a few
// seconds fails, saying that another instance is writing, and writes nothing;
// `until`, when given, is the latest moment a change may wait for its lock or
// for the keyring (a program that is ending has no more time to give).
// A save replaces its file in one step (through a symbolic link, the link's
// final target, which must be a regular file); a whole save over a file that
// is present but unreadable keeps that file under
// "<name>.unreadable-<UTC time>" and fails, with the file where it was, when
// it cannot be kept. A file that could not be read for now (no free
// descriptors, an I/O error) is never written over: saves over it fail.

std::filesystem::path data_dir(const std::filesystem::path& home);

using WaitUntil = std::optional<std::chrono::steady_clock::time_point>;

// What one page was shown of the AI key: the data folders for which it was
// given an empty key because the keyring could not be looked into (locked,
// failing, absent). The page sends that empty key back with every change of
// its settings, and nothing on disk tells it from a key the user cleared;
// only the front end of that page knows which answer the page holds, so each
// page has its own.
class PageKeyMark {
public:
    void note(const std::filesystem::path& folder, bool unread);
    bool holds(const std::filesystem::path& folder);

private:
    std::mutex mutex_;
    std::set<std::filesystem::path> folders_;
};

AppSettings default_settings();
AppSettings load_settings(const std::filesystem::path& home);
// load_settings for a page, which sends what it is given back with every
// change: when the keyring could not be looked into, the empty key it was
// given leaves the stored key alone in that page's saves until the page is
// given what the keyring holds or stores a key of its own.
AppSettings get_settings(const std::filesystem::path& home, PageKeyMark* page = nullptr);
// Keeps the key in the keyring and writes the rest. Where there is no Secret
// Service at all, settings.json keeps the key it holds, since that is the only
// copy there is, and takes every other setting; the save then fails, saying
// so, only when the key it was given is another one. A keyring that is there
// but locked or failing fails every save that could lose or hide a key, with
// nothing written.
Result<void> save_settings(const std::filesystem::path& home, const AppSettings& settings, PageKeyMark* page = nullptr,
    WaitUntil until = {});
// Load, change and save settings.json as one step under the store's lock for
// that file, so a concurrent update_settings is never undone. A key that the
// change leaves alone is not touched in the keyring.
Result<void> modify_settings(const std::filesystem::path& home, const std::function<void(AppSettings&)>& change);

// Unavailable: the file could not be read this time (no free descriptors,
// an I/O error); nothing about its content is known.
enum class FileStatus { Read, Missing, Unreadable, Unavailable };

template <class T>
struct Loaded {
    T value;
    FileStatus status = FileStatus::Read;
    int error = 0; // what kept an Unavailable file from being read
};

std::vector<Problem> seed_problems();

Loaded<std::vector<Problem>> load_problems(const std::filesystem::path& home);
Result<void> save_problems(const std::filesystem::path& home, const std::vector<Problem>& problems, WaitUntil until = {});
Loaded<std::vector<SolveRecord>> load_solves(const std::filesystem::path& home);
Result<void> save_solves(const std::filesystem::path& home, const std::vector<SolveRecord>& solves, WaitUntil until = {});
std::vector<TrainingSession> load_sessions(const std::filesystem::path& home);
Result<void> save_sessions(const std::filesystem::path& home, const std::vector<TrainingSession>& sessions, WaitUntil until = {});

// The two store commands that change a list in place: load, change and save
// under the file's lock. A file that is present but unreadable is left alone
// and the command fails. The toggle answers the changed list as its compact
// reply text.
Result<std::string> toggle_favorite_problem(const std::filesystem::path& home, std::string_view problem_id, WaitUntil until = {});
Result<std::vector<SolveRecord>> record_solve_entry(const std::filesystem::path& home, SolveRecord solve, WaitUntil until = {});
