#pragma once

#include <string>

namespace Pelmora::Marivelle::DesktopOpener {

// The desktop's opener for documents, found on the PATH.
constexpr const char* openerProgram = "xdg-open";

// Opens a regular file (symbolic links followed) with the desktop's opener,
// given the absolute path as its one argument: no shell sees the path. The
// opener is started in a grandchild, so the one child made here is reaped at
// once and nothing is left to reap later. False, and nothing started, when
// the path is not absolute or does not name a regular file; whether the
// opener then succeeds is not reported.
bool openRegularFile(const std::string& absolutePath);

} // namespace Pelmora::Marivelle::DesktopOpener
