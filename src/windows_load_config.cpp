// What a Windows DLL without a C runtime must bring itself so that the
// loader turns on Control Flow Guard and seeds the stack protector's cookie:
// the load configuration directory, the two guard pointers that the
// compiler's checks call through, the cookie, the stack protector's failure
// routine, and the memcpy and memcmp that Clang calls where it does not
// write a copy or a comparison inline. Windows x64 only; none of it runs at
// load time: the loader reads and writes these objects, it calls nothing.
#include <cstddef>
#include <cstdint>

#if !defined(_WIN64) || !defined(__clang__)
#error "the load configuration is for the Windows x64 DLL built with Clang"
#endif

// The names below are the ones the compiler, the linker and the loader use.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {

// The cookie that -fstack-protector-strong compares each protected frame
// against. It starts as the default x64 value: a loader that finds the
// default in the cookie named by the load configuration replaces it with a
// random one, per process, before any code of the DLL can run (Windows 8
// onward). A scanner takes any other starting value, 0 included, for a
// cookie that no loader will ever seed.
constexpr std::uint64_t kDefaultSecurityCookie = 0x00002B992DDFA232;
std::uint64_t __stack_chk_guard = kDefaultSecurityCookie;

// A smashed frame ends the process at once, without unwinding or running a
// handler of the host's: the fail-fast interrupt with
// FAST_FAIL_STACK_COOKIE_CHECK_FAILURE, as the Windows C runtime does.
[[noreturn]] void __stack_chk_fail() {
    constexpr unsigned kFastFailStackCookieCheckFailure = 2;
    asm volatile("int $0x29" : : "c"(kFastFailStackCookieCheckFailure));
    __builtin_trap();
}

// Copies and comparisons that Clang leaves as calls. Marked so that the
// compiler does not turn these loops back into calls to themselves.
__attribute__((no_builtin)) void* memcpy(void* destination, const void* source, std::size_t size) {
    auto* to = static_cast<unsigned char*>(destination);
    const auto* from = static_cast<const unsigned char*>(source);
    for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
    return destination;
}

