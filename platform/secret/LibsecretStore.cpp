#include "platform/secret/LibsecretStore.h"

#include <libsecret/secret.h>

namespace secret {

namespace {

const SecretSchema* credentialSchema() {
    static const SecretSchema schema = {"org.corvane.Credential",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Takes ownership of a GError and turns it into text (never holds a secret).
std::string takeError(GError* error, const char* fallback) {
    if (!error) return fallback;
    std::string text = error->message;
    g_error_free(error);
    return text;
}

}  // namespace

std::unique_ptr<LibsecretStore> LibsecretStore::open(std::string* reason) {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        *reason = "the Secret Service does not answer: " + takeError(error, "no session bus");
        return nullptr;
    }
    // Without a default collection every store would fail (or wait for a prompt that a
    // headless session cannot show), so treat that like a missing service.
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (!collection) {
        *reason =
            "the Secret Service has no default collection: " + takeError(error, "none is set");
        return nullptr;
    }
    g_object_unref(collection);
    return std::unique_ptr<LibsecretStore>(new LibsecretStore());
}

bool LibsecretStore::store(const std::string& name, const std::string& value) {
    if (!isValidSecretName(name)) return false;
    // Binary form: the value's length is kept, so no byte of it is cut off at a NUL.
    SecretValue* secret =
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    const std::string label = "Corvane: " + name;
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(credentialSchema(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), secret, nullptr, &error, "name",
                                                    name.c_str(), nullptr);
    secret_value_unref(secret);
    if (error) g_error_free(error);
    return ok;
}

std::optional<std::string> LibsecretStore::load(const std::string& name) {
    if (!isValidSecretName(name)) return std::nullopt;
    GError* error = nullptr;
    SecretValue* secret = secret_password_lookup_binary_sync(credentialSchema(), nullptr, &error,
                                                             "name", name.c_str(), nullptr);
    if (error) g_error_free(error);
    if (!secret) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(secret, &length);
    std::optional<std::string> value(std::in_place, bytes, length);
    secret_value_unref(secret);
    return value;
}

bool LibsecretStore::remove(const std::string& name) {
    if (!isValidSecretName(name)) return false;
    GError* error = nullptr;
    // False without an error only means nothing matched, which is what the caller wants.
    secret_password_clear_sync(credentialSchema(), nullptr, &error, "name", name.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    return true;
}

}  // namespace secret
