#!/bin/sh
# Classifies a job folder's files with find/stat/awk, independently of the program.
# usage: job_oracle.sh JOBFOLDER [TYPES FIRST LAST]
#   prints "T type count bytes first last" per type with files, and with TYPES (",1,16,"),
#   FIRST and LAST ("yyyy-MM-dd") "S path" for every file the selection takes.
cd "$1" || exit 1
find . -path '*/.*' -prune -o -type f -printf '%P\t%s\n' | awk -F'\t' -v types="$2" -v first="$3" -v last="$4" '
function validday(s,   y, m, d, n) {
    if (s !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) return 0
    y = substr(s, 1, 4) + 0; m = substr(s, 6, 2) + 0; d = substr(s, 9, 2) + 0
    if (y < 1 || m < 1 || m > 12 || d < 1) return 0
    n = substr("312831303130313130313031", 2 * m - 1, 2) + 0
    if (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) n = 29
    return d <= n
}
# The folder a path starts with; "" when the path is a file name alone.
function folder(rest,   i) { i = index(rest, "/"); return i ? substr(rest, 1, i - 1) : "" }
# Below a data group: t -1 (not recorded) for a file right in it, 0 below a folder that is no
# valid day, else the type, with the day in dd.
function dated(rest, type,   f) {
    f = folder(rest)
    if (f == "") { t = -1; return }
    if (!validday(f)) { t = 0; return }
    dd = f; t = type
}
function group(p, lp, name, raw, other) {
    if (index(p, name "/thumbnails/") == 1) { t = 128; return 1 }
    if (index(p, name "/") != 1) return 0
    dated(substr(p, length(name) + 2), (lp ~ /rawdata\.gdf$/) ? raw : other); return 1
}
{
    p = $1; s = $2; lp = tolower(p); t = 0; dd = ""
    if (lp ~ /\.idx$/ || (index(p, "indexes/") == 1 && lp ~ /\.sum$/)) {
        t = 16384; n = split(p, a, "/")
        for (i = 1; i < n; i++) if (length(a[i]) == 10 && substr(a[i], 5, 1) == "-" && substr(a[i], 8, 1) == "-") {
            if (validday(a[i])) dd = a[i]; else t = 0
            break
        }
    } else if (index(p, "gauges/thumbnails/") == 1) t = 128
    else if (index(p, "gauges/") == 1) {
        if (lp ~ /calcdata\.gdf$/) k = 1; else if (lp ~ /rawdata\.gdf$/) k = 4; else if (lp ~ /errdata\.gdf$/) k = 2; else k = 256
        dated(substr(p, 8), k)
    } else if (group(p, lp, "gaugecards", 4096, 8192)) {}
    else if (group(p, lp, "chargewatch", 32768, 65536)) {}
    else if (group(p, lp, "wireless", 131072, 262144)) {}
    else if (group(p, lp, "tarvix", 524288, 1048576)) {}
    else if (group(p, lp, "inputs", 8, 512)) {}
    else if (index(p, "system/thumbnails/") == 1) t = 128
    else if (index(p, "system/") == 1) {
        dated(substr(p, 8), (lp ~ /systemdata\.gdf$/) ? 16 : 1024)
    } else if (index(p, "config/") == 1) t = 64
    else if (index(p, "diagnostics/") == 1) {
        f = folder(substr(p, 13))
        if (f == "" || validday(f)) { t = 2048; dd = f }
    }
    else if (index(p, "failures") == 1) t = 2048
    else if (p == "messages.txt") t = 32
    if (t < 0) next
    if (t > 0) {
        count[t]++; bytes[t] += s
        if (dd != "") { if (!(t in lo) || dd < lo[t]) lo[t] = dd; if (!(t in hi) || dd > hi[t]) hi[t] = dd }
    }
    if (types != "" && t > 0 && index(types, "," t ",") > 0 && (t == 128 || dd == "" || (dd >= first && dd <= last)))
        print "S " p
}
END {
    for (t in count) printf "T %d %d %.0f %s %s\n", t, count[t], bytes[t], (t in lo) ? lo[t] : "-", (t in hi) ? hi[t] : "-"
}'
