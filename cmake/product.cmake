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
