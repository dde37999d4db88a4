#!/usr/bin/env bash
# Runs the system on a simulated unit: installs what is missing, builds, and starts the unit's
# programs in a fresh temporary unit root.
#
#   scripts/demo.sh          an HXR gauge line unit with a few days of recorded data and a
#                            unit user; prints the lines that reach it (live values, download,
#                            CSV export, MODBUS) and shows its live values until Ctrl-C
#   scripts/demo.sh --once   the short scripted tour (card rack, SNMP, scada, storage, bus,
#                            the HXR line), which ends by itself; also any run without a terminal
#   scripts/demo.sh --hxr    only the tour's HXR gauge line step
#   scripts/demo.sh --desktop  the HXR line unit and gaugedesk connected to it (an identity is
#                            seeded in the demo's own HOME); on $DISPLAY, or without one under
#                            Xvfb, printing the paths of its screenshots
#   --keep                   leaves the unit root in place at the end
# Everything started is ended by its pid at the end; ports are chosen free, so demos run side
# by side. DEMO_SKIP_BUILD=1 uses the build as it is (the tests do).
set -euo pipefail
mode=live
keep=0
for argument in "$@"; do
  case "$argument" in
  --once) mode=once ;;
  --hxr) mode=hxr ;;
  --desktop) mode=desktop ;;
  --keep) keep=1 ;;
  -h | --help)
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "demo: unknown argument $argument (see --help)" >&2
    exit 2
    ;;
  esac
done
if [ "$mode" = live ] && ! { [ -t 0 ] && [ -t 1 ]; }; then
  echo "demo: no terminal: the short run (--once)"
  mode=once
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
build=$(cd "$build" 2>/dev/null && pwd || echo "$build")
bin=$build/bin

if [ "${DEMO_SKIP_BUILD:-0}" != 1 ]; then
  "$top/scripts/install-deps.sh"
  BUILD_DIR=$build "$top/scripts/build.sh"
fi

SCADA_ROOT=$(mktemp -d /tmp/scada-demo-XXXXXX)
export SCADA_ROOT
export TOPICSVC_SOCKET=$SCADA_ROOT/run/topicsvc.sock
mkdir -p "$SCADA_ROOT/run" "$SCADA_ROOT/log"

pids=()           # every program started, in order
declare -A pid_of # program name -> pid
echo_logs=1       # programs' output also on the terminal (the tour)
[ "$mode" = live ] || [ "$mode" = desktop ] && echo_logs=0

# stop_scada NAME: ends scada by SIGINT (an orderly end, which also ends its children), then
# any child it had started that is still there, each by its pid.
scada_children=() # scada's children as last seen (it may end before this script does)
note_scada_children() {
  local pid=${pid_of[scada]:-}
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    scada_children=($(ps -o pid= --ppid "$pid" 2>/dev/null || true))
  fi
}
stop_scada() {
  local pid=${pid_of[$1]:-} children=() child i
  note_scada_children
  children=("${scada_children[@]}")
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -INT "$pid" 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  for child in "${children[@]}"; do
    kill -TERM "$child" 2>/dev/null || true
  done
  for child in "${children[@]}"; do
    for ((i = 0; i < 50; i++)); do
      kill -0 "$child" 2>/dev/null || break
      sleep 0.1
    done
  done
  scada_children=()
}

# How the demo ends: stopped_by_user once Ctrl-C, SIGINT, SIGTERM or SIGHUP stopped it;
# live_line while the refreshed line of live values is on the terminal.
stopped_by_user=0
live_line=0

# Ends what this script started: scada first, then the rest newest first, by pid. A demo that
# ended well or was stopped removes its root unless --keep; one that failed keeps it for the
# logs its last message points at.
cleanup() {
  local status=$? i
  trap - INT TERM HUP
  if ((live_line)); then
    echo 2>/dev/null || true
  fi
  stop_scada scada
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if kill -0 "${pids[i]}" 2>/dev/null; then
      kill -TERM "${pids[i]}" 2>/dev/null || true
      wait "${pids[i]}" 2>/dev/null || true
    fi
  done
  if ((stopped_by_user)) || ((status == 0)); then
    if ((keep)); then
      echo "demo: ended; the unit root stays in $SCADA_ROOT"
    else
      rm -rf "$SCADA_ROOT"
      echo "demo: ended; the unit root is removed"
    fi
  else
    echo "demo: the unit root stays in $SCADA_ROOT" >&2
  fi
  return $status
}
trap cleanup EXIT
trap 'stopped_by_user=1; exit 130' INT TERM
trap 'stopped_by_user=1; exit 129' HUP

