#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/allocator.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/mapped_file.h"
#include "platform/process.h"
#include "platform/random.h"
#include "tests/temp_dir.h"
#include "platform/thread.h"

namespace fs = std::filesystem;
using namespace lumivale::platform;

namespace {

using TempDir = lumivale::test_support::TempDir;

// Runs `body` in a child process and returns its exit status.
template <typename F>
int in_child(F body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int child_try_lock(const fs::path& p) {
  try {
    auto lock = FileLock::try_acquire(p);
    return lock ? 0 : 3;
  } catch (...) {
    return 4;
  }
}

}  // namespace

TEST(PlatformLock, SecondProcessRefusedWhileHeldAndAdmittedAfter) {
  TempDir dir;
  fs::path p = dir.path() / "db.lmvb.lock";
  {
    auto lock = FileLock::try_acquire(p);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(in_child([&] { return child_try_lock(p); }), 3);
    // A second owner inside this process is refused too.
    EXPECT_FALSE(FileLock::try_acquire(p).has_value());
  }
  EXPECT_FALSE(fs::exists(p)) << "the lock file goes with its owner";
  EXPECT_EQ(in_child([&] { return child_try_lock(p); }), 0);
}

TEST(PlatformLock, DeadHolderReleasesTheLock) {
  TempDir dir;
  fs::path p = dir.path() / "x.lock";
  // The child takes the lock and exits without releasing it: the OS lets go for it.
  EXPECT_EQ(in_child([&] {
              auto* lock = new std::optional<FileLock>(FileLock::try_acquire(p));
              ::_exit(lock->has_value() ? 0 : 3);
              return 0;
            }),
            0);
  auto lock = FileLock::try_acquire(p);
  EXPECT_TRUE(lock.has_value());
}

TEST(PlatformLock, UnwritableDirectoryIsAnError) {
  EXPECT_THROW(FileLock::try_acquire("/nonexistent-dir/db.lock"), std::system_error);
}

TEST(PlatformAtomicFile, ReaderSeesOldOrNewNeverAMix) {
  TempDir dir;
  fs::path target = dir.path() / "data.bin";
  constexpr std::size_t kSize = 256 * 1024;
  write_file_atomically(target, std::string(kSize, 'a'));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string failure;
  std::thread reader([&] {
    while (!done.load()) {
      std::string content = read_file(target);
      if (content.size() != kSize || content.find_first_not_of(content[0]) != std::string::npos ||
          (content[0] != 'a' && content[0] != 'b')) {
        failure = "torn read of " + std::to_string(content.size()) + " bytes";
        return;
      }
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 200 && failure.empty(); ++i) {
    write_file_atomically(target, std::string(kSize, i % 2 == 0 ? 'b' : 'a'));
  }
  done = true;
  reader.join();
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_GT(reads.load(), 0);
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
}

TEST(PlatformAtomicFile, UncommittedWriterLeavesTargetUntouched) {
  TempDir dir;
  fs::path target = dir.path() / "aliases.json";
  write_file_atomically(target, std::string_view("old"));
  {
    AtomicFileWriter w(target);
    w.write(std::string_view("new content"));
  }
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
}

TEST(PlatformFile, PositionedWritesReadsAndMapping) {
  TempDir dir;
  fs::path p = dir.path() / "f.bin";
  {
    File f = File::open(p, OpenMode::kTruncate);
    f.write_all(std::as_bytes(std::span("hello world", 11)));
    f.write_all_at(6, std::as_bytes(std::span("WORLD", 5)));
    f.sync();
    std::array<std::byte, 5> buf{};
    f.read_exact_at(0, buf);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), 5), "hello");
    EXPECT_THROW(f.read_exact_at(8, buf), std::system_error);
    EXPECT_EQ(f.size(), 11u);
  }
  MappedFile m = MappedFile::open(p);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.bytes().data()), m.size()), "hello WORLD");
  EXPECT_THROW(File::open(dir.path() / "missing", OpenMode::kRead), std::system_error);
  EXPECT_THROW(File::open(p, OpenMode::kCreateNew), std::system_error);

  File::open(dir.path() / "empty", OpenMode::kTruncate);
  EXPECT_EQ(MappedFile::open(dir.path() / "empty").size(), 0u);
}

