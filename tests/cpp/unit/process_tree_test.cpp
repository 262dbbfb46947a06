// A process tree read from a proc folder the test writes: children, grandchildren, names that
// look like fields, and a pid given to another program after the root exited.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/linux/process_tree.h"

namespace velmora::platform::linux_host {
namespace {

class ProcessTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the run's random seed and the test's name, so tests do not share a
    // folder. remove_all first clears anything left from an earlier run.
    proc_ = std::filesystem::temp_directory_path() /
            ("velmora-proc-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(proc_);
  }
  void TearDown() override { std::filesystem::remove_all(proc_); }

  // Writes one stat line: the pid, the name in brackets, a state and the parent, with start placed
  // where read_process_stat reads start_time. The other fields are fixed.
  void process(std::uint32_t pid, const std::string& name, std::uint32_t parent, std::uint64_t start) {
    std::filesystem::create_directories(proc_ / std::to_string(pid));
    std::ofstream(proc_ / std::to_string(pid) / "stat")
        << pid << " (" << name << ") S " << parent << " " << pid << " " << pid
        << " 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " << start << " 1000 200 18446744073709551615\n";
  }

  std::filesystem::path proc_;
};

TEST_F(ProcessTreeTest, HoldsTheRootAndEveryDescendantOnly) {
  process(1, "init", 0, 1);
  process(100, "player", 1, 500);
  // The name holds brackets and text shaped like fields, yet parent 100 and start 510 are read
  // back, and its child 102 is still in the tree.
  process(101, "helper (audio) ) S 1", 100, 510);
  process(102, "sound", 101, 520);
  process(200, "other", 1, 600);
  const ProcessTree tree(100, proc_);
  const struct {
    std::uint32_t pid;
    bool expected;
  } cases[] = {{100, true}, {101, true}, {102, true}, {200, false}, {1, false}, {0, false}, {999, false}};
  for (const auto& c : cases) EXPECT_EQ(tree.contains(c.pid), c.expected) << c.pid;
  EXPECT_EQ(read_process_stat(101, proc_)->parent_pid, 100U);
  EXPECT_EQ(read_process_stat(101, proc_)->start_time, 510U);
}

TEST_F(ProcessTreeTest, APidReusedAfterTheRootExitedIsNotTheRoot) {
  process(1, "init", 0, 1);
  process(100, "player", 1, 500);
  const ProcessTree tree(100, proc_);
  // The player exits; another program gets its pid, and starts a child.
  process(100, "stranger", 1, 900);
  process(300, "child of stranger", 100, 910);
  EXPECT_FALSE(tree.contains(100));
  EXPECT_FALSE(tree.contains(300));
}

TEST_F(ProcessTreeTest, AMissingRootOrAParentLoopContainsNothing) {
  EXPECT_FALSE(ProcessTree(100, proc_).contains(100));
  // 5 and 6 name each other as parent, so the walk up from 5 must end without ever reaching root
  // 7.
  process(5, "a", 6, 10);
  process(6, "b", 5, 11);
  process(7, "root", 1, 12);
  EXPECT_FALSE(ProcessTree(7, proc_).contains(5));
  std::filesystem::create_directories(proc_ / "8");
  // A stat cut off inside the name reads as nothing.
  std::ofstream(proc_ / "8" / "stat") << "8 (cut";
  EXPECT_FALSE(read_process_stat(8, proc_).has_value());
}

}  // namespace
}  // namespace velmora::platform::linux_host