# start NAME PROGRAM [ARGUMENTS...]: starts a program of the build in the background; its
# output goes to $SCADA_ROOT/log/NAME.log (and, in the tour, to the terminal with its name
# in front).
start() {
  local name=$1
  shift
  if ((echo_logs)); then
    "$bin/$1" "${@:2}" > >(tee "$SCADA_ROOT/log/$name.log" | sed -u "s/^/[$name] /") 2>&1 &
  else
    "$bin/$1" "${@:2}" >"$SCADA_ROOT/log/$name.log" 2>&1 &
  fi
  pids+=($!)
  pid_of[$name]=$!
}

# wait_for DESCRIPTION SECONDS TEST...: waits until the test command succeeds.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "demo: gave up waiting for $what (logs in $SCADA_ROOT/log)" >&2
      exit 1
    fi
    sleep 0.1
  done
}

log_has() { grep -q "$2" "$SCADA_ROOT/log/$1.log" 2>/dev/null; }

# stop NAME: ends a program this script started, by its pid, and waits for it.
stop() {
  local pid=${pid_of[$1]:-}
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
}

# claim_port VARIABLE [tcp|udp|tcp+udp]: sets VARIABLE to a port that no other demo or test on
# this machine is handed while this demo runs. It is chosen outside the kernel's ephemeral
# range (which binds to port 0 and outgoing connections draw from), claimed by this shell's
# lock on its file in the shared claims folder (the tests' harness claims ports the same way),
# then bound once to see that it is free now.
port_claims=${TMPDIR:-/tmp}/scada-port-claims
port_binds() {
  python3 -c 'import socket, sys
for kind in sys.argv[2].split("+"):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if kind == "udp" else socket.SOCK_STREAM)
    s.bind(("", int(sys.argv[1])))
    s.close()' "$1" "$2" 2>/dev/null
}
claim_port() {
  local variable=$1 kinds=${2:-tcp} low=32768 high=60999 first=20000 below above port fd attempt
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  below=$((low > first ? low - first : 0))
  above=$((high < 65535 ? 65535 - (high >= first ? high : first - 1) : 0))
  if ((below + above == 0)); then
    echo "demo: no port outside the ephemeral range $low-$high to claim" >&2
    exit 1
  fi
  mkdir -p "$port_claims"
  for ((attempt = 0; attempt < 200; attempt++)); do
    port=$(((RANDOM * 32768 + RANDOM) % (below + above)))
    if ((port < below)); then
      port=$((first + port))
    else
      port=$((65535 - (port - below)))
    fi
    exec {fd}>>"$port_claims/$port"
    # Claimed first, then checked: two claimants never both pass.
    if flock -n "$fd" && port_binds "$port" "$kinds"; then
      printf -v "$variable" '%s' "$port"
      return 0
    fi
    exec {fd}>&-
  done
  echo "demo: found no free port to claim" >&2
  exit 1
}

# The unit's desktop link port: $SCADA_LINK_PORT as given, else one claimed.
claim_link_port() {
  if [ -z "${SCADA_LINK_PORT:-}" ]; then
    claim_port SCADA_LINK_PORT tcp+udp
    export SCADA_LINK_PORT
  fi
}

# The bus: topicsvcd writes "ready" on the given descriptor once it accepts clients.
start_bus() {
  local ready_fd ready
  mkfifo "$SCADA_ROOT/run/topicsvcd.ready"
  exec {ready_fd}<>"$SCADA_ROOT/run/topicsvcd.ready"
  start topicsvcd topicsvcd --socket "$TOPICSVC_SOCKET" --ready-fd "$ready_fd"
  if ! read -r -t 10 -u "$ready_fd" ready || [ "$ready" != ready ]; then
    echo "demo: the bus did not come up" >&2
    exit 1
  fi
  exec {ready_fd}>&-
}

