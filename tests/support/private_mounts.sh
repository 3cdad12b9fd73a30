# Sourced by the tests that run commands in a mount namespace of their own
# (tests/package/run.sh, tests/boot/run.sh), so that the mounts they make
# vanish with them. private_mounts_problem prints in one line why this
# machine cannot give them one, and how to run the test here; nothing when
# it can. The usual cause is a chroot into a plain folder: its / is not a
# mount point, and unshare cannot make the mounts under it private.
private_mounts_problem() {
  local why
  why=$(unshare --mount --propagation private true 2>&1) && return 0
  why=$(echo "$why" | head -n 1)
  if [ ! -r /proc/self/mountinfo ]; then
    echo "cannot make the test's mounts private ($why), and /proc is not mounted to tell why;" \
      "in a chroot, mount /proc; if the chroot's / is a plain folder, enter it bind-mounted on itself" \
      "(mount --bind DIR DIR; chroot DIR), or run the test outside the chroot"
  elif ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "/ is not a mount point here (a chroot into a plain folder?), so the test cannot make its mounts" \
      "private ($why); enter the chroot with its folder bind-mounted on itself" \
      "(mount --bind DIR DIR; chroot DIR), or run the test outside the chroot"
  else
    echo "cannot make the test's mounts private: $why"
  fi
}
