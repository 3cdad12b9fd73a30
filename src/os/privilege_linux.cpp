// Giving up the privilege of a setuid-root or file-capability install. Only
// the raw port kind needs it, for its one ioperm call; everything the caller
// names (outputs, devices, the script, the frames) is opened afterwards with
// the caller's own rights, so the install lends the caller nothing else.
#include <cap-ng.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/privilege.h"

namespace glowreel {

namespace {

bool Extra() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return true;
  if (ruid == 0) return false;  // real root lends nothing by running it
  if (euid != ruid || suid != ruid || egid != rgid || sgid != rgid) return true;
  capng_get_caps_process();
  return capng_have_capabilities(CAPNG_SELECT_CAPS) != CAPNG_NONE;
}

// Decided once, at the first question, which comes before any drop.
int ExtraAtStart = -1;

void Fail(const char* step) {
  fprintf(stderr, "glowreel: cannot give up the install's privilege (%s): %s\n", step, strerror(errno));
}

}  // namespace

bool StartedWithExtraPrivilege() {
  if (ExtraAtStart < 0) ExtraAtStart = Extra() ? 1 : 0;
  return ExtraAtStart == 1;
}

bool CallerIsRoot() { return getuid() == 0; }

bool DropExtraPrivilege() {
  if (!StartedWithExtraPrivilege()) return true;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // The bounding set first, while CAP_SETPCAP may still be held (a setuid
  // root install has it; a file-capability install of cap_sys_rawio alone
  // does not, and then there is nothing in it that could be regained anyway
  // without an exec of another privileged file).
  capng_get_caps_process();
  const bool mayClearBounds = capng_have_capability(CAPNG_EFFECTIVE, CAP_SETPCAP);
  capng_clear(CAPNG_SELECT_ALL);
  if (mayClearBounds && capng_apply(CAPNG_SELECT_BOUNDS) != 0) {
    errno = EPERM;
    Fail("bounding set");
    return false;
  }
  // The supplementary groups are the caller's own (exec keeps them), and a
  // user in group lp still needs that group for ppdev; the gid and uid are
  // set in all three slots, so that no saved id can bring root back.
  if (setresgid(gid, gid, gid) != 0) {
    Fail("group id");
    return false;
  }
  if (setresuid(uid, uid, uid) != 0) {
    Fail("user id");
    return false;
  }
  capng_clear(CAPNG_SELECT_CAPS);
  if (capng_apply(CAPNG_SELECT_CAPS) != 0) {
    errno = EPERM;
    Fail("capabilities");
    return false;
  }
  // Trust nothing: every id is the caller's, no capability is left, and
  // root cannot be taken back.
  uid_t r, e, s;
  gid_t rg, eg, sg;
  capng_get_caps_process();
  const bool ids = getresuid(&r, &e, &s) == 0 && r == uid && e == uid && s == uid &&
                   getresgid(&rg, &eg, &sg) == 0 && rg == gid && eg == gid && sg == gid;
  const bool caps = capng_have_capabilities(CAPNG_SELECT_CAPS) == CAPNG_NONE;
  const bool rootLost = uid == 0 || (setuid(0) != 0 && seteuid(0) != 0);
  if (!ids || !caps || !rootLost) {
    errno = EPERM;
    Fail(!ids ? "ids unchanged" : !caps ? "capabilities still held" : "root can be regained");
    return false;
  }
  return true;
}

}  // namespace glowreel
