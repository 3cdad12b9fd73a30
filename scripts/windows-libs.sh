#!/usr/bin/env bash
# Cross-builds the libraries the Windows build uses, from Debian's own source
# packages, with mingw-w64:
#   - FFmpeg (LGPL only, shared DLLs a user can replace): avformat, avcodec,
#     avutil and swscale, with only the decoders, parsers and demuxers
#     glowreel-frames needs, and zlib (libz-mingw-w64-dev) linked in;
#   - giflib and libpng, static, for the player's gif and png kinds: the
#     player links them in so that glowreel.exe needs only Windows' own DLLs,
#     and their licences ask nothing of a static link but the notice.
#
#   scripts/windows-libs.sh [--print-prefix] [--update] [TARGET]
#
# TARGET is i686-w64-mingw32 (the default) or x86_64-w64-mingw32. The result
# is a prefix (include/, lib/, bin/, share/licenses/, SOURCES) in a cache
# outside the checkout, keyed by the source versions and the configure lines:
#   ${GLOWREEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/glowreel}/windows-libs/TARGET-HASH
# so only the first build for a user pays. A build is made in a temporary
# folder beside it and moved into place whole; runs at once wait for each
# other. The last line on stdout is the prefix; progress goes to stderr.
# --print-prefix prints the prefix without building (nonzero when it is not
# built yet). --update refreshes the source lists, which are otherwise
# refreshed once a week.
#
# The sources come through apt-get source with an apt configuration of the
# script's own (deb-src entries for the mirrors this machine uses, and its
# own state and cache folders); the machine's apt setup is left alone. apt
# checks the files against Debian's signed lists, so dpkg-source need not.
# Needs no root.
set -euo pipefail

print_only=
update=
target=
for argument in "$@"; do
  case $argument in
    --print-prefix) print_only=1 ;;
    --update) update=1 ;;
    -*) echo "windows-libs.sh: unknown option $argument" >&2; exit 2 ;;
    *) target=$argument ;;
  esac
done
target=${target:-i686-w64-mingw32}
case $target in
  i686-w64-mingw32) arch=x86 compiler=gcc-mingw-w64-i686-posix ;;
  x86_64-w64-mingw32) arch=x86_64 compiler=gcc-mingw-w64-x86-64-posix ;;
  *) echo "windows-libs.sh: TARGET must be i686-w64-mingw32 or x86_64-w64-mingw32" >&2; exit 2 ;;
esac
say() { echo "windows-libs.sh: $*" >&2; }
jobs=${GLOWREEL_JOBS:-$(nproc)}

# Run through sudo, it builds as the user who ran sudo, in that user's cache:
# their own builds later find the same libraries, and root writes nothing
# into their home (nor needs to: building asks for no privilege). Without
# sudo (su -c, CI), root's own cache.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
  if [ -n "$home" ] && [ -d "$home" ] && runuser -u "$SUDO_USER" -- test -x "$self"; then
    [ -n "$print_only" ] || say "run through sudo: building as $SUDO_USER, in their cache"
    exec runuser -u "$SUDO_USER" -- env -i HOME="$home" USER="$SUDO_USER" LOGNAME="$SUDO_USER" PATH="$PATH" \
      ${LANG:+LANG="$LANG"} ${GLOWREEL_CACHE:+GLOWREEL_CACHE="$GLOWREEL_CACHE"} GLOWREEL_JOBS="$jobs" "$self" "$@"
  fi
  say "run through sudo, but $SUDO_USER cannot run $self or has no home: building in root's cache"
fi

cache=${GLOWREEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/glowreel}/windows-libs
mkdir -p "$cache"

# --- what is built, and how ------------------------------------------------

ffmpeg_configure=(
  --enable-cross-compile --cross-prefix="$target-" --cc="$target-gcc-posix" --cxx="$target-g++-posix"
  --target-os=mingw32 --arch="$arch" --pkg-config=false
  --enable-shared --disable-static --disable-programs --disable-doc --disable-debug
  --disable-autodetect --disable-network --enable-w32threads --enable-zlib
  --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc
  --disable-everything
  --enable-protocol=file,pipe
  --enable-decoder=h264,hevc,vp8,vp9,mpeg4,mjpeg,gif,png,apng,bmp,webp
  --enable-parser=h264,hevc,vp8,vp9,mpeg4video,mjpeg,gif,png,bmp,webp
  --enable-demuxer=mov,matroska,avi,gif,apng,image2,image2pipe,h264,hevc,m4v,mjpeg,ivf
  --enable-demuxer=image_bmp_pipe,image_gif_pipe,image_jpeg_pipe,image_png_pipe,image_webp_pipe
  # zlib and the runtime's helpers (libgcc, winpthreads) linked in, so that
  # the DLLs need only Windows' own and each other.
  --extra-ldflags=-static
)
# No debug information: it would end up in glowreel.exe.
libpng_configure=(--host="$target" --disable-shared --enable-static CC="$target-gcc-posix" CFLAGS=-O2)
giflib_objects=(dgif_lib egif_lib gifalloc gif_err gif_font gif_hash openbsd-reallocarray quantize)
packages=(ffmpeg giflib libpng1.6)

