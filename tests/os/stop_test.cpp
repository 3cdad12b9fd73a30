// Nothing lost: a run cut short by a stop signal ends as a run does, with
// every output whole; scripts that could never end are refused at once.
// Each run has a generous alarm, so that a hang fails instead of stalling
// the suite.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "support/emulator_support.h"
#include "support/support.h"

using namespace testing_support;
using namespace emulated_support;

namespace {

pid_t Start(const std::string& dir, const std::string& port, const std::vector<std::string>& args,
            const std::string& stdinPath = "/dev/null", rlim_t fileSizeLimit = RLIM_INFINITY) {
  return StartGlowreel(dir, Job(port, args, stdinPath, fileSizeLimit));
}

ProgramRun Finish(const std::string& dir, pid_t pid) { return FinishGlowreel(dir, pid, Job("", {})); }

// Sends signal from a process of its own: the same signal twice from one
// process is one request, so a second request must come from elsewhere.
void KillFromAnotherProcess(pid_t pid, int signal) {
  const pid_t sender = fork();
  if (sender == 0) _exit(kill(pid, signal) == 0 ? 0 : 1);
  waitpid(sender, nullptr, 0);
}

// Waits until the program has taken signal in (it is no longer pending), so
// that a signal sent next is a second one and not merged with it.
void WaitUntilTaken(pid_t pid, int signal) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    unsigned long long pending = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) pending |= std::stoull(line.substr(7), nullptr, 16);
    if (!(pending & (1ull << (signal - 1)))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "signal " << signal << " stayed pending";
}

// The size of the largest temporary output the program has in dir.
uintmax_t LargestTemporary(const std::string& dir) {
  uintmax_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".glowreel-", 0) == 0) {
      std::error_code gone;
      largest = std::max(largest, std::filesystem::file_size(entry.path(), gone));
    }
  return largest;
}

// Decodes an image with PIL, every frame of it; "ok N" with the frame count,
// or the decoder's complaint.
std::string DecodeWithPil(const std::string& path) {
  const std::string command =
      "/usr/bin/python3 -c 'import sys\nfrom PIL import Image, ImageSequence\nim = Image.open(sys.argv[1])\n"
      "n = 0\nfor frame in ImageSequence.Iterator(im):\n  frame.load(); n += 1\nprint(\"ok\", n)' '" +
      path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run python3";
  std::string text;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  return text;
}

class Interruption : public TwoFramesInAFolder {};

// A request comes while frames are being sent back to back, so nearly
// always in the middle of an upload: the frame under way is finished, the
// summary printed, every output closed whole and moved into place, and the
// program ends by the signal.
TEST_F(Interruption, AStopSignalFinishesTheFrameAndClosesEveryOutput) {
  WriteFile(dir + "/ani.txt", "2147483647\n0\na.bmp\nb.bmp\n");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    for (const char* name : {"t.txt", "g.gif", "p.png"}) WriteFile(dir + "/" + name, "the last run's\n");
    // The last run's stdout would read as this run's start until the child
    // truncates it.
    std::filesystem::remove(dir + "/.stdout");
    const pid_t pid = Start(dir, "trace:t.txt+gif:g.gif+png:p.png", {"ani.txt"});
    // A few frames in: the trace grows by some 50 kB a frame.
    for (int i = 0; i < 3000 && LargestTemporary(dir) < 300000; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, signal);
    const ProgramRun run = Finish(dir, pid);
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_EQ(run.err, "");
    std::smatch counts;
    ASSERT_TRUE(std::regex_match(run.out, counts, std::regex("Repeat:2147483647\nTime [0-9]+\n"
                                                             "Total frames shown ([0-9]+), discarded frames 0")))
        << run.out;
    const int shown = std::stoi(counts[1]);
    EXPECT_GE(shown, 3);
    // Whole byte cycles and whole frames only, then close.
    std::string body;
    for (int i = 0; i < shown; ++i) body += TracedFrame(i % 2 == 0 ? a : b) + TracedSleep(0);
    EXPECT_TRUE(ReadFile(dir + "/t.txt") == TracedRun(body)) << "the trace is not the run's " << shown << " frames";
    // Both images decode, with a real decoder too, and end on the last frame shown.
    const Picture& last = shown % 2 == 1 ? a : b;
    EXPECT_TRUE(ReadPng(dir + "/p.png").dots == last);
    const GifFile gif = ReadGif(dir + "/g.gif");
    ASSERT_FALSE(gif.frames.empty());
    EXPECT_TRUE(gif.frames.back().dots == last);
    EXPECT_EQ(DecodeWithPil(dir + "/p.png"), "ok 1\n");
    EXPECT_EQ(DecodeWithPil(dir + "/g.gif"), "ok " + std::to_string(gif.frames.size()) + "\n");
    EXPECT_EQ(LargestTemporary(dir), 0u) << "a temporary file is left";
  }
}

