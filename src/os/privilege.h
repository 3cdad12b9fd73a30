// The privilege the program was started with: a setuid or setgid install,
// or file capabilities, lend more than the caller has.
#pragma once

namespace glowreel {

// Gives up for good whatever privilege the program runs with beyond its
// caller's. Called once the privileged port kinds are open and before
// anything the caller named is opened. On failure says why on stderr in one
// line and returns false; a program without extra privilege has nothing to
// give up.
bool DropExtraPrivilege();

// True when the program was started with more privilege than its caller,
// whether or not it has been given up yet.
bool StartedWithExtraPrivilege();

// True when the caller is root in the real sense: the real user id is 0.
bool CallerIsRoot();

}  // namespace glowreel
