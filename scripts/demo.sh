#!/usr/bin/env bash
# Runs the system on a simulated unit: installs what is missing, builds, starts the unit's
# programs in a fresh temporary unit root, shows records flowing, then ends what it started.
set -euo pipefail
# --hxr: only the HXR gauge line (live G1P, G2P and L1V from the hxr-unit fixture).
hxr_only=0
if [ "${1:-}" = "--hxr" ]; then
  hxr_only=1
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bin=$build/bin

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"

SCADA_ROOT=$(mktemp -d /tmp/scada-demo-XXXXXX)
export SCADA_ROOT
export TOPICSVC_SOCKET=$SCADA_ROOT/run/topicsvc.sock
mkdir -p "$SCADA_ROOT/run" "$SCADA_ROOT/log"

pids=()          # every program started, in order
declare -A pid_of # program name -> pid

# Ends every program this script started (newest first, by pid) and removes the root.
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    if kill -0 "${pids[i]}" 2>/dev/null; then
      kill -TERM "${pids[i]}" 2>/dev/null || true
      wait "${pids[i]}" 2>/dev/null || true
    fi
  done
  rm -rf "$SCADA_ROOT"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start NAME PROGRAM [ARGUMENTS...]: starts a program of the build in the background; its
# output goes to the terminal with its name in front and to $SCADA_ROOT/log/NAME.log.
start() {
  local name=$1
  shift
  "$bin/$1" "${@:2}" > >(tee "$SCADA_ROOT/log/$name.log" | sed -u "s/^/[$name] /") 2>&1 &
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
      echo "demo: gave up waiting for $what" >&2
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

# One HXR gauge line: the card rack plays hxr-line.rack (HXR gauges 33 and 34 in slot 2),
# scada loads the hxr-unit fixture (the card at 20 V / 0.05 A and both gauges) and the
# gauges' pressures and the line voltage are printed as scada publishes them.
hxr_line_demo() {
  stop cardrack
  mkdir -p "$SCADA_ROOT/sys/fsl_otp" "$SCADA_ROOT/root/data"
  echo 0x00000064 >"$SCADA_ROOT/sys/fsl_otp/HW_OCOTP_CUST1"
  rm -rf "$SCADA_ROOT/root/config"
  cp -r "$top/tests/fixtures/hxr-unit/root/." "$SCADA_ROOT/root/"
  if [ -z "${SCADA_LINK_PORT:-}" ]; then
    SCADA_LINK_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    export SCADA_LINK_PORT
  fi
  # MODBUS TCP: scada starts netresponder from its port file and feeds it G1P and G2P.
  local modbus_port
  modbus_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '<process><type>TCP</type><endian-mode>3</endian-mode></process>\n' >"$SCADA_ROOT/root/config/modbus-port-tcp.xml"
  printf '<map><reg><name>P1</name><class>1</class><start>40001</start><end>40002</end><type>3</type><mnemonic>G1P</mnemonic></reg><reg><name>P2</name><class>1</class><start>40003</start><end>40004</end><type>3</type><mnemonic>G2P</mnemonic></reg></map>\n' \
    >"$SCADA_ROOT/root/config/modbus-map.xml"
  sed -i 's#</root>#<MODBUSManager/></root>#' "$SCADA_ROOT/root/config/system.xml"
  export MODBUS_TCP_PORT=$modbus_port
  start cardrack-hxr cardrack-sim --rack "$top/sim/cardrack-sim/racks/hxr-line.rack" --quiet
  wait_for "the HXR line simulator" 10 log_has cardrack-hxr "ready"
  start scada-hxr scada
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
    echo "demo: G1P and G2P over MODBUS TCP: mbpoll -m tcp -p $modbus_port -a 1 -t 4:float -r 1 -c 2 -1 127.0.0.1"
    modbus_read() { mbpoll -m tcp -p "$modbus_port" -a 1 -t 4:float -r 1 -c 2 -1 127.0.0.1 >"$SCADA_ROOT/log/mbpoll.log" 2>&1; }
    wait_for "netresponder's registers" 30 modbus_read
    grep '^\[' "$SCADA_ROOT/log/mbpoll.log" | sed -u "s/^/[mbpoll] /"
  fi
  # The desktop's command-line companion prints the same gauges' live values over the desktop
  # link (netbridge on $SCADA_LINK_PORT), from its own working folder.
  if [ -x "$bin/netbridge" ] && [ -x "$bin/gaugedesk-cli" ]; then
    local desk=$SCADA_ROOT/desk
    mkdir -p "$desk"
    echo "demo: gaugedesk-cli -liveonly -P $SCADA_LINK_PORT 127.0.0.1"
    if (cd "$desk" && HOME=$desk "$bin/gaugedesk-cli" -liveonly -cto 10 -P "$SCADA_LINK_PORT" 127.0.0.1 2>&1 |
      sed -u "s/^/[gaugedesk-cli] /"); then
      echo "demo: gaugedesk-cli printed the live values"
    else
      echo "demo: gaugedesk-cli did not print the live values" >&2
    fi
  fi
  stop scada-hxr
}

echo "demo: unit root $SCADA_ROOT"

# The bus: topicsvcd writes "ready" on the given descriptor once it accepts clients.
mkfifo "$SCADA_ROOT/run/topicsvcd.ready"
exec {ready_fd}<>"$SCADA_ROOT/run/topicsvcd.ready"
start topicsvcd topicsvcd --socket "$TOPICSVC_SOCKET" --ready-fd "$ready_fd"
if ! read -r -t 10 -u "$ready_fd" ready || [ "$ready" != ready ]; then
  echo "demo: the bus did not come up" >&2
  exit 1
fi
exec {ready_fd}>&-

if ((hxr_only)); then
  hxr_line_demo
  exit 0
fi

# The card rack: cardrack-sim plays the expansion cards of its default rack under
# $SCADA_ROOT/dev before scada opens them; it is ended by pid with the others.
start cardrack cardrack-sim
wait_for "the card-rack simulator" 10 log_has cardrack "ready"

# SNMP: snmpd is the AgentX master in the unit root; scada starts snmpbridge because
# "/root/config/snmp.txt" switches SNMP on and both programs are present in the root.
snmp_port=""
if [ -x /usr/sbin/snmpd ] && [ -x "$bin/snmpbridge" ]; then
  snmp_port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$SCADA_ROOT/root/config" "$SCADA_ROOT/var/agentx" "$SCADA_ROOT/var/net-snmp" "$SCADA_ROOT/usr/sbin"
  printf '# AUTOGENERATED DO NOT EDIT\nEnabled:yes\nGaugeDataEnabled:yes\n' > "$SCADA_ROOT/root/config/snmp.txt"
  : > "$SCADA_ROOT/root/snmpbridge"
  : > "$SCADA_ROOT/usr/sbin/snmpd"
  printf 'master agentx\nagentXSocket %s/var/agentx/master\nagentXPerms 0777 0777\nagentaddress udp:127.0.0.1:%s\nrocommunity public 127.0.0.1\n' \
    "$SCADA_ROOT" "$snmp_port" > "$SCADA_ROOT/run/snmpd.conf"
  SNMP_PERSISTENT_DIR=$SCADA_ROOT/var/net-snmp MIBS= /usr/sbin/snmpd -f -Lo -C -c "$SCADA_ROOT/run/snmpd.conf" \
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
# Where mount namespaces are allowed, scada's memory card is a 64 MiB tmpfs of its own.
ns=(--mount --propagation private)
[ "$(id -u)" -eq 0 ] || ns+=(--map-root-user)
if unshare "${ns[@]}" true 2>/dev/null; then
  unshare "${ns[@]}" -- /bin/sh -c 'mount -t tmpfs -o size=64m tmpfs "$0" && exec "$1"' "$SCADA_ROOT/mmc" \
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
    MIBS= snmpget -v2c -c public -On -Ov "udp:127.0.0.1:$snmp_port" 1.3.6.1.4.1.99999.1.1.1.1.1.0 2>/dev/null | grep -q '"300"'
  }
  wait_for "snmpbridge's values" 60 snmp_has_serial
  MIBS= snmpwalk -v2c -c public -On "udp:127.0.0.1:$snmp_port" 1.3.6.1.4.1.99999 | sed -n '1,40p' | sed -u "s/^/[snmpwalk] /"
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
echo "demo: scada's messages log:"
sed 's/^/[messages.txt] /' "$SCADA_ROOT/root/data/messages.txt"

# Further programs of the simulated unit join here, each started with `start` once it exists.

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
