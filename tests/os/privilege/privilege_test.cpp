// A setuid-root and a file-capability (cap_sys_rawio+ep) copy of the player,
// run by nobody as a hostile user would: nothing the install lends may reach
// a file, a device or a port register the user could not reach alone.
// Needs root to make the copies (CI runs as root); fails otherwise.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <functional>
#include <sstream>
#include <thread>

#include "support/support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

struct Result {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The temporary install: bin/ holds the copies; locked/ only root may write;
// secret/ only root may enter; play/ belongs to nobody and holds root-only
// files beside nobody's.
struct Install {
  std::string root, bin, locked, secret, play;
};

std::string PidStatusLine(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key + ":", 0) == 0) {
      std::string value = line.substr(key.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  return "<no " + key + ">";
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Privilege : public ::testing::Test {
 protected:
  Install place;

  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the privilege tests need root: they install setuid-root and file-capability "
                                "copies of glowreel and run them as nobody (run ctest as root, as CI does)";
    // A folder on a file system that honours the setuid bit and that nobody
    // may enter (the checkout may sit under a private home).
    for (const char* base : {"/tmp", "/var/tmp"}) {
      struct statvfs fsInfo;
      if (statvfs(base, &fsInfo) != 0 || (fsInfo.f_flag & ST_NOSUID)) continue;
      std::string pattern = std::string(base) + "/glowreel-privilege-XXXXXX";
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      place.root = pattern;
      break;
    }
    ASSERT_FALSE(place.root.empty()) << "no folder here honours setuid (/tmp and /var/tmp are mounted nosuid)";
    place.bin = place.root + "/bin";
    place.locked = place.root + "/locked";
    place.secret = place.root + "/secret";
    place.play = place.root + "/play";
    ASSERT_EQ(chmod(place.root.c_str(), 0755), 0);
    for (const auto& [dir, mode] : {std::pair{place.bin, 0755}, {place.locked, 0755}, {place.secret, 0700},
                                    {place.play, 0755}})
      ASSERT_EQ(mkdir(dir.c_str(), static_cast<mode_t>(mode)), 0) << dir;
    ASSERT_EQ(chown(place.play.c_str(), Nobody, NoGroup), 0);

    for (const auto& [from, name] : {std::pair<std::string, std::string>{GLOWREEL_BINARY, "glowreel"},
                                     {GLOWREEL_PROBE_BINARY, "probe"}}) {
      const std::string setuid = place.bin + "/" + name + "-setuid", setcap = place.bin + "/" + name + "-setcap",
                        plain = place.bin + "/" + name;
      for (const std::string& copy : {setuid, setcap, plain}) fs::copy_file(from, copy);
      ASSERT_EQ(chmod(setuid.c_str(), 04755), 0);
      ASSERT_EQ(chmod(setcap.c_str(), 0755), 0);
      ASSERT_EQ(chmod(plain.c_str(), 0755), 0);
      const std::string command = "setcap cap_sys_rawio+ep " + setcap;
      ASSERT_EQ(system(command.c_str()), 0) << command << " failed: setcap comes with libcap2-bin";
    }

    WriteFile(place.locked + "/kept", std::string("kept by root\n"));
    WriteFile(place.secret + "/parport0", std::string());
    chmod((place.secret + "/parport0").c_str(), 0666);
    WriteFile(place.play + "/a.bmp", FrameFile(PictureA()));
    WriteFile(place.play + "/secret.bmp", FrameFile(PictureB()));
    WriteFile(place.play + "/secret.txt", std::string("7\n0\na.bmp\n"));
    WriteFile(place.play + "/ani.txt", std::string("1\n0\nsecret.bmp\na.bmp\n"));
    chmod((place.play + "/secret.bmp").c_str(), 0600);
    chmod((place.play + "/secret.txt").c_str(), 0600);
    chmod((place.play + "/a.bmp").c_str(), 0644);
    chmod((place.play + "/ani.txt").c_str(), 0644);
    WriteFile(place.root + "/parport-rootonly", std::string());
    chmod((place.root + "/parport-rootonly").c_str(), 0600);
  }

  void TearDown() override {
    std::error_code ignored;
    if (!place.root.empty()) fs::remove_all(place.root, ignored);
  }

  static Picture PictureA() { return PictureOf([](int x, int y) { return (x + y) % 3 == 0; }); }
  static Picture PictureB() { return PictureOf([](int x, int) { return x < 64; }); }

  std::string Copy(const std::string& name) const { return place.bin + "/" + name; }

  // Runs program in play/ as user (0: as root, a caller with nothing extra to
  // give up) with umask 0, stdin from /dev/null, stdout and stderr to files
  // only root can read. during is called with the child's pid while it runs.
  Result Start(const std::string& program, const std::vector<std::string>& args, const std::string& port,
               uid_t user = Nobody, const std::function<void(pid_t)>& during = nullptr) {
    const std::string outPath = place.root + "/stdout", errPath = place.root + "/stderr";
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open("/dev/null", O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(125);
      if (chdir(place.play.c_str()) != 0) _exit(125);
      umask(0);  // so that any file made on the caller's behalf would be world-writable
      if (user != 0 && (setgroups(0, nullptr) != 0 || setresgid(NoGroup, NoGroup, NoGroup) != 0 ||
                            setresuid(user, user, user) != 0))
        _exit(125);
      if (port.empty()) unsetenv("GLOWREEL_PORT");
      else setenv("GLOWREEL_PORT", port.c_str(), 1);
#ifdef GLOWREEL_SANITIZED
      // LeakSanitizer's ptrace cannot reach a process that was setuid.
      const std::string asan = std::string(getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "") + ":detect_leaks=0";
      setenv("ASAN_OPTIONS", asan.c_str(), 1);
#endif
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out);
    close(err);
    if (during) during(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    Result result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadWhole(outPath),
                  ReadWhole(errPath)};
    EXPECT_NE(result.status, 125) << "could not become user " << user;
    EXPECT_NE(result.status, 127) << "could not run " << program;
    return result;
  }

  // The names in locked/ with their contents: only root may write there.
  std::string Locked() const {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(place.locked))
      entries.push_back(entry.path().filename().string() + "=" + ReadWhole(entry.path()));
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& e : entries) all += e + ";";
    return all;
  }
};

