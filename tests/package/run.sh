#!/bin/bash
# The Debian package as a user gets it: builds it with the one documented
# command (cmake --workflow --preset deb), checks it with lintian --pedantic,
# installs it with apt into a clean Debian 12 root, plays the shipped demo
# there, runs the unit's start command on settings it must refuse, upgrades
# it, then removes and purges it and checks that nothing it brought is left.
# The maintainer scripts meet a stand-in systemctl that notes its calls (the
# root runs no systemd): nothing started on install, a daemon-reload and a
# restart on upgrade, a stop on remove, the enablement link gone on purge.
#
# The root is made with mmdebstrap (minbase, from this machine's apt
# sources) and kept as a tar in ${GLOWREEL_CACHE:-~/.cache/glowreel}, made
# again when missing; the packages apt fetches into it are kept there too.
# Every run unpacks a fresh copy. Needs root (chroot, mounts).
#
# Prints one line per case and ends with "package: N passed, N failed"; a
# missing tool or root that cannot be made is a failure, never a skip.
# GLOWREEL_KEEP=1 keeps the work folder (the root, the logs) for a look.
set -u

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$ROOT/build-deb
CACHE=${GLOWREEL_CACHE:-$HOME/.cache/glowreel}
TARBALL=$CACHE/debian12-root.tar
ARCHIVES=$CACHE/debian12-apt-archives

passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1: $2"; failed=$((failed + 1)); }
finish() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
broken() {
  fail "$1" "$2"
  finish
}

[ "$(id -u)" -eq 0 ] || broken setup "needs root for chroot and mounts (sudo tests/package/run.sh)"
for tool in mmdebstrap lintian dpkg-shlibdeps dpkg-buildflags unshare chroot; do
  command -v "$tool" >/dev/null || broken setup "$tool is missing (scripts/install-deps.sh test)"
done
. "$ROOT/tests/support/private_mounts.sh"
why=$(private_mounts_problem)
[ -z "$why" ] || broken setup "$why"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/glowreel-package.XXXXXX") || broken setup "no temporary folder"
R=$WORK/root
cleanup() { if [ -n "${GLOWREEL_KEEP:-}" ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi; }
trap cleanup EXIT

# --- the package -----------------------------------------------------------

rm -f "$BUILD"/glowreel_*.deb
if ! (cd "$ROOT" && CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} \
        cmake --workflow --preset deb) >"$WORK/build.log" 2>&1; then
  tail -n 20 "$WORK/build.log"
  broken build "cmake --workflow --preset deb failed"
