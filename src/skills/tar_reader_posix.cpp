/*
 * Implements TarReader with libarchive loaded at run time. The first call to api() loads the
 * shared library and binds the needed functions, and it keeps the result, success or failure, for
 * the rest of the process. Open creates a reader limited to the gzip filter and the tar format
 * over the caller's memory. Next and Read then step through headers and data on that same handle,
 * and State frees the handle when the reader is destroyed.
 */
#include "skills/tar_reader.hpp"

#include <archive.h>
#include <archive_entry.h>

#include "platform/shared_library.hpp"

namespace quorrin::skills {

namespace {

// Library file names passed to SharedLibrary::Load, in their Linux, macOS and Windows spellings.
constexpr platform::SharedLibrary::FileNames kArchiveFile{"libarchive.so.13", "libarchive.13.dylib", "archive.dll"};

// Each field takes the pointer type of the matching libarchive declaration, so a signature that
// does not match the header is caught at compile time.
struct ArchiveApi {
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_support_filter_gzip) support_filter_gzip;
  decltype(&::archive_read_support_format_tar) support_format_tar;
  decltype(&::archive_read_open_memory) open_memory;
  decltype(&::archive_read_next_header) next_header;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8;
};

// Any symbol that fails to bind makes the whole load fail.
Result<ArchiveApi> load() {
  TRY_ASSIGN(auto lib, platform::SharedLibrary::Load(kArchiveFile));
  ArchiveApi a{};
  TRY(lib.Bind({
      {"archive_read_new", a.read_new},
      {"archive_read_free", a.read_free},
      {"archive_read_support_filter_gzip", a.support_filter_gzip},
      {"archive_read_support_format_tar", a.support_format_tar},
      {"archive_read_open_memory", a.open_memory},
      {"archive_read_next_header", a.next_header},
      {"archive_read_data", a.read_data},
      {"archive_error_string", a.error_string},
      {"archive_entry_filetype", a.entry_filetype},
      {"archive_entry_hardlink", a.entry_hardlink},
      {"archive_entry_pathname", a.entry_pathname},
      {"archive_entry_pathname_utf8", a.entry_pathname_utf8},
  }));
  return a;
}

Result<const ArchiveApi*> api() {
  // A function-local static is initialised once even when several threads call at the same time,
  // and a failed load is kept too, so later calls return the same error without trying again.
  static const Result<ArchiveApi> loaded = load();
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace

// api is set before a is created, so the destructor and error() never use a null api while a is
// non-null.
struct TarReader::State {
  const ArchiveApi* api = nullptr;
  archive* a = nullptr;

  // When Open fails after read_new, the State is dropped with the failed Result, and the handle is
  // freed here.
  ~State() {
    if (a != nullptr) api->read_free(a);
  }
  Error error() const {
    // error_string can return null when no message is set, hence the fallback text.
    const char* text = api->error_string(a);
    return Error(text != nullptr ? text : "unknown error");
  }
};

TarReader::TarReader(std::unique_ptr<State> state) : s_(std::move(state)) {}
TarReader::~TarReader() = default;

Result<std::unique_ptr<TarReader>> TarReader::Open(std::string_view data) {
  auto s = std::make_unique<State>();
  TRY_ASSIGN(s->api, api());
  s->a = s->api->read_new();
  if (s->a == nullptr) return fail("cannot create an archive reader");
  s->api->support_filter_gzip(s->a);
  s->api->support_format_tar(s->a);
  // Anything other than ARCHIVE_OK, warnings included, fails the open. The bytes are not copied,
  // so data must stay alive for the reader's lifetime.
  if (s->api->open_memory(s->a, data.data(), data.size()) != ARCHIVE_OK) return fail(s->error());
  return std::unique_ptr<TarReader>(new TarReader(std::move(s)));
}

Result<std::optional<TarReader::Entry>> TarReader::Next() {
  archive_entry* entry = nullptr;
  int rc = s_->api->next_header(s_->a, &entry);
  // End of archive becomes an empty optional. Codes below ARCHIVE_WARN are errors, while
  // ARCHIVE_WARN itself still yields the entry.
  if (rc == ARCHIVE_EOF) return std::optional<Entry>();
  if (rc < ARCHIVE_WARN) return fail(s_->error());
  Entry e;
  // Hard links, symlinks, directories and device entries all come out as not regular.
  e.regular = s_->api->entry_filetype(entry) == AE_IFREG && s_->api->entry_hardlink(entry) == nullptr;
  const char* name = s_->api->entry_pathname(entry);
  // The UTF-8 name is used when the native pathname is unavailable; if both are null, the name
  // stays empty.
  if (name == nullptr) name = s_->api->entry_pathname_utf8(entry);
  if (name != nullptr) e.name = name;
  return std::optional<Entry>(std::move(e));
}

Result<std::size_t> TarReader::Read(char* buf, std::size_t n) {
  // read_data returns a negative value on error and 0 at the end of the entry.
  la_ssize_t got = s_->api->read_data(s_->a, buf, n);
  if (got < 0) return fail(s_->error());
  return static_cast<std::size_t>(got);
}

}  // namespace quorrin::skills
