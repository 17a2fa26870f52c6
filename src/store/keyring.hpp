#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// The AI key as one credential in the Secret Service, one per data directory
// (so a second home folder, or a test's own, never shares the key). No call
// prompts: a locked keyring is refused instead of unlocked, and every call
// gives up after a few seconds, so a service that never answers cannot hold
// the window.

enum class KeyringFault {
    Unreachable, // no session bus, no Secret Service on it, or no answer in time
    Refused,     // the service answered but would not do it (locked, no default keyring)
};

struct KeyringError {
    KeyringFault fault;
    std::string detail; // English, never holds the secret
};

template <class T>
using KeyringResult = std::expected<T, KeyringError>;

// The stored key, or "" when there is none.
KeyringResult<std::string> read_ai_key(const std::filesystem::path& data_dir);
KeyringResult<void> store_ai_key(const std::filesystem::path& data_dir, std::string_view key);
// Succeeds when there was nothing to delete; a locked keyring that may hold
// the credential is refused, since the key would come back when it opens.
KeyringResult<void> delete_ai_key(const std::filesystem::path& data_dir);
