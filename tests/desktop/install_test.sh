#!/usr/bin/env bash
# The installed program as a user meets it: `cmake --install` into a fresh prefix, then the viewer
# started from an unrelated working folder finds the issue in the installed data folder.
#   install_test.sh BUILD_DIR files        what is installed, and that the desktop tools accept it
#   install_test.sh BUILD_DIR screenshots  the viewer renders its windows from the installed issue
#   install_test.sh BUILD_DIR read-only    the same with the issue folder read-only
# Exit status 77 means skipped.
set -euo pipefail
build=$1 mode=$2
work=$(mktemp -d)
prefix=$work/prefix
cleanup() { chmod -R u+w "$work" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
issue=$prefix/share/hintvault/issue
app_id=example.hintvault.Hintvault

# Width and height of a PNG file, from its IHDR chunk.
png_size() {
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || { echo "not a PNG"; return; }
  local w h
  w=$(od -An -tu1 -j16 -N4 "$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  h=$(od -An -tu1 -j20 -N4 "$1" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  echo "${w}x${h}"
}

check_files() {
  for f in bin/hintvault bin/hvtool \
           share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
           share/man/man1/hintvault.1 share/man/man1/hvtool.1 share/bash-completion/completions/hvtool; do
    [ -f "$prefix/$f" ] || fail "missing $f"
  done
  for table in News walks kons; do
    for ext in mti MTD ma1 ma2 mb1 mb2; do
      [ -f "$issue/$table.$ext" ] || fail "missing issue file $table.$ext"
    done
  done
  for size in 16 22 24 32 48 64 128 256; do
    local icon=$prefix/share/icons/hicolor/${size}x$size/apps/hintvault.png
    [ "$(png_size "$icon")" = "${size}x$size" ] || fail "icon $icon: $(png_size "$icon")"
  done
  desktop-file-validate "$prefix/share/applications/$app_id.desktop" || fail "desktop-file-validate"
  appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
    fail "appstreamcli validate: $(appstreamcli validate --no-net "$prefix/share/metainfo/$app_id.metainfo.xml")"
  for page in hintvault hvtool; do
    local text
    text=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>"$work/man.err")
    [ ! -s "$work/man.err" ] || fail "man $page: $(cat "$work/man.err")"
    grep -q "^NAME" <<<"$text" || fail "man $page renders no NAME section"
    grep -q "^SYNOPSIS" <<<"$text" || fail "man $page renders no SYNOPSIS section"
  done
  [ "$("$prefix/bin/hvtool" --version)" = "hvtool 11.2008" ] || fail "hvtool --version"
  [ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/hintvault" --version)" = "hintvault 11.2008" ] ||
    fail "hintvault --version"
  # The completion offers hvtool's commands and a command's own options.
  local words
  words=$(PATH=$prefix/bin:$PATH bash -c '
    source "$1"
    COMP_WORDS=(hvtool m); COMP_CWORD=1; _hvtool; echo "${COMPREPLY[*]}"
    COMP_WORDS=(hvtool mti lo); COMP_CWORD=2; _hvtool; echo "${COMPREPLY[*]}"
    COMP_WORDS=(hvtool mti locate T --d); COMP_CWORD=4; _hvtool; echo "${COMPREPLY[*]}"' _ \
    "$prefix/share/bash-completion/completions/hvtool")
  [ "$words" = $'mti\nlocate\n--dates' ] || fail "bash completion gave: $words"
}

# Starts the installed viewer from an unrelated folder and checks what it rendered.
check_screenshots() {
  local elsewhere=$work/elsewhere shots=$work/shots
  mkdir -p "$elsewhere" "$shots"
  (cd "$elsewhere" && env QT_QPA_PLATFORM=offscreen HV_CONFIG_DIR="$work/config" HV_DATA_DIR="$work/data" \
     HV_RUNTIME_DIR="$work" "$prefix/bin/hintvault" --screenshots "$shots") 2>"$work/stderr" ||
    fail "hintvault --screenshots: $(cat "$work/stderr")"
  if grep -q "using sample entries" "$work/stderr"; then fail "the issue was not found: $(cat "$work/stderr")"; fi
  [ -z "$(ls -A "$elsewhere")" ] || fail "files written to the working folder: $(ls "$elsewhere")"
  for shot in main_window_pc_cheats main_window_walkthroughs main_window_console; do
    [ "$(png_size "$shots/$shot.png")" = 797x565 ] || fail "$shot.png: $(png_size "$shots/$shot.png")"
  done
  [ "$(png_size "$shots/credits_window.png")" = 248x281 ] || fail "credits_window.png"
}

case "$mode" in
  files) check_files ;;
  screenshots) check_screenshots ;;
  read-only)
    if [ "$(id -u)" -ne 0 ]; then
      chmod -R a-w "$issue"
      check_screenshots
    elif unshare -m --propagation private true 2>/dev/null; then
      # chmod does not stop root: a read-only bind mount in a private mount namespace does.
      export -f check_screenshots png_size fail
      export work prefix
      unshare -m --propagation private bash -c '
        set -euo pipefail
        mount --bind "$0" "$0" && mount -o remount,bind,ro "$0"
        if touch "$0/probe" 2>/dev/null; then echo "read-only mount did not hold" >&2; exit 1; fi
        check_screenshots' "$issue"
    else
      echo "SKIPPED: running as root without a private mount namespace; cannot make the issue read-only"
      exit 77
    fi
    ;;
  *) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
