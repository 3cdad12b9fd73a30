# Sourced by the scripts that install packages: find_root sets as_root to
# what runs a command as root (nothing for root; sudo where sudo lets this
# user in, at once or after asking for the password on a terminal) and
# fails where neither can be had, for the caller to print the one line to
# run as root instead of letting sudo refuse part-way.
find_root() {
  as_root=
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null || return 1
  as_root=sudo
  sudo -n true 2>/dev/null && return 0
  # sudo asks on the terminal, whatever standard input is; with no terminal
  # it cannot ask at all.
  (: </dev/tty) 2>/dev/null && sudo -v
}

# apt_quietly WHO WHAT APT-GET-ARGS...: runs apt-get as root ($as_root) and
# prints one line, "WHO: WHAT ... done", keeping apt's hundreds of lines in a
# log that is shown only when it fails. On a fresh machine unattended
# upgrades often hold dpkg's lock for minutes: apt waits for it
# (DPkg::Lock::Timeout) instead of failing, and the line says so. The option
# does not cover `apt-get update`'s lists lock, so that is retried every 5 s
# for as long.
apt_quietly() {
  apt_who=$1 apt_what=$2
  shift 2
  apt_log=$(mktemp "${TMPDIR:-/tmp}/glowreel-apt.XXXXXX") || return 1
  printf '%s: %s (if another apt or dpkg is running, waits for it, up to 10 minutes) ... ' "$apt_who" "$apt_what"
  apt_tries=0
  while :; do
    # sudo drops the caller's environment: the frontend is named here.
    apt_status=0
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@" >"$apt_log" 2>&1 || apt_status=$?
    if [ "$apt_status" -eq 0 ]; then
      echo done
      rm -f "$apt_log"
      return 0
    fi
    apt_tries=$((apt_tries + 1))
    if [ "$apt_tries" -lt 120 ] && grep -q 'Could not get lock /var/lib/apt/lists' "$apt_log"; then
      [ "$apt_tries" -eq 1 ] && printf 'waiting for the lock of apt'"'"'s lists ... '
      sleep 5
      continue
    fi
    echo "failed (status $apt_status); apt-get said:"
    cat "$apt_log" >&2
    rm -f "$apt_log"
    return "$apt_status"
  done
}
