#!/usr/bin/env bash
# Builds the Debian package build-pkg/calculadora_<version>_<arch>.deb from this tree: a Release
# build of the program alone, installed under /usr, with its dependencies read from the binary.
# The version is the top entry of dist/debian/changelog; its upstream part must be the one the
# program reports.
set -euo pipefail
cd "$(dirname "$0")"

tools/packages.sh dpkg-dev

out=build-pkg
pkg=$out/debian
root=$pkg/calculadora
changelog=dist/debian/changelog
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
arch=$(dpkg --print-architecture)
deb=$out/calculadora_${version}_${arch}.deb

# The timestamp of the changelog's entry stands for the build's time, so that the same tree gives
# the same package.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
PACKAGE_SET=program BUILD_DIR=$out/cmake BUILD_TARGET=calculadora tools/setup.sh \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DCMAKE_INSTALL_PREFIX=/usr \
  -DCALC_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"

reported=$("$out/cmake/calculadora" --version | head -n 1)
if [ "$reported" != "calculadora ${version%-*}" ]; then
  echo "package.sh: $changelog is at $version but the program says '$reported'" >&2
  exit 1
fi

rm -rf "$pkg"
mkdir -p "$root/DEBIAN"
DESTDIR=$PWD/$root cmake --install "$out/cmake" >/dev/null
# As dh_strip does for a program: no symbols, no compiler notes.
strip --remove-section=.comment --remove-section=.note "$root/usr/bin/calculadora"

# Debian keeps the licence in the copyright file, in the machine-readable format.
doc=$root/usr/share/doc/calculadora
rm "$doc/LICENSE"
{
  cat dist/debian/copyright
  sed -e 's/^$/./' -e 's/^/ /' LICENSE
} >"$doc/copyright"
gzip -9n <"$changelog" >"$doc/changelog.Debian.gz"
find "$root/usr/share/man" -type f -name '*.1' -exec gzip -9n {} +

# The tools below read debian/control and debian/changelog under the folder they run in.
cp dist/debian/control "$pkg/control"
cp "$changelog" "$pkg/changelog"
(
  cd "$out"
  dpkg-shlibdeps -Tdebian/substvars -edebian/calculadora/usr/bin/calculadora
  dpkg-gencontrol -pcalculadora -Pdebian/calculadora -Tdebian/substvars -fdebian/files
)
(
  cd "$root"
  find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums
)

# Owners and modes as a package has them whatever the umask was; times from the changelog.
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/calculadora"
find "$root" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +

rm -f "$out"/calculadora_*.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
