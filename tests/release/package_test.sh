#!/usr/bin/env bash
# package_test.sh BUILD_DIR CPACK VERSION
# Makes the Debian package of the build, checks its name, version and Depends, has lintian
# check it, installs it with dpkg into a scratch root (never into this system), runs both
# programs from there, and removes it again.
set -euo pipefail
build=$1 cpack=$2 version=$3
export PATH=$PATH:/usr/sbin:/sbin
for tool in dpkg dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool (Debian packages dpkg-dev and lintian)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$work/out/vorda_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no $(basename "$deb"):"; ls "$work/out"; exit 1; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "package version $(dpkg-deb -f "$deb" Version)"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
for dep in chromium libmicrohttpd libcairo2 libproj libc6; do
  case ", $depends" in *", $dep"*) ;; *) echo "Depends lacks $dep: $depends"; exit 1 ;; esac
done

# Lintian says that it should not run as root; it is only reading the package here.
rc=0
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || rc=$?
grep -v 'running with root privileges' "$work/lintian.log" || true
[ "$rc" -eq 0 ] || { echo "lintian reports errors (status $rc)"; exit 1; }

# A scratch root with an empty package database. The package has no maintainer scripts, so
# nothing runs inside the root, and the programs run from it with this system's libraries.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$root/var/log"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
dpkg=(dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless)
[ "$(id -u)" -eq 0 ] || dpkg+=(--force-not-root)
"${dpkg[@]}" --install "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
[ "$("${dpkg[@]}" --status vorda | sed -n 's/^Status: //p')" = "install ok installed" ]
for f in usr/bin/vorda usr/bin/survey usr/include/vorda/img.h usr/share/doc/vorda/copyright \
         usr/share/doc/vorda/THIRD-PARTY-NOTICES usr/share/doc/vorda/changelog.gz \
         usr/share/man/man1/vorda.1.gz usr/share/bash-completion/completions/survey; do
  [ -e "$root/$f" ] || { echo "not installed: /$f"; exit 1; }
done
[ -n "$(find "$root/usr/lib" -name libimg.so.0)" ] || { echo "not installed: libimg.so.0"; exit 1; }

[ "$("$root/usr/bin/vorda" --version | head -1)" = "vorda $version" ]
"$root/usr/bin/survey" demo "$work/cave.3d" --stations 60 >/dev/null
"$root/usr/bin/survey" info "$work/cave.3d" >"$work/info"
grep -q '^format: 3D image, version 8$' "$work/info" || { cat "$work/info"; exit 1; }

"${dpkg[@]}" --purge vorda >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
left=$(find "$root" -mindepth 1 -path "$root/var" -prune -o -print)
[ -z "$left" ] || { echo "left behind after removal: $left"; exit 1; }
echo "$(basename "$deb") builds, passes lintian, installs, runs and is removed"
