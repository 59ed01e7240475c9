#!/usr/bin/env bash
# Installs with apt-get what the build, the tests and the example hosts need and is missing
# (Debian 12, as root). Sourced by the other scripts.
packages=(
  build-essential cmake ninja-build pkg-config git
  clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libzip-dev libdeflate-dev libhunspell-dev hunspell-en-us hunspell
  imagemagick netpbm libtiff-tools giflib-tools gifsicle libjpeg-turbo-progs
  zip unzip attr python3 python3-pil ghostscript
  libcurl4-openssl-dev python3-pyftpdlib python3-openssl openssl rsync openssh-server vsftpd
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