const char* const Installs[] = {"setuid", "setcap"};

// Hole 1: root-only frames and scripts were read as root.
TEST_F(Privilege, RootOnlyFramesAndScriptsStayUnread) {
  for (const char* how : Installs) {
    SCOPED_TRACE(how);
    Result run = Start(Copy(std::string("glowreel-") + how), {"ani.txt"}, "trace:trace.txt");
    EXPECT_EQ(WithoutTime(run.out), Summary(1, 1, 1));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(ReadFile(place.play + "/trace.txt") == TracedRun(TracedFrame(PictureA()) + TracedSleep(0)))
        << "the trace holds more than a.bmp";

    run = Start(Copy(std::string("glowreel-") + how), {"secret.txt"}, "png:out.png");
    EXPECT_EQ(WithoutTime(run.out), Summary(0, 0, 0));
    EXPECT_EQ(run.err, "glowreel: cannot open script secret.txt: Permission denied\n");
    EXPECT_EQ(run.status, 1);
  }
}

// Hole 2: outputs were created or truncated as root, anywhere, in any order
// of the kinds, before or after the privileged one.
TEST_F(Privilege, OutputsOnlyWhereTheCallerMayWrite) {
  const std::string before = Locked();
  for (const char* how : Installs) {
    for (const auto& [program, privileged] : {std::pair<std::string, std::string>{"glowreel-", ""},
                                              {"glowreel-", "direct"}, {"probe-", "held"}}) {
      std::vector<std::string> kinds = {"trace:" + place.locked + "/kept", "gif:" + place.locked + "/new.gif",
                                        "png:" + place.locked + "/new.png"};
      if (!privileged.empty()) kinds.push_back(privileged);
      std::sort(kinds.begin(), kinds.end());
      do {
        std::string port;
        for (const std::string& kind : kinds) port += (port.empty() ? "" : "+") + kind;
        SCOPED_TRACE(program + how + " " + port);
        const Result run = Start(Copy(program + how), {"ani.txt"}, port);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Locked(), before);
      } while (std::next_permutation(kinds.begin(), kinds.end()));
    }
    // Where the caller may write, the output is the caller's.
    const Result run = Start(Copy(std::string("glowreel-") + how), {"ani.txt"}, "trace:t.txt+png:p.png+gif:g.gif");
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* made : {"t.txt", "p.png", "g.gif"}) {
      struct stat status;
      ASSERT_EQ(stat((place.play + "/" + made).c_str(), &status), 0) << made;
      EXPECT_EQ(status.st_uid, Nobody) << how << " " << made;
    }
  }
}

// Hole 3: ppdev opened any path as root.
TEST_F(Privilege, PpdevOpensWithTheCallersRights) {
  const std::string refused = ": Permission denied (ppdev does not use this install's privilege: a user in group lp "
                              "needs nothing more; sudo adduser $USER lp, then log in again)\n";
  for (const char* how : Installs)
    for (const std::string& path : {place.secret + "/parport0", place.root + "/parport-rootonly"})
      for (const std::string& port : {"ppdev:" + path, path, "trace:t.txt+ppdev:" + path}) {
        SCOPED_TRACE(std::string(how) + " " + port);
        const Result run = Start(Copy(std::string("glowreel-") + how), {"ani.txt"}, port);
        EXPECT_EQ(run.err, "glowreel: cannot open parallel port " + path + refused);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
      }
}