// A control group's processor-time limit as its cpu.max file holds it, in processors.
TEST(PlatformReadings, ProcessorsOfACpuLimit) {
  const struct {
    const char* text;
    std::optional<unsigned> processors;
  } cases[] = {
      {"200000 100000\n", 2u},
      {"150000 100000", 2u},   // a part of a processor counts as one
      {"50000 100000", 1u},
      {"1600000 100000", 16u},
      {"max 100000\n", std::nullopt},
      {"", std::nullopt},
      {"100000", std::nullopt},
      {"0 100000", std::nullopt},
      {"-1 100000", std::nullopt},
      {"abc 100000", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(processors_of_cpu_limit(c.text), c.processors) << '"' << c.text << '"';
  }
}

// A thread kept on one processor counts one, as a process started under taskset does; the
// threads it starts inherit the count.
TEST(PlatformReadings, ProcessorCountFollowsTheAffinityMask) {
  std::thread([] {
    ASSERT_TRUE(pin_to_processor(0));
    EXPECT_EQ(processor_count(), 1u);
    std::thread([] { EXPECT_EQ(processor_count(), 1u); }).join();
  }).join();
}

TEST(PlatformReadings, MemoryClockAndRandomnessAreSane) {
  std::uint64_t rss = process_resident_bytes();
  std::uint64_t total = total_physical_memory_bytes();
  EXPECT_GT(rss, 1u << 20);  // a running test program holds more than 1 MiB
  EXPECT_LT(rss, total);
  EXPECT_GT(total, 256ull << 20);
  EXPECT_GE(processor_count(), 1u);

  std::int64_t ms = wall_clock_ms();
  EXPECT_GT(ms, 1'600'000'000'000);  // after 2020
  EXPECT_LT(ms, 4'102'444'800'000);  // before 2100
  std::int64_t t0 = monotonic_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(monotonic_ns() - t0, 2'000'000);

  std::array<std::byte, 64> a{}, b{};
  os_random_bytes(a);
  os_random_bytes(b);
  EXPECT_NE(a, b);
}

// The peak follows a large allocation up and starts over at the current size after a reset; a
// thread pins itself to a processor it may run on, and an impossible processor is refused.
TEST(PlatformReadings, PeakResidentAndProcessorPinning) {
  ASSERT_TRUE(reset_process_peak_resident());
  const std::uint64_t before = process_peak_resident_bytes();
  EXPECT_GE(before, process_resident_bytes() / 2);
  {
    std::vector<char> block(64u << 20);
    for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(i);
    EXPECT_GE(process_peak_resident_bytes(), before + (48u << 20));
  }
  // After a reset the peak is the present resident size again (an allocator may keep the freed
  // block resident, as the address sanitizer's quarantine does, so it is not compared with before).
  ASSERT_TRUE(reset_process_peak_resident());
  EXPECT_LT(process_peak_resident_bytes(), process_resident_bytes() + (16u << 20));

  std::thread([] {
    const int cpu = sched_getcpu();
    ASSERT_GE(cpu, 0);
    EXPECT_TRUE(pin_to_processor(static_cast<unsigned>(cpu)));
    EXPECT_EQ(sched_getcpu(), cpu);
    EXPECT_FALSE(pin_to_processor(1u << 20));
  }).join();
}

namespace {

// Blocks that stay, each followed by temporaries (the shape of a bulk load), allocated on the
// calling thread; returns the temporaries and their bytes.
std::pair<std::vector<void*>, std::uint64_t> allocate_among_kept(std::vector<void*>& kept) {
  constexpr std::size_t kBlocks = 400'000;
  std::vector<void*> temporaries;
  kept.reserve(kBlocks);
  temporaries.reserve(kBlocks * 4);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    kept.push_back(std::malloc(48));
    for (std::size_t j = 0; j < 4; ++j) {
      char* block = static_cast<char*>(std::malloc(64 + 40 * j));
      block[0] = static_cast<char>(j);
      temporaries.push_back(block);
    }
  }
  return {std::move(temporaries), kBlocks * (4 * 64 + 40 * 6)};
}

}  // namespace

