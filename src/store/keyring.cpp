#include "store/keyring.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// For secret_collection_new_for_dbus_path_sync: one collection without its items.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

namespace {

constexpr auto k_deadline = std::chrono::seconds(5);
constexpr const char* k_label = "Veltrin IDE AI key";

const SecretSchema* ai_key_schema()
{
    static const SecretSchema schema = {
        "dev.mird.ide.ai-key",
        SECRET_SCHEMA_NONE,
        {
            {"credential", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"dataDir", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};

struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};

// The table borrows `dir`, which must outlive it.
std::unique_ptr<GHashTable, HashUnref> ai_key_attributes(const std::string& dir)
{
    std::unique_ptr<GHashTable, HashUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("credential"), const_cast<char*>("aiApiKey"));
    g_hash_table_insert(table.get(), const_cast<char*>("dataDir"), const_cast<char*>(dir.c_str()));
    return table;
}

std::string scope_of(const std::filesystem::path& data_dir)
{
    std::error_code ec;
    auto absolute = std::filesystem::absolute(data_dir, ec);
    return (ec ? data_dir : absolute).lexically_normal().string();
}

// Cancels the calls made under it once the deadline passes.
class Deadline {
public:
    explicit Deadline(KeyringUntil until) : cancellable_(g_cancellable_new())
    {
        auto at = std::chrono::steady_clock::now() + k_deadline;
        if (until)
            at = std::min(at, *until);
        watcher_ = std::thread([this, at] {
            std::unique_lock lock(mutex_);
            if (!done_cv_.wait_until(lock, at, [this] { return done_; })) {
                expired_ = true;
                g_cancellable_cancel(cancellable_.get());
            }
        });
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        watcher_.join();
    }
    GCancellable* cancellable() const { return cancellable_.get(); }
    bool expired()
    {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    GPtr<GCancellable> cancellable_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watcher_;
};

bool means_unreachable(const GError* error)
{
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NO_REPLY
            || error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT
            || error->code == G_DBUS_ERROR_NO_SERVER || error->code == G_DBUS_ERROR_DISCONNECTED
            || error->code == G_DBUS_ERROR_FILE_NOT_FOUND || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED
            || error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER;
    return error->domain == G_IO_ERROR;
}

KeyringError to_error(Deadline& deadline, GError* raw)
{
    ErrorPtr error(raw);
    if (deadline.expired())
        return {KeyringFault::Unreachable, "the Secret Service did not answer in time"};
    if (!error)
        return {KeyringFault::Refused, "the Secret Service gave no reason"};
    return {means_unreachable(error.get()) ? KeyringFault::Unreachable : KeyringFault::Refused, error->message};
}

// This is where the keyring is reached, and where a desktop with no Secret
// Service at all (no session bus, or a bus on which nothing owns the
// service's name and nothing can be started for it) is told from one whose
// keyring is there but locked or failing. On the first no key can ever have
// been kept, so the settings save without it; the second may hold a key that
// it gives back once it opens, so what would lose or hide that key fails
// instead.
KeyringResult<GPtr<SecretService>> connect(Deadline& deadline)
{
    GError* error = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error));
    if (!bus) {
        // A bus that takes the connection but never answers is a failing one.
        const bool absent = !deadline.expired();
        auto e = to_error(deadline, error);
        e.fault = absent ? KeyringFault::Absent : KeyringFault::Unreachable;
        return std::unexpected(std::move(e));
    }
    GPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error));
    if (!service) {
        // A service that D-Bus knows how to start but that fails to start, or
        // whatever else stops the session from opening, is a failing one.
        const bool absent = !deadline.expired()
            && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
                || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
        auto e = to_error(deadline, error);
        e.fault = absent ? KeyringFault::Absent : KeyringFault::Unreachable;
        return std::unexpected(std::move(e));
    }
    return service;
}

struct FoundItems {
    GPtr<SecretService> service;
    ItemList items;
};

