#!/bin/sh
# Classifies a job folder's files with find/stat/awk, independently of the program.
# usage: job_oracle.sh JOBFOLDER [TYPES FIRST LAST]
#   prints "T type count bytes first last" per type with files, and with TYPES (",1,16,"),
#   FIRST and LAST ("yyyy-MM-dd") "S path" for every file the selection takes.
cd "$1" || exit 1
find . -path '*/.*' -prune -o -type f -printf '%P\t%s\n' | awk -F'\t' -v types="$2" -v first="$3" -v last="$4" '
function day(s) { s = substr(s, 1, 10); return (length(s) == 10 && substr(s, 5, 1) == "-" && substr(s, 8, 1) == "-") ? s : "" }
function group(p, lp, name, raw, other,   d) {
    if (index(p, name "/thumbnails/") == 1) { t = 128; return 1 }
    if (index(p, name "/") != 1) return 0
    d = day(substr(p, length(name) + 2)); if (d == "") { t = -1; return 1 }
    dd = d; t = (lp ~ /rawdata\.gdf$/) ? raw : other; return 1
}
{
    p = $1; s = $2; lp = tolower(p); t = 0; dd = ""
    if (lp ~ /\.idx$/) {
        t = 16384; n = split(p, a, "/")
        for (i = 1; i <= n; i++) if (a[i] ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) { dd = a[i]; break }
    } else if (index(p, "gauges/thumbnails/") == 1) t = 128
    else if (index(p, "gauges/") == 1) {
        dd = day(substr(p, 8)); if (dd == "") next
        if (lp ~ /calcdata\.gdf$/) t = 1; else if (lp ~ /rawdata\.gdf$/) t = 4; else if (lp ~ /errdata\.gdf$/) t = 2; else t = 256
    } else if (group(p, lp, "gaugecards", 4096, 8192)) {}
    else if (group(p, lp, "chargewatch", 32768, 65536)) {}
    else if (group(p, lp, "wireless", 131072, 262144)) {}
    else if (group(p, lp, "tarvix", 524288, 1048576)) {}
    else if (group(p, lp, "inputs", 8, 512)) {}
    else if (index(p, "system/thumbnails/") == 1) t = 128
    else if (index(p, "system/") == 1) {
        dd = day(substr(p, 8)); if (dd == "") next
        t = (lp ~ /systemdata\.gdf$/) ? 16 : 1024
    } else if (index(p, "config/") == 1) t = 64
    else if (index(p, "diagnostics/") == 1) { t = 2048; dd = day(substr(p, 13)) }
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
