// GET /api/files/{name}: a database or model file sent while it is read, in pieces on the
// blocking pool, so no file is ever whole in memory. An open database is saved first, as the
// save route does, so the file holds its latest changes; a model the store holds without a file
// is sent from memory.
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file.h"
#include "server/blocking.h"
#include "server/http/background_job.h"
#include "server/http/response.h"
#include "server/http/routes/file_routes.h"
#include "server/http/routes/model_store_port.h"
#include "server/http/routes/query.h"
#include "server/http/routes/task_routes.h"
#include "server/log.h"
#include "server/registry/database_registry.h"

namespace lumivale::server::http {
namespace {

constexpr std::size_t kPiece = std::size_t{256} << 10;

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);  // links followed
}

// An open file sent from its start, `size` bytes, a piece per read; the next piece is read on
// the blocking pool while the current one is sent, so at most two are in memory.
class FileSource final : public BodySource {
 public:
  FileSource(std::shared_ptr<platform::File> file, std::uint64_t size)
      : file_(std::move(file)), size_(size) {}
  boost::asio::awaitable<std::string> next_piece() override {
    if (sent_ == size_) co_return std::string();
    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    if (!ahead_) ahead_ = start_read(executor, sent_);
    std::shared_ptr<ReadJob> current = std::move(ahead_);
    std::string piece = co_await current->result();
    sent_ += piece.size();
    if (sent_ < size_) ahead_ = start_read(executor, sent_);
    co_return piece;
  }
  const platform::File* file() const override { return file_.get(); }

 private:
  using ReadJob = BackgroundJob<std::string>;

  std::shared_ptr<ReadJob> start_read(boost::asio::any_io_executor executor, std::uint64_t at) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - at, kPiece));
    auto read = [file = file_, at, want]() {
      std::string piece(want, '\0');
      // Throws when the file has become shorter than its announced size.
      file->read_exact_at(at, std::as_writable_bytes(std::span(piece.data(), want)));
      return piece;
    };
    return ReadJob::start(std::move(executor), std::move(read));
  }

  std::shared_ptr<platform::File> file_;
  std::uint64_t size_;
  std::uint64_t sent_ = 0;
  std::shared_ptr<ReadJob> ahead_;
};

HttpResponse download_answer(const FileRequest& r) {
  HttpResponse response = bytes_response(200, {});
  response.add_header("content-disposition", attachment_disposition(r.file_name()));
  return response;
}

}  // namespace

boost::asio::awaitable<HttpResponse> download_file_handler(HttpState state, HttpRequest& request,
                                                           const PathParams& params) {
  const FileRequest r = treat_file_request(params, request.query);
  const std::optional<std::filesystem::path>& dir = state.registry->data_dir();
  if (r.model && !(dir && !file_name_refusal(r) && regular_file(*dir / r.file_name()))) {
    auto exported = [&store = model_store(state), &r] { return store.export_model_bytes(r.name); };
    std::optional<std::string> bytes = co_await run_blocking(std::move(exported));
    if (bytes) {
      HttpResponse response = download_answer(r);
      response.body = std::move(*bytes);
      co_return response;
    }
  }
  if (!dir) co_return error_response(400, "no data directory configured");
  if (std::optional<std::string> refusal = file_name_refusal(r)) {
    co_return error_response(400, *refusal);
  }
  const std::filesystem::path path = *dir / r.file_name();
  if (!regular_file(path)) co_return error_response(404, "file '" + r.file_name() + "' not found");
  if (!r.model && state.registry->get(r.name)) {
    auto save = [registry = state.registry, users = state.auth_catalog] {
      return save_everything(*registry, users.get());
    };
    std::optional<std::string> failed;
    try {
      failed = co_await run_blocking(std::move(save));
    } catch (const std::exception& e) {
      failed = e.what();
    }
    // The download goes on with the file as it is on disk.
    if (failed) logger(kRoutesTarget).warn("save before download failed: {}", *failed);
  }
  struct Opened {
    std::shared_ptr<platform::File> file;
    std::uint64_t size = 0;
    std::string error;
  };
  auto open = [path]() {
    Opened o;
    try {
      o.file = std::make_shared<platform::File>(platform::File::open(path, platform::OpenMode::kRead));
    } catch (const std::system_error& e) {
      o.error = "failed to open file: " + e.code().message();
      return o;
    }
    try {
      o.size = o.file->size();
    } catch (const std::system_error& e) {
      o.error = "failed to read file metadata: " + e.code().message();
    }
    return o;
  };
  Opened opened;
  try {
    opened = co_await run_blocking(std::move(open));
  } catch (const std::exception&) {
    opened.error = "background task failed";
  }
  if (!opened.error.empty()) co_return error_response(500, opened.error);
  HttpResponse response = download_answer(r);
  response.source = std::make_shared<FileSource>(std::move(opened.file), opened.size);
  response.source_length = opened.size;
  co_return response;
}

}  // namespace lumivale::server::http
