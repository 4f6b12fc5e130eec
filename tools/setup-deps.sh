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
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
