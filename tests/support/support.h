// Test helpers: frame files made from pictures, a recording port, a fake
// clock, the expected wire built from small named pieces, and running the
// built program.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A picture as the display shows it: lit[y][x], y from the top.
using Picture = std::array<std::array<bool, 128>, 64>;

Picture PictureOf(const std::function<bool(int x, int y)>& lit);
// The 1086-byte frame file showing the picture (a pixel bit of 0 lights).
std::vector<uint8_t> FrameFile(const Picture& picture);
// The page image the display should receive for the picture.
std::vector<uint8_t> PageImageOf(const Picture& picture);

// The wire, one (port, value) write at a time.
struct Write {
  uint16_t port;
  uint8_t value;
  bool operator==(const Write&) const = default;
};
using Wire = std::vector<Write>;

Wire CommandByte(uint8_t b);
Wire DataByte(uint8_t b);
Wire Commands(std::initializer_list<uint8_t> bytes);
// The initialisation at a brightness level (0x40 + level; 15 unless told)
// and the driver's mode command.
Wire InitSequence(int brightness = 15);
Wire Upload(const std::vector<uint8_t>& pageImage);
Wire operator+(Wire a, const Wire& b);

// A port kind that records every write (and sleeps as {0, ms}) in Recorded.
extern Wire Recorded;
void OpenRecordingPort();

// The trace text for a wire: "out 0x37a 0x01" lines.
std::string TraceLines(const Wire& wire);

// Whole-program expectations: stdout with the elapsed time masked, and the
// trace of a run that initialised the display and then sent body.
std::string Summary(long long repeat, long long shown, long long discarded);
std::string WithoutTime(const std::string& out);
std::string TracedRun(const std::string& body, int brightness = 15);
std::string TracedFrame(const Picture& picture);  // one frame's upload
std::string TracedSleep(int ms);

// Where two texts of many lines part: the first differing line of each
// with its number, or "" when they are equal. Keeps a failing comparison of
// whole traces readable.
std::string FirstDifference(const std::string& actual, const std::string& expected);

// Files.
std::string MakeTempDir();
void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadFile(const std::string& path);

// Starting the built program: the one way every test does it. It runs in
// dir with GLOWREEL_PORT=port (unset when empty), stdin from stdinPath,
// stdout to stdoutPath (a file in dir when empty, or ClosedStream to start
// it with stdout closed) and stderr to a file in dir, unless descriptors are
// given for them (a pipe read as it comes).
inline const std::string ClosedStream = "<closed>";
struct Launch {
  std::vector<std::string> args;
  std::string port;
  std::string stdinPath = "/dev/null";
  std::string stdoutPath = "";
  int stdoutFd = -1, stderrFd = -1;
  uid_t user = 0;                        // 0: as the test runs
  rlim_t fileSizeLimit = RLIM_INFINITY;  // RLIMIT_FSIZE
  long fileLimit = 0;                    // > 0: RLIMIT_NOFILE
  // The stop signals as a shell's foreground job has them, whatever the
  // test runner left ignored.
  bool defaultStopSignals = false;
  bool ownProcessGroup = false;  // a process group of its own, as a shell's job
  unsigned hangSeconds = 0;  // > 0: a run that hangs ends by SIGALRM
  std::string binary = GLOWREEL_BINARY;
};
struct ProgramRun {
  int status;  // exit status, or 128 + signal
  std::string out;  // stdout, when it went to the file in dir
  std::string err;  // stderr, when it went to the file in dir
  long peakKilobytes;  // the child's peak resident memory
};
pid_t StartGlowreel(const std::string& dir, const Launch& launch);
ProgramRun FinishGlowreel(const std::string& dir, pid_t pid, const Launch& launch);
ProgramRun RunGlowreel(const std::string& dir, const Launch& launch);
// The usual case, shorter.
ProgramRun RunGlowreel(const std::string& dir, const std::vector<std::string>& args, const std::string& port,
                       const std::string& stdinPath = "/dev/null", const std::string& stdoutPath = "",
                       long fileLimit = 0);

// How long a job may hang before its alarm ends it.
constexpr unsigned HangSeconds = 30;

// The program started in dir as a shell's job would be (a process group of
// its own, the stop signals as the shell leaves them), with a limit on how
// long it may hang; with fileSizeLimit, ulimit -f is that many bytes.
Launch Job(const std::string& port, const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
           rlim_t fileSizeLimit = RLIM_INFINITY);
// Such a job, run to its end.
ProgramRun RunToEnd(const std::string& dir, const std::string& port, const std::vector<std::string>& args,
                    const std::string& stdinPath = "/dev/null");

// Every file in dir with its content, but the test's own stdout and stderr.
std::map<std::string, std::string> Contents(const std::string& dir);

// Runs the player inside the test process with GLOWREEL_PORT=port (so that
// a clock installed with UseClockSource drives it), stdout and stderr going
// to files in dir for the run. status is RunPlayer's result.
ProgramRun RunPlayerHere(const std::string& dir, const std::vector<std::string>& args, const std::string& port);

// A temporary folder holding two frame files, a.bmp and b.bmp, of the
// pictures a (a checkerboard) and b (a triangle); removed after the test.
class TwoFramesInAFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string dir;
  Picture a, b;
};

}  // namespace testing_support
