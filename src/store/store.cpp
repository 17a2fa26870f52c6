#include "store/store.hpp"

#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include <sys/stat.h>

#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "records/problem_list_text.hpp"
#include "store/data_file.hpp"
#include "store/keyring.hpp"

namespace fs = std::filesystem;

namespace {

template <class T>
struct DataFile {
    std::string_view name;
    std::string_view noun; // as the serialise error names it
    Result<T> (*parse)(std::string_view);
    Result<std::string> (*write)(const T&);
};

const DataFile<AppSettings> k_settings_file{"settings.json", "settings", parse_app_settings_text, write_app_settings_pretty};
const DataFile<std::vector<Problem>> k_problems_file{"problems.json", "problems", parse_problem_text, write_problem_list_pretty};
const DataFile<std::vector<SolveRecord>> k_solves_file{"solves.json", "solves", parse_solve_record_text, write_solve_list_pretty};
const DataFile<std::vector<TrainingSession>> k_sessions_file{"sessions.json", "sessions", parse_training_session_text, write_session_list_pretty};

// The data folder, and why it could not be made when it could not.
struct DataFolder {
    fs::path path;
    Result<void> made;
};

DataFolder prepare_data_dir(const fs::path& home)
{
    fs::path dir = (home.empty() ? fs::path(".") : home) / ".vizidiz";
    auto cannot = [&](std::string cause) {
        return DataFolder{dir, fail(fmt::format("cannot create the data folder {}: {}", dir.string(), cause))};
    };
    struct stat st {};
    // Anything standing there is left to the file operations that follow;
    // a file of that name then fails them as "Not a directory".
    if (::stat(dir.c_str(), &st) == 0)
        return {dir, {}};
    if (errno != ENOENT)
        return cannot(os_error_text(errno));
    std::error_code ec;
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        auto text = fs::read_symlink(dir, ec);
        fs::path leads = text.is_absolute() ? text : dir.parent_path() / text;
        return cannot(fmt::format("it is a symbolic link to {}, which does not exist", leads.string()));
    }
    fs::create_directories(dir, ec);
    if (ec)
        return cannot(os_error_text(ec.value()));
    return {dir, {}};
}

// One data file, with the lock of its final target held for as long as this
// lives when it is to be changed. Without one (the kernel refuses its links,
// a link leads to a device, the lock stays taken) every write fails; a
// getter reads it unlocked through its name, since every save replaces it
// whole in one step.
struct HeldFile {
    std::string_view name;
    fs::path folder; // the data folder that names the file
    fs::path path;   // what a load reads: the final target when held
    Result<HeldTarget> held;
};

template <class T>
HeldFile hold(const fs::path& home, const DataFile<T>& file, LockWait wait, WaitUntil until = {})
{
    auto dir = prepare_data_dir(home);
    fs::path path = dir.path / file.name;
    if (!dir.made)
        return {file.name, dir.path, path, std::unexpected(dir.made.error())};
    auto held = hold_target(path, wait, until);
    if (held)
        path = held->target.path;
    return {file.name, dir.path, std::move(path), std::move(held)};
}

template <class T>
HeldFile unlocked(const fs::path& home, const DataFile<T>& file)
{
    auto dir = prepare_data_dir(home);
    return {file.name, dir.path, dir.path / file.name, fail("read without its lock")};
}

template <class T>
struct ReadValue {
    FileStatus status;
    std::optional<T> value;
    int error = 0; // what kept an Unavailable file from being read
};

template <class T>
ReadValue<T> parse_value(const FileBytes& bytes, const DataFile<T>& file)
{
    if (bytes.status != FileStatus::Read)
        return {bytes.status, std::nullopt, bytes.error};
    if (!is_data_file_text(bytes.bytes))
        return {FileStatus::Unreadable, std::nullopt};
    auto value = file.parse(bytes.bytes);
    if (!value)
        return {FileStatus::Unreadable, std::nullopt};
    return {FileStatus::Read, std::move(*value)};
}

template <class T>
ReadValue<T> read_value(const HeldFile& file, const DataFile<T>& spec)
{
    return parse_value(read_whole_file(file.path), spec);
}

// The text of a passing failure to read a file that was to be replaced.
std::string cannot_read(const HeldFile& file, int error)
{
    return fmt::format("Failed to write {}: cannot read {}: {}", file.name, file.path.string(), os_error_text(error));
}

// Why nothing can be written to a file whose lock is not held.
std::string not_held(const HeldFile& file)
{
    return fmt::format("Failed to write {}: {}", file.name, file.held.error());
}

