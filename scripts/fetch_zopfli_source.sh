#!/usr/bin/env bash
# Fetches and unpacks Debian's `zopfli` source package (1.0.3, Debian 12's) into DEST (once; a
# second run finds it). The product builds Zopfli from it on every platform.
# Usage: fetch_zopfli_source.sh DEST   (prints the unpacked source directory)
set -euo pipefail
exec "$(dirname "${BASH_SOURCE[0]}")/fetch_debian_source.sh" zopfli 1.0.3 "$1"
