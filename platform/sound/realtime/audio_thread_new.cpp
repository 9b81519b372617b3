// Global allocation functions that refuse to run on the audio thread. Built only with the
// audio-thread checks and without sanitizers, which bring their own allocator.
#include <cstdlib>
#include <new>

#include "platform/sound/realtime/audio_thread.h"

namespace {

void* allocate(std::size_t size) {
    // Comes before malloc, so a call on the audio thread is caught even when memory is plentiful.
    turnova::sound::requireNotAudioThread("operator new");
    // malloc(0) may return null, which the loop would take for exhaustion, while operator new must
    // give a non-null pointer even for 0 bytes.
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = std::malloc(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        // A new-handler may free memory, install another handler or throw. Hence the retry, with
        // the handler fetched afresh after each failure.
        handler();
    }
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    turnova::sound::requireNotAudioThread("operator new");
    auto align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes at 16 become 32. A
    // size of 0 stays 0 here and is raised to one full alignment below.
    std::size_t rounded = (size + align - 1) / align * align;
    if (rounded == 0) rounded = align;
    for (;;) {
        if (void* p = std::aligned_alloc(align, rounded)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// Deleting null frees nothing, so it is no fault on the audio thread. free() takes memory from
// both malloc and aligned_alloc, so one function serves the plain and the aligned forms.
void release(void* p) {
    if (p) turnova::sound::requireNotAudioThread("operator delete");
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        // Catches whatever leaves allocate(), including an exception thrown by the new-handler,
        // because this form reports failure by null.
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size is not needed, as free() finds it by itself.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