__attribute__((no_builtin)) int memcmp(const void* left, const void* right, std::size_t size) {
    const auto* a = static_cast<const unsigned char*>(left);
    const auto* b = static_cast<const unsigned char*>(right);
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// What the guard pointers hold until the loader, where Control Flow Guard
// is enforced, points them at the system's own check: the check returns and
// the dispatch jumps to the target (in rax) unchecked, so that the DLL also
// runs where nothing is enforced. Each lives in assembly, since the
// dispatch may touch no register but rax's target.
void marrowfinch_guard_check_icall(std::uintptr_t target);
void marrowfinch_guard_dispatch_icall();
asm(R"(
    .text
    .p2align 4
marrowfinch_guard_check_icall:
    ret
    .p2align 4
marrowfinch_guard_dispatch_icall:
    rex64 jmp *%rax
)");

// The pointers every instrumented indirect call goes through (x64 uses the
// dispatch one). In .00cfg, the section the loader makes writable while it
// installs its own check and read-only again after.
extern void (*const __guard_check_icall_fptr)(std::uintptr_t);
extern void (*const __guard_dispatch_icall_fptr)();
__attribute__((section(".00cfg"), used)) void (*const __guard_check_icall_fptr)(std::uintptr_t) =
    marrowfinch_guard_check_icall;
__attribute__((section(".00cfg"), used)) void (*const __guard_dispatch_icall_fptr)() =
    marrowfinch_guard_dispatch_icall;

// Written by the linker with -guard:cf: the table of every function whose
// address is taken (the only valid targets of an indirect call) and its
// length, which is a symbol's value rather than an address.
extern const char __guard_fids_table[];
extern const char __guard_fids_count[];

// IMAGE_LOAD_CONFIG_DIRECTORY64 as of the Windows 10 SDK, in full: the
// loader and scanners trust the fields only up to Size, and MinGW-w64's
// headers stop short of the later ones. Pointer fields are pointers here so
// that every value is a link-time address, with no code to compute it.
struct LoadConfigDirectory64 {
    std::uint32_t size;
    std::uint32_t time_date_stamp;
    std::uint16_t major_version;
    std::uint16_t minor_version;
    std::uint32_t global_flags_clear;
    std::uint32_t global_flags_set;
    std::uint32_t critical_section_default_timeout;
    std::uint64_t de_commit_free_block_threshold;
    std::uint64_t de_commit_total_free_threshold;
    std::uint64_t lock_prefix_table;
    std::uint64_t maximum_allocation_size;
    std::uint64_t virtual_memory_threshold;
    std::uint64_t process_affinity_mask;
    std::uint32_t process_heap_flags;
    std::uint16_t csd_version;
    std::uint16_t dependent_load_flags;
    std::uint64_t edit_list;
    const void* security_cookie;
    std::uint64_t se_handler_table;
    std::uint64_t se_handler_count;
    const void* guard_cf_check_function_pointer;
    const void* guard_cf_dispatch_function_pointer;
    const void* guard_cf_function_table;
    const void* guard_cf_function_count;
    std::uint32_t guard_flags;
    std::uint16_t code_integrity_flags;
    std::uint16_t code_integrity_catalog;
    std::uint32_t code_integrity_catalog_offset;
    std::uint32_t code_integrity_reserved;
    std::uint64_t guard_address_taken_iat_entry_table;
    std::uint64_t guard_address_taken_iat_entry_count;
    std::uint64_t guard_long_jump_target_table;
    std::uint64_t guard_long_jump_target_count;
    std::uint64_t dynamic_value_reloc_table;
    std::uint64_t chpe_metadata_pointer;
    std::uint64_t guard_rf_failure_routine;
    std::uint64_t guard_rf_failure_routine_function_pointer;
    std::uint32_t dynamic_value_reloc_table_offset;
    std::uint16_t dynamic_value_reloc_table_section;
    std::uint16_t reserved2;
    std::uint64_t guard_rf_verify_stack_pointer_function_pointer;
    std::uint32_t hot_patch_table_offset;
    std::uint32_t reserved3;
    std::uint64_t enclave_configuration_pointer;
    std::uint64_t volatile_metadata_pointer;
    std::uint64_t guard_eh_continuation_table;
    std::uint64_t guard_eh_continuation_count;
    std::uint64_t guard_xfg_check_function_pointer;
    std::uint64_t guard_xfg_dispatch_function_pointer;
    std::uint64_t guard_xfg_table_dispatch_function_pointer;
    std::uint64_t cast_guard_os_determined_failure_mode;
    std::uint64_t guard_memcpy_function_pointer;
};
static_assert(sizeof(LoadConfigDirectory64) == 0x140);
static_assert(offsetof(LoadConfigDirectory64, security_cookie) == 0x58);
static_assert(offsetof(LoadConfigDirectory64, guard_cf_check_function_pointer) == 0x70);
static_assert(offsetof(LoadConfigDirectory64, guard_flags) == 0x90);
static_assert(offsetof(LoadConfigDirectory64, guard_memcpy_function_pointer) == 0x138);

// IMAGE_GUARD_CF_INSTRUMENTED: the code checks its indirect calls.
// IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT: the table of valid targets is there
// (entries of 4 bytes, an RVA each: the stride bits stay 0). No long-jump,
// import or EH-continuation tables: the DLL has no setjmp, imports and
// exceptions.
constexpr std::uint32_t kGuardFlags = 0x100 | 0x400;

// The linker finds the directory by this name and points the PE header's
// load-config entry at it.
extern const LoadConfigDirectory64 _load_config_used;
__attribute__((used)) const LoadConfigDirectory64 _load_config_used = {
    .size = sizeof(LoadConfigDirectory64),
    .security_cookie = &__stack_chk_guard,
    .guard_cf_check_function_pointer = &__guard_check_icall_fptr,
    .guard_cf_dispatch_function_pointer = &__guard_dispatch_icall_fptr,
    .guard_cf_function_table = __guard_fids_table,
    .guard_cf_function_count = __guard_fids_count,
    .guard_flags = kGuardFlags,
};

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)