Result<void> store_text(const HeldFile& file, std::span<const std::string_view> pieces, Keep keep,
                        const std::function<void()>& meanwhile = {})
{
    if (!file.held)
        return fail(not_held(file));
    if (auto replaced = replace_file(*file.held, pieces, keep, meanwhile); !replaced)
        return fail(fmt::format("Failed to write {}: {}", file.name, replaced.error()));
    return {};
}

enum class Guard {
    KeepUnreadable, // a whole save: keep a present but unreadable file aside
    None,           // the caller has just read the file under the same lock
};

template <class T>
Result<void> write_value(const HeldFile& file, const DataFile<T>& spec, const T& value, Keep keep)
{
    auto text = spec.write(value);
    if (!text)
        return fail(fmt::format("Failed to serialize {}: {}", spec.noun, text.error()));
    const std::string_view whole = *text;
    const std::span<const std::string_view> pieces(&whole, 1);
    return store_text(file, pieces, keep);
}

// What a whole save does with the file it replaces, as it was just read.
template <class T>
Result<Keep> keep_for(const HeldFile& file, const ReadValue<T>& present)
{
    // A read that failed for now says nothing of the file: it stays as it is.
    if (present.status == FileStatus::Unavailable)
        return fail(cannot_read(file, present.error));
    return present.status == FileStatus::Unreadable ? Keep::Unreadable : Keep::Nothing;
}

template <class T>
Result<void> write_value(const HeldFile& file, const DataFile<T>& spec, const T& value, Guard guard)
{
    Keep keep = Keep::Nothing;
    if (guard == Guard::KeepUnreadable && file.held) {
        auto kept = keep_for(file, read_value(file, spec));
        if (!kept)
            return std::unexpected(kept.error());
        keep = *kept;
    }
    return write_value(file, spec, value, keep);
}

// Writes `fallback` over a file that a getter found missing, when the lock is
// free at once and the file is still missing under it; a getter never waits
// for the lock, and a failed write is ignored. A file that another save has
// made meanwhile is read instead.
template <class T>
ReadValue<T> fill_missing(const fs::path& home, const DataFile<T>& spec, const T& fallback)
{
    auto file = hold(home, spec, LockWait::None);
    if (!file.held)
        return {FileStatus::Missing, std::nullopt};
    auto again = read_value(file, spec);
    if (again.status == FileStatus::Missing)
        (void)write_value(file, spec, fallback, Guard::None);
    return again;
}

// NotRead: the keyring could not be looked into, and the key was left empty.
enum class KeyFrom { File, Keyring, NotRead };

struct LoadedSettings {
    AppSettings settings;
    KeyFrom key_from;
};

LoadedSettings with_key(AppSettings settings, const HeldFile& file)
{
    // A key still in the file is used as it is; the next save moves it.
    if (!settings.aiApiKey.empty())
        return {std::move(settings), KeyFrom::File};
    auto key = read_ai_key(file.folder);
    if (!key)
        return {std::move(settings), KeyFrom::NotRead};
    settings.aiApiKey = std::move(*key);
    return {std::move(settings), KeyFrom::Keyring};
}

// `home` given: a getter's read, unlocked, which writes the defaults over a
// missing file. Without it the caller holds the lock and writes next.
LoadedSettings read_settings(const HeldFile& file, const fs::path* home)
{
    auto read = read_value(file, k_settings_file);
    // The defaults carry no key, so writing them needs no keyring call; a
    // failed lookup must not turn into deleting the stored key.
    if (!read.value && read.status == FileStatus::Missing && home)
        read = fill_missing(*home, k_settings_file, default_settings());
    return with_key(read.value ? std::move(*read.value) : default_settings(), file);
}

std::string keyring_failure(std::string_view action, std::string_view refusal, const KeyringError& error, std::string_view after)
{
    return fmt::format("Cannot {} the AI key: the system keyring (Secret Service) {} ({}). The settings were not saved{}.", action,
        error.fault == KeyringFault::Unreachable ? std::string_view("cannot be reached") : refusal, error.detail, after);
}

