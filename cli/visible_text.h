// What reaches a person's terminal from outside the program (the
// instrument's messages, a port's or a file's name) made harmless: every C0
// and C1 control character but the line end and the tab, and DEL, shown as
// "\x1b" instead of being sent, so nothing on a port can retitle, clear or
// redraw the operator's terminal. JSON escapes them itself.
// Platform-free, any thread.
#pragma once

#include <string>
#include <string_view>

// `utf8` with its control characters written out.
std::string Visible(std::string_view utf8);