fi
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
ARCH=$(dpkg --print-architecture)
DEB=$BUILD/glowreel_${VERSION}_$ARCH.deb
debs=("$BUILD"/glowreel_*.deb)
if [ -f "$DEB" ] && [ ${#debs[@]} -eq 1 ]; then
  pass "build: $(basename "$DEB"), $(stat -c %s "$DEB") bytes"
else
  broken build "expected $DEB alone, found: ${debs[*]}"
fi

# The control fields the package must get right whatever else changes.
fields=$(dpkg-deb -f "$DEB" Package Version Architecture Depends)
problems=""
grep -qx "Package: glowreel" <<<"$fields" || problems+=" name;"
grep -qx "Version: $VERSION" <<<"$fields" || problems+=" version;"
for lib in libavcodec libavformat libswscale libavutil libgif libpng libcap-ng0 libc6 libstdc++6; do
  grep -q "^Depends:.* $lib" <<<"$fields" || problems+=" no $lib in Depends;"
done
[ -z "$problems" ] && pass "control fields" || fail "control fields" "$problems"

# lintian reports through the overrides the package ships; every tag it
# still shows (error, warning, info, pedantic) needs a fix or an override
# with its reason. Experimental tags are not asked for.
lintian --pedantic --display-info "$DEB" >"$WORK/lintian.txt" 2>"$WORK/lintian.err" ||
  [ -s "$WORK/lintian.txt" ] || broken lintian "lintian did not run: $(head -c 300 "$WORK/lintian.err")"
tags=$(grep -E '^[EWIP]: ' "$WORK/lintian.txt")
if [ -n "$tags" ]; then
  echo "$tags"
  fail lintian "$(grep -c . <<<"$tags") tags, above"
else
  pass "lintian --pedantic: no tags"
fi

# The installed README's and manual's links lead to files the package holds
# (web addresses and in-page anchors aside).
dpkg-deb -x "$DEB" "$WORK/unpacked"
doc=$WORK/unpacked/usr/share/doc/glowreel
dangling=$(cd "$doc" && find . -name '*.md' | while read -r md; do
  grep -o '](\([^)]*\))' "$md" | sed 's/^](//; s/)$//; s/#.*//' | grep -v '^[a-z]*:' | sort -u |
    while read -r target; do
      [ -z "$target" ] || [ -e "$(dirname "$md")/$target" ] || echo "${md#./} -> $target"
    done
done)
if [ -n "$(find "$doc" -name '*.md')" ] && [ -z "$dangling" ]; then
  pass "the installed documentation's links lead to installed files"
else
  fail "the installed documentation's links lead to installed files" "$(echo "${dangling:-no .md file}" | tr '\n' ' ')"
fi

# --- a clean Debian 12 root --------------------------------------------------

mkdir -p "$CACHE" "$ARCHIVES/partial" || broken root "cannot make $CACHE"
if [ -f "$TARBALL" ]; then
  how="cached $TARBALL"
else
  sources=/etc/apt/sources.list.d/debian.sources
  [ -f "$sources" ] || sources=/etc/apt/sources.list
  [ -f "$sources" ] || broken root "no apt sources on this machine to make the root from"
  start=$(date +%s)
  if ! mmdebstrap --variant=minbase --format=tar bookworm "$TARBALL.tmp" "$sources" >"$WORK/mmdebstrap.log" 2>&1 </dev/null; then
    tail -n 20 "$WORK/mmdebstrap.log"
    rm -f "$TARBALL.tmp"
    broken root "mmdebstrap failed"
  fi
  mv "$TARBALL.tmp" "$TARBALL"
  how="made from $sources in $(($(date +%s) - start)) s"
fi
mkdir "$R" && tar -xpf "$TARBALL" -C "$R" --numeric-owner || broken root "cannot unpack $TARBALL"
cp /etc/resolv.conf "$R/etc/resolv.conf" 2>/dev/null
pass "root: $how"

# Runs a command in the root, in a mount namespace of its own, so that its
# /dev, /proc and apt's package cache vanish with it.
in_root() {
  unshare --mount --propagation private -- bash -c '
    r=$1; archives=$2; shift 2
    mount --rbind /dev "$r/dev" && mount -t proc proc "$r/proc" &&
      mount --bind "$archives" "$r/var/cache/apt/archives" && exec chroot "$r" "$@"' \
    in_root "$R" "$ARCHIVES" "$@"
}
# Every path in the root but the mount points' contents.
files() {
  (cd "$R" && find . -path ./proc -prune -o -path ./dev -prune -o -path ./var/cache/apt/archives -prune -o -print) |
    sort
}
# What apt, dpkg and the dynamic linker keep for themselves.
state='^\./(var/(lib/(apt|dpkg)|log|cache/(apt|debconf|ldconfig))|etc/ld\.so\.cache)(/|$)'

export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
if ! in_root apt-get update >"$WORK/apt.log" 2>&1; then
  tail -n 5 "$WORK/apt.log"
  broken root "apt-get update failed in the root"
fi
# As on a machine that runs systemd: /run/systemd/system, a systemctl (a
# stand-in that notes each call, where apt's dpkg finds it; the service
# counts as enabled and running) and another unit's enablement link, so
# that multi-user.target.wants is there before and after.
mkdir -p "$R/run/systemd/system" "$R/etc/systemd/system/multi-user.target.wants"
ln -s /usr/lib/systemd/system/other.service "$R/etc/systemd/system/multi-user.target.wants/other.service"
cat >"$R/usr/bin/systemctl" <<'FAKE'
#!/bin/sh
echo "$*" >>/var/log/systemctl-calls
case " $* " in *" is-enabled "*) echo enabled ;; esac
exit 0
FAKE
chmod 755 "$R/usr/bin/systemctl"
# The calls since the last look, one line, "none" when there were none.
calls() {
  if [ -s "$R/var/log/systemctl-calls" ]; then tr '\n' ';' <"$R/var/log/systemctl-calls"; else echo none; fi
  rm -f "$R/var/log/systemctl-calls"
}
WANTS=$R/etc/systemd/system/multi-user.target.wants/glowreel.service
files >"$WORK/before.txt"

# --- install, play, remove, purge ---------------------------------------------

mkdir -m 755 "$R/tmp/deb" && cp "$DEB" "$R/tmp/deb/" && chmod 644 "$R/tmp/deb/"*.deb
# Without Recommends: some of the FFmpeg libraries' recommended packages
# (ca-certificates, which apt itself recommends) are kept by autoremove
# after the purge, which would hide what this package leaves.
if in_root bash -c 'cd /tmp/deb && apt install -y --no-install-recommends -o APT::Keep-Downloaded-Packages=true ./glowreel_*.deb' \
    >>"$WORK/apt.log" 2>&1; then
  pass "apt install ./$(basename "$DEB")"
else
  tail -n 10 "$WORK/apt.log"
  broken install "apt install failed in the root"
fi
rm -rf "$R/tmp/deb"
installed_calls=$(calls)
if grep -Eq '(^|;)(start|restart|try-restart|stop) ' <<<"$installed_calls"; then
  fail "install: the service is left alone" "systemctl calls: $installed_calls"
elif [ -e "$WANTS" ] || [ -L "$WANTS" ]; then
  fail "install: the service is left alone" "installing enabled glowreel.service"
else
  pass "install: the service neither enabled nor started (systemctl: $installed_calls)"
fi
in_root dpkg-query -L glowreel >"$WORK/owned.txt"
in_root sh -c 'dpkg-query -W -f="\${Conffiles}\n" glowreel' | awk 'NF {print $1}' >"$WORK/conffiles.txt"

# The demo as shipped, by an ordinary user, on the virtual clock, into a
# trace and a PNG (which loads libpng as well): its summary, and its trace
# byte for byte against the build's own player on the tree's demo.
summary=$(in_root runuser -u nobody -- sh -c 'cd /usr/share/glowreel/demo &&
  GLOWREEL_CLOCK=virtual GLOWREEL_PORT=trace:/tmp/demo.trace+png:/tmp/demo.png glowreel ani.txt' 2>"$WORK/play.err")
status=$?
expected=$(cd "$ROOT/examples" && GLOWREEL_CLOCK=virtual GLOWREEL_PORT=trace:"$WORK/demo.trace" "$BUILD/glowreel" ani.txt)
if [ $status -ne 0 ] || [ -s "$WORK/play.err" ]; then
  fail "demo" "exit status $status, stderr: $(head -c 300 "$WORK/play.err")"
elif [ "$(sed -n 3p <<<"$summary")" != "Total frames shown 208, discarded frames 0" ]; then
  fail "demo" "summary: $summary"
elif [ "$summary" != "$expected" ] || ! cmp -s "$R/tmp/demo.trace" "$WORK/demo.trace"; then
  fail "demo" "summary or trace differ from the build's player on examples/"
elif ! [ -s "$R/tmp/demo.png" ]; then
  fail "demo" "no PNG"
else
  pass "demo: 208 frames shown, the trace as the build's player writes it"
fi
rm -f "$R/tmp/demo.trace" "$R/tmp/demo.png"

# The one version, as the program, the package and the man pages say it;
# glowreel-frames starting at all shows that Depends brought the FFmpeg
# libraries.
said=$(in_root glowreel-frames --version 2>&1)
installed=$(in_root dpkg-query -W -f='${Version}' glowreel)
man=$(in_root sh -c 'for p in glowreel glowreel-frames; do gzip -dc /usr/share/man/man1/$p.1.gz | grep -m1 "^\.TH"; done')
if [ "$said" = "glowreel-frames $VERSION" ] && [ "$installed" = "$VERSION" ] &&
    [ "$(grep -c "\"glowreel $VERSION\"" <<<"$man")" -eq 2 ]; then
  pass "version $VERSION: glowreel-frames --version, the package, both man pages"
else
  fail "version" "project $VERSION; glowreel-frames: '$said'; package: '$installed'; man: $man"
fi

# The unit's start command, run as the service would run it (but without
# its sandbox, and as nobody), on settings it must refuse: one glowreel:
# line naming the setting and what the service cannot see, exit status 2
# (which the unit does not restart on); and on the demo, which it plays.
unit=$R/usr/lib/systemd/system/glowreel.service
# systemd joins the lines (a final backslash is a space) and reads $$ as $;
# the command is /bin/sh -c 'COMMANDS' ${GLOWREEL_SCRIPT}.
commands=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$unit" | sed 's/\\$/ /' | tr -d '\n' |
  sed "s|^ExecStart=/bin/sh -c '||; s|' \${GLOWREEL_SCRIPT}\$||; s/\\$\\$/\\$/g")
mkdir -m 700 "$R/srv/closed"
conf="in /etc/glowreel/glowreel.conf;"
problems=""
while IFS='|' read -r port script message; do
  err=$(in_root runuser -u nobody -- env -i PATH=/usr/bin:/bin GLOWREEL_PORT="$port" /bin/sh -c "$commands" "$script" 2>&1 >/dev/null)
  status=$?
  [ $status -eq 2 ] && [ "$err" = "glowreel: $message" ] || problems+=" [$port $script] status $status, '$err';"
done <<EOF2
|/usr/share/glowreel/demo/ani.txt|GLOWREEL_PORT is empty $conf name the port, e.g. /dev/parport0
/dev/parport0||GLOWREEL_SCRIPT is empty $conf name an animation script, e.g. /usr/share/glowreel/demo/ani.txt
/dev/parport0|ani.txt|GLOWREEL_SCRIPT=ani.txt is not a full path $conf the service has no folder of yours to start from; give the path from /
/dev/parport0|/tmp/show/ani.txt|GLOWREEL_SCRIPT=/tmp/show/ani.txt is under a temporary folder $conf the service has a private, empty /tmp and /var/tmp of its own (PrivateTmp=yes) and cannot see /tmp/show; put the script elsewhere, e.g. under /srv
/dev/parport0|/home/u/clock/ani.txt|GLOWREEL_SCRIPT=/home/u/clock/ani.txt is in a home folder $conf the service cannot see home folders (ProtectHome=yes), so not /home/u/clock; put the script elsewhere, e.g. under /srv
/dev/parport0|/srv/gone/ani.txt|GLOWREEL_SCRIPT=/srv/gone/ani.txt is in a folder that does not exist $conf the service finds no /srv/gone
/dev/parport0|/srv/closed/ani.txt|GLOWREEL_SCRIPT=/srv/closed/ani.txt is in a folder the service may not enter $conf its user (a dynamic one, in group lp) cannot enter /srv/closed; let others in (chmod o+x)
EOF2
rmdir "$R/srv/closed"
played=$(in_root runuser -u nobody -- env -i PATH=/usr/bin:/bin GLOWREEL_CLOCK=virtual GLOWREEL_PORT=none \
  /bin/sh -c "$commands" /usr/share/glowreel/demo/ani.txt 2>&1)
[ "$(sed -n 3p <<<"$played")" = "Total frames shown 208, discarded frames 0" ] || problems+=" the demo: '$played';"
[ -z "$problems" ] && pass "the unit's start command: 7 settings refused in one line each, the demo played" ||
  fail "the unit's start command" "$problems"

# An upgrade (the same package as the next version), with the service
# enabled as systemctl enable does it: systemd reloaded, the running
# service restarted, the enablement kept.
ln -s /usr/lib/systemd/system/glowreel.service "$WANTS"
mkdir "$WORK/next" && dpkg-deb -R "$DEB" "$WORK/next/root" &&
  sed -i "s/^Version: .*/Version: $VERSION+1/" "$WORK/next/root/DEBIAN/control" &&
  dpkg-deb --root-owner-group -b "$WORK/next/root" "$R/tmp/next.deb" >/dev/null || broken upgrade "cannot make $VERSION+1"
in_root dpkg -i /tmp/next.deb >>"$WORK/apt.log" 2>&1 || fail upgrade "dpkg -i of $VERSION+1 failed"
rm -f "$R/tmp/next.deb"
upgrade_calls=$(calls)
now=$(in_root dpkg-query -W -f='${Version}' glowreel)
if [ "$now" != "$VERSION+1" ]; then
  fail upgrade "version $now after the upgrade"
elif ! grep -q 'daemon-reload' <<<"$upgrade_calls" || ! grep -Eq '(^|;)try-restart glowreel.service(;|$)' <<<"$upgrade_calls"; then
  fail upgrade "no daemon-reload and restart: $upgrade_calls"
elif ! [ -L "$WANTS" ]; then
  fail upgrade "the enablement link is gone"
else
  pass "upgrade to $VERSION+1: daemon-reload, the service restarted, still enabled"
fi

# Removing stops the service and keeps the settings (conffiles) and the
# enablement; purging takes them too.
in_root apt-get remove -y glowreel >>"$WORK/apt.log" 2>&1 || fail remove "apt-get remove failed"
remove_calls=$(calls)
grep -Eq '(^|;)stop glowreel.service(;|$)' <<<"$remove_calls" && [ -L "$WANTS" ] &&
  pass "remove: the service stopped, its enablement kept" ||
  fail remove "systemctl calls: $remove_calls; link: $(ls -l "$WANTS" 2>&1)"
kept=""
while read -r f; do [ -e "$R$f" ] || kept+=" $f is gone;"; done <"$WORK/conffiles.txt"
left=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' glowreel 2>/dev/null)
if [ -s "$WORK/conffiles.txt" ]; then
  [ -z "$kept" ] && [ "$left" = "rc " ] && pass "remove: $(wc -l <"$WORK/conffiles.txt") conffiles kept" ||
    fail remove "status '$left';$kept"
else
  [ "$left" = "rc " ] || [ -z "$left" ] && pass "remove: no conffiles to keep" || fail remove "status '$left'"
fi

# Purge (dpkg's, as apt knows a package from a file only while it is
# installed), then the packages apt brought for it: the root's file list as
# before, but for apt's and dpkg's own records, and none of the package's
# paths that were not there before.
in_root dpkg --purge glowreel >>"$WORK/apt.log" 2>&1 || fail purge "dpkg --purge failed"
in_root apt-get autoremove --purge -y >>"$WORK/apt.log" 2>&1 || fail purge "apt-get autoremove --purge failed"
files >"$WORK/after.txt"
new=$(comm -13 "$WORK/before.txt" "$WORK/after.txt" | grep -Ev "$state")
gone=$(comm -23 "$WORK/before.txt" "$WORK/after.txt" | grep -Ev "$state")
ours=$( (cat "$WORK/owned.txt" "$WORK/conffiles.txt") | sed 's|^/|./|' | sort -u |
  comm -12 - "$WORK/after.txt" | comm -23 - "$WORK/before.txt")
if in_root dpkg-query -W glowreel >/dev/null 2>&1; then
  fail purge "dpkg still knows glowreel"
elif [ -e "$WANTS" ] || [ -L "$WANTS" ]; then
  fail purge "the enablement link is left"
elif [ -n "$ours$new$gone" ]; then
  fail purge "$(echo "left: ${ours:-none}; new: ${new:-none}; gone: ${gone:-none}" | tr '\n' ' ' | head -c 2000)"
else
  pass "purge: no file left, $(wc -l <"$WORK/owned.txt") paths of the package and its dependencies gone"
fi

finish
