#include "bench/dataset/download.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "bench/dataset/gzip_reader.h"
#include "bench/dataset/http.h"
#include "bench/dataset/manifest.h"
#include "bench/dataset/progress_reader.h"

namespace lumivale::bench::dataset {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kBlock = 256 * 1024;

void emit(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

std::string megabytes(std::uintmax_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, digest, &n);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

// The SHA-256 of a file's content, or the system's error.
std::variant<std::string, Failure> hash_file(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return Failure{display_path(path) + ": " + os_error(errno)};
  Sha256 sha;
  std::vector<char> buf(kBlock);
  while (true) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    if (n > 0) sha.update(buf.data(), n);
    if (n < buf.size()) {
      if (std::ferror(f.get())) return Failure{display_path(path) + ": " + os_error(errno)};
      break;
    }
  }
  return sha.hex();
}

Failure mismatch(const std::string& path, std::string_view expected, const std::string& got) {
  return Failure{"checksum mismatch for " + display_path(path) + ": expected " +
                 std::string(expected) + ", got " + got};
}

// A file of the cache counts only when its checksum holds; a mismatch leaves it for the user.
std::optional<Failure> verify_cached(const std::string& path, std::string_view expected) {
  auto hashed = hash_file(path);
  if (auto* failure = std::get_if<Failure>(&hashed)) return *failure;
  const std::string& got = std::get<std::string>(hashed);
  if (got != expected) return mismatch(path, expected, got);
  return std::nullopt;
}

std::variant<std::uintmax_t, Failure> size_of(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  if (ec) return Failure{display_path(path) + ": " + ec.message()};
  return n;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

std::optional<Failure> make_cache_dir(std::string_view cache_dir) {
  if (cache_dir.empty()) return std::nullopt;
  std::error_code ec;
  fs::create_directories(fs::path(cache_dir), ec);
  if (ec) return Failure{display_path(cache_dir) + ": " + ec.message()};
  return std::nullopt;
}

// The request, the progress counter over its body and the gzip decoder over that.
struct Fetch {
  std::unique_ptr<HttpBody> body;
  std::uint64_t downloaded = 0;
  std::uint64_t last_reported = 0;
  std::unique_ptr<ProgressReader> progress;
  std::unique_ptr<GzipReader> decoded;
};

std::variant<std::unique_ptr<Fetch>, Failure> start_fetch(const std::string& url) {
  emit("  Source:  " + url + "\n");
  auto opened = HttpBody::open(url);
  if (auto* error = std::get_if<std::string>(&opened)) return Failure{*error};
  auto fetch = std::make_unique<Fetch>();
  fetch->body = std::move(std::get<std::unique_ptr<HttpBody>>(opened));
  fetch->progress = std::make_unique<ProgressReader>(*fetch->body, fetch->body->content_length(),
                                                     fetch->downloaded, fetch->last_reported,
                                                     emit);
  fetch->decoded = std::make_unique<GzipReader>(*fetch->progress);
  return fetch;
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Writes one stream into a file, hashing it; the error text on failure.
class HashedFile {
 public:
  std::optional<Failure> open(const std::string& path) {
    path_ = path;
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) return Failure{display_path(path) + ": " + os_error(errno)};
    return std::nullopt;
  }
  std::optional<Failure> write(const char* data, std::size_t n) {
    sha_.update(data, n);
    if (std::fwrite(data, 1, n, file_.get()) != n) {
      return Failure{display_path(path_) + ": " + os_error(errno)};
    }
    return std::nullopt;
  }
  std::optional<Failure> close() {
    std::FILE* f = file_.release();
    if (std::fclose(f) != 0) return Failure{display_path(path_) + ": " + os_error(errno)};
    return std::nullopt;
  }
  std::string hex() { return sha_.hex(); }

 private:
  std::string path_;
  File file_;
  Sha256 sha_;
};

// libarchive pulls the decoded tar stream through this.
struct ArchiveInput {
  ByteSource* stream = nullptr;
  std::vector<char> block = std::vector<char>(kBlock);
  static la_ssize_t read(struct archive* a, void* user, const void** buffer) {
    auto* self = static_cast<ArchiveInput*>(user);
    ReadResult r = self->stream->read(self->block);
    if (r.error) {
      archive_set_error(a, EIO, "%s", r.error->c_str());
      return -1;
    }
    *buffer = self->block.data();
    return static_cast<la_ssize_t>(r.bytes);
  }
};

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

std::string archive_failure(struct archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "damaged archive";
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  out += name;
  return out;
}

std::string display_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string_view member_file_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::variant<std::string, Failure> write_hashed(ByteSource& source, const std::string& path) {
  HashedFile out;
  if (std::optional<Failure> failure = out.open(path)) return *failure;
  std::vector<char> block(kBlock);
  while (true) {
    ReadResult r = source.read(block);
    if (r.error) return Failure{*r.error};
    if (r.bytes == 0) break;
    if (std::optional<Failure> failure = out.write(block.data(), r.bytes)) return *failure;
  }
  if (std::optional<Failure> failure = out.close()) return *failure;
  return out.hex();
}

std::variant<std::string, Failure> download_dataset(std::string_view variant,
                                                    std::string_view cache_dir,
                                                    std::string_view base_url) {
  const VariantFiles* pins = find_variant(variant);
  if (pins == nullptr) return Failure{unknown_variant_message(variant)};
  const std::string path = join_path(cache_dir, script_file_name(variant));
  if (exists(path)) {
    if (std::optional<Failure> failure = verify_cached(path, pins->script_sha256)) {
      return *failure;
    }
    auto size = size_of(path);
    if (auto* failure = std::get_if<Failure>(&size)) return *failure;
    emit("  Cached:  " + display_path(path) + " (" + megabytes(std::get<std::uintmax_t>(size)) +
         " MB)\n");
    return display_path(path);
  }
  if (std::optional<Failure> failure = make_cache_dir(cache_dir)) return *failure;
  auto started = start_fetch(script_url(base_url, variant));
  if (auto* failure = std::get_if<Failure>(&started)) return *failure;
  Fetch& fetch = *std::get<std::unique_ptr<Fetch>>(started);

  const std::string temporary = path + ".tmp";
  auto written = write_hashed(*fetch.decoded, temporary);
  // Ends the progress line (an empty line without one).
  emit("\n");
  if (auto* failure = std::get_if<Failure>(&written)) return *failure;
  const std::string& got = std::get<std::string>(written);
  if (got != pins->script_sha256) {
    remove_quietly(temporary);
    return mismatch(path, pins->script_sha256, got);
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return Failure{display_path(path) + ": " + ec.message()};
  auto size = size_of(path);
  if (auto* failure = std::get_if<Failure>(&size)) return *failure;
  emit("  Saved:   " + display_path(path) + " (" + megabytes(std::get<std::uintmax_t>(size)) +
       " MB)\n");
  return display_path(path);
}

std::variant<std::string, Failure> extract_csv_dataset(std::string_view variant,
                                                       std::string_view cache_dir,
                                                       std::string_view base_url) {
  const VariantFiles* pins = find_variant(variant);
  if (pins == nullptr) return Failure{unknown_variant_message(variant)};
  struct Target {
    std::string name;
    std::string path;
    std::string_view sha256;
    std::optional<std::string> written_sha256;  // of the member written last under this name
  };
  Target targets[2] = {
      {nodes_file_name(variant), join_path(cache_dir, nodes_file_name(variant)),
       pins->nodes_sha256, std::nullopt},
      {edges_file_name(variant), join_path(cache_dir, edges_file_name(variant)),
       pins->edges_sha256, std::nullopt},
  };
  const auto show_pair = [&](std::string_view label) -> std::optional<Failure> {
    std::string lines;
    for (const Target& t : targets) {
      auto size = size_of(t.path);
      if (auto* failure = std::get_if<Failure>(&size)) return *failure;
      lines += (&t == &targets[0] ? std::string(label) : std::string(11, ' ')) +
               display_path(t.path) + " (" + megabytes(std::get<std::uintmax_t>(size)) + " MB)\n";
    }
    emit(lines);
    return std::nullopt;
  };
  if (exists(targets[0].path) && exists(targets[1].path)) {
    for (const Target& t : targets) {
      if (std::optional<Failure> failure = verify_cached(t.path, t.sha256)) return *failure;
    }
    if (std::optional<Failure> failure = show_pair("  Cached:  ")) return *failure;
    return std::string(cache_dir);
  }
  if (std::optional<Failure> failure = make_cache_dir(cache_dir)) return *failure;
  auto started = start_fetch(csv_archive_url(base_url, variant));
  if (auto* failure = std::get_if<Failure>(&started)) return *failure;
  Fetch& fetch = *std::get<std::unique_ptr<Fetch>>(started);

  // Members land under temporary names and are renamed once both are verified, so an
  // interrupted extraction never leaves a file that a later run would take as cached.
  const auto fail = [&](Failure failure) {
    for (const Target& t : targets) remove_quietly(t.path + ".tmp");
    return failure;
  };
  std::unique_ptr<struct archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return Failure{"cannot start the archive reader"};
  archive_read_support_format_tar(reader.get());
  ArchiveInput input;
  input.stream = fetch.decoded.get();
  if (archive_read_open(reader.get(), &input, nullptr, &ArchiveInput::read, nullptr) !=
      ARCHIVE_OK) {
    return fail(Failure{archive_failure(reader.get())});
  }
  std::vector<char> block(kBlock);
  while (true) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(Failure{archive_failure(reader.get())});
    const char* raw = archive_entry_pathname(entry);
    const std::string_view member = raw != nullptr ? raw : "";
    if (!is_valid_utf8(member)) return fail(Failure{"archive member path is not valid UTF-8"});
    const std::string_view name = member_file_name(member);
    Target* target = nullptr;
    for (Target& t : targets) {
      if (!name.empty() && name == t.name) target = &t;
    }
    if (target == nullptr) continue;  // the reader skips the member's data
    HashedFile out;
    if (std::optional<Failure> failure = out.open(target->path + ".tmp")) return fail(*failure);
    while (true) {
      const la_ssize_t n = archive_read_data(reader.get(), block.data(), block.size());
      if (n < 0) return fail(Failure{archive_failure(reader.get())});
      if (n == 0) break;
      if (std::optional<Failure> failure = out.write(block.data(), static_cast<std::size_t>(n))) {
        return fail(*failure);
      }
    }
    if (std::optional<Failure> failure = out.close()) return fail(*failure);
    target->written_sha256 = out.hex();
  }
  emit("\n");
  for (const Target& t : targets) {
    if (!t.written_sha256) {
      return fail(Failure{display_path(t.path) + ": " + os_error(ENOENT)});
    }
    if (*t.written_sha256 != t.sha256) return fail(mismatch(t.path, t.sha256, *t.written_sha256));
  }
  for (const Target& t : targets) {
    std::error_code ec;
    fs::rename(t.path + ".tmp", t.path, ec);
    if (ec) return fail(Failure{display_path(t.path) + ": " + ec.message()});
  }
  if (std::optional<Failure> failure = show_pair("  Saved:   ")) return *failure;
  return std::string(cache_dir);
}

}  // namespace lumivale::bench::dataset
