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
