#!/usr/bin/env bash
# versions_test.sh BUILD_DIR SOURCE_DIR VERSION
# Installs the build into a scratch prefix and checks that everything that states the version
# states VERSION, and that the notices are installed, compiled into vorda, and name every
# library the programs link.
set -euo pipefail
build=$1 src=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
check() {  # check WHAT GOT: GOT must be VERSION
  if [ "$2" != "$version" ]; then echo "$1 says \"$2\", not \"$version\""; fail=1; fi
}

check "vorda --version" "$("$prefix/bin/vorda" --version | sed -n '1s/^vorda //p')"
check "survey --version" "$("$prefix/bin/survey" --version | sed -n '1s/^survey //p')"
check "vorda-img.pc" "$(PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name vorda-img.pc)") pkg-config --modversion vorda-img)"
check "VordaImgConfigVersion.cmake" \
  "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$(find "$prefix" -name VordaImgConfigVersion.cmake)")"
check "the shared library's file name" "$(basename "$(find "$prefix" -name 'libimg.so.*.*')" | sed 's/^libimg\.so\.//')"
check "CHANGELOG.md's newest release" "$(sed -n 's/^## \[\([0-9][^]]*\)\] - .*/\1/p' "$src/CHANGELOG.md" | head -1)"
pages=$(find "$prefix/share/man" -name '*.[1-9]')
[ -n "$pages" ] || { echo "no man pages installed"; fail=1; }
for page in $pages; do
  # help2man's title line: .TH NAME SECTION DATE "PROGRAM VERSION" MANUAL
  check "$(basename "$page")" "$(sed -n 's/^\.TH [^"]*"[^"]*" "[^"]*" "[^ "]* \([^"]*\)".*/\1/p' "$page")"
done

doc=$prefix/share/doc/vorda
for f in LICENSE THIRD-PARTY-NOTICES CHANGELOG.md; do
  [ -s "$doc/$f" ] || { echo "not installed: share/doc/vorda/$f"; fail=1; }
done
if ! "$prefix/bin/vorda" --licenses | cmp -s - "$doc/THIRD-PARTY-NOTICES"; then
  echo "vorda --licenses differs from the installed notices"; fail=1
fi
check "the notices" "$(sed -n '1s/^Third-party notices of vorda //p' "$doc/THIRD-PARTY-NOTICES")"
if "$prefix/bin/vorda" --licenses >/dev/full 2>"$work/err" || ! grep -q "No space left on device" "$work/err"; then
  echo "vorda --licenses on a full disk did not fail with the reason: $(cat "$work/err")"; fail=1
fi
# Every shared library the programs link, but the system's C and C++ runtime and the
# sanitizers', is one whose notice travels with them.
for exe in vorda survey; do
  for lib in $(readelf -d "$prefix/bin/$exe" | sed -n 's/.*(NEEDED).*\[\(lib[^.]*\)\.so.*/\1/p'); do
    case $lib in libc|libm|libstdc++|libgcc_s|libpthread|libdl|librt|libasan|libubsan) continue ;; esac
    grep -q " as $lib\.so " "$doc/THIRD-PARTY-NOTICES" || { echo "$exe links $lib, which the notices do not name"; fail=1; }
  done
done
exit $fail
