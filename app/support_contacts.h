// The two support contact addresses shown on the main panel (control 29):
// one while French is chosen, the other for every other language. They are
// configuration the product is supplied with, set when it is built
// (cmake/product.cmake: LOADER_SUPPORT_CONTACT_FRENCH and _OTHER); the
// user-interface file the build ships starts with the French one.
#pragma once

inline constexpr const char* SUPPORT_CONTACT_FRENCH = LOADER_SUPPORT_CONTACT_FRENCH;
inline constexpr const char* SUPPORT_CONTACT_OTHER = LOADER_SUPPORT_CONTACT_OTHER;
