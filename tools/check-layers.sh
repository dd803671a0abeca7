#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own or
# beside it. The layers, each allowed to include itself and those listed:
#   base:     -
#   platform: base
#   cdrom:    platform base
#   output:   base
#   verify:   base
#   online:   verify output base
#   dejitter: output cdrom base
#   cli:      dejitter output cdrom base
#   rip:      dejitter online output verify cdrom platform base (its files and the drive letters)
# Inside the platform layer, each part includes itself and those listed:
#   device:  -             (the interface the backends fill, their shared words)
#   cdio:    device        (real drives)
#   virtual: device        (virtual drives and disc images)
#   os:      cdio virtual device (the system calls and the factory above the backends)
# Only the platform layer may include the system's or libcdio's headers.
# libFLAC is a codec: the platform layer decodes the FLAC files of disc
# images with it, the output layer encodes into files it opens itself.
# libdiscid computes the MusicBrainz disc ID of a table of contents, in verify;
# OpenSSL's libcrypto the SHA-256 that closes the rip's log, in verify too.
# libcurl and nlohmann-json are the online layer's: its requests and answers.
# libebur128 measures loudness for the output layer's ReplayGain tags.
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
    verify) echo "verify base" ;;
    online) echo "online verify output base" ;;
    rip) echo "rip dejitter online output verify cdrom platform base" ;;
    *) echo "" ;;
  esac
}

# Headers that tie code to Linux or libcdio.
system_headers='^(cdio/|linux/|sys/|fcntl\.h|unistd\.h|time\.h|signal\.h|dirent\.h|poll\.h|pthread\.h)'

# The libraries a layer may use besides the standard one.
libraries() {
  case "$1" in
    platform) echo "FLAC" ;;
    output) echo "FLAC ebur128" ;;
    verify) echo "discid openssl" ;;
    online) echo "curl nlohmann" ;;
    *) echo "" ;;
  esac
}
library_headers='^(FLAC/|discid/|openssl/|curl/|nlohmann/|ebur128\.h)'

platformParts() {
  case "$1" in
    device) echo "device" ;;
    cdio) echo "cdio device" ;;
    virtual) echo "virtual device" ;;
    os) echo "os cdio virtual device" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  ok=$(allowed "$layer")
  if [ -z "$ok" ]; then
    echo "$file: not in a known layer (base, platform, cdrom, output, verify, online, dejitter, cli, rip)"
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
    elif [ "$layer" = platform ] && [ "$target" = platform ]; then
      part=${file#src/platform/}
      part=${part%%/*}
      parts=$(platformParts "$part")
      targetPart=${header#platform/}
      targetPart=${targetPart%%/*}
      if [ -z "$parts" ]; then
        echo "$file: not in a known part of the platform layer (device, cdio, virtual, os)"
        status=1
      elif [[ " $parts " != *" $targetPart "* ]]; then
        echo "$file:$line: platform/$part may not include \"$header\" (it includes only: $parts)"
        status=1
      fi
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
  libs=$(libraries "$layer")
  while IFS=: read -r line header; do
    library=${header%%/*}
    library=${library%.h}
    if [[ " $libs " != *" $library "* ]]; then
      echo "$file:$line: $layer may not include <$header> (${libs:-no library} there)"
      status=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$file" |
           sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1:\2/' |
           grep -E ":${library_headers#^}" || true)
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) | sort)

if [ "$status" -eq 0 ]; then echo "layers: every include points down"; fi
exit "$status"
