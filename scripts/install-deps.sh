#!/usr/bin/env bash
# Installs what glowreel needs on Debian: "build" for the program alone,
# "test" for everything the test suite uses as well, "bench" for the
# benchmarks and the tools they compare against. Needs neither root nor sudo
# when nothing is missing; where sudo is missing or will not let this user
# in, says what to run as root.
set -euo pipefail
what=${1:-build}
export DEBIAN_FRONTEND=noninteractive
# libcap-ng gives up an install's privilege for good; dpkg-dev gives the
# Debian package its build flags and dependencies (cmake --workflow --preset deb).
packages=(cmake g++ make pkg-config libgif-dev libpng-dev libcap-ng-dev dpkg-dev)
# glowreel-frames decodes and scales with the FFmpeg libraries; --play's
# screens, cameras and generated sources are FFmpeg's devices and filters.
packages+=(libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libavdevice-dev libavfilter-dev)
if [ "$what" = test ]; then
  packages+=(googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev libcap2-bin)
  # The fuzzers' coverage report names edges through llvm-symbolizer.
  packages+=(llvm-14)
  # Decoders that read back what glowreel and glowreel-frames write, and
  # ffmpeg to make glowreel-frames' test sources.
  packages+=(ffmpeg imagemagick python3 python3-pil)
  # The dither kernels written out again, in 32-bit floats, to pin them;
  # tesseract reads back text converted at display size, set in DejaVu.
  packages+=(python3-numpy tesseract-ocr fonts-dejavu-core)
  # --play's screen test: an X server whose root window xsetroot paints.
  packages+=(xvfb xauth x11-xserver-utils)
  # The screen tests replay the terminal on pyte's terminal model.
  packages+=(python3-pyte)
  # The quick start test meets sudo as a user it refuses.
  packages+=(sudo)
  # scripts/format.sh --check holds the sources to .clang-format.
  packages+=(clang-format-14)
fi
if [ "$what" = bench ]; then
  packages+=(libbenchmark-dev gifsicle optipng ffmpeg)  # bench/recording.sh's yardsticks
  # bench/glowreel-frames/tone.sh: sample pictures and clips nobody here
  # made, the tools it compares against and what it measures with.
  packages+=(python3 python3-pil python3-scipy python3-skimage python-matplotlib-data opencv-doc imagemagick)
  # bench/glowreel-frames/content.sh: its own held-out set (photographs,
  # screenshots in valgrind's and Node.js's manuals, Tango icons drawn by
  # librsvg, text in DejaVu and Liberation, imageio's clips), tesseract to
  # read text back, and netpbm's pamditherbw to compare with.
  packages+=(mate-backgrounds valgrind nodejs tango-icon-theme librsvg2-bin fonts-dejavu-core fonts-liberation2)
  packages+=(python3-imageio tesseract-ocr netpbm)
fi
# The package test: lintian, and a clean Debian 12 root to install it in.
if [ "$what" = test ]; then packages+=(lintian mmdebstrap); fi
# The real-driver test: a stock kernel in QEMU with a busybox guest.
if [ "$what" = test ]; then packages+=(qemu-system-x86 busybox-static python3); fi
# The boot test: a Debian root made with mmdebstrap, on an ext4 disk.
if [ "$what" = test ]; then packages+=(mmdebstrap e2fsprogs); fi
# The arm64 builds (cmake --preset arm64, the arm64 .deb) with Debian's cross
# compiler and the arm64 libraries beside this machine's own, and the gpio
# test: QEMU's raspi3b machine (the kernel, busybox and gpioset it boots
# are arm64 packages that tests/gpio/run.sh fetches, never installs).
arm64=()
if [ "$what" = test ]; then
  packages+=(g++-aarch64-linux-gnu qemu-system-arm file)
  arm64=(libgif-dev:arm64 libpng-dev:arm64 libcap-ng-dev:arm64)
  arm64+=(libavformat-dev:arm64 libavcodec-dev:arm64 libswscale-dev:arm64 libavutil-dev:arm64 libavdevice-dev:arm64)
  packages+=("${arm64[@]}")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
. "$(dirname "$0")/as-root.sh"
if ! find_root; then
  echo "$0: packages are missing; as root, run: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
# arm64 packages come from the same archive once dpkg knows the architecture.
if [ ${#arm64[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $as_root dpkg --add-architecture arm64
fi
apt_quietly install-deps "apt-get update" update
apt_quietly install-deps "installing ${#missing[@]} packages: ${missing[*]}" install -y --no-install-recommends "${missing[@]}"
