#include "core/storage/user_catalogue_file.h"

#include <array>
#include <memory>
#include <system_error>

#include "core/graph/graph_error.h"
#include "core/storage/file_header.h"
#include "core/storage/io_error.h"
#include "core/storage/page.h"
#include "core/storage/page_journal.h"
#include "core/storage/record_codec.h"
#include "platform/file.h"

namespace lumivale::core {

void write_user_catalogue(const std::filesystem::path& db_path,
                          std::span<const std::uint8_t> catalogue) {
  platform::File file =
      with_io_errors([&] { return platform::File::open(db_path, platform::OpenMode::kReadWrite); });
  std::array<std::uint8_t, kHeaderSize> raw{};
  const std::uint64_t size = with_io_errors([&] { return file.size(); });
  if (size < kHeaderSize) throw GraphError(GraphError::InvalidFormat{"file too small"});
  with_io_errors([&] { file.read_exact_at(0, std::as_writable_bytes(std::span(raw))); });
  FileHeader header = check_file_header(raw);

  // Reuse the catalogue page only when it really is one: anything else at that id is data.
  bool reuse = false;
  if (header.catalog_page != 0 && header.catalog_page < header.page_count) {
    const std::uint64_t kind_at = kHeaderSize + header.catalog_page * kPageSize + 8;
    if (kind_at < size) {
      std::array<std::uint8_t, 1> kind{};
      with_io_errors([&] { file.read_exact_at(kind_at, std::as_writable_bytes(std::span(kind))); });
      reuse = kind[0] == static_cast<std::uint8_t>(PageKind::kUserCatalog);
    }
  }
  if (!reuse) {
    header.catalog_page = header.page_count;
    header.page_count += 1;
  }
  const std::uint64_t id = header.catalog_page;

  auto page = std::make_unique<Page>();
  init_page(*page, id, PageKind::kUserCatalog);
  insert_record(*page, encode_record(catalogue));
  set_page_generation(*page, header.generation);
  update_page_checksum(*page);
  const auto header_bytes = encode_file_header(header);

  const std::filesystem::path journal_path = page_journal_path(db_path);
  {
    PageJournalWriter journal(journal_path, header.generation);
    journal.add_page(id, *page);
    journal.add_header(header_bytes);
    journal.append_commit_record();
    journal.make_durable();
  }
  with_io_errors([&] {
    file.write_all_at(kHeaderSize + id * kPageSize, std::as_bytes(std::span(*page)));
    file.write_all_at(0, std::as_bytes(std::span(header_bytes)));
    file.sync();
  });
  std::error_code ignored;
  platform::remove_file(journal_path, ignored);
  try {
    platform::sync_directory(db_path.parent_path());
  } catch (const std::system_error&) {
    // A journal that reappears holds exactly what was just written.
  }
}

}  // namespace lumivale::core
