// Writing a small file so that readers see either the old contents or the
// new, never a torn or empty file: the bytes go to a new file beside it,
// which then takes the old one's place in one step.
//
// A name that is a symbolic link is saved through: the new file
// goes beside the file the link leads to and replaces that one, and the
// link stays. The
// new file gets the old one's permissions before any byte is written. Its
// name is "<name>.tallix-save-<pid>-<six random letters>", created
// exclusively (never opened if something is there already), so nobody can
// plant it beforehand; a run that dies mid-save leaves it behind, and only
// names of exactly that form are ever cleaned away (RemoveStaleReplacements
// in state_file_access.h).
#pragma once

#include <cstddef>
#include <string>

// False, with path untouched, when any step fails; error (when given) then
// says which step and the system's reason, e.g. "creating a new file in
// /home/ann: Permission denied".
bool ReplaceFileContents(const std::string &path, const void *data, std::size_t size, std::string *error = nullptr);

// The file a save of path replaces: path itself, or where its chain of
// symbolic links ends (that file need not exist yet).
std::string SaveTargetOf(const std::string &path);

// A fresh name for a new file beside targetName, for process pid: the
// random part from the system's source of random numbers.
std::string NewScratchFileName(const std::string &targetName, unsigned long pid);
// For an entry name of a directory: the process id in it when it is the
// name of a new file that a save of targetName (a name without directory)
// creates, else 0.
unsigned long ScratchFileProcess(const std::string &entry, const std::string &targetName);
