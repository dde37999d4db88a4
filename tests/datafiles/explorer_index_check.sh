#!/bin/sh
# Generates a three-day job as a download leaves it and checks the explorer's reading of it.
# Arguments: gdf-jobtree, explorer_job_dump, read_gdf.py.
set -e
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$1" --local "$folder" --serial 300 --job wellA --first 2025-11-29 --days 3 --interval 300 --system-interval 600 >/dev/null
python3 "$3" --check-index "$folder/SN_300/wellA" --dump "$2" --first 2025-11-29 --last 2025-12-01
