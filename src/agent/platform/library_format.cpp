#include "agent/platform/library_format.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace agent::platform {
namespace {

// Little-endian reads at checked offsets. Every access of the readers below
// goes through `fits`, which guards against offsets and lengths whose sum
// wraps around.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

  uint64_t size() const { return bytes_.size(); }

  bool fits(uint64_t offset, uint64_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  // The value of `width` bytes at `offset`; the caller checked `fits`.
  uint64_t unsigned_at(uint64_t offset, int width) const {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(bytes_[offset + static_cast<uint64_t>(i)]);
    }
    return value;
  }

  bool read(uint64_t offset, int width, uint64_t& value) const {
    if (!fits(offset, static_cast<uint64_t>(width))) return false;
    value = unsigned_at(offset, width);
    return true;
  }

  // The NUL-terminated text at `offset`, which must end before `limit`
  // (itself at most the size).
  bool text_at(uint64_t offset, uint64_t limit, std::string& text) const {
    if (limit > bytes_.size() || offset >= limit) return false;
    const char* start = bytes_.data() + offset;
    const void* end = std::memchr(start, '\0', static_cast<size_t>(limit - offset));
    if (end == nullptr) return false;
    text.assign(start, static_cast<const char*>(end));
    return true;
  }

  std::string_view view() const { return bytes_; }

 private:
  std::string_view bytes_;
};

bool host_is_little_endian() {
  const uint16_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

// ELF constants (System V ABI).
constexpr unsigned ELFCLASS64 = 2;
constexpr unsigned ELFDATA2LSB = 1;
constexpr unsigned EV_CURRENT = 1;
constexpr uint64_t ET_DYN = 3;
constexpr uint64_t EM_X86_64 = 62;
constexpr uint64_t EM_AARCH64 = 183;
constexpr uint64_t PT_DYNAMIC = 2;
constexpr uint64_t SHT_DYNSYM = 11;
constexpr uint64_t SHT_STRTAB = 3;
constexpr uint64_t SHN_UNDEF = 0;
constexpr uint64_t SHN_LORESERVE = 0xff00;
constexpr uint64_t SHN_XINDEX = 0xffff;
constexpr uint64_t ELF64_HEADER_SIZE = 64;
constexpr uint64_t ELF64_PHDR_SIZE = 56;
constexpr uint64_t ELF64_SHDR_SIZE = 64;
constexpr uint64_t ELF64_SYM_SIZE = 24;
constexpr unsigned STT_FUNC = 2;
constexpr unsigned STT_GNU_IFUNC = 10;
constexpr unsigned STB_GLOBAL = 1;
constexpr unsigned STB_WEAK = 2;
constexpr unsigned STV_DEFAULT = 0;
constexpr unsigned STV_PROTECTED = 3;

uint64_t elf_machine_code(LibraryMachine machine) {
  return machine == LibraryMachine::x86_64 ? EM_X86_64 : EM_AARCH64;
}

struct ElfSection {
  uint64_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t link = 0;
  uint64_t entry_size = 0;
};

bool read_elf_section(const Bytes& file, uint64_t table, uint64_t index, ElfSection& section) {
  const uint64_t at = table + index * ELF64_SHDR_SIZE;  // the table was checked to fit whole
  section.type = file.unsigned_at(at + 4, 4);
  section.offset = file.unsigned_at(at + 24, 8);
  section.size = file.unsigned_at(at + 32, 8);
  section.link = file.unsigned_at(at + 40, 4);
  section.entry_size = file.unsigned_at(at + 56, 8);
  return file.fits(section.offset, section.size);
}

}  // namespace

LibraryMachine native_library_machine() {
#if defined(__x86_64__) || defined(_M_X64)
  return LibraryMachine::x86_64;
#elif defined(__aarch64__) || defined(_M_ARM64)
  return LibraryMachine::aarch64;
#else
#error "engine libraries are checked for x86-64 and AArch64 only"
#endif
}