# The HXR gauge line unit: the card rack plays hxr-line.rack (HXR gauges 33 and 34 and the
# vibration node 35 in slot 2), scada loads the hxr-unit fixture (the card at 20 V / 0.05 A,
# the gauges with their COE files; serial number 300, job "Default") and serves the desktop
# link on $SCADA_LINK_PORT and G1P and G2P over MODBUS TCP on $MODBUS_TCP_PORT.
start_hxr_unit() {
  mkdir -p "$SCADA_ROOT/sys/fsl_otp" "$SCADA_ROOT/root/data"
  echo 0x00000064 >"$SCADA_ROOT/sys/fsl_otp/HW_OCOTP_CUST1"
  rm -rf "$SCADA_ROOT/root/config"
  cp -r "$top/tests/fixtures/hxr-unit/root/." "$SCADA_ROOT/root/"
  claim_link_port
  # MODBUS TCP: scada starts netresponder from its port file and feeds it G1P and G2P.
  claim_port MODBUS_TCP_PORT
  export MODBUS_TCP_PORT
  printf '<process><type>TCP</type><endian-mode>3</endian-mode></process>\n' >"$SCADA_ROOT/root/config/modbus-port-tcp.xml"
  printf '<map><reg><name>P1</name><class>1</class><start>40001</start><end>40002</end><type>3</type><mnemonic>G1P</mnemonic></reg><reg><name>P2</name><class>1</class><start>40003</start><end>40004</end><type>3</type><mnemonic>G2P</mnemonic></reg></map>\n' \
    >"$SCADA_ROOT/root/config/modbus-map.xml"
  sed -i 's#</root>#<MODBUSManager/></root>#' "$SCADA_ROOT/root/config/system.xml"
  start cardrack-hxr cardrack-sim --rack "$top/sim/cardrack-sim/racks/hxr-line.rack" --quiet
  wait_for "the HXR line simulator" 10 log_has cardrack-hxr "ready"
  start scada scada
}

# Recorded days for download and export: the three days before today of gauges 33 and 34,
# a record every 10 minutes, in the unit's job "Default" (scada adds today's live records).
seed_recorded_days() {
  local seed=$SCADA_ROOT/run/seed
  "$bin/gdf-jobtree" "$seed" --job Default --first "$(date -u -d '3 days ago' +%F)" --days 3 \
    --slot 2 --first-address 33 --plain --no-job-file
  mkdir -p "$SCADA_ROOT/root/data/Default"
  cp -r "$seed/root/data/Default/." "$SCADA_ROOT/root/data/Default/"
  rm -rf "$seed"
}

# A unit user for this session, created over the link once scada answers; its password goes
# to a file only its owner reads.
unit_user=demo
create_unit_user() {
  desk=$SCADA_ROOT/desk
  password_file=$desk/password
  mkdir -p "$desk"
  # Never with a leading "-", which the user-creating client would take for an option.
  (umask 077 && python3 -c 'import secrets; print("d" + secrets.token_urlsafe(12))' >"$password_file")
  create_user() {
    python3 "$top/tests/link/linkclient.py" --port "$SCADA_LINK_PORT" create-user "$unit_user" \
      "$(cat "$password_file")" --admin >"$SCADA_ROOT/log/create-user.log" 2>&1
  }
  wait_for "scada's desktop link" 60 create_user
}

# The block a person copies: how to reach this unit from a second terminal. Every command
# line stands alone once the first line has changed into the demo's desktop folder, and keeps
# its files in that folder ("-D data"), never in the user's home.
print_block() {
  local cli
  cli=$(printf '%q' "$bin/gaugedesk-cli")
  cat <<EOF

demo: the simulated unit is up (unit root $SCADA_ROOT); Ctrl-C ends it.
demo: desktop link port $SCADA_LINK_PORT, unit serial number 300, job "Default", MODBUS TCP port $MODBUS_TCP_PORT
demo: unit user "$unit_user", password in $password_file
demo: ---- paste into a second terminal: live values, a download, a CSV export, MODBUS ----
cd $(printf '%q' "$desk")
# live values: a CSV header and row in the units catalogue's defaults (pressure psi, temperature degF); -999: no reading yet
$cli -liveonly -P $SCADA_LINK_PORT -u $unit_user -pf password -D data localhost
$cli -P $SCADA_LINK_PORT -u $unit_user -pf password -D data localhost
$cli -nodownload -D data -sn 300 -job Default -csv export.csv
mbpoll -m tcp -p $MODBUS_TCP_PORT -a 1 -t 4:float -r 1 -c 2 -1 127.0.0.1
EOF
  if [ -x "$bin/gaugedesk" ]; then
    echo "# the desktop program on a unit of its own: $(printf '%q' "$top/scripts/demo.sh") --desktop"
  fi
  echo "demo: ----"
}

