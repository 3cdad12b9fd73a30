/*
 * Builds the tests' expected data and runs the player. Pictures become the BMP frame files that
 * scripts name and 1024-byte page images; page images feed the expected wire of InitSequence and
 * Upload, and TraceLines turns a wire into trace text. A run is either a forked child that execs
 * the binary in the test's folder, with GLOWREEL_PORT set and streams redirected to files there
 * and read back after wait4, or an in-process call through RunPlayerHere with the streams swapped
 * for its length. Every temporary folder is registered so a global environment removes it when the
 * program ends.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "driver/player.h"
#include "port/access.h"
#include "port/port.h"


namespace testing_support {

// Rows are visited top to bottom, each left to right, over 128 by 64 dots; a predicate with state,
// as in RandomPicture, sees the dots in that order.
Picture PictureOf(const std::function<bool(int x, int y)>& lit) {
  Picture picture{};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) picture[y][x] = lit(x, y);
  return picture;
}

// Pixel rows start at byte 62 and are stored bottom up, 16 bytes each: 62 + 64 × 16 = 1086. A set
// bit marks an unlit dot, so lit dots leave zeros; for x = 10 the bit is mask 0x80 >> 2 = 0x20 in
// the row's second byte.
std::vector<uint8_t> FrameFile(const Picture& picture) {
  std::vector<uint8_t> file(1086, 0);
  const uint8_t header[] = {'B', 'M', 0x3E, 0x04, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,
                            40, 0, 0, 0, 128, 0, 0, 0, 64, 0, 0, 0, 1, 0, 1, 0};
  std::copy(std::begin(header), std::end(header), file.begin());
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x)
      if (!picture[y][x]) file[62 + 16 * (63 - y) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  return file;
}

// Eight pages of eight rows: dot (x, y) is bit y % 8 of byte 128 × (y / 8) + x. For (5, 19): page
// 2, byte 261, bit 3, so 0x08.
std::vector<uint8_t> PageImageOf(const Picture& picture) {
  std::vector<uint8_t> image(1024, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x)
      if (picture[y][x]) image[128 * (y / 8) + x] |= static_cast<uint8_t>(1 << (y % 8));
  return image;
}

// Every byte costs three writes: the byte itself goes second, between two control writes, and
// command and data bytes differ only in the control values.
Wire CommandByte(uint8_t b) { return {{0x37A, 0x01}, {0x378, b}, {0x37A, 0x00}}; }
Wire DataByte(uint8_t b) { return {{0x37A, 0x09}, {0x378, b}, {0x37A, 0x08}}; }

// The left side is taken by value, so a chain of + appends onto copies and never alters its
// operands.
Wire operator+(Wire a, const Wire& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Wire Commands(std::initializer_list<uint8_t> bytes) {
  Wire wire;
  for (uint8_t b : bytes) wire = wire + CommandByte(b);
  return wire;
}

// Write count: 8 × (2 commands + 1 data byte) × 3 = 72, plus 11 commands × 3 = 33, so 105 writes,
// as the wire-time test asserts. The brightness changes only the one byte built from it.
Wire InitSequence(int brightness) {
  Wire wire;
  for (uint8_t i = 0; i < 8; ++i) wire = wire + Commands({0x62, i}) + DataByte(0xFF);
  const uint8_t level = static_cast<uint8_t>(0x40 + brightness);
  return wire + Commands({0x84, 0x64, 0x00, 0x60, 0x00, level, 0x20, 0x00, 0x5F}) + Commands({0x2C, 0x40});
}

// Per page: 4 commands and 128 data bytes, 132 × 3 = 396 writes; 8 pages make 3168. The image must
// hold at least 1024 bytes.
Wire Upload(const std::vector<uint8_t>& pageImage) {
  Wire wire;
  for (uint8_t p = 0; p < 8; ++p) {
    wire = wire + Commands({0x60, p, 0x64, 0x00});
    for (int x = 0; x < 128; ++x) wire = wire + DataByte(pageImage[128 * p + x]);
  }
  return wire;
}

// Every write since the recording port last opened, in order.
Wire Recorded;

namespace {
glowreel::PortOpened RecordOpen(const char*) {
  Recorded.clear();
  return glowreel::PortOpened::Yes;
}
int RecordData(uint8_t v) {
  Recorded.push_back({glowreel::DataRegisterPort, v});
  return 0;
}
int RecordControl(uint8_t v) {
  Recorded.push_back({glowreel::ControlRegisterPort, v});
  return 0;
}
int RecordClose() { return 0; }
// Without a sleep hook, a sleep leaves nothing in Recorded.
const glowreel::PortKind RecordingPort = {
    .name = "record",
    .argument = glowreel::PortArgument::None,
    .form = "record",
    .open = RecordOpen,
    .writeData = RecordData,
    .writeControl = RecordControl,
    .close = RecordClose,
};
}  // namespace

// Throws, so that a test stops at once instead of comparing against an empty Recorded.
void OpenRecordingPort() {
  if (glowreel::OpenPortKind(&RecordingPort, "") != glowreel::PortStatus::Open) throw std::runtime_error("recording port did not open");
}

// Port is printed with at least three hex digits and value with at least two: {0x378, 0x5} gives
// "out 0x378 0x05".
std::string TraceLines(const Wire& wire) {
  std::string text;
  char line[32];
  for (const Write& w : wire) {
    snprintf(line, sizeof line, "out 0x%03x 0x%02x\n", w.port, w.value);
    text += line;
  }
  return text;
}

// The time line is already "<us>", matching output passed through WithoutTime.
std::string Summary(long long repeat, long long shown, long long discarded) {
  return "Repeat:" + std::to_string(repeat) + "\nTime <us>\nTotal frames shown " + std::to_string(shown) +
         ", discarded frames " + std::to_string(discarded);
}

// Only a line holding "Time" and digits, between two line breaks, is rewritten.
std::string WithoutTime(const std::string& out) {
  return std::regex_replace(out, std::regex("\nTime [0-9]+\n"), "\nTime <us>\n");
}

std::string TracedRun(const std::string& body, int brightness) {
  return "open\n" + TraceLines(InitSequence(brightness)) + body + "close\n";
}

std::string TracedFrame(const Picture& picture) { return TraceLines(Upload(PageImageOf(picture))); }

std::string TracedSleep(int ms) { return "sleep " + std::to_string(ms) + "\n"; }

std::string FirstDifference(const std::string& actual, const std::string& expected) {
  if (actual == expected) return "";
  std::istringstream a(actual), e(expected);
  std::string lineA, lineE;
  for (int number = 1;; ++number) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreE = static_cast<bool>(std::getline(e, lineE));
    if (!moreA && !moreE) return "the texts differ only in their last line break";
    if (moreA != moreE || lineA != lineE)
      return "line " + std::to_string(number) + ": got " + (moreA ? "\"" + lineA + "\"" : "the end") + ", expected " +
             (moreE ? "\"" + lineE + "\"" : "the end");
  }
}

namespace {
// Every folder a test made is removed when the test program ends.
std::vector<std::string> TempDirs;
// Runs once after every test; errors are ignored, since a fixture may already have removed its
// folder.
struct RemoveTempDirs : ::testing::Environment {
  void TearDown() override {
    for (const std::string& dir : TempDirs) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
};
// Registered during static initialisation; gtest owns the environment from then on.
[[maybe_unused]] ::testing::Environment* const TempDirCleanup =
    ::testing::AddGlobalTestEnvironment(new RemoveTempDirs);
}  // namespace

// mkdtemp fills in the Xs in place, so the pattern becomes the created folder's path.
std::string MakeTempDir() {
  char pattern[] = "/tmp/glowreel-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  TempDirs.push_back(pattern);
  return pattern;
}

// The stream is checked after writing, so a path that cannot be opened and a failed write both
// throw.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A missing file reads as an empty string without throwing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent returns the child's id at once; the rest runs only in the child, which either execs
// or exits with 126 (no folder), 125 (limits or user) or 127 (exec failed), reported as its
// status. chdir comes first so relative paths, including .stdout and .stderr, resolve in the
// folder.
pid_t StartGlowreel(const std::string& dir, const Launch& launch) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  if (launch.ownProcessGroup) setpgid(0, 0);
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (launch.port.empty())
    unsetenv("GLOWREEL_PORT");
  else
    setenv("GLOWREEL_PORT", launch.port.c_str(), 1);
  const std::string outPath = launch.stdoutPath.empty() ? ".stdout" : launch.stdoutPath;
  const int in = open(launch.stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
  // ClosedStream runs the program with descriptor 1 closed, so its writes to stdout fail.
  const int out = launch.stdoutFd >= 0        ? launch.stdoutFd
                  : outPath == ClosedStream ? -1
                                              : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = launch.stderrFd >= 0 ? launch.stderrFd : open(".stderr", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  dup2(in, 0);
  if (out >= 0)
    dup2(out, 1);
  else
    close(1);
  // The copies made by dup2 do not carry O_CLOEXEC, so descriptors 0 to 2 survive exec while the
  // originals close.
  dup2(err, 2);
  if (launch.fileSizeLimit != RLIM_INFINITY) {
    // SIGXFSZ as the shell leaves it: the program itself must make a write
    // past the limit fail like any other.
    const rlimit limit = {launch.fileSizeLimit, launch.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  if (launch.fileLimit > 0) {
    const rlimit limit = {static_cast<rlim_t>(launch.fileLimit), static_cast<rlim_t>(launch.fileLimit)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
  }
  // Groups are dropped and the group id set while still privileged; setuid goes last, as nothing
  // else could be changed after it.
  if (launch.user != 0 && (setgroups(0, nullptr) != 0 || setgid(launch.user) != 0 || setuid(launch.user) != 0))
    _exit(125);
  if (launch.defaultStopSignals)
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  // A run still going when the alarm fires is killed by SIGALRM and reports 128 + SIGALRM.
  if (launch.hangSeconds > 0) alarm(launch.hangSeconds);  // kept across exec
  std::vector<char*> argv{const_cast<char*>(launch.binary.c_str())};
  for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(launch.binary.c_str(), argv.data());
  _exit(127);
}

ProgramRun FinishGlowreel(const std::string& dir, pid_t pid, const Launch& launch) {
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  ProgramRun run;
  run.peakKilobytes = usage.ru_maxrss;
  // Death by a signal is reported as 128 plus its number, the way a shell reports it.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // A given stdout may be a device, and given descriptors belong to the test.
  run.out = launch.stdoutPath.empty() && launch.stdoutFd < 0 ? ReadFile(dir + "/.stdout") : "";
  run.err = launch.stderrFd < 0 ? ReadFile(dir + "/.stderr") : "";
  return run;
}

ProgramRun RunGlowreel(const std::string& dir, const Launch& launch) {
  return FinishGlowreel(dir, StartGlowreel(dir, launch), launch);
}

ProgramRun RunGlowreel(const std::string& dir, const std::vector<std::string>& args, const std::string& port,
                       const std::string& stdinPath, const std::string& stdoutPath, long fileLimit) {
  Launch launch{args, port, stdinPath, stdoutPath};
  launch.fileLimit = fileLimit;
  return RunGlowreel(dir, launch);
}

// Runs the player inside this process. Both streams are flushed before and after the swap so
// buffered text lands in the right file, and clearerr drops an error flag the run left on stdout.
// GLOWREEL_PORT is unset afterwards whatever it held before.
ProgramRun RunPlayerHere(const std::string& dir, const std::vector<std::string>& args, const std::string& port) {
  const std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
  fflush(stdout);
  fflush(stderr);
  const int savedOut = dup(1), savedErr = dup(2);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (savedOut < 0 || savedErr < 0 || out < 0 || err < 0) throw std::runtime_error("cannot redirect the streams");
  dup2(out, 1);
  dup2(err, 2);
  close(out);
  close(err);
  setenv("GLOWREEL_PORT", port.c_str(), 1);
  std::vector<std::string> words = {"glowreel"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ProgramRun run{};
  run.status = glowreel::RunPlayer(static_cast<int>(words.size()), argv.data());
  fflush(stdout);
  fflush(stderr);
  clearerr(stdout);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  unsetenv("GLOWREEL_PORT");
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

// Each job gets default stop signals, its own process group, so signals sent to the group reach
// only the run, and the hang alarm.
Launch Job(const std::string& port, const std::vector<std::string>& args, const std::string& stdinPath,
           rlim_t fileSizeLimit) {
  Launch launch{args, port, stdinPath};
  launch.defaultStopSignals = true;
  launch.ownProcessGroup = true;
  launch.hangSeconds = HangSeconds;
  launch.fileSizeLimit = fileSizeLimit;
  return launch;
}

ProgramRun RunToEnd(const std::string& dir, const std::string& port, const std::vector<std::string>& args,
                    const std::string& stdinPath) {
  return RunGlowreel(dir, Job(port, args, stdinPath));
}

// Maps each top-level name to its bytes; entries that are not regular files map to "", so a
// created folder still shows. .stdout and .stderr are left out because every run rewrites them.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != ".stdout" && name != ".stderr") files[name] = entry.is_regular_file() ? ReadFile(entry.path()) : "";
  }
  return files;
}

// Picture a is a checkerboard, and b lights the dots below the diagonal, where x < y.
void TwoFramesInAFolder::SetUp() {
  dir = MakeTempDir();
  a = PictureOf([](int x, int y) { return (x + y) % 2 == 0; });
  b = PictureOf([](int x, int y) { return x < y; });
  WriteFile(dir + "/a.bmp", FrameFile(a));
  WriteFile(dir + "/b.bmp", FrameFile(b));
}

void TwoFramesInAFolder::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace testing_support
