#!/usr/bin/env bash
# Sourced helpers for running Windows programs under Wine with a virtual display:
#   start_wine_session PREFIX_DIR [reuse]
#                                  — Xvfb on a free display (unless USE_DISPLAY is set), a fresh
#                                    Wine prefix of our own (kept when "reuse" is given and it is
#                                    complete), a persistent wineserver;
#   stop_wine_session              — ends that wineserver and that Xvfb, by prefix and by PID.
# Exports WINE, WINESERVER, WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and DISPLAY.

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
PELAGOR_XVFB_PID=""

start_wine_session() {
  local prefix="$1"
  export WINE WINESERVER
  export WINEPREFIX="$prefix" WINEARCH=win64
  # Without err+module a missing DLL fails silently (exit code 53).
  export WINEDEBUG=-all,err+module
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

  if [ -z "${USE_DISPLAY:-}" ]; then
    local number_file
    number_file="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
    PELAGOR_XVFB_PID=$!
    local waited=0
    while [ ! -s "$number_file" ] && [ $waited -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
    [ -s "$number_file" ] || { echo "wine_session: Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$(head -1 "$number_file")"
    rm -f "$number_file"
  else
    export DISPLAY="$USE_DISPLAY"
  fi

  if [ "${2:-}" = reuse ] && [ -f "$prefix/pelagor-settings.reg" ]; then
    "$WINESERVER" -p >/dev/null 2>&1
    return 0
  fi
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  "$WINE" wineboot -i >/dev/null 2>&1
  "$WINESERVER" -w
  "$WINESERVER" -p >/dev/null 2>&1

  # The caption drawn by Wine itself when no window manager runs (Xvfb), the dialog's font
  # "Microsoft Yahei" replaced by an installed CJK font, and marlett for the caption buttons.
  local settings="$prefix/pelagor-settings.reg.part"
  {
    printf 'REGEDIT4\r\n\r\n'
    if [ -z "${USE_DISPLAY:-}" ]; then
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n\r\n'
    fi
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    printf '"Microsoft Yahei"="WenQuanYi Micro Hei"\r\n\r\n'
  } >"$settings"
  "$WINE" regedit "$(echo "Z:$settings" | tr / '\\')" >/dev/null 2>&1
  cp /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/"
  mv "$settings" "$prefix/pelagor-settings.reg"  # marks the prefix complete
}

stop_wine_session() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k 2>/dev/null || true
  if [ -n "$PELAGOR_XVFB_PID" ]; then
    kill "$PELAGOR_XVFB_PID" 2>/dev/null || true
    wait "$PELAGOR_XVFB_PID" 2>/dev/null || true
    PELAGOR_XVFB_PID=""
  fi
}

# A Linux path as Wine sees it through its Z: drive.
windows_path() {
  local absolute
  absolute="$(realpath -m -- "$1")"
  echo "Z:${absolute//\//\\}"
}
