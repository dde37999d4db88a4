#!/bin/sh
# /init of the test initramfs: loads the topicsvc module, creates its nodes, runs the
# device tests, unloads the module and powers off. The harness reads the result from the
# serial log: exactly one line "topicsvc-boot: RESULT PASS" or "topicsvc-boot: RESULT FAIL".
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null || mount -t tmpfs tmpfs /dev
mkdir -p /tmp && mount -t tmpfs tmpfs /tmp

failed=0
say() { echo "topicsvc-boot: $*"; }
finish() {
  # A warning taints the kernel (W); with panic_on_warn it would already have panicked.
  tainted=$(cat /proc/sys/kernel/tainted)
  say "kernel taint $tainted"
  # Allowed: out-of-tree (O, 4096) and unsigned (E, 8192) module.
  if [ $((tainted & ~(4096 | 8192))) -ne 0 ]; then
    say "unexpected taint"
    failed=1
  fi
  if [ $failed -eq 0 ]; then say "RESULT PASS"; else say "RESULT FAIL"; fi
  sync
  poweroff -f
  sleep 5
  echo o >/proc/sysrq-trigger
}
step() {
  name=$1; shift
  say "begin $name"
  "$@"
  rc=$?
  say "end $name rc=$rc"
  [ $rc -eq 0 ] || failed=1
  return $rc
}

. /etc/topicsvc-boot.conf

# The module's periodic timers queue work items; the work queue trace shows them run.
timer_trace() {
  events=/sys/kernel/tracing/events/workqueue/workqueue_execute_start
  mount -t tracefs tracefs /sys/kernel/tracing 2>/dev/null
  [ -f "$events/enable" ] && echo 1 >"$events/enable"
}
# Waits (at most 10 s) until the timer work has run three times: both timers fired and
# the faster one re-armed itself.
timers_ran() {
  i=0
  while [ $i -lt 100 ]; do
    runs=$(grep -c tsv_timer_work /sys/kernel/tracing/trace)
    [ "$runs" -ge 3 ] && { say "timer work ran $runs times"; return 0; }
    sleep 0.1
    i=$((i + 1))
  done
  say "timer work ran ${runs:-0} times in 10 s"
  return 1
}

say "kernel $(uname -r) cpus $(grep -c ^processor /proc/cpuinfo)"
timer_trace || say "no work queue trace: timers are not checked"
if ! step insmod insmod /lib/topicsvc.ko major="$TSV_MAJOR"; then finish; fi
grep "topicsvc" /proc/devices
step nodes sh -c "mknod -m 0660 /dev/topicsvc c $TSV_MAJOR 0 && mknod -m 0660 /dev/topicsvc_debug c $TSV_MAJOR 1 && ls -l /dev/topicsvc /dev/topicsvc_debug"

for t in $TSV_TESTS; do
  step "$t" env TOPICSVC_DEVICE=/dev/topicsvc TOPICSVC_DEBUG_DEVICE=/dev/topicsvc_debug \
    GTEST_COLOR=no "/tests/$t"
done

[ -f /sys/kernel/tracing/trace ] && step timers timers_ran
step rmmod rmmod topicsvc
if grep -q topicsvc /proc/modules; then say "module still loaded"; failed=1; fi
finish
