/*
 * Keeps, finds and forgets secrets in the desktop's Secret Service through libsecret. Each public
 * call first checks Available, which asks the session bus whether the service's name has an owner,
 * and only then opens the service with Service. Attributes builds the matching table from the
 * machine folder, the kind and the key, and Schema gives the item type that every call uses.
 * libsecret's errors are freed and turned into false or none.
 */
#include "platform/crypt/secret_service.h"

#include "platform/base/machine.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform::crypt::secret_service {

namespace {

// The longest wait, in milliseconds, for the bus to answer whether the service runs.
constexpr int kBusCallLimitMs = 5000;

const SecretSchema* Schema() {
    // Without SECRET_SCHEMA_DONT_MATCH_NAME, searches and clears also match the schema's name, so
    // items of another schema with the same attributes are not touched; the null entry ends the
    // attribute list.
    static const SecretSchema schema = {
        "winlayer.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"machine", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using Owned = std::unique_ptr<T, Unref>;

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// The attributes of an item; the table refers to the strings, which outlive it.
class Attributes {
public:
    Attributes(const std::string& kind, const std::string& key)
        : m_machine(platform::machine::Folder()), m_table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(m_table.get(), const_cast<char*>("machine"), const_cast<char*>(m_machine.c_str()));
        g_hash_table_insert(m_table.get(), const_cast<char*>("kind"), const_cast<char*>(kind.c_str()));
        g_hash_table_insert(m_table.get(), const_cast<char*>("key"), const_cast<char*>(key.c_str()));
    }
    GHashTable* Table() const { return m_table.get(); }

private:
    // Declared before m_table, so it is made before the table takes its pointer and destroyed
    // after the table.
    std::string m_machine;
    std::unique_ptr<GHashTable, HashTableUnref> m_table;
};

Owned<SecretService> Service() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error)
        g_error_free(error);
    return Owned<SecretService>(service);
}

} // namespace

bool Available() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Without a named session bus, no connection is attempted at all.
    if (!address || !*address)
        return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_error_free(error);
        return false;
    }
    Owned<GDBusConnection> owned(bus);
    // A session bus that goes away must not end the program, as it would by default.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // NameHasOwner only asks whether some connection holds the name; it is a call to the bus
    // itself, not to the secrets service.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusCallLimitMs, nullptr, &error);
    if (!reply) {
        g_error_free(error);
        return false;
    }
    gboolean owned_ = FALSE;
    g_variant_get(reply, "(b)", &owned_);
    g_variant_unref(reply);
    return owned_ != FALSE;
}

bool Store(const std::string& kind, const std::string& key, const std::string& label, const std::string& secret) {
    if (!Available())
        return false;
    const Owned<SecretService> service = Service();
    if (!service)
        return false;
    GError* error = nullptr;
    const Owned<SecretCollection> collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                              SECRET_COLLECTION_NONE, nullptr, &error));
    if (error)
        g_error_free(error);
    // The locked state is read without prompting; a locked collection makes Store fail.
    if (!collection || secret_collection_get_locked(collection.get()))
        return false;
    const Attributes attributes(kind, key);
    // The length is passed, so a secret with zero bytes in it is kept whole.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const Owned<SecretItem> item(secret_item_create_sync(collection.get(), Schema(), attributes.Table(), label.c_str(),
                                                         value, SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
    secret_value_unref(value);
    if (error)
        g_error_free(error);
    return item != nullptr;
}

std::optional<std::string> Lookup(const std::string& kind, const std::string& key) {
    if (!Available())
        return std::nullopt;
    const Owned<SecretService> service = Service();
    if (!service)
        return std::nullopt;
    const Attributes attributes(kind, key);
    GError* error = nullptr;
    // Without SECRET_SEARCH_UNLOCK: a locked item comes back without its secret instead of asking the user.
    GList* items = secret_service_search_sync(service.get(), Schema(), attributes.Table(), SECRET_SEARCH_LOAD_SECRETS,
                                              nullptr, &error);
    if (error)
        g_error_free(error);
    std::optional<std::string> found;
    // Stops at the first item whose secret was loaded; items that come back locked carry none and
    // are skipped.
    for (GList* i = items; i && !found; i = i->next) {
        if (SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(i->data))) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // Built with the length, so zero bytes inside the secret are kept.
            found.emplace(bytes, length);
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    return found;
}

bool Clear(const std::string& kind, const std::string& key) {
    if (!Available())
        return false;
    const Owned<SecretService> service = Service();
    if (!service)
        return false;
    const Attributes attributes(kind, key);
    GError* error = nullptr;
    secret_service_clear_sync(service.get(), Schema(), attributes.Table(), nullptr, &error);
    // The clear call also reports false when nothing matched, but then sets no error, so only an
    // error counts as failure.
    if (!error)
        return true;
    g_error_free(error);
    return false;
}

} // namespace platform::crypt::secret_service
