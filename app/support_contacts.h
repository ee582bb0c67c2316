// The two support contact addresses shown on the main panel (control 29):
// one while French is chosen, the other for every other language. They are
// configuration of the product, kept here in one place; the user-interface file
// starts with the French one.
#pragma once

inline constexpr const char* SUPPORT_CONTACT_FRENCH = "support.fr@example.com";
inline constexpr const char* SUPPORT_CONTACT_OTHER = "support@example.com";
