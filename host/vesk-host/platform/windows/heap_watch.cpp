// A DLL reaches the heap through its import table, one slot per imported
// function, which the loader fills when it loads the DLL: pointing the
// slots of the allocation functions at counting ones sees every call the
// plugin makes, and none of anyone else's.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "harness/heap_probe.h"
#include "platform/heap_watch.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace marrowfinch::vesk::platform {
namespace {

using Malloc = void*(__cdecl*)(std::size_t);
using Calloc = void*(__cdecl*)(std::size_t, std::size_t);
using Realloc = void*(__cdecl*)(void*, std::size_t);
using Free = void(__cdecl*)(void*);
using HeapAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using HeapFreeFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);

// The functions the slots held, called on by the counting ones. The same
// for every DLL that imports them from the same runtime, so one of each.
Malloc original_malloc = nullptr;
Calloc original_calloc = nullptr;
Realloc original_realloc = nullptr;
Free original_free = nullptr;
HeapAllocFunction original_heap_alloc = nullptr;
HeapReAllocFunction original_heap_realloc = nullptr;
HeapFreeFunction original_heap_free = nullptr;

void* __cdecl counting_malloc(std::size_t size) {
    note_heap_allocation();
    return original_malloc(size);
}
void* __cdecl counting_calloc(std::size_t count, std::size_t size) {
    note_heap_allocation();
    return original_calloc(count, size);
}
void* __cdecl counting_realloc(void* memory, std::size_t size) {
    note_heap_allocation();
    return original_realloc(memory, size);
}
void __cdecl counting_free(void* memory) {
    if (memory != nullptr) note_heap_release();
    original_free(memory);
}
LPVOID WINAPI counting_heap_alloc(HANDLE heap, DWORD flags, SIZE_T size) {
    note_heap_allocation();
    return original_heap_alloc(heap, flags, size);
}
LPVOID WINAPI counting_heap_realloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T size) {
    note_heap_allocation();
    return original_heap_realloc(heap, flags, memory, size);
}
BOOL WINAPI counting_heap_free(HANDLE heap, DWORD flags, LPVOID memory) {
    if (memory != nullptr) note_heap_release();
    return original_heap_free(heap, flags, memory);
}

struct Watched {
    const char* name;
    void** original;
    void* counting;
};

// Function pointers kept as data pointers, as the import table holds them.
template <typename Function>
void* as_data(Function function) {
    void* data = nullptr;
    static_assert(sizeof data == sizeof function);
    std::memcpy(&data, &function, sizeof data);
    return data;
}

const Watched* watched_function(const char* name) {
    static const Watched kWatched[] = {
        {"malloc", reinterpret_cast<void**>(&original_malloc), as_data(&counting_malloc)},
        {"calloc", reinterpret_cast<void**>(&original_calloc), as_data(&counting_calloc)},
        {"realloc", reinterpret_cast<void**>(&original_realloc), as_data(&counting_realloc)},
        {"free", reinterpret_cast<void**>(&original_free), as_data(&counting_free)},
        {"HeapAlloc", reinterpret_cast<void**>(&original_heap_alloc),
         as_data(&counting_heap_alloc)},
        {"HeapReAlloc", reinterpret_cast<void**>(&original_heap_realloc),
         as_data(&counting_heap_realloc)},
        {"HeapFree", reinterpret_cast<void**>(&original_heap_free), as_data(&counting_heap_free)},
    };
    for (const Watched& watched : kWatched) {
        if (std::strcmp(watched.name, name) == 0) return &watched;
    }
    return nullptr;
}

bool point_slot_at(void** slot, void* function) {
    DWORD previous = 0;
    if (VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous) == 0) return false;
    *slot = function;
    DWORD ignored = 0;
    return VirtualProtect(slot, sizeof *slot, previous, &ignored) != 0;
}

}  // namespace

bool watch_plugin_heap(const void* address_in_plugin) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address_in_plugin), &module) == 0) {
        return false;
    }
    // The headers and tables of a loaded image, at their relative addresses.
    auto* const base = reinterpret_cast<unsigned char*>(module);
    const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return true;
    bool all_pointed = true;
    for (const auto* library =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        if (library->OriginalFirstThunk == 0) continue;  // no names to go by
        const auto* name_entry =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; name_entry->u1.AddressOfData != 0; ++name_entry, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL(name_entry->u1.Ordinal)) continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name_entry->u1.AddressOfData);
            const Watched* watched = watched_function(reinterpret_cast<const char*>(by_name->Name));
            if (watched == nullptr) continue;
            void** const function = reinterpret_cast<void**>(&slot->u1.Function);
            if (*function == watched->counting) continue;  // watched already
            if (*watched->original == nullptr) *watched->original = *function;
            // The same name from a second runtime: left alone, since the
            // counting function calls on the first.
            if (*watched->original != *function) continue;
            all_pointed = point_slot_at(function, watched->counting) && all_pointed;
        }
    }
    return all_pointed;
}

const char* heap_unwatchable_reason() { return ""; }

}  // namespace marrowfinch::vesk::platform
