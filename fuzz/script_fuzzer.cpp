// The script path under libFuzzer: the input is an animation script, played
// by the whole program over a directory holding frames and every kind of
// thing a line could name, on an instant clock. Checked against a model of
// the script written apart from the reader (text-mode lines, atoi numbers,
// a frame shown exactly when its line names a regular file that reads):
//  - the summary on stdout and the exit status;
//  - every sleep, which must be the script's delay, once per frame shown;
//  - the wire: the emulated module is watched while the program plays, and
//    each picture it completes must be the next frame's pixels;
//  - no descriptor is left open by a run.
// The repeat count is played as written. What bounds the work is a pass
// counter: every pass starts by rewinding the script, so the rewind after
// MaxPasses passes is made to fail, and the program ends the run there by
// its own read-error path. Nothing carries from one input to the next (the
// frame buffer, stdout's error flag, the captured output), so a saved
// input fails alone as it failed in the run.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/player.h"
#include "emulator/module.h"
#include "frame/frame.h"
#include "os/clock.h"
#include "port/access.h"

namespace g = glowreel;

namespace {

constexpr int64_t MaxPasses = 4;
constexpr size_t LongestName = 4095;  // PATH_MAX less its NUL
constexpr size_t FrameBytes = 1086;

std::string FrameDir;
std::string StartDir;
int OutputFile = -1;
FILE* ErrorFile;

// Straight to descriptor 2: during a run the stderr stream is the capture.
[[noreturn]] void Fail(const char* what, const std::string& detail) {
  dprintf(STDERR_FILENO, "script fuzzer: %s: %s\n", what, detail.c_str());
  abort();
}

// --- the pass counter ------------------------------------------------------

bool CountingPasses;
int64_t Passes;

}  // namespace

// Takes the C library's place for the whole program: within a run only the
// script's rewind seeks.
extern "C" int fseek(FILE* stream, long offset, int whence) {
  using Seek = int (*)(FILE*, long, int);
  static const Seek real = reinterpret_cast<Seek>(dlsym(RTLD_NEXT, "fseek"));
  if (CountingPasses && ++Passes > MaxPasses) {
    errno = ECANCELED;
    return -1;
  }
  return real(stream, offset, whence);
}

namespace {

// --- what the run must do, by the model -------------------------------------

int64_t ExpectedDelay;
std::vector<std::vector<uint8_t>> ExpectedPictures;  // page layout, one per frame shown
size_t Sleeps;
size_t Pictures;

// A counter that leaps ahead, so busy-waits end at once; sleeps return at
// once but are checked. The watcher joins the module at the first reading,
// which the program makes right after opening its port.
const g::ModuleView* PendingWatcher;
int64_t Ticks;
bool InstantFrequency(int64_t* frequency) {
  if (PendingWatcher) {
    g::JoinModule(PendingWatcher);
    PendingWatcher = nullptr;
  }
  *frequency = 1000000;
  return true;
}
bool InstantCounter(int64_t* count) {
  *count = Ticks += 1000;
  return true;
}
void CheckedSleep(uint32_t milliseconds) {
  if (static_cast<int64_t>(milliseconds) != ExpectedDelay)
    Fail("sleep", std::to_string(milliseconds) + " ms instead of the delay " + std::to_string(ExpectedDelay));
  ++Sleeps;
}
const g::ClockSource Instant = {.frequency = InstantFrequency, .counter = InstantCounter, .sleep = CheckedSleep};

void Watch(const g::ModulePicture& picture, int64_t) {
  if (Pictures >= ExpectedPictures.size())
    Fail("module", "picture " + std::to_string(Pictures + 1) + " but only " +
                       std::to_string(ExpectedPictures.size()) + " frames are shown");
  if (memcmp(picture.memory, ExpectedPictures[Pictures].data(), g::ModuleMemorySize) != 0)
    Fail("module", "picture " + std::to_string(Pictures + 1) + " is not the frame's pixels");
  if (picture.brightness != g::FullBrightness) Fail("module", "not at full brightness");
  ++Pictures;
}
const g::ModuleView Watcher = {Watch};

// --- the frame directory ----------------------------------------------------

void Put(const std::string& name, size_t size, uint8_t fill) {
  FILE* file = fopen((FrameDir + "/" + name).c_str(), "wb");
  if (!file) Fail("cannot create", name);
  for (size_t i = 0; i < size; ++i) fputc(fill, file);
  fclose(file);
}

void MakeFrameDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "glowreel-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) Fail("mkdtemp", strerror(errno));
  FrameDir = pattern;
  Put("a.bmp", 1086, 0x00);
  Put("b", 1086, 0xFF);
  Put("short.bmp", 100, 0x55);
  Put("empty", 0, 0);
  Put("long.bmp", 5000, 0xAA);
  Put("sp ace.bmp", 1086, 0x0F);
  Put("cr\r.bmp", 1086, 0xF0);
  Put("\xff\xfe.bmp", 1086, 0x3C);
  const std::string d = FrameDir + "/";
  mkdir((d + "dir").c_str(), 0755);
  mkfifo((d + "fifo").c_str(), 0644);
  if (symlink("a.bmp", (d + "link").c_str()) != 0 || symlink("gone", (d + "dangling").c_str()) != 0 ||
      symlink("loop", (d + "loop").c_str()) != 0)
    Fail("symlink", strerror(errno));
  FrameDir = std::filesystem::canonical(FrameDir).string();
}

