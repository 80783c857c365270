# Shared by scripts/run and scripts/test: the Debian 12 packages the build needs, installed when
# missing, and the build step for one CMake preset (configuring it first when needed).

VANTOREL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

VANTOREL_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # Qt's window-system entry, through which the tests deliver a wheel as a desktop does.
  qt6-base-private-dev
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
  # One query for every package: a process per package took seconds on a busy machine.
  local -A installed=()
  local name status
  while IFS=$'\t' read -r name status; do
    if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
  done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${VANTOREL_PACKAGES[@]}" 2>/dev/null || true)
  local missing=()
  for pkg in "${VANTOREL_PACKAGES[@]}"; do
    [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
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
  local generated="build/$preset/build.ninja"
  [ -f "$generated" ] \
    || echo "The first build of the $preset preset takes a while (all of the default one: about 15 minutes on two cores)."
  # A configured tree is only built: Ninja runs CMake again itself when a CMakeLists.txt or a file
  # it includes changed, and CMake writes build.ninja anew each time. The presets Ninja does not watch.
  if [ ! -f "$generated" ] || [ CMakePresets.json -nt "$generated" ] \
    || { [ -f CMakeUserPresets.json ] && [ CMakeUserPresets.json -nt "$generated" ]; }; then
    cmake --preset "$preset" >/dev/null
  fi
  cmake --build --preset "$preset" -j "$(nproc)" "$@"
}
