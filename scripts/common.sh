# Shared by scripts/run and scripts/test: the Debian 12 packages the build needs, installed when
# missing, and the configure + build step for one CMake preset.

VANTOREL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

VANTOREL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libfmt-dev libconcurrentqueue-dev libsodium-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev libxcb1-dev
  # Crash stacks walked by the unwind tables; conflicts with LLVM's libunwind-14-dev, which
  # nothing here needs (clang links libgcc's unwinder).
  libunwind-dev
  xvfb xauth x11-xkb-utils xdotool
  clang libclang-rt-14-dev lld
  openssl
  # fontconfig promises only some font; the widget tests measure text in this one.
  fonts-dejavu-core
)

vantorel_install_packages() {
  local missing=()
  for pkg in "${VANTOREL_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

vantorel_build() {
  local preset="$1"
  shift
  cd "$VANTOREL_ROOT"
  [ -f "build/$preset/build.ninja" ] || echo "The first build of the $preset preset takes several minutes (all of the default one, about 4 on eight cores, 20 on two)."
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" "$@"
}
