#include "store/store.hpp"

#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "records/file_reader.hpp"
#include "records/json_writer.hpp"
#include "records/problem_list_text.hpp"
#include "store/data_file.hpp"
#include "store/keyring.hpp"

namespace fs = std::filesystem;

namespace {

template <class T>
struct DataFile {
    int lock_slot;
    std::string_view name;
    std::string_view noun; // as the serialise error names it
    Result<T> (*parse)(std::string_view);
    Result<std::string> (*write)(const T&);
};

const DataFile<AppSettings> k_settings_file{0, "settings.json", "settings", parse_app_settings_text, write_app_settings_pretty};
const DataFile<std::vector<Problem>> k_problems_file{1, "problems.json", "problems", parse_problem_text, write_problem_list_pretty};
const DataFile<std::vector<SolveRecord>> k_solves_file{2, "solves.json", "solves", parse_solve_record_text, write_solve_list_pretty};
const DataFile<std::vector<TrainingSession>> k_sessions_file{3, "sessions.json", "sessions", parse_training_session_text, write_session_list_pretty};

// One data file with its lock held for as long as this lives.
struct HeldFile {
    fs::path path;
    FileLock lock;
};

template <class T>
HeldFile hold(const fs::path& home, const DataFile<T>& file)
{
    fs::path dir = data_dir(home);
    auto lock = FileLock::hold(dir, file.lock_slot);
    return {dir / file.name, std::move(lock)};
}

template <class T>
struct ReadValue {
    FileStatus status;
    std::optional<T> value;
};

template <class T>
ReadValue<T> parse_value(const FileBytes& bytes, const DataFile<T>& file)
{
    if (bytes.status != FileStatus::Read)
        return {bytes.status, std::nullopt};
    if (!is_data_file_text(bytes.bytes))
        return {FileStatus::Unreadable, std::nullopt};
    auto value = file.parse(bytes.bytes);
    if (!value)
        return {FileStatus::Unreadable, std::nullopt};
    return {FileStatus::Read, std::move(*value)};
}

template <class T>
ReadValue<T> read_value(const fs::path& path, const DataFile<T>& file)
{
    return parse_value(read_whole_file(path), file);
}

template <class T>
Result<void> store_text(const fs::path& path, const DataFile<T>& file, std::span<const std::string_view> pieces,
                        const std::function<void()>& meanwhile = {})
{
    if (auto replaced = replace_file(path, pieces, meanwhile); !replaced)
        return fail(fmt::format("Failed to write {}: {}", file.name, replaced.error()));
    return {};
}

enum class Guard {
    KeepUnreadable, // a whole save: move a present but unreadable file aside first
    None,           // the caller has just read the file under the same lock
};

template <class T>
Result<void> write_value(const fs::path& path, const DataFile<T>& file, const T& value, Guard guard)
{
    auto text = file.write(value);
    if (!text)
        return fail(fmt::format("Failed to serialize {}: {}", file.noun, text.error()));
    const std::string_view whole = *text;
    const std::span<const std::string_view> pieces(&whole, 1);
    if (guard == Guard::KeepUnreadable && read_value(path, file).status == FileStatus::Unreadable) {
        auto kept = keep_unreadable_aside(path);
        auto stored = store_text(path, file, pieces);
        // Only a file that could neither be kept nor replaced fails the save.
        if (!kept && !stored)
            return fail(fmt::format("Failed to write {}: the present file cannot be read and keeping a copy of it failed: {}",
                file.name, kept.error()));
        return stored;
    }
    return store_text(path, file, pieces);
}

std::string key_from_keyring(const fs::path& settings_path)
{
    return read_ai_key(settings_path.parent_path()).value_or(std::string());
}

AppSettings load_settings_held(const fs::path& path)
{
    auto read = read_value(path, k_settings_file);
    if (read.value) {
        // A key still in the file is used as it is; the next save moves it.
        if (read.value->aiApiKey.empty())
            read.value->aiApiKey = key_from_keyring(path);
        return std::move(*read.value);
    }
    auto settings = default_settings();
    // The defaults carry no key, so writing them needs no keyring call; a
    // failed lookup must not turn into deleting the stored key.
    if (read.status == FileStatus::Missing)
        (void)write_value(path, k_settings_file, settings, Guard::None);
    settings.aiApiKey = key_from_keyring(path);
    return settings;
}

Result<void> save_settings_held(const fs::path& path, const AppSettings& settings)
{
    if (!settings.aiApiKey.empty()) {
        if (auto stored = store_ai_key(path.parent_path(), settings.aiApiKey); !stored) {
            bool unreachable = stored.error().fault == KeyringFault::Unreachable;
            return fail(fmt::format(
                "Cannot save the AI key: the system keyring (Secret Service) {} ({}). "
                "The settings were not saved, so the key is not written to settings.json.",
                unreachable ? "cannot be reached" : "refused to store it", stored.error().detail));
        }
    } else if (auto deleted = delete_ai_key(path.parent_path()); !deleted && deleted.error().fault == KeyringFault::Refused) {
        // Without a reachable keyring there is no stored key to delete.
        return fail(fmt::format("Cannot remove the AI key: the system keyring (Secret Service) refused to delete it ({}). "
                                "The settings were not saved.",
            deleted.error().detail));
    }
    AppSettings on_disk = settings;
    on_disk.aiApiKey.clear();
    return write_value(path, k_settings_file, on_disk, Guard::KeepUnreadable);
}

Loaded<std::vector<Problem>> problems_or_fallback(const fs::path& path, ReadValue<std::vector<Problem>> read)
{
    if (read.value)
        return {std::move(*read.value), FileStatus::Read};
    auto seed = seed_problems();
    if (read.status == FileStatus::Missing)
        (void)write_value(path, k_problems_file, seed, Guard::None);
    return {std::move(seed), read.status};
}

Loaded<std::vector<Problem>> load_problems_held(const fs::path& path)
{
    return problems_or_fallback(path, read_value(path, k_problems_file));
}

template <class T>
Loaded<std::vector<T>> load_list_held(const fs::path& path, const DataFile<std::vector<T>>& file)
{
    auto read = read_value(path, file);
    if (read.value)
        return {std::move(*read.value), FileStatus::Read};
    return {{}, read.status};
}

std::string left_unchanged(std::string_view action, const fs::path& path)
{
    return fmt::format("Cannot {}: {} is present but cannot be read, so it was left unchanged ({})", action,
        path.filename().string(), path.string());
}

} // namespace

