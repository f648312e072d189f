#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCES CC CXX [EXTRA_FLAGS [EXTRA_C_LIBS]]
# Installs the build into a scratch prefix, then builds and runs a C program (found through
# pkg-config) and a C++ program (found through find_package) against what was installed.
set -euo pipefail
build=$1 src=$2 cc=$3 cxx=$4 flags=${5:-} clibs=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/vorda/img.h bin/survey share/man/man1/survey.1 share/bash-completion/completions/survey; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
ls "$prefix"/lib*/libimg.a "$prefix"/lib*/libimg.so >/dev/null

# The shared library exports what its header declares and nothing else.
for sym in $(nm -D --defined-only "$prefix"/lib*/libimg.so | awk '{ print $3 }'); do
  grep -Eq "\<$sym\>" "$prefix/include/vorda/img.h" || { echo "libimg.so exports $sym, which img.h does not declare"; exit 1; }
done

# A man page and completions for each subcommand the tool lists, and for each of its options.
completion=$prefix/share/bash-completion/completions/survey
complete_words() {  # the words the completion offers for the last word given; $1 is the program
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _survey; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@" 2>/dev/null
}
commands=$("$prefix/bin/survey" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
for c in $commands; do
  complete_words "$prefix/bin/survey" "" | grep -x "$c" >/dev/null || { echo "the completion does not offer $c"; exit 1; }
  [ "$c" = help ] && continue
  [ -e "$prefix/share/man/man1/survey-$c.1" ] || { echo "not installed: the man page of survey $c"; exit 1; }
  for opt in $("$prefix/bin/survey" "$c" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    complete_words "$prefix/bin/survey" "$c" -- | grep -x -- "$opt" >/dev/null || { echo "the completion of survey $c lacks $opt"; exit 1; }
  done
done

# The format words, filled in at build time from the tool's tables.
for case in "info --format:plt" "info --format:3d" "export --to:glb" "export --to:geojson"; do
  words=${case%:*} want=${case##*:}
  # shellcheck disable=SC2086
  complete_words "$prefix/bin/survey" $words "" | grep -x "$want" >/dev/null || { echo "the completion of survey $words lacks $want"; exit 1; }
done

pcdir=$(dirname "$(find "$prefix" -name vorda-img.pc)")
export PKG_CONFIG_PATH=$pcdir
libdir=$(pkg-config --variable=libdir vorda-img)
# shellcheck disable=SC2046,SC2086
"$cc" $flags -Wall -Werror -o "$work/use_c" "$src/use.c" $(pkg-config --cflags --libs vorda-img) -Wl,-rpath,"$libdir" $clibs
"$work/use_c" "$work/c.3d"

# The static library through its own module, from C: the program needs nothing of the shared
# library, which stays installed beside the archive.
# shellcheck disable=SC2046,SC2086
"$cc" $flags -Wall -Werror -o "$work/use_c_static" "$src/use.c" $(pkg-config --static --cflags --libs vorda-img-static) $clibs
if readelf -d "$work/use_c_static" | grep NEEDED | grep -q 'libimg'; then
  echo "pkg-config --static vorda-img-static linked the shared library"; exit 1
fi
"$work/use_c_static" "$work/c-static.3d"

# The static library through the CMake package, from a project that knows only C.
cmake -S "$src/c" -B "$work/c" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags $clibs" >/dev/null
cmake --build "$work/c" >/dev/null
"$work/c/use_c_static" "$work/c-cmake.3d"

cmake -S "$src" -B "$work/cxx" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cxx" >/dev/null
"$work/cxx/use_static" "$work/c.3d"
"$work/cxx/use_shared" "$work/c.3d"
"$prefix/bin/survey" info "$work/c.3d" >/dev/null
echo "installed library works from C and C++, static and shared"
