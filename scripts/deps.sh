# Sourced by the other scripts: installs the Debian packages the build and
# the tests need, when any is missing.

BLOCK_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev
  qt6-base-dev fonts-liberation
  libcli11-dev nlohmann-json3-dev
  xvfb xauth
  clang-14 libclang-rt-14-dev strace
  acl liburing-dev
)

block_missing_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

block_install() {
  local missing
  missing=$(block_missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Installing: $missing" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "Not root: run  sudo apt-get update && sudo apt-get install -y $missing  and try again." >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 || return 1
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >&2 || return 1
}

block_install_deps() {
  block_install "${BLOCK_PACKAGES[@]}"
}