// No keyring can keep a key on this desktop: settings.json keeps the key it
// holds, the only copy of one there is, and takes every other setting. The
// answer says what became of a key that differs from it.
Result<void> save_without_keyring(const HeldFile& file, const AppSettings& settings, const KeyringError& absent)
{
    auto present = read_value(file, k_settings_file);
    auto keep = keep_for(file, present);
    if (!keep)
        return std::unexpected(keep.error());
    AppSettings on_disk = settings;
    on_disk.aiApiKey = present.value ? present.value->aiApiKey : std::string();
    if (auto written = write_value(file, k_settings_file, on_disk, *keep); !written)
        return written;
    if (settings.aiApiKey == on_disk.aiApiKey)
        return {};
    if (settings.aiApiKey.empty())
        return fail(fmt::format("Cannot remove the AI key: this desktop has no system keyring (Secret Service) ({}), so the key in "
                                "settings.json is its only copy, and settings.json keeps the key it held; the other settings were saved.",
            absent.detail));
    return fail(fmt::format("Cannot save the AI key: no keyring is available to keep the key, as this desktop has no system keyring "
                            "(Secret Service) ({}). {}",
        absent.detail,
        on_disk.aiApiKey.empty() ? "The key was not kept; the other settings were saved."
                                 : "The key was not kept, and settings.json keeps the key it held; the other settings were saved."));
}

enum class KeyStep { Keep, Store };

Result<void> save_settings_held(const HeldFile& file, const AppSettings& settings, KeyStep step, PageKeyMark* page, WaitUntil until)
{
    // Nothing is changed in the keyring for a file that cannot be written.
    if (!file.held)
        return fail(not_held(file));
    std::optional<KeyringError> absent;
    auto no_keyring = [&absent](const KeyringError& error) {
        if (error.fault != KeyringFault::Absent)
            return false;
        absent = error;
        return true;
    };
    if (step == KeyStep::Store && !settings.aiApiKey.empty()) {
        if (auto stored = store_ai_key(file.folder, settings.aiApiKey, until); !stored) {
            if (!no_keyring(stored.error()))
                return fail(keyring_failure("save", "refused to store it", stored.error(), ", so the key is not written to settings.json"));
        } else if (page) {
            // The page now holds this key, so an empty one later clears it.
            page->note(file.folder, false);
        }
    } else if (step == KeyStep::Store && page && page->holds(file.folder)) {
        // An empty key from a page that was never shown the stored one
        // leaves it where it is; while the keyring stays shut the save
        // fails as every save that reaches the key does.
        if (auto looked = read_ai_key(file.folder, until); !looked && !no_keyring(looked.error()))
            return fail(keyring_failure("check", "refused to read it", looked.error(), ""));
    } else if (step == KeyStep::Store) {
        // A key that cannot be deleted would come back at the next start.
        if (auto deleted = delete_ai_key(file.folder, until); !deleted && !no_keyring(deleted.error()))
            return fail(keyring_failure("remove", "refused to delete it", deleted.error(), ""));
    }
    if (absent)
        return save_without_keyring(file, settings, *absent);
    AppSettings on_disk = settings;
    on_disk.aiApiKey.clear();
    return write_value(file, k_settings_file, on_disk, Guard::KeepUnreadable);
}

Loaded<std::vector<Problem>> problems_or_fallback(ReadValue<std::vector<Problem>> read)
{
    if (read.value)
        return {std::move(*read.value), FileStatus::Read};
    return {seed_problems(), read.status, read.error};
}

template <class T>
Loaded<std::vector<T>> list_or_empty(ReadValue<std::vector<T>> read)
{
    if (read.value)
        return {std::move(*read.value), FileStatus::Read};
    return {{}, read.status, read.error};
}

// Why a change of a list in place cannot be made, when the list was not read.
std::optional<std::string> unchanged_because(std::string_view action, const HeldFile& file, FileStatus status, int error)
{
    if (status == FileStatus::Unavailable)
        return cannot_read(file, error);
    if (status != FileStatus::Unreadable)
        return std::nullopt;
    return fmt::format("Cannot {}: {} is present but cannot be read, so it was left unchanged ({})", action, file.name,
        (file.folder / file.name).string());
}

} // namespace

fs::path data_dir(const fs::path& home)
{
    return prepare_data_dir(home).path;
}

AppSettings load_settings(const fs::path& home)
{
    return read_settings(unlocked(home, k_settings_file), &home).settings;
}

void PageKeyMark::note(const fs::path& folder, bool unread)
{
    std::lock_guard lock(mutex_);
    if (unread)
        folders_.insert(folder);
    else
        folders_.erase(folder);
}

bool PageKeyMark::holds(const fs::path& folder)
{
    std::lock_guard lock(mutex_);
    return folders_.contains(folder);
}

AppSettings get_settings(const fs::path& home, PageKeyMark* page)
{
    auto file = unlocked(home, k_settings_file);
    auto loaded = read_settings(file, &home);
    if (page)
        page->note(file.folder, loaded.key_from == KeyFrom::NotRead);
    return std::move(loaded.settings);
}

