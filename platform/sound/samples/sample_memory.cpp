#include "platform/sound/samples/sample_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace turnova::sound {

namespace {

// Locked as the loader touches the pages, not all at once: locking faults nothing in by itself,
// so a buffer is still ready as soon as its header is read. Refused (past a user's
// RLIMIT_MEMLOCK, which memoryLockNotice() tells of at the start), the samples stay unlocked, as
// in any program.
void lockAsTouched(void* data, std::size_t bytes) { ::mlock2(data, bytes, MLOCK_ONFAULT); }

}  // namespace

SampleMemory SampleMemory::map(std::size_t bytes) {
    platform::MemoryMapping mapping = platform::MemoryMapping::map(bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS);
    if (!mapping.data()) return {};
    lockAsTouched(mapping.data(), bytes);
    // Huge pages are not asked for: a huge page is cleared whole inside one fault, where a kernel
    // that is not preemptive runs nothing else on that core (docs/measurements.md).
    return SampleMemory(std::move(mapping));
}

std::string memoryLockNotice() {
    struct rlimit limit {};
    // Root locks past any limit.
    if (::geteuid() == 0 || ::getrlimit(RLIMIT_MEMLOCK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    return "i campioni si bloccano in memoria solo fino a " + std::to_string(limit.rlim_cur / 1024) +
           " kB (RLIMIT_MEMLOCK): di un file più grande, una pagina può essere scaricata e poi riletta mentre "
           "suona. Un limite memlock più alto per l'utente in /etc/security/limits.d (come per il gruppo audio) "
           "lo toglie.";
}

}  // namespace turnova::sound