std::optional<std::set<std::string>> elf_exported_functions(std::string_view bytes, LibraryMachine machine) {
  // The byte order is this machine's; the reads below assume little endian.
  if (!host_is_little_endian()) return std::nullopt;
  const Bytes file(bytes);
  if (!file.fits(0, ELF64_HEADER_SIZE)) return std::nullopt;
  const std::string_view ident = bytes.substr(0, 16);
  if (ident.substr(0, 4) != std::string_view("\x7f" "ELF", 4)) return std::nullopt;
  if (static_cast<unsigned char>(ident[4]) != ELFCLASS64 || static_cast<unsigned char>(ident[5]) != ELFDATA2LSB ||
      static_cast<unsigned char>(ident[6]) != EV_CURRENT) {
    return std::nullopt;
  }
  if (file.unsigned_at(16, 2) != ET_DYN || file.unsigned_at(18, 2) != elf_machine_code(machine) ||
      file.unsigned_at(20, 4) != EV_CURRENT) {
    return std::nullopt;
  }
  const uint64_t program_headers = file.unsigned_at(32, 8);
  const uint64_t section_headers = file.unsigned_at(40, 8);
  const uint64_t program_header_size = file.unsigned_at(54, 2);
  const uint64_t program_header_count = file.unsigned_at(56, 2);
  const uint64_t section_header_size = file.unsigned_at(58, 2);
  uint64_t section_count = file.unsigned_at(60, 2);

  // A shared object has a dynamic segment, inside the file.
  if (program_header_size != ELF64_PHDR_SIZE || program_header_count == 0 ||
      !file.fits(program_headers, program_header_count * ELF64_PHDR_SIZE)) {
    return std::nullopt;
  }
  bool dynamic = false;
  for (uint64_t i = 0; i < program_header_count && !dynamic; ++i) {
    const uint64_t at = program_headers + i * ELF64_PHDR_SIZE;
    if (file.unsigned_at(at, 4) != PT_DYNAMIC) continue;
    dynamic = file.fits(file.unsigned_at(at + 8, 8), file.unsigned_at(at + 32, 8));
    if (!dynamic) return std::nullopt;
  }
  if (!dynamic) return std::nullopt;

  // The section table; with 0xff00 sections or more its count is held in
  // the size of section 0.
  if (section_header_size != ELF64_SHDR_SIZE || section_headers == 0 ||
      !file.fits(section_headers, ELF64_SHDR_SIZE)) {
    return std::nullopt;
  }
  if (section_count == 0) section_count = file.unsigned_at(section_headers + 32, 8);
  if (section_count == 0 || section_count > file.size() / ELF64_SHDR_SIZE ||
      !file.fits(section_headers, section_count * ELF64_SHDR_SIZE)) {
    return std::nullopt;
  }

  std::set<std::string> names;
  bool found_table = false;
  for (uint64_t i = 0; i < section_count; ++i) {
    ElfSection symbols;
    if (!read_elf_section(file, section_headers, i, symbols)) {
      if (symbols.type == SHT_DYNSYM) return std::nullopt;
      continue;  // e.g. .bss, which occupies no bytes of the file
    }
    if (symbols.type != SHT_DYNSYM) continue;
    if (found_table || symbols.entry_size != ELF64_SYM_SIZE || symbols.size % ELF64_SYM_SIZE != 0 ||
        symbols.link >= section_count) {
      return std::nullopt;
    }
    found_table = true;
    ElfSection strings;
    if (!read_elf_section(file, section_headers, symbols.link, strings) || strings.type != SHT_STRTAB) {
      return std::nullopt;
    }
    const uint64_t strings_end = strings.offset + strings.size;
    for (uint64_t at = symbols.offset; at < symbols.offset + symbols.size; at += ELF64_SYM_SIZE) {
      const uint64_t name = file.unsigned_at(at, 4);
      const unsigned info = static_cast<unsigned>(file.unsigned_at(at + 4, 1));
      const unsigned visibility = static_cast<unsigned>(file.unsigned_at(at + 5, 1)) & 3u;
      const uint64_t section = file.unsigned_at(at + 6, 2);
      const unsigned type = info & 0xfu;
      const unsigned binding = info >> 4;
      if (type != STT_FUNC && type != STT_GNU_IFUNC) continue;
      if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
      if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
      if (section == SHN_UNDEF || (section >= SHN_LORESERVE && section != SHN_XINDEX)) continue;
      std::string text;
      if (!file.text_at(strings.offset + name, strings_end, text)) return std::nullopt;
      if (!text.empty()) names.insert(std::move(text));
    }
  }
  if (!found_table) return std::nullopt;
  return names;
}