// A second request while the first is being honoured ends the program at
// once: here the trace goes to a FIFO no one reads, so the run is stuck in
// a write and cannot finish its frame. The GIF is left as it was. A second
// request is the same signal from another process, or another stop signal.
TEST_F(Interruption, ASecondRequestWhileStoppingEndsAtOnce) {
  WriteFile(dir + "/ani.txt", "2147483647\n0\na.bmp\nb.bmp\n");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  for (const bool fromAnotherProcess : {true, false}) {
    const int second = fromAnotherProcess ? SIGTERM : SIGINT;
    SCOPED_TRACE(fromAnotherProcess ? "SIGTERM from another process" : "SIGINT from the same process");
    WriteFile(dir + "/g.gif", "the last run's\n");
    const int reader = open((dir + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t pid = Start(dir, "gif:g.gif+trace:fifo", {"ani.txt"});
    int queued = 0;
    for (int i = 0; i < 3000 && queued < 60000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ioctl(reader, FIONREAD, &queued);
    }
    ASSERT_GE(queued, 60000) << "the FIFO never filled";
    kill(pid, SIGTERM);
    WaitUntilTaken(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the first request ended the program at once";
    if (fromAnotherProcess)
      KillFromAnotherProcess(pid, second);
    else
      kill(pid, second);
    const ProgramRun run = Finish(dir, pid);
    close(reader);
    EXPECT_EQ(run.status, 128 + second);
    EXPECT_EQ(ReadFile(dir + "/g.gif"), "the last run's\n");
    EXPECT_EQ(LargestTemporary(dir), 0u) << "a temporary file is left";
  }
}

// The same on the terminal view: the second request still puts the
// terminal back (colours reset, cursor shown) before the program ends.
TEST_F(Interruption, ASecondRequestStillRestoresTheTerminal) {
  WriteFile(dir + "/ani.txt", "2147483647\n0\na.bmp\nb.bmp\n");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  const int reader = open((dir + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  int master = -1;
  winsize size = {40, 140, 0, 0};
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(open("/dev/null", O_WRONLY), 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("GLOWREEL_PORT", "screen+trace:fifo", 1);
    setenv("TERM", "xterm-256color", 1);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    alarm(HangSeconds);
    execl(GLOWREEL_BINARY, GLOWREEL_BINARY, "ani.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string tty;
  // Reads what the program draws for up to milliseconds, or to its end.
  auto readFor = [&](int milliseconds) {
    char buffer[65536];
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
         std::chrono::steady_clock::now() < until;) {
      pollfd ready = {master, POLLIN, 0};
      if (poll(&ready, 1, 10) <= 0) continue;
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) return;  // the program and its terminal are gone
      tty.append(buffer, static_cast<size_t>(got));
    }
  };
  int queued = 0;
  for (int i = 0; i < 300 && (queued < 60000 || tty.find("\x1b[?25l") == std::string::npos); ++i) {
    readFor(10);
    ioctl(reader, FIONREAD, &queued);
  }
  ASSERT_NE(tty.find("\x1b[?25l"), std::string::npos) << "nothing was drawn";
  kill(pid, SIGINT);
  readFor(300);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the first request ended the program at once";
  const size_t drawn = tty.size();
  KillFromAnotherProcess(pid, SIGINT);
  readFor(HangSeconds * 1000);
  waitpid(pid, &status, 0);
  close(master);
  close(reader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(tty.substr(drawn), "\x1b[0m\x1b[?25h");
}

// Scripts that could never end, or never be read again for a second pass,
// are refused at once; a list without frame lines plays once, however many
// passes it asks for.
TEST_F(Interruption, ScriptsThatWouldNeverEnd) {
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  WriteFile(dir + "/piped.txt", "2\n0\na.bmp\n");
  struct Case {
    std::string script, stdinPath;
  } refused[] = {{"/dev/zero", "/dev/null"}, {"fifo", "/dev/null"}, {"/dev/stdin", "fifo"}};
  const std::string summary = "Repeat:0\nTime <us>\nTotal frames shown 0, discarded frames 0";
  for (const Case& c : refused) {
    SCOPED_TRACE(c.script);
    pid_t writer = 0;
    if (c.stdinPath == "fifo") {  // a pipe on stdin, with a writer behind it
      writer = fork();
      if (writer == 0) {
        const int fd = open((dir + "/fifo").c_str(), O_WRONLY);
        const std::string text = ReadFile(dir + "/piped.txt");
        (void)!write(fd, text.data(), text.size());
        pause();
        _exit(0);
      }
    }
    const ProgramRun run = RunToEnd(dir, "none", {c.script}, c.stdinPath == "fifo" ? dir + "/fifo" : c.stdinPath);
    if (writer) {
      kill(writer, SIGKILL);
      waitpid(writer, nullptr, 0);
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(WithoutTime(run.out), summary);
    EXPECT_EQ(run.err, "glowreel: cannot open script " + c.script + ": not a regular file\n");
  }
  WriteFile(dir + "/empty.txt", "2147483647\n0\n");
  const ProgramRun empty = RunToEnd(dir, "trace:t.txt", {"empty.txt"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(WithoutTime(empty.out), Summary(INT_MAX, 0, 0));
  EXPECT_EQ(ReadFile(dir + "/t.txt"), TracedRun(""));
}

// Drains the FIFO the program traces into until the program closes it.
void DrainUntilClosed(int reader) {
  fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  char buffer[65536];
  while (read(reader, buffer, sizeof buffer) > 0) {
  }
}

// The same signal sent again by the same process, as timeout(1) sends it to
// the program and then to its group, is one request: the run still ends as a
// stopped run does. The program is held in a write to a full FIFO so that
// both signals surely come while it is stopping.
TEST_F(Interruption, TheSameSignalTwiceFromOneSenderIsOneRequest) {
  WriteFile(dir + "/ani.txt", "2147483647\n0\na.bmp\nb.bmp\n");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    WriteFile(dir + "/p.png", "the last run's\n");
    const int reader = open((dir + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t pid = Start(dir, "trace:fifo+png:p.png", {"ani.txt"});
    int queued = 0;
    for (int i = 0; i < 3000 && queued < 60000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ioctl(reader, FIONREAD, &queued);
    }
    ASSERT_GE(queued, 60000) << "the FIFO never filled";
    kill(pid, signal);
    WaitUntilTaken(pid, signal);
    kill(-pid, signal);  // to its group, as timeout(1) does
    WaitUntilTaken(pid, signal);
    DrainUntilClosed(reader);
    close(reader);
    const ProgramRun run = Finish(dir, pid);
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_TRUE(std::regex_match(run.out, std::regex("Repeat:2147483647\nTime [0-9]+\n"
                                                     "Total frames shown [0-9]+, discarded frames 0")))
        << run.out;
    EXPECT_EQ(ReadFile(dir + "/p.png").rfind("\x89PNG", 0), 0u) << "the PNG was not written";
    EXPECT_EQ(LargestTemporary(dir), 0u) << "a temporary file is left";
  }
}

// The real timeout(1), a second into a frame's minute-long delay.
TEST_F(Interruption, ARunStoppedByTimeoutEndsAsAStoppedRunDoes) {
  WriteFile(dir + "/ani.txt", "1\n60000\na.bmp\n");
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("GLOWREEL_PORT", "trace:t.txt+gif:g.gif+png:p.png", 1);
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    execl("/usr/bin/timeout", "timeout", "--preserve-status", "--kill-after=30", "1", GLOWREEL_BINARY, "ani.txt",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  const ProgramRun run = Finish(dir, pid);
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_EQ(WithoutTime(run.out), Summary(1, 1, 0));
  EXPECT_EQ(ReadFile(dir + "/t.txt"), TracedRun(TracedFrame(a) + TracedSleep(60000)));
  EXPECT_TRUE(ReadPng(dir + "/p.png").dots == a);
  EXPECT_EQ(ReadGif(dir + "/g.gif").frames.size(), 1u);
}

// Every other signal that ends a process takes the temporary files with it
// and leaves the old outputs as they were; the caller still sees the signal.
TEST_F(Interruption, OtherEndingSignalsLeaveNoTemporaryFile) {
  WriteFile(dir + "/ani.txt", "1\n60000\na.bmp\n");
  for (int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGRTMIN + 2}) {
    SCOPED_TRACE(strsignal(signal));
    for (const char* name : {"t.txt", "g.gif", "p.png"}) WriteFile(dir + "/" + name, "the last run's\n");
    // The last run's stdout would read as this run's start until the child
    // truncates it.
    std::filesystem::remove(dir + "/.stdout");
    const pid_t pid = Start(dir, "trace:t.txt+gif:g.gif+png:p.png", {"ani.txt"});
    // The temporary files are made after the handlers are set.
    for (int i = 0; i < 3000 && ReadFile(dir + "/.stdout").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(ReadFile(dir + "/.stdout"), "") << "the run never started";
    kill(pid, signal);
    const ProgramRun run = Finish(dir, pid);
    EXPECT_EQ(run.status, 128 + signal);
    for (const char* name : {"t.txt", "g.gif", "p.png"}) EXPECT_EQ(ReadFile(dir + "/" + name), "the last run's\n");
    EXPECT_EQ(Contents(dir).size(), 6u) << "a temporary file is left";
  }
}

// Past ulimit -f a write fails as any other does: the run goes on, says
// what failed, prints its summary and leaves the old trace as it was.
TEST_F(Interruption, AWritePastTheFileSizeLimitFailsAsAWrite) {
  WriteFile(dir + "/ani.txt", "1\n0\na.bmp\nb.bmp\n");
  WriteFile(dir + "/t.txt", "the last run's\n");
  const ProgramRun run = Finish(dir, Start(dir, "trace:t.txt+png:p.png", {"ani.txt"}, "/dev/null", 40000));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(WithoutTime(run.out), Summary(1, 2, 0));
  EXPECT_TRUE(std::regex_match(run.err, std::regex("glowreel: [0-9]+ of [0-9]+ writes to trace:t.txt failed: File too large\n")))
      << run.err;
  EXPECT_EQ(ReadFile(dir + "/t.txt"), "the last run's\n");
  EXPECT_TRUE(ReadPng(dir + "/p.png").dots == b);
  EXPECT_EQ(LargestTemporary(dir), 0u) << "a temporary file is left";
}

// A frame line terabytes long (a sparse file of zeros) is given up as soon
// as a stop comes: reading it to its end would outlast the run's alarm.
TEST_F(Interruption, AStopIsTakenInsideAnEndlessLine) {
  const std::string script = dir + "/sparse.txt";
  WriteFile(script, "1\n0\n");
  ASSERT_EQ(truncate(script.c_str(), off_t{1} << 40), 0) << strerror(errno);
  const pid_t pid = Start(dir, "none", {"sparse.txt"});
  for (int i = 0; i < 3000 && ReadFile(dir + "/.stdout").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(pid, SIGINT);
  const ProgramRun run = Finish(dir, pid);
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(WithoutTime(run.out), Summary(1, 0, 0));
  EXPECT_EQ(run.err, "");
}

}  // namespace
