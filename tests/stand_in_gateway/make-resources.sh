#!/bin/sh
# Makes a resources folder that quorvane-launcher accepts, with the stand-in gateway as its
# start script: make-resources.sh DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1/node_modules"
cp "$here/stand-in-gateway.mjs" "$1/quorvane-gateway.mjs"
printf '{\n  "name": "stand-in-gateway",\n  "private": true,\n  "type": "module"\n}\n' > "$1/package.json"
