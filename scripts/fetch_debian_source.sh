#!/usr/bin/env bash
# Fetches and unpacks the Debian source package PACKAGE at upstream version UPSTREAM into DEST
# (once; a second run finds it), with Debian's patches applied. The newest Debian revision of that
# upstream version that the archive serves is taken; an older one is tried when a newer one's files
# can't be fetched (an archive that lists a security update before it serves it).
# apt itself lists the machine's Debian archives (`apt-get indextargets`); their deb-src twins go
# into a private apt directory under DEST, so the machine's apt configuration, lists and locks are
# left as they are. apt checks every file against the archive's signed index.
# Usage: fetch_debian_source.sh PACKAGE UPSTREAM DEST   (prints the unpacked source directory)
set -euo pipefail

PACKAGE="$1"
UPSTREAM="$2"
DEST="$3"
mkdir -p "$DEST"
DEST="$(cd "$DEST" && pwd)"
unpacked="$DEST/$PACKAGE-$UPSTREAM"

# A tree is taken as unpacked only once its changelog names the upstream version: an unpacking
# cut short leaves none.
if [ ! -f "$unpacked/debian/changelog" ]; then
  apt="$DEST/apt"
  config=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
          -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
          -o "APT::Sandbox::User=$(id -un)")
  if [ ! -s "$apt/sources.list" ] || [ -z "$(find "$apt/lists" -name '*Sources*' -print -quit)" ]; then
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
    apt-get indextargets --format 'deb-src $(REPO_URI) $(RELEASE) main' \
      'Origin: Debian' 'Identifier: Packages' | sort -u >"$apt/sources.list"
    if [ ! -s "$apt/sources.list" ]; then
      echo "fetch_debian_source: apt knows no Debian archive to take $PACKAGE's source from" >&2
      exit 1
    fi
    apt-get "${config[@]}" update -qq >&2 || true  # a list that fails is reported; the rest serve
  fi
  mapfile -t versions < <(apt-cache "${config[@]}" showsrc "$PACKAGE" 2>/dev/null |
    sed -n 's/^Version: //p' | grep -E "^([0-9]+:)?${UPSTREAM//./\\.}-" | sort -u -r -V)
  for version in "${versions[@]}"; do
    rm -rf "$unpacked"
    if (cd "$DEST" && apt-get "${config[@]}" source -qq "$PACKAGE=$version" >&2) &&
       [ -f "$unpacked/debian/changelog" ]; then
      break
    fi
    echo "fetch_debian_source: $PACKAGE $version could not be fetched; trying an older revision" >&2
  done
  if [ ! -f "$unpacked/debian/changelog" ]; then
    echo "fetch_debian_source: could not fetch Debian's $PACKAGE source package at $UPSTREAM" \
         "(revisions listed: ${versions[*]:-none}); put an unpacked $PACKAGE-$UPSTREAM source tree" \
         "with its debian/ folder into $DEST and run again" >&2
    exit 1
  fi
fi
if ! head -1 "$unpacked/debian/changelog" | grep -qE "^$PACKAGE \(([0-9]+:)?${UPSTREAM//./\\.}-"; then
  echo "fetch_debian_source: $unpacked/debian/changelog does not name $PACKAGE $UPSTREAM" >&2
  exit 1
fi
echo "$unpacked"