# The gauges' values as scada publishes them, read line by line from one scada-mnemonics
# (it is ended by pid with the rest; no pipe is left to end it).
declare -A value=()
open_mnemonics() {
  exec {mnemonics_fd}< <(exec "$bin/scada-mnemonics" 2>/dev/null)
  mnemonics_pid=$!
  pids+=($!)
}

# The unit ended on its own: scada is gone, or the bus under scada-mnemonics.
unit_stopped() {
  if ((live_line)); then
    echo
    live_line=0
  fi
  echo "demo: the unit stopped publishing (logs in $SCADA_ROOT/log)" >&2
  exit 1
}

# read_mnemonic: takes the next line within a second into value[]; status 1 at a timeout.
# Ends the demo when the unit stops publishing, or when a Ctrl-C ended scada-mnemonics (it
# then exits with 0 or by the signal) before this shell's own trap ran.
read_mnemonic() {
  local line name status=0
  if ! kill -0 "${pid_of[scada]}" 2>/dev/null; then
    unit_stopped
  fi
  if IFS= read -r -t 1 -u "$mnemonics_fd" line; then
    name=${line%% = *}
    case "$name" in G1P | G1T | G2P | G2T | L1V) value[$name]=${line#* = } ;; esac
    return 0
  elif (($? > 128)); then
    return 1
  fi
  wait "$mnemonics_pid" 2>/dev/null || status=$?
  if ((status == 0 || status > 128)); then
    stopped_by_user=1
    exit 130
  fi
  unit_stopped
}

# Waits until gauges 33 and 34 have published their first readings, so that the printed
# lines find live values at once.
wait_for_first_readings() {
  local deadline=$((SECONDS + 180))
  echo "demo: waiting for the gauges' first readings (about half a minute) ..."
  while [ -z "${value[G1P]:-}" ] || [ -z "${value[G2P]:-}" ]; do
    read_mnemonic || true
    if ((SECONDS >= deadline)); then
      echo "demo: the gauges gave no readings (logs in $SCADA_ROOT/log)" >&2
      exit 1
    fi
  done
}

# One line of live values refreshed in place each second, until Ctrl-C (or until the unit
# stops publishing).
show_live_values() {
  local now last=-1 text name
  echo "demo: live values as the unit publishes them (pressure psi, temperature degC, line volts; the line reading comes every 30 s):"
  while :; do
    read_mnemonic || true
    now=$SECONDS
    ((now != last)) || continue
    last=$now
    note_scada_children
    text="$(date +%T)"
    for name in G1P G1T G2P G2T L1V; do
      if [ -n "${value[$name]:-}" ]; then
        text+="  $name ${value[$name]}"
      fi
    done
    printf '\r\033[K%s' "$text"
    live_line=1
  done
}

# The long form: the unit stays up until Ctrl-C.
live_unit() {
  echo "demo: starting the simulated unit in $SCADA_ROOT ..."
  start_bus
  seed_recorded_days
  start_hxr_unit
  open_mnemonics
  create_unit_user
  wait_for_first_readings
  print_block
  show_live_values
}