// The bases the kernel lists as parallel ports here (the test runs as root,
// so it sees the addresses).
std::vector<unsigned> ListedParports() {
  std::vector<unsigned> bases;
  std::ifstream ioports("/proc/ioports");
  for (std::string line; std::getline(ioports, line);) {
    unsigned start = 0, end = 0;
    char name[64];
    if (sscanf(line.c_str(), " %x-%x : %63s", &start, &end, name) == 3 && std::string(name).rfind("parport", 0) == 0)
      bases.push_back(start);
  }
  return bases;
}

// Hole 4: direct took any base (0xCF9 resets the machine) and read signs.
TEST_F(Privilege, DirectReachesOnlyParallelPorts) {
  const std::vector<unsigned> listed = ListedParports();
  std::cout << "[ note     ] /proc/ioports lists " << listed.size() << " parallel port(s)\n";
  const auto allowed = [&](unsigned base) {
    if (listed.empty()) return base == 0x378 || base == 0x278 || base == 0x3BC;
    return std::find(listed.begin(), listed.end(), base) != listed.end();
  };
  const std::string badForm = " is not a port address; use direct:0xBASE in hex, e.g. direct:0x378\n";
  for (const char* how : Installs) {
    const std::string program = Copy(std::string("glowreel-") + how);
    for (const char* text : {"-0xfffffffffffffc88", "-378", " 378", "0x", "0x0", "0x10000", "0xFFFE", "378h",
                             "0x378 ", "0x-378"}) {
      SCOPED_TRACE(std::string(how) + " direct:" + text);
      const Result run = Start(program, {"ani.txt"}, std::string("direct:") + text);
      EXPECT_EQ(run.err, std::string("glowreel: direct:") + text + badForm);
      EXPECT_EQ(run.status, 2);
    }
    // A setting that fails after direct's check, so that no base, accepted
    // or not, is ever opened or written on a machine whose kernel allows it.
    for (unsigned base : {0xCF9u, 0x3F8u, 0xD010u, 0x378u, 0x278u, 0x3BCu}) {
      char text[16];
      snprintf(text, sizeof text, "0x%X", base);
      SCOPED_TRACE(std::string(how) + " direct:" + text);
      const Result run = Start(program, {"ani.txt"}, std::string("direct:") + text + "+bogus");
      EXPECT_EQ(run.status, 2);
      const bool refused = run.err.find("is not a parallel port; without root, direct takes only") != std::string::npos;
      EXPECT_EQ(refused, !allowed(base)) << run.err;
      if (refused) {
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      }
    }
  }
  // Real root names any base, with a warning where the kernel lists none.
  const Result run = Start(Copy("glowreel"), {"ani.txt"}, "direct:0xD010+bogus", 0);
  EXPECT_EQ(run.err.find("is not a parallel port"), std::string::npos) << run.err;
  if (std::find(listed.begin(), listed.end(), 0xD010u) == listed.end()) {
    EXPECT_EQ(run.err.rfind("glowreel: warning: /proc/ioports lists no parallel port at 0xd010; playing anyway", 0),
              0u)
        << run.err;
  }
}

// Hole 4, the rest: a file capability stayed effective all run. While the
// player sleeps after a frame, it holds nothing beyond the caller's rights.
TEST_F(Privilege, NothingHeldDuringPlayback) {
  WriteFile(place.play + "/slow.txt", std::string("1\n1500\na.bmp\n"));
  for (const char* how : Installs)
    for (const auto& [program, port] :
         {std::pair<std::string, std::string>{"glowreel-", "none"}, {"probe-", "held+trace:t.txt"}}) {
      SCOPED_TRACE(program + how + " " + port);
      std::map<std::string, std::string> seen;
      const auto look = [&](pid_t pid) {
        // Playback has begun once the repeat line is out.
        for (int i = 0; i < 500 && ReadWhole(place.root + "/stdout").find("Repeat:") == std::string::npos; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const char* key : {"Uid", "Gid", "Groups", "CapPrm", "CapEff", "CapBnd", "CapAmb"})
          seen[key] = PidStatusLine(pid, key);
      };
      const Result run = Start(Copy(program + how), {"slow.txt"}, port, Nobody, look);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(seen["Uid"], "65534\t65534\t65534\t65534");
      EXPECT_EQ(seen["Gid"], "65534\t65534\t65534\t65534");
      EXPECT_EQ(seen["Groups"], "");
      EXPECT_EQ(seen["CapPrm"], "0000000000000000");
      EXPECT_EQ(seen["CapEff"], "0000000000000000");
      EXPECT_EQ(seen["CapAmb"], "0000000000000000");
      // Only setuid root holds CAP_SETPCAP, which clearing the bounding set takes.
      if (std::string(how) == "setuid") {
        EXPECT_EQ(seen["CapBnd"], "0000000000000000");
      }
    }
}