// Temporaries freed among blocks that stay (the shape of a bulk load) leave their pages resident
// under the allocator's usual delay; with prompt release held, most of them go back at once, and
// the holders nest: the inner one ending does not end the outer one's effect.
TEST(PlatformAllocator, PromptReleaseReturnsPagesFreedAmongKeptBlocks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds keep the C library's allocator";
#else
  std::thread([] {
    std::vector<void*> kept;
    const auto [temporaries, temporary_bytes] = allocate_among_kept(kept);
    const std::uint64_t before = process_resident_bytes();
    {
      PromptPageRelease outer;
      { PromptPageRelease inner; }
      for (void* block : temporaries) std::free(block);
    }
    const std::uint64_t after = process_resident_bytes();
    EXPECT_GT(before, after + temporary_bytes / 2) << before << " then " << after;
    for (void* block : kept) std::free(block);
  }).join();
#endif
}


// A thread that goes idle after others freed what it allocated keeps those pages until it
// allocates again; handing its memory back returns them.
TEST(PlatformAllocator, IdleThreadHandsBackWhatOthersFreed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds keep the C library's allocator";
#else
  std::vector<void*> kept;
  std::vector<void*> temporaries;
  std::uint64_t temporary_bytes = 0;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
  std::thread owner([&] {
    std::tie(temporaries, temporary_bytes) = allocate_among_kept(kept);
    before = process_resident_bytes();
    // Another thread frees the temporaries while this one waits, as a client's thread reads and
    // drops a result that a worker built.
    std::thread([&] {
      for (void* block : temporaries) std::free(block);
    }).join();
    release_thread_memory();
    after = process_resident_bytes();
  });
  owner.join();
  EXPECT_GT(before, after + temporary_bytes / 2) << before << " then " << after;
  for (void* block : kept) std::free(block);
#endif
}

// The timed release is on when the call returns, so what the caller frees next goes back at once,
// and it ends when its time is over: frees after that wait for the allocator's delay again.
TEST(PlatformAllocator, TimedPromptReleaseHoldsForItsTimeOnly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer builds keep the C library's allocator";
#else
  std::thread([] {
    for (const bool within : {true, false}) {
      std::vector<void*> kept;
      auto [temporaries, temporary_bytes] = allocate_among_kept(kept);
      if (within) {
        release_pages_promptly_for(std::chrono::milliseconds(300));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
      }
      const std::uint64_t before = process_resident_bytes();
      for (void* block : temporaries) std::free(block);
      const std::uint64_t after = process_resident_bytes();
      if (within) {
        EXPECT_GT(before, after + temporary_bytes / 2) << before << " then " << after;
      } else {
        EXPECT_LT(before, after + temporary_bytes / 2) << before << " then " << after;
      }
      for (void* block : kept) std::free(block);
    }
  }).join();
#endif
}

// Touches about `bytes` of stack, one 4 KiB frame at a time; returns a value the compiler cannot
// fold, so no frame is optimised away.
[[gnu::noinline]] int use_stack(std::size_t bytes) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(bytes);
  frame[4095] = 1;
  if (bytes <= sizeof frame) return frame[0] + frame[4095];
  return use_stack(bytes - sizeof frame) + frame[4095];
}

