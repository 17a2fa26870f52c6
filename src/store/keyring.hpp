#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The AI key as one credential in the Secret Service, one per data directory
// (so a second home folder, or a test's own, never shares the key). No call
// prompts: a locked keyring is refused instead of unlocked, and every call
// gives up after a few seconds, so a service that never answers cannot hold
// the window. `until`, when given, brings that moment forward.

enum class KeyringFault {
    Absent,      // no session bus, or nothing on it provides the Secret Service or can start it
    Unreachable, // the service is there but fails: no answer in time, a broken connection
    Refused,     // the service answered but would not do it (locked, no default keyring)
};

struct KeyringError {
    KeyringFault fault;
    std::string detail; // English, never holds the secret
};

template <class T>
using KeyringResult = std::expected<T, KeyringError>;

using KeyringUntil = std::optional<std::chrono::steady_clock::time_point>;

// The stored key, or "" when there is none; a locked keyring that may hold
// the credential is refused rather than taken for one without it.
KeyringResult<std::string> read_ai_key(const std::filesystem::path& data_dir, KeyringUntil until = {});
KeyringResult<void> store_ai_key(const std::filesystem::path& data_dir, std::string_view key, KeyringUntil until = {});
// Succeeds when there was nothing to delete; a locked keyring that may hold
// the credential is refused, since the key would come back when it opens.
// Where there is no Secret Service at all it fails as Absent: nothing was
// ever kept there, and the caller may know more of the key than that.
KeyringResult<void> delete_ai_key(const std::filesystem::path& data_dir, KeyringUntil until = {});