# The tour's HXR step: the gauges' pressures and the line voltage as scada publishes them,
# MODBUS TCP and the command-line companion's live values; then scada is ended.
hxr_line_demo() {
  stop cardrack
  start_hxr_unit
  echo "demo: live gauge values (G1P, G2P in psi, L1V in volts; the line reading comes every 30 s)"
  local seen
  seen=$("$bin/scada-mnemonics" --timeout-ms 90000 2>/dev/null |
    grep --line-buffered -E '^(G1P|G2P|L1V) = ' |
    awk '{ print "[hxr] " $0; fflush() } /^L1V/ { l = 1 } /^G1P/ { g1 = 1 } /^G2P/ { g2 = 1 } l && g1 && g2 && ++n > 2 { exit }' |
    tee /dev/stderr | wc -l) || true
  if [ "${seen:-0}" -gt 0 ]; then
    echo "demo: the HXR gauges and their line reported live values"
  else
    echo "demo: no live HXR values arrived" >&2
    exit 1
  fi
  if command -v mbpoll >/dev/null; then
    echo "demo: G1P and G2P over MODBUS TCP: mbpoll -m tcp -p $MODBUS_TCP_PORT -a 1 -t 4:float -r 1 -c 2 -1 127.0.0.1"
    modbus_read() { mbpoll -m tcp -p "$MODBUS_TCP_PORT" -a 1 -t 4:float -r 1 -c 2 -1 127.0.0.1 >"$SCADA_ROOT/log/mbpoll.log" 2>&1; }
    wait_for "netresponder's registers" 30 modbus_read
    grep '^\[' "$SCADA_ROOT/log/mbpoll.log" | sed -u "s/^/[mbpoll] /"
  fi
  # The desktop's command-line companion prints the same gauges' live values over the desktop
  # link (netbridge on $SCADA_LINK_PORT), from its own working folder.
  if [ -x "$bin/netbridge" ] && [ -x "$bin/gaugedesk-cli" ]; then
    local desk=$SCADA_ROOT/desk
    mkdir -p "$desk"
    # Its standard output is the live values alone (a CSV header and row); its progress and
    # debug lines go to its log.
    echo "demo: gaugedesk-cli -liveonly -D data -P $SCADA_LINK_PORT 127.0.0.1 (pressure psi, temperature degF; -999: no reading)"
    if (cd "$desk" && HOME=$desk "$bin/gaugedesk-cli" -liveonly -cto 10 -D data -P "$SCADA_LINK_PORT" 127.0.0.1 \
      2>"$SCADA_ROOT/log/gaugedesk-cli.log" | sed -u "s/^/[gaugedesk-cli] /"; exit "${PIPESTATUS[0]}"); then
      echo "demo: gaugedesk-cli printed the live values"
    else
      echo "demo: gaugedesk-cli did not print the live values; its last lines:" >&2
      tail -n 20 "$SCADA_ROOT/log/gaugedesk-cli.log" | sed -u "s/^/[gaugedesk-cli] /" >&2
    fi
  fi
  stop_scada scada
}

