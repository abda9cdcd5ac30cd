// The Secret Service through libsecret, loaded at run time. Only libsecret's
// headers are used at build time, for its types; every function is looked
// up in the loaded library (and the GLib it pulls in).
#include "account/secret_store.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <libsecret/secret.h>

#include "platform/shared_library.hpp"
#include "util/context.hpp"

namespace quorrin::account {

namespace {

// Items carry the attribute "id" under this schema, so lookups never match
// another program's items.
const SecretSchema kSchema = {
    "org.quorrin.AccountLogin",
    SECRET_SCHEMA_NONE,
    {{"id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// A keyring that needs the user (to unlock it, or to create a default
// collection) would show a prompt and wait for it; a call never waits longer
// than this, and a store into a locked or missing collection is refused
// without asking.
constexpr auto kCallLimit = std::chrono::seconds(10);

struct Api {
  decltype(&secret_password_store_sync) store = nullptr;
  decltype(&secret_password_lookup_sync) lookup = nullptr;
  decltype(&secret_password_clear_sync) clear = nullptr;
  decltype(&secret_password_free) free_password = nullptr;
  decltype(&secret_service_get_sync) service = nullptr;
  decltype(&secret_collection_for_alias_sync) collection = nullptr;
  decltype(&secret_collection_get_locked) locked = nullptr;
  decltype(&g_error_free) free_error = nullptr;
  decltype(&g_cancellable_new) new_cancellable = nullptr;
  decltype(&g_cancellable_cancel) cancel = nullptr;
  decltype(&g_object_unref) unref = nullptr;
};

// Loaded once per process and never unloaded (GLib does not support it).
// Null when the library or one of its functions is missing: the login is
// then kept in the file alone.
const Api* loadApi() {
  static const Api* api = []() -> const Api* {
    auto lib = platform::SharedLibrary::Load("libsecret-1.so.0", {platform::SharedLibrary::Resolve::Now});
    if (!lib) return nullptr;
    auto* a = new Api;
    // The GLib functions come from the GLib that libsecret pulls in.
    auto bound = lib->Bind({
        {"secret_password_store_sync", a->store},
        {"secret_password_lookup_sync", a->lookup},
        {"secret_password_clear_sync", a->clear},
        {"secret_password_free", a->free_password},
        {"secret_service_get_sync", a->service},
        {"secret_collection_for_alias_sync", a->collection},
        {"secret_collection_get_locked", a->locked},
        {"g_error_free", a->free_error},
        {"g_cancellable_new", a->new_cancellable},
        {"g_cancellable_cancel", a->cancel},
        {"g_object_unref", a->unref},
    });
    if (!bound) {
      delete a;
      return nullptr;
    }
    return a;
  }();
  return api;
}

bool sessionBusKnown() {
  if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr != nullptr && *addr != '\0') return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run == nullptr || *run == '\0') return false;
  struct stat st {};
  return ::stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A cancellable that fires after kCallLimit, for one call.
class Limit {
 public:
  explicit Limit(const Api* api)
      : api_(api),
        cancellable_(api->new_cancellable()),
        ctx_(Context::background()->with_timeout(kCallLimit)),
        on_timeout_(ctx_, [api, c = cancellable_] { api->cancel(c); }) {}
  ~Limit() { api_->unref(cancellable_); }
  Limit(const Limit&) = delete;
  Limit& operator=(const Limit&) = delete;

  GCancellable* get() const { return cancellable_; }

 private:
  const Api* api_;
  GCancellable* cancellable_;
  ContextPtr ctx_;
  ContextCallback on_timeout_;
};

class LibsecretStore final : public SecretStore {
 public:
  explicit LibsecretStore(const Api* api) : api_(api) {}

  Status Store(const std::string& id, const std::string& label, const std::string& secret) override {
    Limit limit(api_);
    TRY(defaultCollectionOpen(limit.get()));
    GError* err = nullptr;
    gboolean ok = api_->store(&kSchema, nullptr, label.c_str(), secret.c_str(), limit.get(), &err, "id", id.c_str(),
                              static_cast<const char*>(nullptr));
    if (!ok || err != nullptr) return fail(failure("store", err));
    return {};
  }

  Result<std::optional<std::string>> Lookup(const std::string& id) override {
    Limit limit(api_);
    GError* err = nullptr;
    gchar* value = api_->lookup(&kSchema, limit.get(), &err, "id", id.c_str(), static_cast<const char*>(nullptr));
    if (err != nullptr) return fail(failure("lookup", err));
    if (value == nullptr) return std::optional<std::string>();
    std::string out(value);
    api_->free_password(value);  // wipes the copy libsecret kept
    return std::optional<std::string>(std::move(out));
  }

  Status Clear(const std::string& id) override {
    Limit limit(api_);
    GError* err = nullptr;
    api_->clear(&kSchema, limit.get(), &err, "id", id.c_str(), static_cast<const char*>(nullptr));
    if (err != nullptr) return fail(failure("clear", err));
    return {};
  }

 private:
  // Storing into a locked or missing default collection would prompt.
  Status defaultCollectionOpen(GCancellable* cancellable) const {
    GError* err = nullptr;
    SecretService* service = api_->service(SECRET_SERVICE_NONE, cancellable, &err);
    if (service == nullptr || err != nullptr) return fail(failure("connect", err));
    SecretCollection* coll = api_->collection(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                              cancellable, &err);
    api_->unref(service);
    if (err != nullptr) return fail(failure("open the default collection", err));
    if (coll == nullptr) return fail("keyring store: there is no default collection");
    bool locked = api_->locked(coll);
    api_->unref(coll);
    if (locked) return fail("keyring store: the default collection is locked");
    return {};
  }

  Error failure(const char* what, GError* err) const {
    std::string text = std::string("keyring ") + what + ": ";
    text += err != nullptr && err->message != nullptr ? err->message : "failed";
    if (err != nullptr) api_->free_error(err);
    return Error(text);
  }

  const Api* api_;
};

}  // namespace

std::shared_ptr<SecretStore> SystemSecretStore() {
  if (!sessionBusKnown()) return nullptr;
  const Api* api = loadApi();
  if (api == nullptr) return nullptr;
  return std::make_shared<LibsecretStore>(api);
}

}  // namespace quorrin::account