void RemoveFrameDir() {
  std::error_code ignored;
  std::filesystem::remove_all(FrameDir, ignored);
}

// --- the model ----------------------------------------------------------------

// The script as the program must see it, by the rules it documents.
std::vector<std::string> TextLines(const std::string& bytes) {
  std::string text = bytes.substr(0, bytes.find('\x1A'));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.pop_back();  // CR LF
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

int64_t AtoiClamped(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && strchr(" \t\v\f\r", line[i]) && line[i] != '\0') ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  int64_t magnitude = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    magnitude = magnitude > INT64_C(1) << 40 ? magnitude : magnitude * 10 + (line[i] - '0');
  const int64_t value = negative ? -magnitude : magnitude;
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : value;
}

// Whether a frame line names a frame (a regular file whose first bytes
// read), and those bytes.
bool ReadsAsFrame(const std::string& name, std::vector<uint8_t>* bytes) {
  if (name.empty() || name.size() > LongestName || name.find('\0') != std::string::npos) return false;
  struct stat status;
  if (stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->assign(FrameBytes, 0);
  const ssize_t length = read(fd, bytes->data(), FrameBytes);
  close(fd);
  if (length < 0) return false;
  bytes->resize(static_cast<size_t>(length));
  return true;
}

// The page layout the module must hold after a frame file was read over
// the buffer: bit n of byte 128p + x lit when the pixel (x, 8p + n) is 0.
std::vector<uint8_t> PageLayout(const uint8_t* buffer) {
  std::vector<uint8_t> image(g::ModuleMemorySize, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      const uint8_t byte = buffer[62 + 16 * (63 - y) + x / 8];
      if (!((byte >> (7 - x % 8)) & 1)) image[128 * (y / 8) + x] |= static_cast<uint8_t>(1 << (y % 8));
    }
  return image;
}

int OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) Fail("opendir /proc/self/fd", strerror(errno));
  int count = 0;
  while (readdir(dir)) ++count;
  closedir(dir);
  return count;
}

std::string Captured(int fd) {
  std::string text(1 << 16, '\0');
  const ssize_t length = pread(fd, text.data(), text.size(), 0);
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

void Truncate(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) Fail("truncate", strerror(errno));
}

