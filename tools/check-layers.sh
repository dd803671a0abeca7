#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own or
# beside it. The layers, each allowed to include itself and those listed:
#   base:     -
#   platform: base
#   cdrom:    platform base
#   output:   base
#   dejitter: output cdrom base
#   cli:      dejitter output cdrom base
# Only the platform layer may include the system's or libcdio's headers.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

allowed() {
  case "$1" in
    base) echo "base" ;;
    platform) echo "platform base" ;;
    cdrom) echo "cdrom platform base" ;;
    output) echo "output base" ;;
    dejitter) echo "dejitter output cdrom base" ;;
    cli) echo "cli dejitter output cdrom base" ;;
    *) echo "" ;;
  esac
}

# Headers that tie code to Linux or libcdio.
system_headers='^(cdio/|linux/|sys/|fcntl\.h|unistd\.h|time\.h|signal\.h|dirent\.h|poll\.h|pthread\.h)'

status=0
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  ok=$(allowed "$layer")
  if [ -z "$ok" ]; then
    echo "$file: not in a known layer (base, platform, cdrom, output, dejitter, cli)"
    status=1
    continue
  fi
  while IFS=: read -r line header; do
    target=${header%%/*}
    if [[ "$header" != */* ]]; then
      echo "$file:$line: includes \"$header\": name the header by its layer (\"$layer/$header\")"
      status=1
    elif [[ " $ok " != *" $target "* ]]; then
      echo "$file:$line: $layer may not include \"$header\" ($layer includes only: $ok)"
      status=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[^"]*"([^"]+)".*/\1:\2/' || true)
  if [ "$layer" != platform ]; then
    while IFS=: read -r line header; do
      echo "$file:$line: only the platform layer may include <$header>"
      status=1
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$file" |
             sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1:\2/' |
             grep -E ":${system_headers#^}" || true)
  fi
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) | sort)

if [ "$status" -eq 0 ]; then echo "layers: every include points down"; fi
exit "$status"
