// Names of kernels for diagnostics.  Kernels are ordinary functions here,
// often local to their object file, so the dynamic symbol table rarely holds
// them: the object's own symbol table is read as well.
#include "state.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zefcu_hostrt::detail {

namespace {

// The symbol of the function at address in the ELF file path loaded at load,
// or an empty string.
std::string symbol_in_file(const char* path, uintptr_t address, uintptr_t load)
{
    std::string name;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return name;
    struct stat st;
    void* map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof(ElfW(Ehdr))))
        map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return name;
    const size_t file_size = static_cast<size_t>(st.st_size);
    const char* base = static_cast<const char*>(map);
    const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(base);
    const bool plausible = std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 &&
                           eh->e_shoff + size_t(eh->e_shnum) * sizeof(ElfW(Shdr)) <= file_size;
    if (plausible) {
        const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(base + eh->e_shoff);
        // Executables are linked at their addresses; shared objects and PIE at 0.
        const uintptr_t wanted = eh->e_type == ET_EXEC ? address : address - load;
        for (unsigned i = 0; i < eh->e_shnum && name.empty(); ++i) {
            const ElfW(Shdr)& s = sections[i];
            if (s.sh_type != SHT_SYMTAB || s.sh_link >= eh->e_shnum) continue;
            const ElfW(Shdr)& strings = sections[s.sh_link];
            if (s.sh_offset + s.sh_size > file_size || strings.sh_offset + strings.sh_size > file_size)
                continue;
            const auto* syms = reinterpret_cast<const ElfW(Sym)*>(base + s.sh_offset);
            const size_t n = s.sh_size / sizeof(ElfW(Sym));
            for (size_t j = 0; j < n; ++j) {
                if (ELF64_ST_TYPE(syms[j].st_info) != STT_FUNC || syms[j].st_name >= strings.sh_size)
                    continue;
                const uintptr_t size = syms[j].st_size ? syms[j].st_size : 1;
                if (wanted >= syms[j].st_value && wanted - syms[j].st_value < size) {
                    name = base + strings.sh_offset + syms[j].st_name;
                    break;
                }
            }
        }
    }
    munmap(map, file_size);
    return name;
}

}  // namespace

std::string function_name(const void* address)
{
    std::string mangled;
    Dl_info info;
    if (dladdr(address, &info) != 0) {
        if (info.dli_sname && info.dli_saddr == address) {
            mangled = info.dli_sname;
        } else {
            // The main program's link map has no name.
            const char* path = info.dli_fname && info.dli_fname[0] ? info.dli_fname : "/proc/self/exe";
            mangled = symbol_in_file(path, reinterpret_cast<uintptr_t>(address),
                                     reinterpret_cast<uintptr_t>(info.dli_fbase));
        }
    }
    if (!mangled.empty()) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        if (status == 0 && demangled) {
            std::string out = demangled;
            std::free(demangled);
            return out;
        }
        return mangled;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "at %p", address);
    return buf;
}

}  // namespace zefcu_hostrt::detail
