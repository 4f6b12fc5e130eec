#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Quiet and quick when all is there.
# Without an argument it also installs the tools and photos the tests compare the image readers with;
# with the argument "fuzz" clang and libFuzzer's runtime for the fuzz targets, with "sample" the test
# stills the sample clip is made from.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    qtbase5-dev qt5-image-formats-plugins libjpeg62-turbo-dev liblzma-dev
    fonts-dejavu-core
    ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
)
# The image-file tests check the readers against independent tools and real photos.
if [ -z "${1:-}" ]; then
    packages+=(imagemagick libtiff-tools libimage-exiftool-perl libjpeg-turbo-progs forensics-samples-files)
fi
if [ "${1:-}" = fuzz ]; then
    packages+=(clang-14 libclang-rt-14-dev)
fi
if [ "${1:-}" = sample ]; then
    packages+=(libjxl-testdata)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another install may be running (an unattended upgrade on a fresh machine): wait for its locks, up to
# 15 minutes. The install waits by itself; the package lists' lock is not covered by that, so the update
# is tried again while another process holds it.
wait_lock=(-o DPkg::Lock::Timeout=900)
errors=$(mktemp)
for attempt in $(seq 90); do
    if $sudo apt-get "${wait_lock[@]}" update -qq 2>"$errors"; then
        break
    fi
    if ! grep -q lock "$errors" || [ "$attempt" -eq 90 ]; then
        cat "$errors" >&2
        rm -f "$errors"
        exit 1
    fi
    [ "$attempt" -eq 1 ] && echo "Waiting for another package install to finish..."
    sleep 10
done
rm -f "$errors"
$sudo apt-get "${wait_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
