#!/usr/bin/env bash
# Fetches and unpacks Debian's `zopfli` source package into DEST (once; a second run finds it).
# The product builds Zopfli from it on every platform. apt itself lists the machine's Debian
# archives (`apt-get indextargets`); their deb-src twins go into a private apt directory under
# DEST, so the machine's apt configuration, lists and locks are left as they are.
# Usage: fetch_zopfli_source.sh DEST   (prints the unpacked source directory)
set -euo pipefail

DEST="$1"
mkdir -p "$DEST"
found() { find "$DEST" -maxdepth 1 -type d -name 'zopfli-[0-9]*' | sort | tail -1; }

if [ -z "$(found)" ]; then
  apt="$DEST/apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
  apt-get indextargets --format 'deb-src $(REPO_URI) $(RELEASE) main' \
    'Origin: Debian' 'Identifier: Packages' | sort -u >"$apt/sources.list"
  if [ ! -s "$apt/sources.list" ]; then
    echo "fetch_zopfli_source: apt knows no Debian archive to take the zopfli source from" >&2
    exit 1
  fi
  config=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
          -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
          -o "APT::Sandbox::User=$(id -un)")
  if ! apt-get "${config[@]}" update -qq >&2 ||
     ! (cd "$DEST" && apt-get "${config[@]}" source -qq zopfli >&2) || [ -z "$(found)" ]; then
    echo "fetch_zopfli_source: could not fetch Debian's zopfli source package (see above);" \
         "put an unpacked zopfli-1.0.3 source tree into $DEST and run again" >&2
    exit 1
  fi
fi
found
