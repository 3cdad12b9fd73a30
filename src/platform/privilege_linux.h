// What the Linux port kinds need to know about the privilege the program was
// started with. Internal to src/platform/.
#pragma once

namespace glowreel {

// True when the program was started with more privilege than its caller (a
// setuid or setgid install, or file capabilities), whether or not it has been
// given up yet.
bool StartedWithExtraPrivilege();

// True when the caller is root in the real sense: the real user id is 0.
bool CallerIsRoot();

}  // namespace glowreel
