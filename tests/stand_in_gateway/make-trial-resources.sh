#!/bin/sh
# Makes the local trial's resources folder: the stand-in gateway (make-resources.sh), the
# application's icons, the built-in workflows as stand-in workflow files, the companion client
# `qvane` that agent runs call (the stand-in gateway's ask), and the machine's node where an
# install bundles its own: make-trial-resources.sh DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sh "$here/make-resources.sh" "$1"
mkdir -p "$1/icons" "$1/prose-library"
cp "$root"/app/resources/icons/* "$1/icons/"
cp -R "$here/prose-library/." "$1/prose-library/"
cat > "$1/qvane" <<'EOF'
#!/bin/sh
# The companion client of agent runs in the local trial: the stand-in gateway answers.
here=$(cd "$(dirname "$0")" && pwd)
node="$here/node"
[ -x "$node" ] || node=node
exec "$node" "$here/quorvane-gateway.mjs" qvane "$@"
EOF
chmod 755 "$1/qvane"
node=$(command -v node || true)
if [ -n "$node" ]; then
  ln -sfn "$node" "$1/node"
else
  echo "make-trial-resources.sh: no node on PATH: the Terminal tile and the workflows will not start" >&2
fi
