// Placing records into a page file with room left by earlier ones: every record lands where a look
// at every page in id order puts it (the hint, else the first page of its kind with room, else an
// allocated page), whatever mix of sizes, retirements, freed pages and reopens came before.
#include "core/storage/record_placement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "core/storage/page.h"
#include "core/storage/page_file.h"
#include "tests/core/storage_test_util.h"

namespace lumivale::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The page a record of `size` bytes goes to, found by looking at every page.
std::uint64_t page_by_scan(const PageFile& pf, std::size_t size, PageKind kind,
                           const std::optional<std::uint64_t>& hint) {
  const auto fits = [&](std::uint64_t id) {
    const Page& p = pf.page(id);
    return page_kind(p) == static_cast<std::uint8_t>(kind) &&
           page_free_space(p) >= size + kSlotEntrySize;
  };
  if (hint && *hint < pf.page_count() && page_free_space(pf.page(*hint)) >= size + kSlotEntrySize)
    return *hint;
  for (std::uint64_t id = 0; id < pf.page_count(); ++id) {
    if (fits(id)) return id;
  }
  return pf.free_list().empty() ? pf.page_count() : pf.free_list().back();
}

struct Mix {
  const char* name;
  std::size_t smallest, largest;  // record sizes
  int retire_every;               // every n-th step retires a random live record (0: never)
};

class record_placement : public ::testing::TestWithParam<Mix> {};

TEST_P(record_placement, EveryRecordLandsWhereALookAtEveryPagePutsIt) {
  const Mix mix = GetParam();
  TempDir dir;
  const auto path = dir.path() / "g.lmvb";
  std::mt19937_64 random(7);
  std::vector<RecordLocation> live;
  std::optional<std::uint64_t> hints[2];
  std::optional<PageFile> pf(PageFile::create(path));
  for (int round = 0; round < 4; ++round) {
    for (int step = 0; step < 3000; ++step) {
      const PageKind kind = random() % 3 == 0 ? PageKind::kEdgeRecords : PageKind::kNodeRecords;
      std::optional<std::uint64_t>& hint = hints[kind == PageKind::kEdgeRecords];
      if (mix.retire_every != 0 && step % mix.retire_every == 0 && !live.empty()) {
        const std::size_t i = random() % live.size();
        retire_location(*pf, live[i], hints[0], hints[1]);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      // Now and then the hint is lost, as at the start of a checkpoint after a reopen.
      if (random() % 50 == 0) hint.reset();
      const std::size_t size = mix.smallest + random() % (mix.largest - mix.smallest + 1);
      const std::uint64_t expected = page_by_scan(*pf, size, kind, hint);
      const RecordLocation at = place_record(*pf, Bytes(size, 0x41), kind, hint);
      ASSERT_EQ(at.page_id, expected) << "round " << round << " step " << step;
      live.push_back(at);
    }
    // The meta page is freed and taken again by every checkpoint.
    if (pf->meta_page() != 0) pf->free_page(pf->meta_page());
    write_meta_page(*pf, {});
    pf->flush();
    if (round % 2 == 1) {
      pf.reset();
      pf.emplace(PageFile::open(path));
      hints[0].reset();
      hints[1].reset();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(mixes, record_placement,
                         ::testing::Values(Mix{"small", 20, 120, 0}, Mix{"mixed", 20, 6000, 5},
                                           Mix{"large", 3000, 9000, 3}, Mix{"churn", 40, 400, 2}),
                         [](const ::testing::TestParamInfo<Mix>& info) { return info.param.name; });

}  // namespace
}  // namespace lumivale::core
