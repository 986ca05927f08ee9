# Shared by the scripts: the repository root and the package installer.
NV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export NV_ROOT

# nv_need PKG...: installs the Debian packages that are not installed yet.
nv_need() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

NV_BUILD_PACKAGES=(cmake ninja-build googletest g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64)
NV_TEST_PACKAGES=(g++ libgtest-dev libgmock-dev python3-matplotlib pkg-config libebur128-dev pocketsphinx-testdata python3 python3-numpy python3-h5py libmysofa1)
NV_BENCH_PACKAGES=(libbenchmark-dev libfftw3-dev libsoxr-dev libebur128-dev libwebrtc-audio-processing-dev libspeexdsp-dev libzita-convolver-dev librubberband-dev)
# The fuzz targets (preset fuzz) build with clang and its libFuzzer runtime.
NV_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

# Wine settings for anything run from the scripts: the build's own prefix, quiet.
nv_wine_env() {
  export WINEPREFIX="$NV_ROOT/build/windows/wine"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
}

nv_jobs() { nproc 2>/dev/null || echo 4; }
