#!/usr/bin/env bash
# Packs the agent runtime (this machine's node, the bridge script, its
# production node_modules, .version and the manifest) into a gzip tar and
# appends it, with a trailer, to a stripped copy of the program. The program
# finds the archive at its own end when the agent first starts.
#
#   tools/pack_release.sh --binary build/torvanetool --out build/release/torvanetool \
#       --bundle agent/dist/bundle.cjs --node-modules DIR [--node PATH] [--version 2.2.12]
set -euo pipefail

binary="" out="" bundle="" modules="" node="$(command -v node || true)" version="" keep_stage=""
while [ $# -gt 0 ]; do
  case "$1" in
    --binary) binary="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --bundle) bundle="$2"; shift 2 ;;
    --node-modules) modules="$2"; shift 2 ;;
    --node) node="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --keep-stage) keep_stage="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
for v in binary out bundle modules node; do
  [ -n "${!v}" ] || { echo "missing --${v//_/-}" >&2; exit 2; }
done
[ -n "$version" ] || version="$("$binary" --version)"

stage="$(mktemp -d)"
trap '[ -n "$keep_stage" ] || rm -rf "$stage"' EXIT

cp "$node" "$stage/node"
chmod 0755 "$stage/node"
cp "$bundle" "$stage/bundle.cjs"
cp -a "$modules" "$stage/node_modules"
# The SDK's entry point is run as a program; the installer also marks it
# executable after unpacking.
cat > "$stage/package.json" <<JSON
{
  "name": "torvane-agent",
  "version": "0.1.0",
  "private": true,
  "dependencies": {
    "@anthropic-ai/claude-agent-sdk": "^0.2.90"
  }
}
JSON
printf '%s' "$version" > "$stage/.version"

sha() { sha256sum | cut -d' ' -f1; }
node_version="$("$stage/node" --version)"
bundle_hash="sha256:$(sha < "$stage/bundle.cjs")"
# Every path of the dependency tree with the hash of its content (or its
# link target), so that any added, removed or changed file changes the hash.
deps_hash="sha256:$(
  cd "$stage"
  {
    sha256sum package.json
    find node_modules \( -type f -o -type l \) -print0 | LC_ALL=C sort -z | while IFS= read -r -d '' f; do
      if [ -L "$f" ]; then printf 'link %s %s\n' "$(readlink "$f")" "$f"; else sha256sum "$f"; fi
    done
  } | sha
)"
cat > "$stage/.runtime-manifest.json" <<JSON
{
  "manifestVersion": 1,
  "appVersion": "$version",
  "nodeVersion": "$node_version",
  "bundleHash": "$bundle_hash",
  "depsHash": "$deps_hash"
}
JSON
# No line end after the closing brace, as the installer writes it.
printf '%s' "$(cat "$stage/.runtime-manifest.json")" > "$stage/.runtime-manifest.json"
chmod 0644 "$stage/bundle.cjs" "$stage/package.json" "$stage/.version" "$stage/.runtime-manifest.json"

# The manifest goes first: every agent start reads it, and reading stops
# there.
archive="$stage.tar.gz"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$archive" \
  ./.runtime-manifest.json ./.version ./node ./bundle.cjs ./package.json ./node_modules

mkdir -p "$(dirname "$out")"
cp "$binary" "$out.tmp"
strip --strip-unneeded "$out.tmp"
cat "$archive" >> "$out.tmp"
size=$(stat -c %s "$archive")
# Trailer: the magic text, then the archive's length as 8 bytes, little endian.
perl -e 'print "TORVANE-RUNTIME1", pack("Q<", $ARGV[0])' "$size" >> "$out.tmp"
chmod 0755 "$out.tmp"
mv "$out.tmp" "$out"
rm -f "$archive"
echo "packed $(du -h "$out" | cut -f1) $out (runtime $node_version, archive $size bytes)"