# --- the sources' versions, from a private apt configuration ---------------

apt_dir=$cache/apt
apt_options=(
  -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State="$apt_dir/state" -o Dir::Cache="$apt_dir/cache"
  -o Dir::Etc::Preferences="$apt_dir/preferences" -o Dir::Etc::PreferencesParts="$apt_dir/preferences.d"
  -o APT::Sandbox::User="$(id -un)" -q
)
# deb-src lines for the Debian archives this machine's apt reads (one-line
# and deb822 sources).
debian_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]*debian[^[:space:]]*\)[[:space:]]\+\(.*\)$/deb-src \2 \3/p' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris ~ /debian/) {
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print "deb-src " u[i] " " s[j] " " components
        }
        types = uris = suites = components = enabled = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      { key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^ /, "") }
      key == "types" { types = $0 } key == "uris" { uris = $0 } key == "suites" { suites = $0 }
      key == "components" { components = $0 } key == "enabled" { enabled = tolower($0) }
      END { flush() }' "$file"
  done
}

# The source versions in the lists, newest first.
versions() {  # package
  apt-cache "${apt_options[@]}" showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vru
}

# Prints "package version" for the newest version of each package whose
# source is in the cache or can be fetched now. A mirror may list a security
# update before it serves its files: such a version is not tried again until
# the lists are read again.
fetch_sources() {
  local package version
  mkdir -p "$sources"
  touch "$unfetchable"
  for package in "${packages[@]}"; do
    for version in $(versions "$package"); do
      if [ -e "$sources/${package}_${version#*:}.dsc" ]; then
        echo "$package $version"
        break
      fi
      [ -z "$print_only" ] && ! grep -qxF "$package $version" "$unfetchable" || continue
      if (cd "$sources" && apt-get "${apt_options[@]}" source --download-only --only-source "$package=$version" \
        >>"$cache/fetch.log" 2>&1); then
        echo "$package $version"
        break
      fi
      say "$package $version is listed but cannot be fetched (see $cache/fetch.log); taking an older version"
      echo "$package $version" >>"$unfetchable"
    done
  done
}

refresh_lists() {
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/preferences.d" "$apt_dir/state/lists/partial" \
    "$apt_dir/cache/archives/partial"
  debian_sources | sort -u >"$apt_dir/sources.list.new"
  if [ ! -s "$apt_dir/sources.list.new" ]; then
    say "no Debian archive in /etc/apt/sources.list or /etc/apt/sources.list.d/"
    return 1
  fi
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  say "reading the source lists of: $(awk '{print $2 " " $3}' "$apt_dir/sources.list" | tr '\n' ',' | sed 's/,$//;s/,/, /g')"
  apt-get "${apt_options[@]}" update >&2
}

# --- the cache key -----------------------------------------------------------

# The lists are the cache's own; they are read again after a week, or now
# with --update. Without a network, the lists at hand do.
lock=$cache/.lock
exec 9>"$lock"
flock 9
stamp=$apt_dir/state/lists/.refreshed
unfetchable=$apt_dir/state/lists/.unfetchable
if [ -z "$print_only" ] && { [ -n "$update" ] || [ ! -e "$stamp" ] || [ -n "$(find "$stamp" -mtime +6)" ]; }; then
  if refresh_lists; then
    touch "$stamp"
    rm -f "$unfetchable"
  elif [ -e "$stamp" ]; then
    say "could not read the source lists again; going on with those from $(date -r "$stamp" +%F)"
  else
    say "cannot read Debian's source lists (see above)"
    exit 1
  fi