# The short tour: records through the bus, the default rack with scada, SNMP and the storage
# process, then the HXR gauge line.
tour() {
  echo "demo: unit root $SCADA_ROOT"
  # Every scada of the tour serves the link on this port, never on the default one.
  claim_link_port
  start_bus
  if [ "$mode" = hxr ]; then
    hxr_line_demo
    return
  fi

  # The card rack: cardrack-sim plays the expansion cards of its default rack under
  # $SCADA_ROOT/dev before scada opens them; it is ended by pid with the others.
  start cardrack cardrack-sim
  wait_for "the card-rack simulator" 10 log_has cardrack "ready"

  # SNMP: snmpd is the AgentX master in the unit root; scada starts snmpbridge because
  # "/root/config/snmp.txt" switches SNMP on and both programs are present in the root.
  local snmp_port=""
  if [ -x /usr/sbin/snmpd ] && [ -x "$bin/snmpbridge" ]; then
    # No MIB files are read: every program of the tour (scada's snmpbridge too) names objects
    # by number, and Debian's MIB files would be reported as unreadable by each of them.
    export MIBS=
    claim_port snmp_port udp
    mkdir -p "$SCADA_ROOT/root/config" "$SCADA_ROOT/var/agentx" "$SCADA_ROOT/var/net-snmp" "$SCADA_ROOT/usr/sbin"
    printf '# AUTOGENERATED DO NOT EDIT\nEnabled:yes\nGaugeDataEnabled:yes\n' >"$SCADA_ROOT/root/config/snmp.txt"
    : >"$SCADA_ROOT/root/snmpbridge"
    : >"$SCADA_ROOT/usr/sbin/snmpd"
    printf 'master agentx\nagentXSocket %s/var/agentx/master\nagentXPerms 0777 0777\nagentaddress udp:127.0.0.1:%s\nrocommunity public 127.0.0.1\n' \
      "$SCADA_ROOT" "$snmp_port" >"$SCADA_ROOT/run/snmpd.conf"
    # AgentX only: no SMUX port, which another snmpd on this machine may hold.
    SNMP_PERSISTENT_DIR=$SCADA_ROOT/var/net-snmp /usr/sbin/snmpd -f -Lo -C -I -smux -c "$SCADA_ROOT/run/snmpd.conf" \
      > >(tee "$SCADA_ROOT/log/snmpd.log" | sed -u "s/^/[snmpd] /") 2>&1 &
    pids+=($!)
    pid_of[snmpd]=$!
    wait_for "snmpd's AgentX socket" 10 test -S "$SCADA_ROOT/var/agentx/master"
  fi

  # scada: the unit's main program, with serial number 300 in its (simulated) fuse word.
  mkdir -p "$SCADA_ROOT/sys/fsl_otp" "$SCADA_ROOT/root/data" "$SCADA_ROOT/mmc"
  echo 0x00000064 >"$SCADA_ROOT/sys/fsl_otp/HW_OCOTP_CUST1"
  start mnemonics scada-mnemonics --count 12 --timeout-ms 30000
  wait_for "the mnemonic watcher" 10 log_has mnemonics "ready"
  # The access panel: accesspanel-sim answers scada's polls on $SCADA_ROOT/dev/ttySP3; the
  # card-rack simulator's main clock writes its status where scada reads "/proc/driver/rtc".
  start accesspanel accesspanel-sim
  wait_for "the access panel simulator" 10 log_has accesspanel "ready"
  export SCADA_PROC_ROOT=$SCADA_ROOT/proc
  # Where mount namespaces are allowed, scada's memory card is a tmpfs of its own, larger
  # than the free space below which scada removes the oldest day (64 MiB).
  local ns=(--mount --propagation private)
  [ "$(id -u)" -eq 0 ] || ns+=(--map-root-user)
  if unshare "${ns[@]}" true 2>/dev/null; then
    unshare "${ns[@]}" -- /bin/sh -c 'mount -t tmpfs -o size=256m tmpfs "$0" && exec "$1"' "$SCADA_ROOT/mmc" \
      "$bin/scada" > >(tee "$SCADA_ROOT/log/scada.log" | sed -u "s/^/[scada] /") 2>&1 &
    pids+=($!)
    pid_of[scada]=$!
  else
    echo "demo: no mount namespace here; scada runs without a memory card"
    start scada scada
  fi
  if wait "${pid_of[mnemonics]}"; then
    echo "demo: scada published its mnemonics"
  else
    echo "demo: scada published no mnemonics" >&2
    exit 1
  fi
  # SNMP managers read scada's values from snmpbridge through snmpd.
  if [ -n "$snmp_port" ]; then
    snmp_has_serial() {
      snmpget -v2c -c public -On -Ov "udp:127.0.0.1:$snmp_port" 1.3.6.1.4.1.99999.1.1.1.1.1.0 2>/dev/null | grep -q '"300"'
    }
    wait_for "snmpbridge's values" 60 snmp_has_serial
    snmpwalk -v2c -c public -On "udp:127.0.0.1:$snmp_port" 1.3.6.1.4.1.99999 | sed -n '1,40p' | sed -u "s/^/[snmpwalk] /"
  fi
  # vaultkeeper: scada starts the storage process; the probe plays a desktop connection and
  # opens "/root/data" through it.
  vaultkeeper_pid() { ps -o pid=,comm= --ppid "${pid_of[scada]}" | awk '$2 == "vaultkeeper" { print $1 }'; }
  has_vaultkeeper() { [ -n "$(vaultkeeper_pid)" ]; }
  wait_for "vaultkeeper under scada" 10 has_vaultkeeper
  echo "demo: scada runs vaultkeeper (pid $(vaultkeeper_pid))"
  "$bin/vaultkeeper-probe" --pid "$(vaultkeeper_pid)" send 0x1450 SS /root/data '*' | sed -u "s/^/[vaultkeeper-probe] /"
  # SIGINT ends scada after its current turn, with exit status 0.
  kill -INT "${pid_of[scada]}"
  if wait "${pid_of[scada]}"; then
    echo "demo: scada ended with status 0"
  else
    echo "demo: scada ended with status $?" >&2
  fi
  unset 'pid_of[scada]'
  echo "demo: scada's messages log:"
  sed 's/^/[messages.txt] /' "$SCADA_ROOT/root/data/messages.txt"

  # A subscriber and a publisher show records flowing through the bus.
  start subscriber topicbus-sub --count 10 --timeout-ms 30000 Demo.counter Demo.message
  wait_for "the subscriber" 10 log_has subscriber "ready"
  "$bin/topicbus-pub" --count 5 --interval-ms 200 Demo.counter "tick" | sed -u "s/^/[publisher] /"
  "$bin/topicbus-pub" --count 5 --interval-ms 200 --message Demo.message "hello from the bus" |
    sed -u "s/^/[publisher] /"
  # The subscriber ends by itself once it has seen every record.
  if wait "${pid_of[subscriber]}"; then
    echo "demo: all 10 records arrived"
  else
    echo "demo: the subscriber did not see every record" >&2
    exit 1
  fi

  # Last, the HXR gauge line with live values.
  hxr_line_demo
}

