// The Linux parallel-port kinds' own reading of the system: the kernel's
// list of port bases, and the program holding a port another wants.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wire/parport_linux.h"

namespace {

// What direct accepts without root rests on reading the kernel's list right.
TEST(Ioports, ParallelPortBasesAreRead) {
  struct Case {
    const char* text;
    std::vector<uint16_t> bases;
    bool hidden;
  } cases[] = {
      {"0000-0cf7 : PCI Bus 0000:00\n  0000-001f : dma1\n  0378-037a : parport0\n  03f8-03ff : serial\n"
       "  0778-077a : parport0\n0d00-ffff : PCI Bus 0000:00\n    d010-d017 : parport1\n    d000-d007 : 0000:03:00.0\n",
       {0x378, 0x778, 0xD010}, false},
      {"0000-0cf7 : PCI Bus 0000:00\n  03f8-03ff : serial\n", {}, false},
      // What a reader without CAP_SYS_ADMIN sees.
      {"0000-0000 : PCI Bus 0000:00\n  0000-0000 : parport0\n  0000-0000 : serial\n", {}, true},
      {"  0278-027a : parport_pc\n  02f8-02ff : serialparport\n", {0x278}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FILE* text = fmemopen(const_cast<char*>(c.text), strlen(c.text), "r");
    ASSERT_NE(text, nullptr);
    uint16_t bases[4];
    bool hidden = false;
    const int count = glowreel::ParportBasesIn(text, bases, 4, &hidden);
    fclose(text);
    EXPECT_EQ(std::vector<uint16_t>(bases, bases + count), c.bases);
    EXPECT_EQ(hidden, c.hidden);
  }
}

// A port another program holds is named with that program. /dev/full stands
// in for the port: no other process on a test machine keeps it open.
TEST(PortHolder, AnotherProcessHoldingTheDeviceIsNamed) {
  // A fresh pseudo-terminal's device: a character device that no other
  // process on the machine can be holding already (a shared one such as
  // /dev/full may be open in a test running beside this one).
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string device = ptsname(master);
  const int mine = open(device.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(mine, 0);
  char name[64];
  long pid = 0;
  EXPECT_FALSE(glowreel::FindOtherHolder(mine, name, sizeof name, &pid)) << "held by " << name << " " << pid;

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int theirs = open(device.c_str(), O_RDONLY | O_NOCTTY);
    prctl(PR_SET_NAME, "porthog");
    if (write(ready[1], "x", 1) != 1 || theirs < 0) _exit(1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  const bool found = glowreel::FindOtherHolder(mine, name, sizeof name, &pid);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  close(mine);
  close(master);
  EXPECT_TRUE(found);
  EXPECT_EQ(pid, holder);
  EXPECT_STREQ(name, "porthog");
}

}  // namespace
