# Shared by scripts/demo and scripts/test: installs what is missing and configures a build.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Debian 12 packages the build, the tests and the demo need.
PACKAGES=(
    g++ clang cmake ninja-build pkg-config git
    qtbase5-dev qtbase5-private-dev qtbase5-dev-tools qtdeclarative5-dev qttools5-dev
    qttools5-dev-tools libqt5svg5-dev
    libarchive-dev liblzma-dev zlib1g-dev libssl-dev 7zip strace time
    desktop-file-utils nginx python3-pyftpdlib iproute2
    xvfb xauth fonts-dejavu-core
)

install_missing_packages() {
    local missing=()
    local pkg
    for pkg in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# configure_build DIR [cmake arguments...]
configure_build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
}
