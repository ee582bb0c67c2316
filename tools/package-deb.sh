#!/usr/bin/env bash
# Builds a Release tree in build/package and makes the loader's Debian package
# from it with dpkg-deb: build/package/<package>_<version>_<arch>.deb. Progress
# goes to stderr; the package's path is the only line on stdout, so
#   DEB="$(tools/package-deb.sh)"
# works. Safe to run again: each run starts the package tree afresh.
#
# What goes where:
#   /opt/loaderRV2207-KD818/           the product folder, as the build lays it
#                                      out (the loader finds its files beside
#                                      the executable through /proc/self/exe)
#   /usr/bin/loaderRV2207-KD818        absolute symlink to the executable
#                                      above; /proc/self/exe names the link's
#                                      target, so the loader still finds /opt
#   /usr/bin/loaderRV2207-KD818-cli    likewise, the command-line loader
#   /usr/share/applications, metainfo, icons/hicolor, man/man1, doc/<package>
#   /usr/lib/udev/rules.d/70-loaderrv2207-kd818.rules
#
# Lintian overrides (packaging/debian/lintian-overrides, installed in
# /usr/share/lintian/overrides/), each explained in that file:
#   dir-or-file-in-opt              the product is one add-on folder in /opt by
#                                   design (6 hits: the folder and each entry)
#   initial-upload-closes-no-bugs   not uploaded to Debian: no ITP bug to close
# Left alone (info level, not overridden): spelling-error-in-binary for
# "proces" and "updat", pieces of the program's messages as lintian reads
# them out of the binary ("locked by proces..."); the source has no such words.
# The PNG icons are rendered here from resources/linux/loaderrv2207-kd818.svg
# (rsvg-convert), so the SVG is the only copy of the artwork in the tree.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
"$ROOT/tools/install-deps.sh" >&2

PROGRAM=loaderRV2207-KD818
PACKAGE=loaderrv2207-kd818 # Debian package names are lower case
BUILD="$ROOT/build/package"
LINUX="$ROOT/resources/linux"
DEBIAN_SRC="$ROOT/packaging/debian"

say() { echo "package-deb: $*" >&2; }
fail() { echo "package-deb: $*" >&2; exit 1; }

# One version everywhere: the build's, the Debian changelog's and the
# AppStream release's. A bump in CMakeLists.txt alone must not ship a 1.09
# program labelled 1.08.
cmake_version="$(/usr/bin/sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
deb_version="$(/usr/bin/dpkg-parsechangelog -l "$DEBIAN_SRC/changelog" -S Version)"
[ -n "$cmake_version" ] || fail "no project VERSION in CMakeLists.txt"
[ "${deb_version%-*}" = "$cmake_version" ] ||
  fail "packaging/debian/changelog is at $deb_version, CMakeLists.txt at $cmake_version: add a changelog entry"
/usr/bin/grep -q "<release version=\"$cmake_version\"" "$LINUX/$PACKAGE.metainfo.xml" ||
  fail "resources/linux/$PACKAGE.metainfo.xml has no <release> for $cmake_version"
ARCH="$(/usr/bin/dpkg --print-architecture)"
DEB="$BUILD/${PACKAGE}_${deb_version}_${ARCH}.deb"

# Debian's hardening flags (fortify, stack protector, full RELRO, bind now),
# as a Debian build would use them; no -g, the executable is stripped anyway.
# -ffile-prefix-map keeps the source tree's path out of the binary.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CXXFLAGS_MAINT_STRIP=-g
cxxflags="$(cd "$ROOT" && /usr/bin/dpkg-buildflags --get CPPFLAGS) $(cd "$ROOT" && /usr/bin/dpkg-buildflags --get CXXFLAGS)"
ldflags="$(/usr/bin/dpkg-buildflags --get LDFLAGS)"

say "building $PROGRAM (Release) in $BUILD"
# LOADER_PACKAGE_DEB registers the package check with this tree's CTest
# (tests/package/CMakeLists.txt).
# shellcheck source=tools/product-config.sh
. "$ROOT/tools/product-config.sh"
# The package preset (CMakePresets.json): Release in build/package, with ccache.
(cd "$ROOT" && /usr/bin/cmake --preset package \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
  "-DLOADER_PACKAGE_DEB=$DEB" "${PRODUCT_CMAKE_ARGS[@]}" >&2)
warn_placeholder_contacts "$BUILD" package-deb
warn_no_trusted_keys "$BUILD" package-deb
# Only the programs: the simulated instrument and the tests are not shipped.
(cd "$ROOT" && /usr/bin/cmake --build --preset package -j"$(/usr/bin/nproc)" --target "$PROGRAM" "$PROGRAM-cli" >&2)
PRODUCT="$BUILD/loader"

# The package tree, laid out the way debhelper does (debian/<package>/), which
# is where dpkg-shlibdeps and dpkg-gencontrol expect it.
WORK="$BUILD/deb"
STAGE="$WORK/debian/$PACKAGE"
/usr/bin/rm -rf "$WORK"
umask 022
/usr/bin/mkdir -p "$WORK/debian"
/usr/bin/cp "$DEBIAN_SRC/control" "$DEBIAN_SRC/changelog" "$WORK/debian/"
# Every timestamp in the package (file dates, gzip headers) is the changelog
# entry's, so two runs from the same tree give the same files.
SOURCE_DATE_EPOCH="$(/usr/bin/dpkg-parsechangelog -l "$DEBIAN_SRC/changelog" -S Timestamp)"
export SOURCE_DATE_EPOCH