// The system's default thread stack (8 MiB under the usual shell limit) would not hold 20 MiB.
TEST(PlatformThread, ChosenStackHoldsWhatTheDefaultWouldNotAndErrorsComeBack) {
  int result = 0;
  run_on_thread_with_stack(std::size_t{32} << 20,
                           [&] { result = use_stack(std::size_t{20} << 20); });
  EXPECT_GT(result, 0);
  EXPECT_THROW(run_on_thread_with_stack(std::size_t{1} << 20,
                                        [] { throw std::runtime_error("from the thread"); }),
               std::runtime_error);
  // A size below the system's minimum is raised to it.
  bool ran = false;
  run_on_thread_with_stack(1, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

// Password hashing for user changes runs this way: its own thread at nice 10 (or lower still
// when the process already runs lower), the caller's priority untouched, errors carried back.
TEST(PlatformThread, LowPriorityWorkRunsOnItsOwnNicerThread) {
  const pid_t caller = gettid();
  const int caller_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(caller));
  pid_t worker = caller;
  int worker_nice = -100;
  run_at_low_priority([&] {
    worker = gettid();
    worker_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(worker));
  });
  EXPECT_NE(worker, caller);
  EXPECT_GE(worker_nice, 10);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(caller)), caller_nice);
  EXPECT_THROW(run_at_low_priority([] { throw std::runtime_error("from the thread"); }),
               std::runtime_error);
}

TEST(PlatformThread, RaisedDefaultReachesThreadsStartedWithoutASize) {
  const std::size_t before = default_thread_stack_bytes();
  EXPECT_GE(before, std::size_t{64} << 10);
  raise_default_thread_stack(std::size_t{1} << 20);  // below the default: nothing changes
  EXPECT_EQ(default_thread_stack_bytes(), before);
  raise_default_thread_stack(std::size_t{32} << 20);
  EXPECT_GE(default_thread_stack_bytes(), std::size_t{32} << 20);
  int result = 0;
  std::thread([&] { result = use_stack(std::size_t{20} << 20); }).join();
  EXPECT_GT(result, 0);
}

TEST(PlatformConsole, StopHookReceivesSignalsOnItsOwnThread) {
  std::atomic<int> last{0};
  {
    StopHook hook([&](int signo) { last.store(signo); });
    EXPECT_THROW(StopHook([](int) {}), std::logic_error);
    ::raise(SIGTERM);
    for (int i = 0; i < 500 && last.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(last.load(), SIGTERM);
    EXPECT_EQ(hook.received(), 1);
  }
}

namespace {

// The process's environment as the system shows it to other processes.
std::vector<std::string> shown_environment() {
  const std::string text = read_file("/proc/self/environ");
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\0', at);
    const std::size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > at) out.push_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return out;
}

}  // namespace

TEST(PlatformEnvironment, TakenVariableLeavesTheShownEnvironment) {
  // An inherited variable: its text in the block the system shows is wiped, and it is unset.
  const std::vector<std::string> before = shown_environment();
  ASSERT_FALSE(before.empty());
  const std::string entry = before.back();
  const std::string name = entry.substr(0, entry.find('='));
  const std::string value = entry.substr(entry.find('=') + 1);
  EXPECT_EQ(take_environment_variable(name), value);
  EXPECT_EQ(environment_variable(name), std::nullopt);
  for (const std::string& shown : shown_environment()) {
    EXPECT_FALSE(shown.starts_with(name + "=")) << shown;
  }
  EXPECT_EQ(shown_environment().size(), before.size() - 1);
  set_environment_variable(name, value);

  // One the process set itself, and one never set.
  set_environment_variable("LUMIVALE_PLATFORM_TEST_SECRET", "s3cret");
  EXPECT_EQ(take_environment_variable("LUMIVALE_PLATFORM_TEST_SECRET"), "s3cret");
  EXPECT_EQ(environment_variable("LUMIVALE_PLATFORM_TEST_SECRET"), std::nullopt);
  EXPECT_EQ(take_environment_variable("LUMIVALE_PLATFORM_TEST_SECRET"), std::nullopt);
}