// How the inputs went, printed at the end so that the bound shows.
int64_t Inputs, InputsAtThePassLimit, FramesChecked;
void Report() {
  fprintf(stderr, "script fuzzer: %lld inputs, %lld ended by the pass limit (%lld passes), %lld frames checked on the module\n",
          static_cast<long long>(Inputs), static_cast<long long>(InputsAtThePassLimit),
          static_cast<long long>(MaxPasses), static_cast<long long>(FramesChecked));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFrameDir();
  atexit(RemoveFrameDir);
  atexit(Report);
  StartDir = std::filesystem::current_path().string();
  g::UseClockSource(&Instant);
  // The program's lines are read back from stdout, and its messages from
  // its stderr stream; libFuzzer and the sanitizers keep the real stderr.
  OutputFile = open((FrameDir + "/stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (OutputFile < 0 || dup2(OutputFile, 1) < 0) Fail("stdout", strerror(errno));
  ErrorFile = fopen((FrameDir + "/stderr").c_str(), "w+e");
  if (!ErrorFile) Fail("stderr", strerror(errno));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = TextLines(script);
  const int64_t repeat = lines.empty() ? 0 : AtoiClamped(lines[0]);
  const int64_t delay = lines.size() < 2 ? 0 : AtoiClamped(lines[1]);
  // A list without a single frame line is played once, whatever the count.
  const bool frameLines = lines.size() > 2;
  const int64_t passes = repeat <= 0 ? 0 : !frameLines ? 1 : repeat < MaxPasses ? repeat : MaxPasses;
  const bool atThePassLimit = frameLines && repeat > MaxPasses;

  if (chdir(FrameDir.c_str()) != 0) Fail("chdir", strerror(errno));
  // The frame buffer starts dark for every input, in the program and in the
  // model alike; the model reads each frame over it as the program does.
  memset(g::FrameFileBuffer, 0, sizeof g::FrameFileBuffer);
  uint8_t buffer[FrameBytes] = {};
  int64_t shown = 0, discarded = 0;
  ExpectedPictures.clear();
  std::vector<uint8_t> bytes;
  for (int64_t pass = 0; pass < passes; ++pass)
    for (size_t i = 2; i < lines.size(); ++i) {
      if (!ReadsAsFrame(lines[i], &bytes)) {
        ++discarded;
        continue;
      }
      ++shown;
      memcpy(buffer, bytes.data(), bytes.size());
      ExpectedPictures.push_back(PageLayout(buffer));
    }
  FILE* file = fopen("ani.txt", "wb");
  if (!file || fwrite(script.data(), 1, script.size(), file) != script.size() || fclose(file) != 0)
    Fail("cannot write the script", strerror(errno));

  fflush(stdout);
  clearerr(stdout);
  Truncate(1);
  fflush(ErrorFile);
  Truncate(fileno(ErrorFile));
  ExpectedDelay = delay < 0 ? 0 : delay;
  Sleeps = Pictures = 0;
  Passes = 0;
  PendingWatcher = &Watcher;
  // The png kind is the cheapest view that feeds the module: one picture
  // written at the end.
  setenv("GLOWREEL_PORT", ("png:" + FrameDir + "/last.png").c_str(), 1);
  const int descriptors = OpenDescriptors();

  char program[] = "glowreel";
  char scriptName[] = "ani.txt";
  char* argv[] = {program, scriptName, nullptr};
  FILE* const realStderr = stderr;
  stderr = ErrorFile;
  CountingPasses = true;
  const int status = g::RunPlayer(2, argv);
  CountingPasses = false;
  g::LeaveModule(&Watcher);
  fflush(ErrorFile);
  stderr = realStderr;
  fflush(stdout);
  PendingWatcher = nullptr;
  if (chdir(StartDir.c_str()) != 0) Fail("chdir", strerror(errno));
  ++Inputs;
  if (atThePassLimit) ++InputsAtThePassLimit;
  FramesChecked += static_cast<int64_t>(Pictures);

  const std::string out = Captured(OutputFile);
  const std::string err = Captured(fileno(ErrorFile));
  // Every pass plays the same list, so the first tells whether a pass opened
  // none of its frames, which the program says once.
  const bool noFrameOpened = passes > 0 && frameLines && shown == 0;
  const std::string expectedErr =
      (noFrameOpened ? "glowreel: no frame of ani.txt could be opened; frame names are taken from the current "
                       "folder, " + FrameDir + "\n"
                     : "") +
      (atThePassLimit ? "glowreel: cannot read script ani.txt: " + std::string(strerror(ECANCELED)) + "\n" : "");
  if (err != expectedErr) Fail("stderr", "expected \"" + expectedErr + "\", got \"" + err + "\"");
  if (status != (atThePassLimit ? 1 : 0)) Fail("exit status", std::to_string(status) + " for " + out);
  const std::string head = "Repeat:" + std::to_string(repeat) + "\nTime ";
  const std::string tail = "\nTotal frames shown " + std::to_string(shown) + ", discarded frames " +
                           std::to_string(discarded);
  const bool matches = out.size() > head.size() + tail.size() && out.compare(0, head.size(), head) == 0 &&
                       out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
  if (!matches) Fail("summary", "expected " + head + "..." + tail + ", got " + out);
  if (Pictures != ExpectedPictures.size())
    Fail("module", std::to_string(Pictures) + " pictures for " + std::to_string(ExpectedPictures.size()) + " frames");
  if (Sleeps != static_cast<size_t>(shown))
    Fail("sleep", std::to_string(Sleeps) + " sleeps for " + std::to_string(shown) + " frames");
  if (g::ModuleProtocolErrors() != 0) Fail("module", g::ModuleFirstError());
  if (OpenDescriptors() != descriptors) Fail("descriptors", "a run left a descriptor open");
  return 0;
}
