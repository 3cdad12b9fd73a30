// Output files against a hostile neighbour and a tight umask: the mode an
// output gets comes from the very file it replaces, never from another one a
// symbolic link pointed at a moment before, and a new file's mode is what the
// umask allows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/support.h"

using namespace testing_support;

namespace {

class OutputFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir();
    WriteFile(dir + "/a.bmp", FrameFile(PictureOf([](int x, int y) { return (x ^ y) & 1; })));
    WriteFile(dir + "/ani.txt", "1\n0\na.bmp\n");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }
  std::string dir;
};

// A neighbour who can write to the output's folder keeps swapping a link
// there between their own mode-0666 file and the user's private one. Every
// run replaces one of the two, whole, and the private file stays private.
TEST_F(OutputFiles, ASwappedLinkNeverWidensTheModeOfTheFileItNames) {
  const std::string victim = dir + "/private", own = dir + "/own";
  WriteFile(victim, "the user's own\n");
  WriteFile(own, "the neighbour's\n");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(chmod(own.c_str(), 0666), 0);
  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    alarm(120);  // never outlives a test that fails half-way
    const std::string link = dir + "/out.png", next = dir + "/next";
    for (unsigned i = 0;; ++i) {
      unlink(next.c_str());
      if (symlink(i % 2 ? "private" : "own", next.c_str()) == 0) rename(next.c_str(), link.c_str());
    }
  }
  int privateReplaced = 0;
  for (int run = 0; run < 100; ++run) {
    RunGlowreel(dir, {"ani.txt"}, "png:out.png");
    const std::string text = ReadFile(victim);
    const bool png = text.rfind("\x89PNG", 0) == 0;
    privateReplaced += png;
    EXPECT_TRUE(png || text == "the user's own\n") << "run " << run;
    EXPECT_EQ(ModeOf(victim), 0600u) << "run " << run;
    EXPECT_EQ(ModeOf(own), 0666u) << "run " << run;
    if (HasFailure()) break;
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  printf("the private file was replaced (through the link, as the user asked) in %d of 100 runs\n",
         privateReplaced);
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_NE(entry.path().filename().string().rfind(".glowreel-", 0), 0u) << "left: " << entry.path();
}

// A new file takes 0666 less the umask; a file replaced keeps its own mode,
// whatever the umask.
TEST_F(OutputFiles, ModesFollowTheUmaskForNewFilesAndTheFileForOldOnes) {
  struct Case {
    mode_t umask;
    int existing;  // the old file's mode, or -1 for none
    mode_t expected;
  } cases[] = {{022, -1, 0644}, {077, -1, 0600}, {002, -1, 0664}, {077, 0644, 0644}, {022, 0600, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask) + ", old mode " + std::to_string(c.existing));
    for (const char* name : {"t.txt", "g.gif", "p.png"}) {
      const std::string path = dir + "/" + name;
      unlink(path.c_str());
      if (c.existing >= 0) {
        WriteFile(path, "old\n");
        ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
      }
    }
    const mode_t before = umask(c.umask);
    const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "trace:t.txt+gif:g.gif+png:p.png");
    umask(before);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"t.txt", "g.gif", "p.png"}) EXPECT_EQ(ModeOf(dir + "/" + name), c.expected) << name;
  }
}

}  // namespace
