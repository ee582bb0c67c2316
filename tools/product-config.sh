# Sourced by the scripts that make what a customer gets (tools/package-deb.sh,
# tools/build-windows.sh): the product's configuration values, the support
# contacts the main panel shows (cmake/product.cmake), taken from the
# environment when set there:
#   LOADER_SUPPORT_CONTACT_FRENCH=... LOADER_SUPPORT_CONTACT_OTHER=... tools/package-deb.sh
# and the release keys it trusts (LOADER_TRUSTED_KEYS=/path/maker.pub, see
# docs/signed-releases.md). Left unset, a build keeps what its tree was configured with (at first the
# placeholders at example.com), and the scripts say so in a warning.

# The -D arguments for cmake, in PRODUCT_CMAKE_ARGS.
PRODUCT_CMAKE_ARGS=()
for var in LOADER_SUPPORT_CONTACT_FRENCH LOADER_SUPPORT_CONTACT_OTHER LOADER_TRUSTED_KEYS; do
  if [ -n "${!var:-}" ]; then PRODUCT_CMAKE_ARGS+=("-D$var=${!var}"); fi
done

# warn_placeholder_contacts BUILD_DIR WHO: a warning on stderr for each
# contact the configured tree BUILD_DIR still holds at its placeholder.
warn_placeholder_contacts() {
  local cache="$1/CMakeCache.txt" who="$2" var value
  for var in LOADER_SUPPORT_CONTACT_FRENCH LOADER_SUPPORT_CONTACT_OTHER; do
    value="$(/usr/bin/sed -n "s/^$var:STRING=//p" "$cache")"
    case "$value" in
      *@example.com)
        echo "$who: warning: $var is the placeholder $value; set it (environment or -D$var=...) to the product's real support contact before shipping" >&2 ;;
    esac
  done
}

# warn_no_trusted_keys BUILD_DIR WHO: a warning on stderr when the configured
# tree BUILD_DIR trusts no release key: its loader sends unsigned images.
warn_no_trusted_keys() {
  local cache="$1/CMakeCache.txt" who="$2"
  if [ -z "$(/usr/bin/sed -n 's/^LOADER_TRUSTED_KEYS:STRING=//p' "$cache")" ]; then
    echo "$who: warning: LOADER_TRUSTED_KEYS is empty: this loader trusts no release key and sends unsigned images; set it (environment or -DLOADER_TRUSTED_KEYS=maker.pub) before shipping" >&2
  fi
}