fs::path data_dir(const fs::path& home)
{
    fs::path dir = (home.empty() ? fs::path(".") : home) / ".vizidiz";
    std::error_code ec;
    if (!fs::exists(fs::status(dir, ec)))
        fs::create_directories(dir, ec);
    return dir;
}

AppSettings load_settings(const fs::path& home)
{
    auto file = hold(home, k_settings_file);
    return load_settings_held(file.path);
}

Result<void> save_settings(const fs::path& home, const AppSettings& settings)
{
    auto file = hold(home, k_settings_file);
    return save_settings_held(file.path, settings);
}

Result<void> modify_settings(const fs::path& home, const std::function<void(AppSettings&)>& change)
{
    auto file = hold(home, k_settings_file);
    auto settings = load_settings_held(file.path);
    change(settings);
    return save_settings_held(file.path, settings);
}

Loaded<std::vector<Problem>> load_problems(const fs::path& home)
{
    auto file = hold(home, k_problems_file);
    return load_problems_held(file.path);
}

Result<void> save_problems(const fs::path& home, const std::vector<Problem>& problems)
{
    auto file = hold(home, k_problems_file);
    return write_value(file.path, k_problems_file, problems, Guard::KeepUnreadable);
}

Loaded<std::vector<SolveRecord>> load_solves(const fs::path& home)
{
    auto file = hold(home, k_solves_file);
    return load_list_held(file.path, k_solves_file);
}

Result<void> save_solves(const fs::path& home, const std::vector<SolveRecord>& solves)
{
    auto file = hold(home, k_solves_file);
    return write_value(file.path, k_solves_file, solves, Guard::KeepUnreadable);
}

std::vector<TrainingSession> load_sessions(const fs::path& home)
{
    auto file = hold(home, k_sessions_file);
    return load_list_held(file.path, k_sessions_file).value;
}

Result<void> save_sessions(const fs::path& home, const std::vector<TrainingSession>& sessions)
{
    auto file = hold(home, k_sessions_file);
    return write_value(file.path, k_sessions_file, sessions, Guard::KeepUnreadable);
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
            auto saved = store_text(file.path, k_problems_file, pieces, [&] { compact_with_flipped_mark(bytes.bytes, *mark); });
            if (!saved)
                return std::unexpected(saved.error());
            return std::move(bytes.bytes);
        }
    }
    auto loaded = problems_or_fallback(file.path, parse_value(bytes, k_problems_file));
    if (loaded.status == FileStatus::Unreadable)
        return fail(left_unchanged("change the favorite mark", file.path));
    for (auto& problem : loaded.value) {
        if (problem.id == problem_id) {
            problem.isFavorite = !problem.isFavorite;
            break;
        }
    }
    if (auto saved = write_value(file.path, k_problems_file, loaded.value, Guard::None); !saved)
        return std::unexpected(saved.error());
    return encode_problem_list_response(loaded.value);
}

Result<std::vector<SolveRecord>> record_solve_entry(const fs::path& home, SolveRecord solve)
{
    auto file = hold(home, k_solves_file);
    auto loaded = load_list_held(file.path, k_solves_file);
    if (loaded.status == FileStatus::Unreadable)
        return fail(left_unchanged("record the solve", file.path));
    loaded.value.insert(loaded.value.begin(), std::move(solve));
    if (auto saved = write_value(file.path, k_solves_file, loaded.value, Guard::None); !saved)
        return std::unexpected(saved.error());
    return std::move(loaded.value);
}