namespace {

// PE constants (the Microsoft PE/COFF format).
constexpr uint64_t IMAGE_FILE_MACHINE_AMD64 = 0x8664;
constexpr uint64_t IMAGE_FILE_MACHINE_ARM64 = 0xAA64;
constexpr uint64_t IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
constexpr uint64_t IMAGE_FILE_DLL = 0x2000;
constexpr uint64_t PE32_PLUS_MAGIC = 0x20B;
constexpr uint64_t COFF_HEADER_SIZE = 20;
constexpr uint64_t PE32_PLUS_DIRECTORIES_AT = 112;  // in the optional header
constexpr uint64_t SECTION_HEADER_SIZE = 40;
constexpr uint64_t EXPORT_DIRECTORY_SIZE = 40;

struct PeSection {
  uint64_t virtual_address = 0;
  uint64_t virtual_size = 0;
  uint64_t raw_size = 0;
  uint64_t raw_offset = 0;
};

// The file offset of the byte at `rva`, with how many bytes of its section
// follow it in the file.
bool rva_to_offset(const std::vector<PeSection>& sections, uint64_t rva, uint64_t& offset, uint64_t& available) {
  for (const PeSection& section : sections) {
    const uint64_t extent = section.virtual_size != 0 && section.virtual_size < section.raw_size
                                ? section.virtual_size
                                : section.raw_size;
    if (rva >= section.virtual_address && rva - section.virtual_address < extent) {
      offset = section.raw_offset + (rva - section.virtual_address);
      available = extent - (rva - section.virtual_address);
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::set<std::string>> pe_exported_functions(std::string_view bytes, LibraryMachine machine) {
  const Bytes file(bytes);
  uint64_t value = 0;
  if (!file.read(0, 2, value) || value != 0x5A4D) return std::nullopt;  // "MZ"
  uint64_t pe = 0;
  if (!file.read(0x3c, 4, pe)) return std::nullopt;
  if (!file.fits(pe, 4 + COFF_HEADER_SIZE) || bytes.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    return std::nullopt;
  }
  const uint64_t coff = pe + 4;
  const uint64_t wanted_machine = machine == LibraryMachine::x86_64 ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_ARM64;
  if (file.unsigned_at(coff, 2) != wanted_machine) return std::nullopt;
  const uint64_t section_count = file.unsigned_at(coff + 2, 2);
  const uint64_t optional_size = file.unsigned_at(coff + 16, 2);
  const uint64_t characteristics = file.unsigned_at(coff + 18, 2);
  if ((characteristics & IMAGE_FILE_DLL) == 0 || (characteristics & IMAGE_FILE_EXECUTABLE_IMAGE) == 0) {
    return std::nullopt;
  }
  const uint64_t optional = coff + COFF_HEADER_SIZE;
  if (optional_size < PE32_PLUS_DIRECTORIES_AT + 8 || !file.fits(optional, optional_size) ||
      file.unsigned_at(optional, 2) != PE32_PLUS_MAGIC) {
    return std::nullopt;
  }
  const uint64_t directory_count = file.unsigned_at(optional + 108, 4);
  if (directory_count == 0) return std::nullopt;
  const uint64_t export_rva = file.unsigned_at(optional + PE32_PLUS_DIRECTORIES_AT, 4);
  if (export_rva == 0) return std::nullopt;

  const uint64_t section_table = optional + optional_size;
  if (section_count == 0 || !file.fits(section_table, section_count * SECTION_HEADER_SIZE)) return std::nullopt;
  std::vector<PeSection> sections;
  sections.reserve(static_cast<size_t>(section_count));
  for (uint64_t i = 0; i < section_count; ++i) {
    const uint64_t at = section_table + i * SECTION_HEADER_SIZE;
    PeSection section;
    section.virtual_size = file.unsigned_at(at + 8, 4);
    section.virtual_address = file.unsigned_at(at + 12, 4);
    section.raw_size = file.unsigned_at(at + 16, 4);
    section.raw_offset = file.unsigned_at(at + 20, 4);
    if (!file.fits(section.raw_offset, section.raw_size)) return std::nullopt;
    sections.push_back(section);
  }

  uint64_t directory = 0;
  uint64_t available = 0;
  if (!rva_to_offset(sections, export_rva, directory, available) || available < EXPORT_DIRECTORY_SIZE) {
    return std::nullopt;
  }
  const uint64_t function_count = file.unsigned_at(directory + 20, 4);
  const uint64_t name_count = file.unsigned_at(directory + 24, 4);
  const uint64_t functions_rva = file.unsigned_at(directory + 28, 4);
  const uint64_t names_rva = file.unsigned_at(directory + 32, 4);
  const uint64_t ordinals_rva = file.unsigned_at(directory + 36, 4);

  std::set<std::string> names;
  if (name_count == 0) return names;
  uint64_t functions = 0, names_at = 0, ordinals = 0;
  uint64_t functions_room = 0, names_room = 0, ordinals_room = 0;
  if (!rva_to_offset(sections, functions_rva, functions, functions_room) ||
      !rva_to_offset(sections, names_rva, names_at, names_room) ||
      !rva_to_offset(sections, ordinals_rva, ordinals, ordinals_room)) {
    return std::nullopt;
  }
  if (function_count > functions_room / 4 || name_count > names_room / 4 || name_count > ordinals_room / 2) {
    return std::nullopt;
  }
  for (uint64_t i = 0; i < name_count; ++i) {
    const uint64_t name_rva = file.unsigned_at(names_at + 4 * i, 4);
    const uint64_t ordinal = file.unsigned_at(ordinals + 2 * i, 2);
    if (ordinal >= function_count || file.unsigned_at(functions + 4 * ordinal, 4) == 0) return std::nullopt;
    uint64_t name_offset = 0, name_room = 0;
    if (!rva_to_offset(sections, name_rva, name_offset, name_room)) return std::nullopt;
    std::string text;
    if (!file.text_at(name_offset, name_offset + name_room, text)) return std::nullopt;
    if (!text.empty()) names.insert(std::move(text));
  }
  return names;
}

std::optional<std::set<std::string>> native_library_exports(std::string_view bytes) {
#ifdef _WIN32
  return pe_exported_functions(bytes, native_library_machine());
#else
  return elf_exported_functions(bytes, native_library_machine());
#endif
}

}  // namespace agent::platform
