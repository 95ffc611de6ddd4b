#!/usr/bin/env bash
# Packs the build folder as a Debian package, unpacks it into a scratch folder
# and runs every program's --help from there, without a library path set by
# hand: the programs must find the library in the package, not in the build.
#   package_and_run.sh BUILD_DIR WORK_DIR
set -euo pipefail
build_dir=$1
work_dir=$2

if ! command -v dpkg-deb >/dev/null; then
  echo "dpkg-deb is missing: skipped"
  exit 77
fi

rm -rf "$work_dir"
mkdir -p "$work_dir"
if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work_dir/package" >"$work_dir/cpack.log" 2>&1; then
  cat "$work_dir/cpack.log"
  exit 1
fi
debs=("$work_dir"/package/*.deb)
dpkg-deb -x "${debs[0]}" "$work_dir/root"
root="$work_dir/root/usr"

for file in include/vossel/vossel.h include/vossel/vossel_export.h; do
  [ -f "$root/$file" ] || { echo "the package lacks $file"; exit 1; }
done
for program in merrow corvane; do
  for file in "share/applications/$program.desktop" "share/icons/hicolor/48x48/apps/$program.png"; do
    [ -f "$root/$file" ] || { echo "the package lacks $file"; exit 1; }
  done
  grep -q "^Exec=$program\$" "$root/share/applications/$program.desktop" || { echo "$program.desktop does not start $program"; exit 1; }
done
find "$root" -name vosselConfig.cmake | grep -q . || { echo "the package lacks the CMake package"; exit 1; }
for file in lib/udev/rules.d/60-vossel.rules bin/vossel-flash-compare; do
  [ -f "$root/$file" ] || { echo "the package lacks $file"; exit 1; }
done
cmp -s "$root/lib/udev/rules.d/60-vossel.rules" "$(dirname "$0")/../../contrib/udev/60-vossel.rules" \
  || { echo "the package's udev rule is not contrib/udev/60-vossel.rules"; exit 1; }

unset LD_LIBRARY_PATH
programs=("$root"/bin/*)
[ -x "${programs[0]}" ] || { echo "the package holds no programs"; exit 1; }
for program in "${programs[@]}"; do
  library=$(ldd "$program" | grep libvossel || true)
  case "$library" in
    *"$work_dir/root/"*) ;;
    *) echo "$(basename "$program") does not take libvossel from the package: ${library:-not found}"; exit 1 ;;
  esac
  if ! "$program" --help >"$work_dir/help.txt" 2>&1; then
    echo "$(basename "$program") --help failed:"
    cat "$work_dir/help.txt"
    exit 1
  fi
  echo "$(basename "$program") --help runs from the unpacked package"
done