# The desktop on the HXR line unit: an identity seeded in the demo's own HOME (the user's own
# settings are left alone), then gaugedesk --autoconnect to the unit, on $DISPLAY; without a
# display under Xvfb, with a screenshot of the unit's window.
desktop_unit() {
  echo "demo: starting the simulated unit in $SCADA_ROOT ..."
  start_bus
  seed_recorded_days
  start_hxr_unit
  link_listens() { python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$SCADA_LINK_PORT" 2>/dev/null; }
  wait_for "scada's desktop link" 60 link_listens
  local home=$SCADA_ROOT/desk-home
  mkdir -p "$home/.config" "$home/.local/share" "$home/.cache"
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache
  "$bin/gaugedesk-seed-identity" --name "Demo Engineer" --company Kestrova --group Field \
    --permission control viewData downloadData diagnostics viewSystemTab changeNetwork --current >/dev/null
  local target=127.0.0.1:$SCADA_LINK_PORT
  if [ -n "${DISPLAY:-}" ]; then
    echo "demo: gaugedesk connects to the unit ($target) on $DISPLAY; closing its window ends the demo"
    "$bin/gaugedesk" --autoconnect "$target" >"$SCADA_ROOT/log/gaugedesk.log" 2>&1 || true
    return
  fi
  local shots display_fd display map=$SCADA_ROOT/run/uimap.jsonl
  shots=$(mktemp -d /tmp/gaugedesk-demo-XXXXXX)
  mkfifo "$SCADA_ROOT/run/xvfb.display"
  exec {display_fd}<>"$SCADA_ROOT/run/xvfb.display"
  Xvfb -displayfd "$display_fd" -screen 0 1280x1024x24 -nolisten tcp >"$SCADA_ROOT/log/xvfb.log" 2>&1 &
  pids+=($!)
  if ! read -r -t 15 -u "$display_fd" display; then
    echo "demo: Xvfb did not start (log: $SCADA_ROOT/log/xvfb.log)" >&2
    exit 1
  fi
  exec {display_fd}>&-
  export DISPLAY=:$display
  echo "demo: no display: gaugedesk runs under Xvfb on $DISPLAY"
  export GAUGEDESK_UI_MAP=$map
  start gaugedesk gaugedesk --stderr --autoconnect "$target"
  map_has() { grep -q "$1" "$map" 2>/dev/null; }
  wait_for "the unit's window" 60 map_has '"name":"wgtSCADAConnection"'
  wait_for "the unit's serial number in its window" 30 map_has 'SN: 300'
  import -window root "$shots/unit-window.png"
  echo "demo: screenshot of gaugedesk connected to the unit: $shots/unit-window.png"
}

if [ "$mode" = live ]; then
  live_unit
elif [ "$mode" = desktop ]; then
  desktop_unit
else
  tour
fi
