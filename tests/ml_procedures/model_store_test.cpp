#include "ml_procedures/model_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/power_loss.h"
#include "tests/ml_procedures/model_test_util.h"

namespace lumivale::ml_procedures {
namespace {

namespace fs = std::filesystem;
using testing::example_file;
using testing::example_model;
using testing::full_model;
using testing::ScratchDir;

ModelEntry model_at(std::uint64_t trained_at) {
  ModelEntry e = example_model();
  e.info.trained_at = trained_at;
  return e;
}

TEST(ModelStore, StoreWritesTheFileThatStartUpLoadsBack) {
  ScratchDir dir;
  {
    ModelStore store;
    store.models_directory().set(dir.path());
    store.store_and_persist("churn", full_model("gcn-2layer", 42));
    EXPECT_EQ(read_model_file(dir.path() / "churn.lmvmodel"), full_model("gcn-2layer", 42));
    // Storing again replaces both the model and its file.
    store.store_and_persist("churn", model_at(43));
    EXPECT_EQ(store.get("churn"), model_at(43));
  }
  ModelStore restarted;
  ::testing::internal::CaptureStderr();
  const LoadCounts counts = restarted.load_directory(dir.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(counts.loaded, 1u);
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_EQ(restarted.get("churn"), model_at(43));
}

// A released user's models lose their owner in memory and in their files; the API key's holder
// shown under the same name, other users and owner-less models keep what they had.
TEST(ModelStore, ReleasingAUserLeavesItsModelsOwnerlessAcrossARestart) {
  ScratchDir dir;
  auto owned = [](std::optional<std::string> user, bool by_api_key, std::uint64_t at) {
    ModelEntry e = model_at(at);
    e.owner = ml::ModelOwner{std::move(user), by_api_key};
    return e;
  };
  struct Case {
    std::string name;
    ModelEntry model;
    bool released;
  };
  const std::vector<Case> cases = {
      {"bobs", owned("bob", false, 1), true},
      {"bobs_too", owned("bob", false, 2), true},
      {"memory:only", owned("bob", false, 3), true},
      {"keyed", owned("bob", true, 4), false},
      {"alices", owned("alice", false, 5), false},
      {"bobby", owned("bobby", false, 6), false},
      {"nobodys", owned(std::nullopt, false, 7), false},
  };
  {
    ModelStore store;
    store.models_directory().set(dir.path());
    for (const Case& c : cases) store.store_and_persist(c.name, c.model);
    EXPECT_EQ(store.release_owner("bob"), 3u);
    EXPECT_EQ(store.release_owner("bob"), 0u);
    for (const Case& c : cases) {
      ModelEntry expected = c.model;
      if (c.released) expected.owner.reset();
      EXPECT_EQ(store.get(c.name), expected) << c.name;
    }
  }
  ModelStore restarted;
  restarted.load_directory(dir.path());
  for (const Case& c : cases) {
    if (c.name == "memory:only") continue;
    ModelEntry expected = c.model;
    if (c.released) expected.owner.reset();
    EXPECT_EQ(restarted.get(c.name), expected) << c.name;
  }
}

TEST(ModelStore, NamesThatCannotBeFilesLiveInMemoryOnly) {
  ScratchDir dir;
  ModelStore store;
  store.models_directory().set(dir.path());
  store.store_and_persist("a:b", example_model());
  EXPECT_TRUE(store.get("a:b").has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(store.remove_and_delete_file("a:b"));
  EXPECT_FALSE(store.get("a:b").has_value());

  // Without a models directory nothing is written either.
  ModelStore memory_only;
  memory_only.store_and_persist("churn", example_model());
  EXPECT_EQ(memory_only.model_file_path("churn"), std::nullopt);
  EXPECT_TRUE(memory_only.get("churn").has_value());
}

TEST(ModelStore, RemoveDeletesOnlyTheFilesOfStoredModels) {
  ScratchDir dir;
  ModelStore store;
  store.models_directory().set(dir.path());
  // A file whose model is not in the store (say it failed to load) stays.
  platform::write_file_atomically(dir.path() / "orphan.lmvmodel", "xyz");
  EXPECT_FALSE(store.remove_and_delete_file("orphan"));
  EXPECT_TRUE(fs::exists(dir.path() / "orphan.lmvmodel"));

  store.store_and_persist("churn", example_model());
  ASSERT_TRUE(fs::exists(dir.path() / "churn.lmvmodel"));
  EXPECT_TRUE(store.remove_and_delete_file("churn"));
  EXPECT_FALSE(fs::exists(dir.path() / "churn.lmvmodel"));
  EXPECT_FALSE(store.remove_and_delete_file("churn"));

  // A stored model whose file is already gone: removed, and no complaint.
  store.insert("filed", example_model());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(store.remove_and_delete_file("filed"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ModelStore, ARefusedChangeLeavesTheModelAndItsFile) {
  ScratchDir dir;
  ModelStore store;
  store.models_directory().set(dir.path());
  ModelEntry kept = model_at(1);
  kept.owner = ml::ModelOwner{"alice", false};
  store.store_and_persist("churn", kept);
  const fs::path file = dir.path() / "churn.lmvmodel";
  const std::string bytes = platform::read_file(file);
  std::vector<std::string> seen;
  const ModelCheck refuse = [&seen](const ModelEntry& held) {
    seen.push_back(held.owner->user.value());
    throw std::runtime_error("refused");
  };
  EXPECT_THROW(store.store_and_persist("churn", model_at(2), refuse), std::runtime_error);
  EXPECT_THROW(store.insert("churn", model_at(3), refuse), std::runtime_error);
  EXPECT_THROW(store.remove_and_delete_file("churn", refuse), std::runtime_error);
  EXPECT_EQ(seen, (std::vector<std::string>{"alice", "alice", "alice"}));
  EXPECT_EQ(store.get("churn"), kept);
  EXPECT_EQ(platform::read_file(file), bytes);
  EXPECT_EQ(read_model_file(file), kept);

  // A name nobody holds asks nobody; one the check lets go changes.
  store.store_and_persist("fresh", model_at(4), refuse);
  EXPECT_EQ(store.get("fresh"), model_at(4));
  const ModelCheck allow = [](const ModelEntry&) {};
  EXPECT_TRUE(store.remove_and_delete_file("churn", allow));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(seen.size(), 3u);
}

TEST(ModelStore, LoadingCountsModelFilesAndReportsTheBadOnes) {
  ScratchDir dir;
  const fs::path& d = dir.path();
  platform::write_file_atomically(d / "churn.lmvmodel", example_file());
  platform::write_file_atomically(d / "a.b.lmvmodel", example_file());
  platform::write_file_atomically(d / "bad.lmvmodel", "\x09\x02\x03");
  platform::write_file_atomically(d / "x.LMVMODEL", example_file());
  platform::write_file_atomically(d / ".lmvmodel", example_file());
  platform::write_file_atomically(d / "readme.txt", "models live here");
  platform::write_file_atomically(d / "churn.lmvmodel.tmp", example_file());
  platform::write_file_atomically(d / "a|b.lmvmodel", example_file());          // fails the name rule
  platform::write_file_atomically(d / "\xff\xfe.lmvmodel", example_file());     // stem not UTF-8
  fs::create_directory(d / "folder.lmvmodel");                                  // cannot be read

  ModelStore store;
  ::testing::internal::CaptureStderr();
  const LoadCounts counts = store.load_directory(d);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(counts.loaded, 2u);
  EXPECT_EQ(counts.failed, 4u);
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.get("churn"), example_model());
  EXPECT_EQ(store.get("a.b"), example_model());
  EXPECT_NE(err.find("[ml] failed to load " + (d / "bad.lmvmodel").string() +
                     ": input ends inside the model kind (declared 9 bytes, 2 left)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[ml] failed to load " + (d / "folder.lmvmodel").string() + ": "),
            std::string::npos)
      << err;
  // The name rule and bad stems count without a line of their own.
  EXPECT_EQ(err.find("a|b"), std::string::npos) << err;
  // The directory is now the models directory.
  EXPECT_EQ(store.model_file_path("churn"), d / "churn.lmvmodel");
}

TEST(ModelStore, AnUnlistableDirectoryIsReportedAndLoadsNothing) {
  ScratchDir dir;
  ModelStore store;
  ::testing::internal::CaptureStderr();
  const LoadCounts counts = store.load_directory(dir.path() / "missing");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(counts.loaded + counts.failed, 0u);
  EXPECT_EQ(err, "[ml] cannot list models directory " + (dir.path() / "missing").string() +
                     ": No such file or directory\n");
}

TEST(ModelStore, AFailedWriteIsLoggedAndTheModelKept) {
  ScratchDir dir;
  ModelStore store;
  // The models "directory" is a file: no model file can be made below it.
  platform::write_file_atomically(dir.path() / "plain", "x");
  store.models_directory().set(dir.path() / "plain");
  ::testing::internal::CaptureStderr();
  store.store_and_persist("churn", example_model());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[ml] failed to persist model churn to " + (dir.path() / "plain" / "churn.lmvmodel").string() + ": ", 0), 0u)
      << err;
  EXPECT_EQ(store.get("churn"), example_model());
}

// The process dies between writing the temporary file and the rename: the model's file still
// holds the model stored before, whole, and start-up loads that one.
TEST(ModelStore, ACrashBeforeTheRenameLeavesTheOldFile) {
  // The child is a fork at this point: it must see this test's directory, not make its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  ScratchDir dir;
  ModelStore store;
  store.models_directory().set(dir.path());
  store.store_and_persist("churn", model_at(1));
  EXPECT_EXIT(
      {
        set_model_file_write_hook([](const fs::path&) { std::_Exit(3); });
        store.store_and_persist("churn", full_model("graphsage-2layer", 2));
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(read_model_file(dir.path() / "churn.lmvmodel"), model_at(1));
  ModelStore restarted;
  const LoadCounts counts = restarted.load_directory(dir.path());
  EXPECT_EQ(counts.loaded, 1u);
  EXPECT_EQ(counts.failed, 0u);
  EXPECT_EQ(restarted.get("churn"), model_at(1));
}

// A power cut at every file operation of replacing a model's file, keeping none, all or a
// random part of what was not yet flushed: what survives under the final name is always one of
// the two models, whole, and start-up loads it without a failure.
TEST(ModelStore, APowerCutAtAnyPointLeavesOneWholeModel) {
  // The child is a fork at this point: it must see this test's directory, not make its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  ScratchDir scratch;
  const fs::path models = scratch.path() / "models";
  fs::create_directory(models);
  const ModelEntry before = model_at(1);
  const ModelEntry after = full_model("graphsage-2layer", 2);
  {
    ModelStore store;
    store.models_directory().set(models);
    store.store_and_persist("churn", before);
  }
  struct Keep {
    platform::PowerLossKeep keep;
    std::uint64_t seed;
  };
  bool saw_before = false;
  bool saw_after = false;
  for (const Keep& k : {Keep{platform::PowerLossKeep::kNone, 0}, Keep{platform::PowerLossKeep::kAll, 0},
                        Keep{platform::PowerLossKeep::kRandom, 1}, Keep{platform::PowerLossKeep::kRandom, 2}}) {
    for (std::uint64_t crash_at = 1; crash_at <= 12; ++crash_at) {
      const fs::path image = scratch.path() / ("image-" + std::to_string(static_cast<int>(k.keep)) + "-" +
                                               std::to_string(k.seed) + "-" + std::to_string(crash_at));
      EXPECT_EXIT(
          {
            platform::install_power_loss(platform::PowerLossPlan{models, crash_at, k.seed, k.keep, image, {}});
            ModelStore store;
            store.models_directory().set(models);
            store.store_and_persist("churn", after);
            std::_Exit(0);  // the store ended before the chosen operation
          },
          [](int status) {
            return WIFEXITED(status) &&
                   (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == platform::kPowerLossExitCode);
          },
          "");
      if (!fs::exists(image)) continue;
      ModelStore restarted;
      ::testing::internal::CaptureStderr();
      const LoadCounts counts = restarted.load_directory(image);
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(counts.failed, 0u) << "crash at " << crash_at << ": " << err;
      ASSERT_EQ(counts.loaded, 1u) << "crash at " << crash_at;
      const auto kept = restarted.get("churn");
      ASSERT_TRUE(kept.has_value());
      EXPECT_TRUE(*kept == before || *kept == after) << "crash at " << crash_at;
      saw_before = saw_before || *kept == before;
      saw_after = saw_after || *kept == after;
    }
  }
  // The sweep reached both sides of the rename.
  EXPECT_TRUE(saw_before);
  EXPECT_TRUE(saw_after);
}

TEST(ModelStore, OverlappingStoresOfOneNameLeaveTheFileOfTheKeptModel) {
  ScratchDir dir;
  ModelStore store;
  store.models_directory().set(dir.path());
  auto writer = [&store](std::uint64_t base) {
    for (std::uint64_t i = 0; i < 20; ++i) store.store_and_persist("shared", model_at(base + i));
  };
  std::thread a(writer, 1000);
  std::thread b(writer, 2000);
  a.join();
  b.join();
  const auto kept = store.get("shared");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(read_model_file(dir.path() / "shared.lmvmodel"), *kept);
}

TEST(ModelStore, ListsNewestFirstWithTiesByName) {
  ModelStore store;
  store.insert("b", model_at(100));
  store.insert("c", model_at(200));
  store.insert("a", model_at(100));
  std::vector<std::string> names;
  for (const auto& [name, entry] : store.list_sorted()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b"}));
}

TEST(ModelStore, RegisterAndExportModelBytes) {
  ModelStore store;
  store.insert("churn", full_model("gcn-2layer", 9));
  const auto bytes = export_model_bytes(store, "churn");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(register_model_bytes(store, "copy", *bytes), std::nullopt);
  EXPECT_EQ(store.get("copy"), store.get("churn"));
  EXPECT_EQ(export_model_bytes(store, "absent"), std::nullopt);

  // Bad bytes leave the store as it was, the model under that name included.
  struct Case {
    std::string bytes;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "not a valid .lmvmodel file: input ends inside the model kind"},
           {example_file().substr(0, 12), "not a valid .lmvmodel file: input ends inside the trained_at"},
       }) {
    EXPECT_EQ(register_model_bytes(store, "copy", c.bytes), c.error);
  }
  EXPECT_EQ(store.get("copy"), store.get("churn"));
  EXPECT_EQ(store.size(), 2u);

  // Registering again keeps only the second model; a file registers the same way.
  ScratchDir dir;
  platform::write_file_atomically(dir.path() / "up.lmvmodel", example_file());
  EXPECT_EQ(register_model_file(store, "copy", dir.path() / "up.lmvmodel"), std::nullopt);
  EXPECT_EQ(store.get("copy"), example_model());
  EXPECT_EQ(register_model_file(store, "copy", dir.path() / "none.lmvmodel"),
            "not a valid .lmvmodel file: No such file or directory");
  EXPECT_EQ(store.get("copy"), example_model());
}

}  // namespace
}  // namespace lumivale::ml_procedures