say "laying out $STAGE"
OPT="$STAGE/opt/$PROGRAM"
/usr/bin/install -d "$OPT/driverUSB"
/usr/bin/install -m 0755 "$PRODUCT/$PROGRAM" "$OPT/$PROGRAM"
# As dh_strip does for executables: debug symbols, .comment and .note go.
/usr/bin/strip --remove-section=.comment --remove-section=.note "$OPT/$PROGRAM"
/usr/bin/install -m 0755 "$PRODUCT/$PROGRAM-cli" "$OPT/$PROGRAM-cli"
/usr/bin/strip --remove-section=.comment --remove-section=.note "$OPT/$PROGRAM-cli"
/usr/bin/install -m 0644 "$PRODUCT/$PROGRAM.uir" "$OPT/$PROGRAM.uir"
# The driver package as the build lays it out, whatever it holds.
[ -n "$(ls -A "$PRODUCT/driverUSB")" ] || fail "$PRODUCT/driverUSB is empty"
/usr/bin/install -m 0644 "$PRODUCT"/driverUSB/* "$OPT/driverUSB/"

/usr/bin/install -d "$STAGE/usr/bin"
/usr/bin/ln -s "/opt/$PROGRAM/$PROGRAM" "$STAGE/usr/bin/$PROGRAM"
/usr/bin/ln -s "/opt/$PROGRAM/$PROGRAM-cli" "$STAGE/usr/bin/$PROGRAM-cli"

/usr/bin/install -D -m 0644 "$LINUX/$PACKAGE.desktop" "$STAGE/usr/share/applications/$PACKAGE.desktop"
/usr/bin/install -D -m 0644 "$LINUX/$PACKAGE.metainfo.xml" "$STAGE/usr/share/metainfo/$PACKAGE.metainfo.xml"
/usr/bin/install -D -m 0644 "$LINUX/$PACKAGE.svg" "$STAGE/usr/share/icons/hicolor/scalable/apps/$PACKAGE.svg"
for size in 16 32 48 64 128 256; do
  dir="$STAGE/usr/share/icons/hicolor/${size}x${size}/apps"
  /usr/bin/install -d "$dir"
  /usr/bin/rsvg-convert -w "$size" -h "$size" -o "$dir/$PACKAGE.png" "$LINUX/$PACKAGE.svg"
  /usr/bin/chmod 0644 "$dir/$PACKAGE.png"
done
/usr/bin/install -d "$STAGE/usr/share/man/man1"
/usr/bin/gzip -9n < "$LINUX/$PROGRAM.1" > "$STAGE/usr/share/man/man1/$PROGRAM.1.gz"
/usr/bin/gzip -9n < "$LINUX/$PROGRAM-cli.1" > "$STAGE/usr/share/man/man1/$PROGRAM-cli.1.gz"
/usr/bin/install -D -m 0644 "$LINUX/70-$PACKAGE.rules" "$STAGE/usr/lib/udev/rules.d/70-$PACKAGE.rules"

DOC="$STAGE/usr/share/doc/$PACKAGE"
/usr/bin/install -d "$DOC"
/usr/bin/install -m 0644 "$DEBIAN_SRC/copyright" "$DOC/copyright"
/usr/bin/gzip -9n < "$DEBIAN_SRC/changelog" > "$DOC/changelog.Debian.gz"
/usr/bin/install -D -m 0644 "$DEBIAN_SRC/lintian-overrides" "$STAGE/usr/share/lintian/overrides/$PACKAGE"
/usr/bin/chmod 0644 "$STAGE/usr/share/man/man1/$PROGRAM.1.gz" "$STAGE/usr/share/man/man1/$PROGRAM-cli.1.gz" \
  "$DOC/changelog.Debian.gz"

say "computing the dependencies and the control file"
# DEBIAN/ first: dpkg-shlibdeps finds the package's root by it.
/usr/bin/install -d "$STAGE/DEBIAN"
# Depends comes from the libraries the stripped executable links, never a
# hand-kept list.
(cd "$WORK" && /usr/bin/dpkg-shlibdeps -Tdebian/substvars "debian/$PACKAGE/opt/$PROGRAM/$PROGRAM" \
  "debian/$PACKAGE/opt/$PROGRAM/$PROGRAM-cli")
(cd "$WORK" && /usr/bin/dpkg-gencontrol -p"$PACKAGE" -cdebian/control -ldebian/changelog \
  -Tdebian/substvars -fdebian/files -P"debian/$PACKAGE")
(cd "$STAGE" && /usr/bin/find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C /usr/bin/sort -z |
  /usr/bin/xargs -0 /usr/bin/md5sum > DEBIAN/md5sums)
/usr/bin/chmod 0644 "$STAGE/DEBIAN/control" "$STAGE/DEBIAN/md5sums"
# Directories 0755 whatever umask or setgid bit the build tree had.
/usr/bin/find "$STAGE" -type d -exec /usr/bin/chmod 0755 {} +

say "building $DEB"
/usr/bin/rm -f "$DEB"
/usr/bin/dpkg-deb --root-owner-group -Zxz --build "$STAGE" "$DEB" >&2
echo "$DEB"
