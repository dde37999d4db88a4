#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need; only the missing ones.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format libclang-rt-14-dev
  liblzf-dev libssl-dev python3-cryptography libbz2-dev bzip2
  socat mosquitto libmosquitto-dev procps libxml2-utils python3 python3-numpy openssl faketime strace
  libmodbus-dev mbpoll python3-pymodbus python3-serial python3-serial-asyncio
  tzdata
  linux-headers-amd64 qemu-system-x86 busybox-static cpio
  python3-crcmod minimodem sigrok-cli
  tcc
  snmpd snmp libsnmp-dev chrony
  libvterm-dev vttest
  bind9-dnsutils iputils-ping iputils-arping python3-scapy ppp
  xvfb xdotool imagemagick x11-utils fonts-dejavu-core fonts-liberation libxcb1-dev
  libqrencode-dev libzxing-dev qrencode zbar-tools zxing-cpp-tools xclip
)
if [ $# -gt 0 ]; then packages+=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || true
# Daemons among the packages (snmpd, chrony) are installed without starting their services:
# the tests run their own copies in temporary roots, never the machine's.
held=""
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod 755 /usr/sbin/policy-rc.d
  held=1
fi
status=0
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
if [ -n "$held" ]; then $sudo rm -f /usr/sbin/policy-rc.d; fi
exit $status
