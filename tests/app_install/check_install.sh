#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop user gets: the launcher on
# the PATH runs the installed bundle, which finds its own configuration; the desktop entry runs
# the launcher and names the installed icon, which comes at the usual sizes. Every installed
# file is in the install manifest, and the README's uninstall leaves no file and no folder of
# the bundle behind, while the folders the prefix shares with other programs stay with what
# they hold.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

# Other programs' files in the folders the installation shares with them.
neighbours=("$prefix/bin/other-program" "$prefix/share/applications/other-program.desktop"
            "$prefix/share/icons/hicolor/48x48/apps/other-program.png" "$prefix/lib/other-program/library")
for f in "${neighbours[@]}"; do mkdir -p "$(dirname "$f")" && echo other >"$f"; done

cmake --install "$build" --prefix "$prefix" >/dev/null

launcher=$prefix/bin/norvique-lumetra
entry=$prefix/share/applications/norvique-lumetra.desktop
icon=$prefix/share/icons/hicolor/256x256/apps/norvique-lumetra.png
manifest=$build/install_manifest.txt
bundle=$prefix/lib/norvique-lumetra/NorviqueLumetra.app
for f in "$launcher" "$entry" "$icon" "$bundle/Contents/info.plist" "$bundle/Contents/Resources/config.plist" \
         "$bundle/Contents/Resources/en.lproj/Localizable.strings" \
         "$bundle/Contents/Resources/zh-Hans.lproj/Localizable.strings"; do
  [ -e "$f" ] || fail "$f is not installed"
done
[ -x "$launcher" ] || fail "the launcher cannot be run"
# The demo and the test programs stay out of the installation.
[ ! -e "$bundle/Contents/MacOS/lumetra_demo" ] || fail "the demo was installed"

grep -qx "Exec=$launcher" "$entry" || fail "the desktop entry does not run $launcher"
grep -qx "Icon=norvique-lumetra" "$entry" || fail "the desktop entry names another icon"
grep -qx "Type=Application" "$entry" || fail "the desktop entry is no application"
# Each size a PNG of that size (width and height from its header).
for size in 16 22 24 32 48 64 128 256; do
  sized=$prefix/share/icons/hicolor/${size}x${size}/apps/norvique-lumetra.png
  [ -f "$sized" ] || fail "no $size pixel icon"
  [ "$(head -c 8 "$sized" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the $size pixel icon is no PNG"
  [ "$(od -An -tu1 -j16 -N8 "$sized" | awk '{print $3*256+$4, $7*256+$8}')" = "$size $size" ] ||
    fail "the $size pixel icon is not $size x $size"
done

# Every file and link installed is in the manifest.
[ -f "$manifest" ] || fail "no install manifest"
while IFS= read -r -d '' installed; do
  case " ${neighbours[*]} " in *" $installed "*) continue ;; esac
  grep -qxF "$installed" "$manifest" || fail "$installed is installed but not in the install manifest"
done < <(find "$prefix" \( -type f -o -type l \) -print0)

# Started through the launcher, the application runs from the installed bundle. Its settings,
# as if applied once, save into the scratch folder, where it makes its product folder; without
# a camera it then waits in its alert until it is stopped.
mkdir -p "$scratch/config/NorviqueLumetra" "$scratch/saving" "$scratch/tmp"
cat > "$scratch/config/NorviqueLumetra/defaults.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>resourcespath</key><string>$scratch/saving</string></dict></plist>
PLIST
(cd / && exec env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$scratch/config" TMPDIR="$scratch/tmp" \
   "$launcher" >"$scratch/out" 2>&1) &
app=$!
for _ in $(seq 100); do
  [ -d "$scratch/saving/Norvique Lumetra/Single Shots" ] && break
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
running_from=$(readlink "/proc/$app/exe" || true)
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
[ "$running_from" = "$(readlink -f "$bundle/Contents/MacOS/NorviqueLumetra")" ] ||
  { cat "$scratch/out" >&2; fail "the launcher did not run the installed bundle's executable ($running_from)"; }
[ -d "$scratch/saving/Norvique Lumetra/Single Shots" ] ||
  { cat "$scratch/out" >&2; fail "the installed application made no product folder"; }

# Uninstalled as the README says: the files, then the bundle's folders. Only the other
# programs' files are left, and no folder but those the prefix shares.
xargs -d '\n' rm -f < "$manifest"
find "$prefix/lib/norvique-lumetra" -depth -type d -empty -delete
left=$(find "$prefix" \( -type f -o -type l \) -print | sort)
[ "$left" = "$(printf '%s\n' "${neighbours[@]}" | sort)" ] || fail "files left after uninstalling: $left"
shared=("$prefix" "$prefix/bin" "$prefix/lib" "$prefix/lib/other-program" "$prefix/share"
        "$prefix/share/applications" "$prefix/share/icons" "$prefix/share/icons/hicolor")
for size in 16 22 24 32 48 64 128 256; do
  shared+=("$prefix/share/icons/hicolor/${size}x${size}" "$prefix/share/icons/hicolor/${size}x${size}/apps")
done
folders=$(diff <(printf '%s\n' "${shared[@]}" | sort) <(find "$prefix" -type d -print | sort)) ||
  fail "the folders after uninstalling differ from the shared ones (> left over, < removed): $folders"
echo "1 passed, 0 failed"