// Our credential's items, without unlocking anything.
KeyringResult<FoundItems> find_items(Deadline& deadline, const std::string& scope, SecretSearchFlags flags)
{
    auto service = connect(deadline);
    if (!service)
        return std::unexpected(service.error());
    GError* error = nullptr;
    auto attributes = ai_key_attributes(scope);
    ItemList items(secret_service_search_sync(service->get(), ai_key_schema(), attributes.get(), flags, deadline.cancellable(), &error));
    if (error)
        return std::unexpected(to_error(deadline, error));
    return FoundItems{std::move(*service), std::move(items)};
}

KeyringError locked_item() { return {KeyringFault::Refused, "the keyring that holds the key is locked"}; }

std::string md5_hex(const std::string& text)
{
    std::unique_ptr<gchar, decltype(&g_free)> sum(g_compute_checksum_for_string(G_CHECKSUM_MD5, text.c_str(), -1), &g_free);
    return sum ? std::string(sum.get()) : std::string();
}

// A locked keyring hides what its items are, so a search finds none of them.
// gnome-keyring still shows each one's attributes hashed
// ("gkr:compat:hashed:<name>", the MD5 of the value), which tells whether
// one is our credential without unlocking anything; an item that shows no
// attributes at all may be ours.
// An item deleted while a collection's items are read (another program's, or
// one of ours in another data directory) fails the whole read; it was no
// hidden credential, so the collection is read again as it now stands.
bool item_vanished(GError* error)
{
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT))
        return true;
    gchar* remote = error ? g_dbus_error_get_remote_error(error) : nullptr;
    const bool vanished = remote && std::string_view(remote) == "org.freedesktop.Secret.Error.NoSuchObject";
    g_free(remote);
    return vanished;
}

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// One property of an object of the service, as the service gives it now.
KeyringResult<VariantPtr> service_property(
    Deadline& deadline, SecretService* service, const char* path, const char* interface, const char* name, const GVariantType* type)
{
    auto* proxy = G_DBUS_PROXY(service);
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, deadline.cancellable(), &error));
    if (!reply)
        return std::unexpected(to_error(deadline, error));
    GVariant* held = nullptr;
    g_variant_get(reply.get(), "(v)", &held);
    VariantPtr value(held);
    if (!g_variant_is_of_type(value.get(), type))
        return std::unexpected(KeyringError{KeyringFault::Refused, std::string("the Secret Service gave its ") + name + " wrongly"});
    return value;
}

// The collections' paths as the service gives them now. Only these are asked
// for: loading every collection with its items would read every item of the
// unlocked keyring too, and other programs change those all the time.
KeyringResult<std::vector<std::string>> collection_paths(Deadline& deadline, SecretService* service)
{
    auto list = service_property(deadline, service, g_dbus_proxy_get_object_path(G_DBUS_PROXY(service)),
        "org.freedesktop.Secret.Service", "Collections", G_VARIANT_TYPE_OBJECT_PATH_ARRAY);
    if (!list)
        return std::unexpected(list.error());
    std::vector<std::string> paths;
    GVariantIter iter;
    g_variant_iter_init(&iter, list->get());
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path))
        paths.emplace_back(path);
    return paths;
}

bool holds_our_credential(SecretCollection* collection, const std::string& scope)
{
    const std::string hashed_credential = md5_hex("aiApiKey");
    const std::string hashed_dir = md5_hex(scope);
    ItemList items(secret_collection_get_items(collection));
    for (GList* at = items.get(); at; at = at->next) {
        std::unique_ptr<GHashTable, HashUnref> attributes(secret_item_get_attributes(static_cast<SecretItem*>(at->data)));
        auto value = [&](const char* name) {
            auto found = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes.get(), name)) : nullptr;
            return found ? std::string(found) : std::string();
        };
        if (value("credential") == "aiApiKey" && value("dataDir") == scope)
            return true;
        if (value("gkr:compat:hashed:credential") == hashed_credential && value("gkr:compat:hashed:dataDir") == hashed_dir)
            return true;
        const guint shown = attributes ? g_hash_table_size(attributes.get()) : 0;
        if (shown == 0 || (shown == 1 && !value("xdg:schema").empty()))
            return true;
    }
    return false;
}

