// The form of a loadable library, read from its bytes without loading it.
//
// Before a downloaded engine is written to disk and loaded, the agent checks
// that its bytes are a shared library for this machine and list the functions
// it needs among their exports. The headers are read by our own code, every
// offset and count checked against the size of the bytes: a truncated or
// lying header makes the bytes "not a library", never a read outside them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace agent::platform {

// The machines a library can be built for, as far as the check knows them.
enum class LibraryMachine { x86_64, aarch64 };

// The machine this agent runs on.
LibraryMachine native_library_machine();

// The names of the functions that an ELF shared object (64-bit, the byte
// order of this machine, type ET_DYN with a dynamic segment) built for
// `machine` exports through its dynamic symbol table: defined, global or
// weak, of default or protected visibility. nullopt when the bytes are not
// such a library.
std::optional<std::set<std::string>> elf_exported_functions(std::string_view bytes, LibraryMachine machine);

// The names in the export table of a PE32+ DLL built for `machine`. nullopt
// when the bytes are not such a library.
std::optional<std::set<std::string>> pe_exported_functions(std::string_view bytes, LibraryMachine machine);

// The exported functions of a library of this platform (PE on Windows, ELF
// elsewhere) for this machine, or nullopt.
std::optional<std::set<std::string>> native_library_exports(std::string_view bytes);

}  // namespace agent::platform