Result<void> save_settings(const fs::path& home, const AppSettings& settings, PageKeyMark* page, WaitUntil until)
{
    return save_settings_held(hold(home, k_settings_file, LockWait::Bounded, until), settings, KeyStep::Store, page, until);
}

Result<void> modify_settings(const fs::path& home, const std::function<void(AppSettings&)>& change)
{
    auto file = hold(home, k_settings_file, LockWait::Bounded);
    if (!file.held)
        return fail(not_held(file));
    auto loaded = read_settings(file, nullptr);
    const std::string key = loaded.settings.aiApiKey;
    change(loaded.settings);
    // A key the change left alone is where it was: a lookup that failed
    // (a locked keyring) must not become a deletion, nor a working key a
    // needless store.
    const bool same_key = loaded.settings.aiApiKey == key && loaded.key_from != KeyFrom::File;
    return save_settings_held(file, loaded.settings, same_key ? KeyStep::Keep : KeyStep::Store, nullptr, {});
}

Loaded<std::vector<Problem>> load_problems(const fs::path& home)
{
    auto read = read_value(unlocked(home, k_problems_file), k_problems_file);
    if (read.status == FileStatus::Missing)
        read = fill_missing(home, k_problems_file, seed_problems());
    return problems_or_fallback(std::move(read));
}

Result<void> save_problems(const fs::path& home, const std::vector<Problem>& problems, WaitUntil until)
{
    return write_value(hold(home, k_problems_file, LockWait::Bounded, until), k_problems_file, problems, Guard::KeepUnreadable);
}

Loaded<std::vector<SolveRecord>> load_solves(const fs::path& home)
{
    return list_or_empty(read_value(unlocked(home, k_solves_file), k_solves_file));
}

Result<void> save_solves(const fs::path& home, const std::vector<SolveRecord>& solves, WaitUntil until)
{
    return write_value(hold(home, k_solves_file, LockWait::Bounded, until), k_solves_file, solves, Guard::KeepUnreadable);
}

std::vector<TrainingSession> load_sessions(const fs::path& home)
{
    return list_or_empty(read_value(unlocked(home, k_sessions_file), k_sessions_file)).value;
}

Result<void> save_sessions(const fs::path& home, const std::vector<TrainingSession>& sessions, WaitUntil until)
{
    return write_value(hold(home, k_sessions_file, LockWait::Bounded, until), k_sessions_file, sessions, Guard::KeepUnreadable);
}

Result<std::string> toggle_favorite_problem(const fs::path& home, std::string_view problem_id, WaitUntil until)
{
    auto file = hold(home, k_problems_file, LockWait::Bounded, until);
    if (!file.held)
        return fail(not_held(file));
    auto bytes = read_whole_file(file.path);
    // A file in the program's own layout has its mark flipped in the text,
    // which gives the same bytes as the way through records, in a fraction
    // of the time; the reply is then made over the text that was read.
    if (bytes.status == FileStatus::Read && is_data_file_text(bytes.bytes)) {
        if (auto mark = find_favorite_mark(bytes.bytes, problem_id)) {
            const auto pieces = flipped_pretty_pieces(bytes.bytes, *mark);
            auto saved = store_text(file, pieces, Keep::Nothing, [&] { compact_with_flipped_mark(bytes.bytes, *mark); });
            if (!saved)
                return std::unexpected(saved.error());
            return std::move(bytes.bytes);
        }
    }
    auto loaded = problems_or_fallback(parse_value(bytes, k_problems_file));
    if (auto refused = unchanged_because("change the favorite mark", file, loaded.status, loaded.error))
        return fail(*refused);
    for (auto& problem : loaded.value) {
        if (problem.id == problem_id) {
            problem.isFavorite = !problem.isFavorite;
            break;
        }
    }
    if (auto saved = write_value(file, k_problems_file, loaded.value, Guard::None); !saved)
        return std::unexpected(saved.error());
    return encode_problem_list_response(loaded.value);
}

Result<std::vector<SolveRecord>> record_solve_entry(const fs::path& home, SolveRecord solve, WaitUntil until)
{
    auto file = hold(home, k_solves_file, LockWait::Bounded, until);
    if (!file.held)
        return fail(not_held(file));
    auto loaded = list_or_empty(read_value(file, k_solves_file));
    if (auto refused = unchanged_because("record the solve", file, loaded.status, loaded.error))
        return fail(*refused);
    loaded.value.insert(loaded.value.begin(), std::move(solve));
    if (auto saved = write_value(file, k_solves_file, loaded.value, Guard::None); !saved)
        return std::unexpected(saved.error());
    return std::move(loaded.value);
}