fi
sources=$cache/sources
known=$([ ! -e "$stamp" ] || fetch_sources || true)
if [ "$(echo "$known" | grep -c .)" != ${#packages[@]} ]; then
  [ -n "$print_only" ] && exit 1
  say "cannot fetch the sources of all of ${packages[*]}; have: $(echo "$known" | tr '\n' ' ')"
  exit 1
fi
recipe=$({
  echo "$known"
  echo "$target"
  printf '%s\n' "${ffmpeg_configure[@]}" "${libpng_configure[@]}" "${giflib_objects[@]}"
  sed -n '/^# --- building/,$p' "$0"  # how they are built
  dpkg-query -W -f='${Package} ${Version}\n' "$compiler" libz-mingw-w64-dev 2>/dev/null || true
})
hash=$(echo "$recipe" | sha256sum | cut -c1-16)
prefix=$cache/$target-$hash

if [ -n "$print_only" ]; then
  [ -e "$prefix/SOURCES" ] || exit 1
  echo "$prefix"
  exit 0
fi
if [ -e "$prefix/SOURCES" ]; then
  say "already built: $(echo "$known" | tr '\n' ' ')"
  echo "$prefix"
  exit 0
fi

# --- building ----------------------------------------------------------------

# Leftovers of a build that was killed outright (the lock says none runs).
rm -rf "$cache"/.build-*
work=$(mktemp -d "$cache/.build-$target-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP
stage=$work/stage      # installed with DESTDIR, then moved to $prefix
built=$stage$prefix
mkdir -p "$built/include" "$built/lib" "$built/bin" "$built/share/licenses"

start=$(date +%s)
say "building into $prefix"
{
  echo "Built by glowreel's scripts/windows-libs.sh for $target from Debian's source packages:"
} >"$built/SOURCES"
while read -r package version; do
  dsc=$sources/${package}_${version#*:}.dsc
  dpkg-source --no-check -x "$dsc" "$work/$package" >&2
  echo "  $package $version: $(sed -n 's/^Files:$//;/^ [0-9a-f]\{32\} [0-9]* /{s/^ [^ ]* [^ ]* //p}' "$dsc" | tr '\n' ' ')" \
    >>"$built/SOURCES"
done <<<"$known"
echo "  from $(awk '{print $2}' "$apt_dir/sources.list" | sort -u | tr '\n' ' ')(apt-get source)" >>"$built/SOURCES"
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
echo "  zlib $zlib_version: Debian's libz-mingw-w64-dev, linked into the FFmpeg DLLs and into glowreel.exe" \
  >>"$built/SOURCES"
echo "FFmpeg configure line: ${ffmpeg_configure[*]}" >>"$built/SOURCES"

say "FFmpeg"
(
  cd "$work/ffmpeg"
  ./configure --prefix="$prefix" "${ffmpeg_configure[@]}" >"$work/ffmpeg.log" 2>&1 ||
    { tail -n 30 ffbuild/config.log >&2; exit 1; }
  make -j"$jobs" >>"$work/ffmpeg.log" 2>&1 || { tail -n 30 "$work/ffmpeg.log" >&2; exit 1; }
  make install DESTDIR="$stage" >>"$work/ffmpeg.log" 2>&1 || { tail -n 30 "$work/ffmpeg.log" >&2; exit 1; }
)
"$target-strip" --strip-unneeded "$built"/bin/*.dll
rm -rf "$built/share/ffmpeg"  # its examples
mkdir -p "$built/share/licenses/ffmpeg"
cp "$work/ffmpeg/LICENSE.md" "$work/ffmpeg/COPYING.LGPLv2.1" "$work/ffmpeg/COPYING.LGPLv3" "$work/ffmpeg/debian/copyright" \
  "$built/share/licenses/ffmpeg/"

say "giflib"
(
  cd "$work/giflib"
  for object in "${giflib_objects[@]}"; do
    "$target-gcc-posix" -O2 -Wall -c "$object.c" -o "$object.o" >&2
  done
  "$target-ar" rcs "$built/lib/libgif.a" "${giflib_objects[@]/%/.o}"
  cp gif_lib.h "$built/include/"
)
mkdir -p "$built/share/licenses/giflib"
cp "$work/giflib/COPYING" "$work/giflib/debian/copyright" "$built/share/licenses/giflib/"

say "libpng"
(
  cd "$work/libpng1.6"
  ./configure --prefix="$prefix" "${libpng_configure[@]}" >"$work/libpng.log" 2>&1 ||
    { tail -n 30 config.log >&2; exit 1; }
  make -j"$jobs" >>"$work/libpng.log" 2>&1 || { tail -n 30 "$work/libpng.log" >&2; exit 1; }
  make install DESTDIR="$stage" >>"$work/libpng.log" 2>&1 || { tail -n 30 "$work/libpng.log" >&2; exit 1; }
)
rm -rf "$built"/bin/png*.exe "$built"/bin/libpng*-config "$built/share/man"  # its tools, not wanted here
mkdir -p "$built/share/licenses/libpng" "$built/share/licenses/zlib"
cp "$work/libpng1.6/LICENSE" "$work/libpng1.6/debian/copyright" "$built/share/licenses/libpng/"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$built/share/licenses/zlib/"

mv "$built" "$prefix"
say "built in $(($(date +%s) - start)) s"
echo "$prefix"
