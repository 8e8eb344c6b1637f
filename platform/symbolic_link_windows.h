// Windows only: where a symbolic link leads, read from the link itself (its
// reparse data) rather than by opening what it leads to. The system's own
// resolution (GetFinalPathNameByHandleW) needs the file at the end to exist;
// this is the one way to learn where a link that leads nowhere yet points.
#pragma once

#include <cstddef>
#include <string>

#include "windows_text.h"

enum class LinkRead {
  NoLink,      // nothing under the name, or something that is no symbolic link
  Link,        // a symbolic link: *target is where it leads
  Unreadable,  // a symbolic link whose data could not be read: *code says why
};

// Reads the link named link (an absolute name). Its target comes back
// absolute and as the other calls take it, whether the link holds it
// relative to its own folder, relative to its drive's root or as a full NT
// name ("\??\C:\games\mine.bin").
LinkRead ReadSymbolicLink(const std::wstring &link, std::wstring *target, DWORD *code);

// The target held by a symbolic link's reparse data (as FSCTL_GET_REPARSE_POINT
// gives it: tag, length, then the names), resolved against link, the
// link's own absolute name. Empty when the data is cut short, is no symbolic
// link's or names nothing.
std::wstring SymbolicLinkTarget(const void *data, std::size_t size, const std::wstring &link);