KeyringResult<bool> locked_credential_may_exist(Deadline& deadline, SecretService* service, const std::string& scope)
{
    auto paths = collection_paths(deadline, service);
    if (!paths)
        return std::unexpected(paths.error());
    for (const auto& path : *paths) {
        // Making a collection's object takes several calls, so only the
        // locked ones are made, and those whose state could not be asked for
        // alone (deleted since the listing, say), which the making then tells.
        auto locked = service_property(
            deadline, service, path.c_str(), "org.freedesktop.Secret.Collection", "Locked", G_VARIANT_TYPE_BOOLEAN);
        if (locked && !g_variant_get_boolean(locked->get()))
            continue;
        GError* error = nullptr;
        GPtr<SecretCollection> collection(
            secret_collection_new_for_dbus_path_sync(service, path.c_str(), SECRET_COLLECTION_NONE, deadline.cancellable(), &error));
        if (!collection) {
            // A collection deleted since the listing holds nothing.
            if (item_vanished(error)) {
                g_clear_error(&error);
                continue;
            }
            return std::unexpected(to_error(deadline, error));
        }
        if (!secret_collection_get_locked(collection.get()))
            continue;
        for (int reads = 1; !secret_collection_load_items_sync(collection.get(), deadline.cancellable(), &error); ++reads) {
            if (reads == 3 || !item_vanished(error))
                return std::unexpected(to_error(deadline, error));
            g_clear_error(&error);
        }
        if (holds_our_credential(collection.get(), scope))
            return true;
    }
    return false;
}

// Fails when a locked keyring may hide our credential from a search.
KeyringResult<void> none_hidden(Deadline& deadline, SecretService* service, const std::string& scope)
{
    auto hidden = locked_credential_may_exist(deadline, service, scope);
    if (!hidden)
        return std::unexpected(hidden.error());
    if (*hidden)
        return std::unexpected(locked_item());
    return {};
}

} // namespace

KeyringResult<std::string> read_ai_key(const std::filesystem::path& data_dir, KeyringUntil until)
{
    Deadline deadline(until);
    const auto scope = scope_of(data_dir);
    auto found = find_items(deadline, scope, SECRET_SEARCH_LOAD_SECRETS);
    if (!found)
        return std::unexpected(found.error());
    for (GList* node = found->items.get(); node; node = node->next) {
        auto item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item))
            continue;
        std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
        if (!value)
            continue;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::string(bytes, length);
    }
    if (found->items)
        return std::unexpected(locked_item());
    if (auto seen = none_hidden(deadline, found->service.get(), scope); !seen)
        return std::unexpected(seen.error());
    return std::string();
}

KeyringResult<void> store_ai_key(const std::filesystem::path& data_dir, std::string_view key, KeyringUntil until)
{
    Deadline deadline(until);
    auto service = connect(deadline);
    if (!service)
        return std::unexpected(service.error());

    GError* error = nullptr;
    GPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.cancellable(), &error));
    if (error)
        return std::unexpected(to_error(deadline, error));
    // Storing into a missing or locked keyring would ask the user for a password.
    if (!collection)
        return std::unexpected(KeyringError{KeyringFault::Refused, "there is no default keyring"});
    if (secret_collection_get_locked(collection.get()))
        return std::unexpected(KeyringError{KeyringFault::Refused, "the default keyring is locked"});

    std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(key.data(), static_cast<gssize>(key.size()), "text/plain"));
    auto scope = scope_of(data_dir);
    auto attributes = ai_key_attributes(scope);
    auto label = std::string(k_label) + " (" + scope + ")";
    if (!secret_service_store_sync(service->get(), ai_key_schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
            value.get(), deadline.cancellable(), &error))
        return std::unexpected(to_error(deadline, error));
    return {};
}

KeyringResult<void> delete_ai_key(const std::filesystem::path& data_dir, KeyringUntil until)
{
    Deadline deadline(until);
    const auto scope = scope_of(data_dir);
    auto found = find_items(deadline, scope, SECRET_SEARCH_ALL);
    if (!found)
        return std::unexpected(found.error());
    for (GList* node = found->items.get(); node; node = node->next) {
        auto item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item))
            return std::unexpected(locked_item());
        GError* error = nullptr;
        if (!secret_item_delete_sync(item, deadline.cancellable(), &error))
            return std::unexpected(to_error(deadline, error));
    }
    return none_hidden(deadline, found->service.get(), scope);
}
