#!/usr/bin/env bash
# Boots Debian's kernel in qemu (software emulation) with a busybox initramfs that loads
# the topicsvc module and runs the given static test programs against its device nodes.
# Usage: boot-test.sh --source TOP --work DIR [--test PROGRAM]... [--env NAME=VALUE]...
#                     [--timeout SECONDS] [--major N]
# Exit: 0 the tests passed inside the guest, 1 they failed (or the guest did not finish),
#       77 the kernel headers, image or emulator cannot be had on this machine.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=kernel-env.sh
. "$here/kernel-env.sh"

top="" work="" timeout_s=420 major=98
tests=() envs=()
while [ $# -gt 0 ]; do
  case $1 in
    --source) top=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --test) tests+=("$2"); shift 2 ;;
    --env) envs+=("$2"); shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --major) major=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$top" ] && [ -n "$work" ] || { echo "usage: boot-test.sh --source TOP --work DIR [--test PROGRAM]..." >&2; exit 2; }
top=$(cd "$top" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

kdir=$(tsv_find_kdir) || skip "no kernel headers (/usr/src/linux-headers-*-amd64); scripts/install-deps.sh installs linux-headers-amd64"
version=${kdir##*/linux-headers-}
for tool in qemu-system-x86_64 cpio gzip dpkg-deb apt-get; do
  command -v "$tool" >/dev/null || skip "$tool is missing; scripts/install-deps.sh installs it"
done
busybox=$(command -v busybox || true)
[ -n "$busybox" ] && ! readelf -l "$busybox" 2>/dev/null | grep -q INTERP \
  || skip "no static busybox; scripts/install-deps.sh installs busybox-static"

cache=${TOPICSVC_KERNEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/topicsvc-qemu}
mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ] || cache=$work/cache
image=$(tsv_fetch_kernel "$version" "$cache") || skip "Debian's kernel image linux-image-$version cannot be downloaded"
echo "kernel $version: $image"

ko=$("$here/build-module.sh" "$top" "$work" "$kdir") || fail "the module does not build"
echo "module: $ko"

# The initramfs: static busybox, the module, the test programs and /init.
root=$work/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,lib,tests,etc,proc,sys,dev,tmp}
cp "$busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
cp "$ko" "$root/lib/topicsvc.ko"
cp "$here/init.sh" "$root/init"
names=()
for t in "${tests[@]}"; do
  [ -x "$t" ] || fail "test program $t does not exist"
  readelf -l "$t" | grep -q INTERP && fail "test program $t is not linked statically"
  cp "$t" "$root/tests/"
  names+=("$(basename "$t")")
done
{
  echo "TSV_MAJOR=$major"
  echo "TSV_TESTS='${names[*]}'"
  for e in "${envs[@]}"; do echo "export ${e%%=*}='${e#*=}'"; done
} >"$root/etc/topicsvc-boot.conf"
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet | gzip -1) >"$work/initramfs.gz" \
  || fail "cannot pack the initramfs"

log=$work/serial.log
rm -f "$log"
echo "booting (timeout ${timeout_s}s), serial log: $log"
start=$(date +%s)
timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 \
  -accel tcg,thread=multi -smp 2 -m 512 \
  -nographic -no-reboot -monitor none -serial "file:$log" -nic none \
  -kernel "$image" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 panic_on_warn=1 panic=-1 oops=panic rdinit=/init" \
  </dev/null >"$work/qemu.out" 2>&1
qemu_rc=$?
echo "qemu exited with $qemu_rc after $(( $(date +%s) - start ))s"
[ -s "$work/qemu.out" ] && cat "$work/qemu.out"

# What the guest printed after the kernel started /init, then the verdict.
tr -d '\r' <"$log" >"$log.txt"
sed -n '/topicsvc-boot: kernel/,$p' "$log.txt"
[ $qemu_rc -eq 124 ] || [ $qemu_rc -eq 137 ] && { tail -n 60 "$log.txt"; fail "the guest did not finish within ${timeout_s}s"; }
if grep -Eq 'Kernel panic|BUG:|WARNING:|Oops|general protection fault|Call Trace' "$log.txt"; then
  grep -E -A40 'Kernel panic|BUG:|WARNING:|Oops|general protection fault|Call Trace' "$log.txt" | head -n 120
  fail "the kernel reported a fault"
fi
grep -qx 'topicsvc-boot: RESULT PASS' "$log.txt" && { echo "PASS: the device tests passed inside the guest"; exit 0; }
grep -qx 'topicsvc-boot: RESULT FAIL' "$log.txt" && fail "a device test failed inside the guest"
tail -n 60 "$log.txt"
fail "no result in the serial log"
