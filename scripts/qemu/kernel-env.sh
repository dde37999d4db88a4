#!/usr/bin/env bash
# Locates the kernel headers and fetches Debian's matching kernel image into a cache.
# Sourced by the boot harness; defines tsv_find_kdir and tsv_fetch_kernel.

# Prints the newest Debian amd64 headers tree (or $TOPICSVC_KDIR); fails when none.
tsv_find_kdir() {
  if [ -n "${TOPICSVC_KDIR:-}" ]; then
    [ -f "$TOPICSVC_KDIR/Makefile" ] && { echo "$TOPICSVC_KDIR"; return 0; }
    return 1
  fi
  local d
  d=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1)
  [ -n "$d" ] && [ -f "$d/Makefile" ] || return 1
  echo "$d"
}

# tsv_fetch_kernel VERSION CACHE_DIR: prints the path of vmlinuz for VERSION, downloading
# the Debian image package with apt-get (never installing it) when the cache lacks it.
tsv_fetch_kernel() {
  local ver=$1 cache=$2/$1
  local image=$cache/vmlinuz
  if [ -s "$image" ]; then echo "$image"; return 0; fi
  mkdir -p "$cache" || return 1
  local tmp
  tmp=$(mktemp -d "$cache/fetch.XXXXXX") || return 1
  chmod 755 "$tmp"
  local ok=1 pkg
  for attempt in 1 2; do
    for pkg in "linux-image-$ver" "linux-image-$ver-unsigned"; do
      if (cd "$tmp" && apt-get download -q "$pkg" >"$tmp/apt.log" 2>&1); then ok=0; break 2; fi
    done
    # Stale package lists on a machine that has not updated lately: refresh once.
    if [ "$attempt" = 1 ] && [ "$(id -u)" = 0 ]; then apt-get update -qq >/dev/null 2>&1 || true; fi
  done
  if [ $ok -ne 0 ]; then
    cat "$tmp/apt.log" >&2
    rm -rf "$tmp"
    return 1
  fi
  if ! dpkg-deb --fsys-tarfile "$tmp"/linux-image-*.deb | tar -xO "./boot/vmlinuz-$ver" >"$tmp/vmlinuz" \
     || [ ! -s "$tmp/vmlinuz" ]; then
    echo "no ./boot/vmlinuz-$ver in $(ls "$tmp"/*.deb)" >&2
    rm -rf "$tmp"
    return 1
  fi
  mv -f "$tmp/vmlinuz" "$image"
  rm -rf "$tmp"
  echo "$image"
}