// The order of steps, through the port seam: the privileged kind opens with
// the install's privilege, every other kind after it is given up, whatever
// the order in the setting; without extra privilege nothing changes.
TEST_F(Privilege, OnlyThePrivilegedKindOpensWithPrivilege) {
  const std::string dropped = "probe probe: uid 65534 65534 65534 gid 65534 65534 65534 rawio no caps no\n";
  const std::string trace = TracedRun(TracedFrame(PictureA()) + TracedSleep(0));
  struct Case {
    std::string program;
    uid_t user;
    std::string held;  // the held kind's line
  };
  const Case cases[] = {
      {"probe-setuid", Nobody, "probe held: uid 65534 0 0 gid 65534 65534 65534 rawio yes caps yes\n"},
      {"probe-setcap", Nobody, "probe held: uid 65534 65534 65534 gid 65534 65534 65534 rawio yes caps yes\n"},
  };
  for (const Case& c : cases)
    for (const char* port : {"held+probe+trace:t.txt", "probe+trace:t.txt+held", "trace:t.txt+held+probe"}) {
      SCOPED_TRACE(c.program + " " + port);
      const Result run = Start(Copy(c.program), {"ani.txt"}, port, c.user);
      EXPECT_EQ(run.err, c.held + dropped);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(WithoutTime(run.out), Summary(1, 1, 1));
      EXPECT_TRUE(ReadFile(place.play + "/t.txt") == trace) << "the trace differs from a.bmp's";
    }
  // No extra privilege: a plain user cannot open the privileged kind, and
  // nothing after it opens; root keeps what it has.
  Result run = Start(Copy("probe"), {"ani.txt"}, "held+probe", Nobody);
  EXPECT_EQ(run.err,
            "probe held: uid 65534 65534 65534 gid 65534 65534 65534 rawio no caps no\n"
            "glowreel: cannot open held: Operation not permitted\n");
  EXPECT_EQ(run.status, 1);
  run = Start(Copy("probe"), {"ani.txt"}, "probe+held", 0);
  EXPECT_EQ(run.err,
            "probe held: uid 0 0 0 gid 0 0 0 rawio yes caps yes\n"
            "probe probe: uid 0 0 0 gid 0 0 0 rawio yes caps yes\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(WithoutTime(run.out), Summary(1, 2, 0));
}

// Hole 5: a frame line's name was looked at, then opened, so a symlink
// flipped in between could hand the player a FIFO or a device. Here a link
// flips between a frame and a FIFO as fast as it can for the whole run; a
// writer waiting on the FIFO counts every open of its other end.
TEST(FrameRace, AFlippedSymlinkNeverOpensTheFifo) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/a.bmp", FrameFile(PictureOf([](int x, int) { return x % 2 == 0; })));
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string script = "4000\n0\n";
  for (int i = 0; i < 100; ++i) script += "flip\n";
  WriteFile(dir + "/ani.txt", script);
  ASSERT_EQ(symlink("a.bmp", (dir + "/flip").c_str()), 0);

  std::atomic<bool> stop{false};
  std::atomic<int> opens{0};
  std::atomic<long> flips{0};
  std::thread writer([&] {
    while (true) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // returns once a reader opens
      if (stop) {
        if (fd >= 0) close(fd);
        return;
      }
      if (fd >= 0) {
        ++opens;
        close(fd);
      }
    }
  });
  std::thread flipper([&] {
    const std::string link = dir + "/flip", next = dir + "/flip.next";
    for (bool toFifo = true; !stop; toFifo = !toFifo, ++flips) {
      unlink(next.c_str());
      if (symlink(toFifo ? "fifo" : "a.bmp", next.c_str()) == 0) rename(next.c_str(), link.c_str());
    }
  });
  const ProgramRun run = RunGlowreel(dir, {"ani.txt"}, "none");
  stop = true;
  flipper.join();
  const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer see the stop
  writer.join();
  close(release);
  const int counted = opens.load();

  std::smatch counts;
  ASSERT_TRUE(std::regex_search(run.out, counts, std::regex("shown ([0-9]+), discarded frames ([0-9]+)$")))
      << run.out;
  std::cout << "[ note     ] " << flips.load() << " flips; frames shown " << counts[1] << ", discarded "
            << counts[2] << "\n";
  EXPECT_EQ(counted, 0) << "the FIFO was opened";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::stoll(counts[1]) + std::stoll(counts[2]), 400000);
  // Both sides of the flip were met, or the race was never run.
  EXPECT_GT(std::stoll(counts[1]), 0);
  EXPECT_GT(std::stoll(counts[2]), 0);
}

}  // namespace
