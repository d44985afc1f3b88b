#!/usr/bin/env bash
# Installs everything the kit, its tests, benchmarks and fuzzers need, from Debian packages (and
# ccache, Ninja and LLVM's linker, which the test script uses when they are there). Idempotent;
# meant to run as root on Debian 12. Another user needs nothing from it when everything is
# installed already, and gets it through sudo otherwise; without root and without sudo it names what
# is missing and how to install it, and exits with 1.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libusb-1.0-0-dev libhdf5-dev hdf5-tools zlib1g-dev libnlopt-dev
  libopenblas-dev liblapack-dev python3-h5py python3-numpy locales ccache ninja-build lld
)
as_root=()
can_install=1
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
  command -v sudo >/dev/null 2>&1 || can_install=0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_locale=0
locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' || need_locale=1
if [ "$can_install" -eq 0 ] && { [ ${#missing[@]} -gt 0 ] || [ "$need_locale" -eq 1 ]; }; then
  {
    echo "install-deps.sh: not root and no sudo, so nothing can be installed from here."
    if [ ${#missing[@]} -gt 0 ]; then
      echo "Missing packages: ${missing[*]}"
      echo "As root, run:"
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
    fi
    if [ "$need_locale" -eq 1 ]; then
      echo "Missing locale de_DE.UTF-8 (the CSV tests use it). As root, run:"
      echo "  echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen && locale-gen"
    fi
  } >&2
  exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The CSV tests check the user's decimal separator under a locale with a decimal comma.
if [ "$need_locale" -eq 1 ]; then
  if grep -q '^# *de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    "${as_root[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  else
    echo 'de_DE.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${as_root[@]}" locale-gen
fi
