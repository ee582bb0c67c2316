# What the product is supplied with, set when it is built for a customer: the
# two support contacts the main panel shows (one while French is chosen, the
# other for every other language). The defaults are placeholders at
# example.com; tools/package-deb.sh and tools/build-windows.sh warn when a
# package is made with them.
set(LOADER_SUPPORT_CONTACT_FRENCH_DEFAULT "support.fr@example.com")
set(LOADER_SUPPORT_CONTACT_OTHER_DEFAULT "support@example.com")
set(LOADER_SUPPORT_CONTACT_FRENCH "${LOADER_SUPPORT_CONTACT_FRENCH_DEFAULT}" CACHE STRING
    "Support contact shown while French is chosen")
set(LOADER_SUPPORT_CONTACT_OTHER "${LOADER_SUPPORT_CONTACT_OTHER_DEFAULT}" CACHE STRING
    "Support contact shown for every other language")
# Shown as they are in a text control and written into the user-interface
# file's JSON and a C++ string: printable ASCII without quotes or backslashes,
# and short enough for the control.
foreach(contact LOADER_SUPPORT_CONTACT_FRENCH LOADER_SUPPORT_CONTACT_OTHER)
  string(LENGTH "${${contact}}" length)
  if(NOT "${${contact}}" MATCHES "^[] !#-[^-~]+$" OR length GREATER 60)
    message(FATAL_ERROR "${contact} must be 1 to 60 printable ASCII characters without \" or \\: '${${contact}}'")
  endif()
endforeach()
# What code built with these values links (app/support_contacts.h).
add_library(loader_product_config INTERFACE)
target_compile_definitions(loader_product_config INTERFACE
  LOADER_SUPPORT_CONTACT_FRENCH="${LOADER_SUPPORT_CONTACT_FRENCH}"
  LOADER_SUPPORT_CONTACT_OTHER="${LOADER_SUPPORT_CONTACT_OTHER}")

# The minisign public keys the loader trusts for signed releases
# (docs/signed-releases.md): a list of .pub files or key lines
# (-DLOADER_TRUSTED_KEYS="/path/maker.pub;RWT..."). Empty: no key is trusted
# and unsigned images are sent as they are; tools/package-deb.sh and
# tools/build-windows.sh warn when a package is made so.
set(LOADER_TRUSTED_KEYS "" CACHE STRING "Minisign public keys (.pub files or key lines) the loader trusts")
set(trusted_key_lines)
foreach(item IN LISTS LOADER_TRUSTED_KEYS)
  if(EXISTS "${item}")
    file(STRINGS "${item}" lines)
  else()
    set(lines "${item}")
  endif()
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^untrusted comment:")
      continue()
    endif()
    # "Ed", an 8-byte key id and a 32-byte key, in base64: 56 characters.
    if(NOT line MATCHES "^RW[A-Za-z0-9+/]+$")
      message(FATAL_ERROR "LOADER_TRUSTED_KEYS: '${item}' is neither a minisign .pub file nor a key line")
    endif()
    string(LENGTH "${line}" length)
    if(NOT length EQUAL 56)
      message(FATAL_ERROR "LOADER_TRUSTED_KEYS: '${line}' is not a minisign public key")
    endif()
    list(APPEND trusted_key_lines "${line}")
  endforeach()
endforeach()
list(JOIN trusted_key_lines " " LOADER_TRUSTED_KEYS_TEXT)
# What the release gate links (update/release_gate.cpp).
add_library(loader_release_keys INTERFACE)
target_compile_definitions(loader_release_keys INTERFACE LOADER_TRUSTED_KEYS="${LOADER_TRUSTED_KEYS_TEXT}")
