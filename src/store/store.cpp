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

// One data file with the lock of its final target held for as long as this
// lives. Without one (the kernel refuses its links, a link leads to a device,
// no lock can be had) loads read it unlocked and every write fails.
struct HeldFile {
    std::string_view name;
    fs::path folder; // the data folder that names the file
    fs::path path;   // what a load reads: the final target when held
    Result<HeldTarget> held;
};

template <class T>
HeldFile hold(const fs::path& home, const DataFile<T>& file)
{
    auto dir = prepare_data_dir(home);
    fs::path path = dir.path / file.name;
    if (!dir.made)
        return {file.name, dir.path, path, std::unexpected(dir.made.error())};
    auto held = hold_target(path);
    if (held)
        path = held->target.path;
    return {file.name, dir.path, std::move(path), std::move(held)};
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

Result<void> store_text(const HeldFile& file, std::span<const std::string_view> pieces, Keep keep,
                        const std::function<void()>& meanwhile = {})
{
    if (!file.held)
        return fail(fmt::format("Failed to write {}: {}", file.name, file.held.error()));
    if (auto replaced = replace_file(*file.held, pieces, keep, meanwhile); !replaced)
        return fail(fmt::format("Failed to write {}: {}", file.name, replaced.error()));
    return {};
}

enum class Guard {
    KeepUnreadable, // a whole save: keep a present but unreadable file aside
    None,           // the caller has just read the file under the same lock
};

template <class T>
Result<void> write_value(const HeldFile& file, const DataFile<T>& spec, const T& value, Guard guard)
{
    auto text = spec.write(value);
    if (!text)
        return fail(fmt::format("Failed to serialize {}: {}", spec.noun, text.error()));
    const std::string_view whole = *text;
    const std::span<const std::string_view> pieces(&whole, 1);
    Keep keep = Keep::Nothing;
    if (guard == Guard::KeepUnreadable && file.held) {
        auto present = read_value(file, spec);
        // A read that failed for now says nothing of the file: it stays as it is.
        if (present.status == FileStatus::Unavailable)
            return fail(cannot_read(file, present.error));
        if (present.status == FileStatus::Unreadable)
            keep = Keep::Unreadable;
    }
    return store_text(file, pieces, keep);
}

std::string key_from_keyring(const HeldFile& file)
{
    return read_ai_key(file.folder).value_or(std::string());
}

AppSettings load_settings_held(const HeldFile& file)
{
    auto read = read_value(file, k_settings_file);
    if (read.value) {
        // A key still in the file is used as it is; the next save moves it.
        if (read.value->aiApiKey.empty())
            read.value->aiApiKey = key_from_keyring(file);
        return std::move(*read.value);
    }
    auto settings = default_settings();
    // The defaults carry no key, so writing them needs no keyring call; a
    // failed lookup must not turn into deleting the stored key.
    if (read.status == FileStatus::Missing)
        (void)write_value(file, k_settings_file, settings, Guard::None);
    settings.aiApiKey = key_from_keyring(file);
    return settings;
}

Result<void> save_settings_held(const HeldFile& file, const AppSettings& settings)
{
    if (!settings.aiApiKey.empty()) {
        if (auto stored = store_ai_key(file.folder, settings.aiApiKey); !stored) {
            bool unreachable = stored.error().fault == KeyringFault::Unreachable;
            return fail(fmt::format(
                "Cannot save the AI key: the system keyring (Secret Service) {} ({}). "
                "The settings were not saved, so the key is not written to settings.json.",
                unreachable ? "cannot be reached" : "refused to store it", stored.error().detail));
        }
    } else if (auto deleted = delete_ai_key(file.folder); !deleted && deleted.error().fault == KeyringFault::Refused) {
        // Without a reachable keyring there is no stored key to delete.
        return fail(fmt::format("Cannot remove the AI key: the system keyring (Secret Service) refused to delete it ({}). "
                                "The settings were not saved.",
            deleted.error().detail));
    }
    AppSettings on_disk = settings;
    on_disk.aiApiKey.clear();
    return write_value(file, k_settings_file, on_disk, Guard::KeepUnreadable);
}

Loaded<std::vector<Problem>> problems_or_fallback(const HeldFile& file, ReadValue<std::vector<Problem>> read)
{
    if (read.value)
        return {std::move(*read.value), FileStatus::Read};
    auto seed = seed_problems();
    if (read.status == FileStatus::Missing)
        (void)write_value(file, k_problems_file, seed, Guard::None);
    return {std::move(seed), read.status, read.error};
}

Loaded<std::vector<Problem>> load_problems_held(const HeldFile& file)
{
    return problems_or_fallback(file, read_value(file, k_problems_file));
}

template <class T>
Loaded<std::vector<T>> load_list_held(const HeldFile& file, const DataFile<std::vector<T>>& spec)
{
    auto read = read_value(file, spec);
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
    return load_settings_held(hold(home, k_settings_file));
}

Result<void> save_settings(const fs::path& home, const AppSettings& settings)
{
    return save_settings_held(hold(home, k_settings_file), settings);
}

Result<void> modify_settings(const fs::path& home, const std::function<void(AppSettings&)>& change)
{
    auto file = hold(home, k_settings_file);
    auto settings = load_settings_held(file);
    change(settings);
    return save_settings_held(file, settings);
}

Loaded<std::vector<Problem>> load_problems(const fs::path& home)
{
    return load_problems_held(hold(home, k_problems_file));
}

Result<void> save_problems(const fs::path& home, const std::vector<Problem>& problems)
{
    return write_value(hold(home, k_problems_file), k_problems_file, problems, Guard::KeepUnreadable);
}

Loaded<std::vector<SolveRecord>> load_solves(const fs::path& home)
{
    return load_list_held(hold(home, k_solves_file), k_solves_file);
}

Result<void> save_solves(const fs::path& home, const std::vector<SolveRecord>& solves)
{
    return write_value(hold(home, k_solves_file), k_solves_file, solves, Guard::KeepUnreadable);
}

std::vector<TrainingSession> load_sessions(const fs::path& home)
{
    return load_list_held(hold(home, k_sessions_file), k_sessions_file).value;
}

Result<void> save_sessions(const fs::path& home, const std::vector<TrainingSession>& sessions)
{
    return write_value(hold(home, k_sessions_file), k_sessions_file, sessions, Guard::KeepUnreadable);
}

Result<std::string> toggle_favorite_problem(const fs::path& home, std::string_view problem_id)
{
    auto file = hold(home, k_problems_file);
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
    auto loaded = problems_or_fallback(file, parse_value(bytes, k_problems_file));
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

Result<std::vector<SolveRecord>> record_solve_entry(const fs::path& home, SolveRecord solve)
{
    auto file = hold(home, k_solves_file);
    auto loaded = load_list_held(file, k_solves_file);
    if (auto refused = unchanged_because("record the solve", file, loaded.status, loaded.error))
        return fail(*refused);
    loaded.value.insert(loaded.value.begin(), std::move(solve));
    if (auto saved = write_value(file, k_solves_file, loaded.value, Guard::None); !saved)
        return std::unexpected(saved.error());
    return std::move(loaded.value);
}
